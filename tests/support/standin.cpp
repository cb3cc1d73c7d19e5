#include "support/standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

using json = nlohmann::ordered_json;

constexpr int READY_WAIT_MS = 10000;
// A control call only fails when the stand-in is gone; under a sanitizer on a loaded machine its
// answer can take several seconds.
constexpr int CONTROL_TIMEOUT_S = 30;

std::string fixture(const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  return std::string(QUORLAN_FIXTURES_DIR) + "/tls/" + name;
}

// Reads the child's first line from fd, waiting at most READY_WAIT_MS in all.
std::string read_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(READY_WAIT_MS);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return line;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return line;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return line;
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

Standin::Standin() : Standin(Options{}) {}

Standin::Standin(const Options& options) {
  std::vector<std::string> args = {QUORLAN_STANDIN_PATH, "--host", "127.0.0.1"};
  if (!options.tls_cert.empty()) {
    args.insert(args.end(),
                {"--tls-cert", fixture(options.tls_cert), "--tls-key", fixture("server.key")});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  pid_ = pid;
  const std::string line = read_line(out[0]);
  ::close(out[0]);
  try {
    const json ready = json::parse(line);
    port_ = ready.at("port").get<int>();
    control_port_ = ready.at("control_port").get<int>();
    scheme_ = ready.at("scheme").get<std::string>();
  } catch (...) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the stand-in service did not start: '" + line + "'");
  }
}

Standin::~Standin() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string Standin::base_url(const std::string& host) const {
  const bool v6 = host.find(':') != std::string::npos;
  return scheme_ + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_);
}

std::string Standin::url(const std::string& path, const std::string& host) const {
  return base_url(host) + path;
}

json Standin::control(const std::string& method, const std::string& path, const json& body) const {
  httplib::Client c("127.0.0.1", control_port_);
  c.set_connection_timeout(CONTROL_TIMEOUT_S);
  c.set_read_timeout(CONTROL_TIMEOUT_S);
  httplib::Result r = method == "GET"
                          ? c.Get(path.c_str())
                          : c.Post(path.c_str(), (body.is_null() ? json::object() : body).dump(),
                                   "application/json");
  if (!r) throw std::runtime_error("stand-in control " + path + " failed");
  if (r->status != 200) throw std::runtime_error("stand-in control " + path + ": " + r->body);
  return json::parse(r->body);
}

void Standin::script(const json& s) {
  control("POST", "/control/script", s);
}

json Standin::requests(const std::string& path) const {
  std::string p = "/control/requests";
  if (!path.empty()) p += "?path=" + httplib::detail::encode_query_param(path);
  return control("GET", p).at("requests");
}

long Standin::accepted_connections() const {
  return control("GET", "/control/connections").at("accepted").get<long>();
}

long Standin::used_connections() const {
  return control("GET", "/control/connections").at("used").get<long>();
}

void Standin::refuse(bool on) {
  control("POST", "/control/refuse", json{{"on", on}});
}

void Standin::reset() {
  control("POST", "/control/reset");
}

json Standin::state() const {
  return control("GET", "/control/state");
}

void Standin::patch_state(const json& patch) {
  control("POST", "/control/state", patch);
}

int unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  if (port == 0) throw std::runtime_error("no free loopback port");
  return port;
}

std::string test_ca_file() {
  return fixture("ca.pem");
}

}  // namespace testsupport
