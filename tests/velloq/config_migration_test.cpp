// The migrations of loading: the former origin (behind a verified TLS handshake with a loopback
// server), tunnel addresses, the obsolete client id and the old default shortcut; and the
// initial service address from the environment.

#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "velloq/config.h"
#include "velloq/utils.h"

namespace {

namespace config = velloq::config;
using json = config::json;
using testsupport::ConfigSandbox;

const std::string kTlsDir = std::string(QUORLAN_FIXTURES_DIR) + "/tls/";
const std::string kTestCa = kTlsDir + "ca.pem";
const std::string kServerKey = kTlsDir + "server.key";

std::string captured(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

json file_json() {
  return json::parse(testsupport::read_file(config::SETTINGS_FILE()));
}

// The address "localhost" resolves to first, which is where the store's probe connects.
addrinfo* localhost_address() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", "0", &hints, &found) != 0 || !found)
    throw std::runtime_error(
        "the name localhost does not resolve on this machine (no /etc/hosts entry?)");
  return found;
}

// A socket bound to localhost on a free port; listening or not.
int bound_localhost_socket(int& port, bool listen) {
  addrinfo* a = localhost_address();
  const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || ::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || (listen && ::listen(fd, 8) != 0)) {
    ::freeaddrinfo(a);
    throw std::runtime_error("cannot bind a loopback socket");
  }
  ::freeaddrinfo(a);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

// A loopback TLS server on its own thread: it completes handshakes with the given certificate,
// or accepts connections and never says a word.
class LoopbackTlsServer {
 public:
  enum class Behaviour { Handshake, Stall };

  LoopbackTlsServer(Behaviour behaviour, const std::string& cert_file) : behaviour_(behaviour) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, kServerKey.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load " + cert_file);
    }
    listen_fd_ = bound_localhost_socket(port_, /*listen=*/true);
    thread_ = std::thread([this] { run(); });
  }

  ~LoopbackTlsServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      if (behaviour_ == Behaviour::Stall) {
        held_.push_back(fd);
        continue;
      }
      const timeval limit{3, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }

  Behaviour behaviour_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// Points the migration's handshake at a loopback port and the test CA for one scope.
class ScopedTlsProbe {
 public:
  ScopedTlsProbe(int port, const std::string& ca) { config::testing::set_tls_probe(port, ca); }
  ~ScopedTlsProbe() { config::testing::set_tls_probe(0, ""); }
};

class ConfigMigration : public ::testing::Test {
 protected:
  // A peer that hangs up mid-handshake must not end the test process.
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

// ---- initial address ----

TEST_F(ConfigMigration, InitialAddressComesFromTheEnvironmentEvenWhenEmpty) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, config::DEFAULT_BACKEND_URL},
      {"", ""},
      {"http://127.0.0.1:8765", "http://127.0.0.1:8765"},
  };
  for (const auto& [env, expected] : cases) {
    SCOPED_TRACE(env ? "'" + *env + "'" : "unset");
    ConfigSandbox sandbox(env);
    EXPECT_EQ(config::BACKEND_URL(), expected);
    EXPECT_EQ(config::make_default_settings()["backend_url"], expected);
  }
}

// ---- former origin ----

enum class Peer { Trusted, WrongHost, UntrustedCa, Stalled, Refused };

struct LegacyCase {
  const char* name;
  std::optional<std::string> env;  // VELLOQ_BACKEND_URL
  std::string current;             // BACKEND_URL before loading
  std::string stored;              // the file's backend_url
  Peer peer;
  bool migrates;
  int connections;  // handshakes the server saw
  double min_seconds = 0;
};

TEST_F(ConfigMigration, FormerOriginMovesOnlyAfterAVerifiedHandshakeWithTheCurrentOrigin) {
  const std::string legacy = config::LEGACY_BACKEND_URL;
  const std::vector<LegacyCase> cases = {
      {"trusted origin, variable unset", std::nullopt, "https://localhost", legacy, Peer::Trusted,
       true, 1},
      {"trusted origin, variable empty, stored with slash and blanks", "", "https://localhost/api",
       legacy + "/  ", Peer::Trusted, true, 1},
      {"variable set", "https://localhost", "https://localhost", legacy, Peer::Trusted, false, 0},
      {"certificate from an untrusted CA", std::nullopt, "https://localhost", legacy,
       Peer::UntrustedCa, false, 1},
      {"certificate for another host", std::nullopt, "https://localhost", legacy, Peer::WrongHost,
       false, 1},
      {"server accepts and never answers", std::nullopt, "https://localhost", legacy, Peer::Stalled,
       false, 1, 1.3},
      {"connection refused", std::nullopt, "https://localhost", legacy, Peer::Refused, false, 0},
      {"current address is the former origin", std::nullopt, legacy + "/", legacy, Peer::Trusted,
       false, 0},
      {"current address has no host", std::nullopt, "https:///api", legacy, Peer::Trusted, false,
       0},
      {"stored address is not the former origin", std::nullopt, "https://localhost",
       "https://other.example", Peer::Trusted, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<LoopbackTlsServer> server;
    int port = 0;
    int refusing_fd = -1;
    switch (c.peer) {
      case Peer::Trusted:
        server.emplace(LoopbackTlsServer::Behaviour::Handshake, kTlsDir + "localhost.pem");
        break;
      case Peer::WrongHost:
        server.emplace(LoopbackTlsServer::Behaviour::Handshake, kTlsDir + "wrong_host.pem");
        break;
      case Peer::UntrustedCa:
        server.emplace(LoopbackTlsServer::Behaviour::Handshake,
                       kTlsDir + "untrusted_localhost.pem");
        break;
      case Peer::Stalled:
        server.emplace(LoopbackTlsServer::Behaviour::Stall, kTlsDir + "localhost.pem");
        break;
      case Peer::Refused:
        refusing_fd = bound_localhost_socket(port, /*listen=*/false);
        break;
    }
    if (server) port = server->port();
    ScopedTlsProbe probe(port, kTestCa);

    ConfigSandbox sandbox(c.env);
    const std::string original = json({{"backend_url", c.stored}, {"theme", "light"}}).dump();
    sandbox.write_settings_text(original);
    config::set_BACKEND_URL(c.current);

    json loaded;
    const auto start = std::chrono::steady_clock::now();
    const std::string out = captured([&] { loaded = config::load_settings(); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (refusing_fd >= 0) ::close(refusing_fd);

    const std::string message = "[CONFIG] Migrated backend_url from legacy to " + c.current + "\n";
    if (c.migrates) {
      EXPECT_EQ(out, message);
      EXPECT_EQ(loaded["backend_url"], c.current);
      EXPECT_EQ(file_json()["backend_url"], c.current);
      EXPECT_EQ(file_json()["theme"], "light");
      EXPECT_EQ(config::BACKEND_URL(), c.current);
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(loaded["backend_url"], velloq::utils::trim(c.stored));
      EXPECT_EQ(sandbox.read_settings_text(), original)
          << "nothing is written; the check repeats next time";
    }
    if (server) {
      EXPECT_EQ(server->connections(), c.connections);
    }
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LT(seconds, 1.5 + 1.0) << "one connection attempt, each step within 1.5 s";
  }
}

TEST_F(ConfigMigration, ProgramProbeTrustsOnlyTheSystemRoots) {
  LoopbackTlsServer server(LoopbackTlsServer::Behaviour::Handshake, kTlsDir + "localhost.pem");
  EXPECT_TRUE(config::testing::tls_ready_with_ca("localhost", server.port(), 1.5, kTestCa));
  EXPECT_FALSE(config::_tls_ready("localhost", server.port(), 1.5))
      << "the test CA is not a system root";
  EXPECT_EQ(server.connections(), 2);
}

// ---- tunnel address ----

TEST_F(ConfigMigration, TunnelAddressInAnyCaseIsReplacedByTheCurrentAddress) {
  struct Case {
    std::optional<std::string> env;
    json stored;
    bool migrates;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "https://abc123.ngrok.io", true},
      {std::nullopt, "HTTPS://X.NGROK-FREE.APP/", true},
      {"", "http://NgRoK.local:8000", true},
      {"https://env.example", "https://abc123.ngrok.io", false},
      {std::nullopt, "https://api.example.com", false},
      {std::nullopt, 42, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump() + (c.env ? " env '" + *c.env + "'" : " env unset"));
    ConfigSandbox sandbox(c.env);
    sandbox.write_settings_text(json({{"backend_url", c.stored}}).dump());
    config::set_BACKEND_URL("https://current.example");

    json loaded;
    const std::string out = captured([&] { loaded = config::load_settings(); });
    if (c.migrates) {
      EXPECT_EQ(out, "[CONFIG] Migrated backend_url from ngrok to https://current.example\n");
      EXPECT_EQ(loaded["backend_url"], "https://current.example");
      EXPECT_EQ(file_json()["backend_url"], "https://current.example");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(loaded["backend_url"], c.stored);
      EXPECT_EQ(file_json()["backend_url"], c.stored);
    }
  }
}

TEST_F(ConfigMigration, VariableSetToEmptyTextLetsAddressMigrationsRun) {
  LoopbackTlsServer server(LoopbackTlsServer::Behaviour::Handshake, kTlsDir + "localhost.pem");
  ScopedTlsProbe probe(server.port(), kTestCa);
  ConfigSandbox sandbox("");
  ASSERT_EQ(config::BACKEND_URL(), "");

  // With the empty initial address the tunnel migration writes the empty address.
  sandbox.write_settings_text(R"({"backend_url": "https://x.ngrok.io"})");
  const std::string out = captured([] { EXPECT_EQ(config::load_settings()["backend_url"], ""); });
  EXPECT_EQ(out, "[CONFIG] Migrated backend_url from ngrok to \n");

  // And the former origin moves once an address is current.
  sandbox.write_settings_text(json({{"backend_url", config::LEGACY_BACKEND_URL}}).dump());
  config::set_BACKEND_URL("https://localhost");
  EXPECT_EQ(config::load_settings()["backend_url"], "https://localhost");
  EXPECT_EQ(server.connections(), 1);
}

// ---- obsolete key ----

TEST_F(ConfigMigration, ObsoleteKeysAreRemovedFromMapAndFile) {
  for (const char* key : {"google_client_id", "last_login_password"}) {
    SCOPED_TRACE(key);
    ConfigSandbox sandbox;
    sandbox.write_settings_text(std::string(R"({")") + key +
                                R"(": "123.apps-Secret9", "theme": "light"})");
    const json loaded = config::load_settings();
    EXPECT_FALSE(loaded.contains(key));
    const json file = file_json();
    EXPECT_FALSE(file.contains(key));
    EXPECT_EQ(sandbox.read_settings_text().find("123.apps-Secret9"), std::string::npos);
    EXPECT_EQ(file["theme"], "light");
    EXPECT_EQ(file["shortcut"], "ctrl+c+c") << "the whole completed map is written";
  }
}

// ---- old default shortcut ----

TEST_F(ConfigMigration, OldDefaultShortcutInEverySpellingBecomesTheNewDefault) {
  const std::vector<std::pair<json, bool>> cases = {
      {"ctrl+]", true},
      {"Ctrl + ]", true},
      {" CTRL+] ", true},
      {json::array({"ctrl", "]"}), true},
      {json::array({" Ctrl ", " ] "}), true},
      {json::array({"CTRL", "]"}), true},
      {"ctrl+shift+]", false},
      {"ctrl+c+c", false},
      {"alt+]", false},
      {json::array({"ctrl", "]", "x"}), false},
      {json::array({"ctrl"}), false},
      {json::array({"alt", "q"}), false},
      {7, false},
  };
  for (const auto& [shortcut, migrates] : cases) {
    SCOPED_TRACE(shortcut.dump());
    ConfigSandbox sandbox;
    const std::string original = json({{"shortcut", shortcut}}).dump();
    sandbox.write_settings_text(original);
    const json loaded = config::load_settings();
    if (migrates) {
      EXPECT_EQ(loaded["shortcut"], "ctrl+c+c");
      EXPECT_EQ(file_json()["shortcut"], "ctrl+c+c");
    } else {
      EXPECT_EQ(loaded["shortcut"], shortcut);
      EXPECT_EQ(sandbox.read_settings_text(), original);
    }
  }
}

}  // namespace
