#include "app/single_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/logging.h"
#include "platform/system.h"
#include "velloq/config.h"

namespace app::instance {

namespace {

constexpr int LISTEN_BACKLOG = 5;
constexpr auto READ_LIMIT = std::chrono::milliseconds(1200);  // for the whole command, not per read
constexpr std::size_t READ_CHUNK = 256;
constexpr std::size_t READ_MAX_BYTES = 1024;
constexpr std::size_t REPLY_MAX_BYTES = 64;
constexpr int DECISION_RETRIES = 12;
constexpr auto DECISION_RETRY_INTERVAL = std::chrono::milliseconds(150);
constexpr const char* REPLY = "OK\n";
constexpr std::string_view FALLBACK_PORT_KEY = "quorlan";
constexpr int SERVER_END_WAIT_STEPS = 400;
constexpr auto SERVER_END_WAIT_STEP = std::chrono::milliseconds(5);

const core::logging::Logger& log() {
  static const auto& logger = core::logging::get_logger("velloq.instance");
  return logger;
}

// Never destroyed: the server thread is detached and may still run while the process exits.
struct State {
  std::mutex mu;
  bool mutex_held = false;
  int listen_fd = -1;
  std::optional<int> port;
  std::atomic<bool> server_alive{false};
  Hooks hooks;
  std::chrono::milliseconds retry_interval = DECISION_RETRY_INTERVAL;
  std::optional<std::string> port_key_override;
};

State& state() {
  static State* s = new State;
  return *s;
}

Hooks hooks_copy() {
  std::lock_guard lock(state().mu);
  return state().hooks;
}

// Keeps the valid UTF-8 sequences of `bytes` and drops every byte that is not part of one.
std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto cont = [&](std::size_t k) {
    return k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
  };
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    if (b < 0x80) {
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (cont(i + 1) && cont(i + 2)) {
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const bool overlong = b == 0xE0 && b1 < 0xA0;
        const bool surrogate = b == 0xED && b1 >= 0xA0;
        len = (overlong || surrogate) ? 0 : 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const bool overlong = b == 0xF0 && b1 < 0x90;
        const bool too_high = b == 0xF4 && b1 >= 0x90;
        len = (overlong || too_high) ? 0 : 4;
      }
    }
    if (len == 0) {
      ++i;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

// The command a client sent: its first line, whole, with blanks trimmed from both ends and the
// ASCII letters upper-cased. Nothing inside the line is dropped, so a line is a command only
// when it is exactly one (junk or bytes that are not UTF-8 around "QUIT" never end the
// program).
std::string command_of_line(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  std::string command(line);
  for (char& c : command)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return command;
}

std::uint32_t adler32(std::string_view data) {
  constexpr std::uint32_t MOD = 65521;
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % MOD;
    b = (b + a) % MOD;
  }
  return (b << 16) | a;
}

std::string port_key() {
  {
    std::lock_guard lock(state().mu);
    if (state().port_key_override) return *state().port_key_override;
  }
  try {
    const auto& file = velloq::config::SETTINGS_FILE();
    if (!file.empty()) return std::filesystem::absolute(file).string();
  } catch (...) {
  }
  try {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return std::filesystem::absolute(exe).string();
  } catch (...) {
  }
  return std::string(FALLBACK_PORT_KEY);
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Waits for `events` on fd up to `timeout`; true when ready.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void exit_now(const Hooks& hooks) {
  if (hooks.exit_now)
    hooks.exit_now(0);
  else
    std::_Exit(0);
}

void serve_connection(int fd) {
  const auto same_user = platform::system().loopback_peer_is_same_user(fd);
  if (same_user != true) {
    // Another local user can reach the loopback port too; only our own user may command us.
    log().warning("[INSTANCE] Ignored a command connection not owned by this user");
    return;
  }
  const auto command = _read_command(fd);
  if (!command) return;  // a failed or timed-out read gets neither a command nor a reply
  _dispatch_command(*command);
  send_all(fd, REPLY);
}

void server_loop(int listen_fd) {
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // the listening socket is gone
    }
    try {
      serve_connection(fd);
    } catch (const std::exception& e) {
      log().warning(std::string("[INSTANCE] Command connection failed: ") + e.what());
    } catch (...) {
    }
    ::close(fd);
  }
  state().server_alive = false;
}

}  // namespace

void set_hooks(Hooks hooks) {
  std::lock_guard lock(state().mu);
  state().hooks = std::move(hooks);
}

int _instance_port_for_key(std::string_view key) {
  const std::uint32_t checksum = adler32(drop_invalid_utf8(key));
  return PORT_BASE + static_cast<int>(checksum % PORT_SPAN);
}

int _instance_compute_port() {
  try {
    return _instance_port_for_key(port_key());
  } catch (...) {
    return PORT_ON_FAILURE;
  }
}

std::optional<bool> _instance_try_acquire_mutex() {
  try {
    {
      std::lock_guard lock(state().mu);
      if (state().mutex_held) return true;
    }
    const auto result = platform::system().try_acquire_instance_lock(INSTANCE_MUTEX_NAME,
                                                                     velloq::config::config_dir());
    if (result == true) {
      std::lock_guard lock(state().mu);
      state().mutex_held = true;
    }
    return result;
  } catch (const std::exception& e) {
    log().warning(std::string("[INSTANCE] Mutex unavailable: ") + e.what());
  } catch (...) {
    log().warning("[INSTANCE] Mutex unavailable: unknown error");
  }
  return std::nullopt;
}

void _instance_release_mutex() {
  std::lock_guard lock(state().mu);
  if (!state().mutex_held) return;
  try {
    platform::system().release_instance_lock();
  } catch (...) {
  }
  state().mutex_held = false;
}

bool _instance_try_bind_server() {
  {
    std::lock_guard lock(state().mu);
    if (state().listen_fd >= 0) return true;
  }
  const int port = _instance_compute_port();
  std::lock_guard lock(state().mu);
  if (state().listen_fd >= 0) return true;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // failure ignored
  const sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, LISTEN_BACKLOG) != 0) {
    ::close(fd);
    return false;
  }
  state().listen_fd = fd;
  state().port = port;
  return true;
}

bool _instance_send_command(std::string_view command, double timeout_s) {
  const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000.0));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool sent = false;
  try {
    const sockaddr_in addr = loopback(_instance_compute_port());
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    bool connected = rc == 0;
    if (!connected && errno == EINPROGRESS && wait_for(fd, POLLOUT, timeout)) {
      int err = 0;
      socklen_t len = sizeof err;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    if (connected) {
      const QString trimmed =
          QString::fromUtf8(command.data(), static_cast<qsizetype>(command.size())).trimmed();
      const std::string line = trimmed.toStdString() + "\n";
      // The socket is non-blocking: wait for room before each write.
      std::string_view rest = line;
      bool ok = true;
      while (!rest.empty() && ok) {
        if (!wait_for(fd, POLLOUT, timeout))
          ok = false;
        else {
          const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n < 0 && errno != EINTR && errno != EAGAIN)
            ok = false;
          else if (n > 0)
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      sent = ok;
      if (sent && wait_for(fd, POLLIN, timeout)) {
        char reply[REPLY_MAX_BYTES];
        (void)::recv(fd, reply, sizeof reply, 0);  // content and failure both ignored
      }
    }
  } catch (...) {
  }
  ::close(fd);
  return sent;
}

void _instance_start_server_thread() {
  int fd;
  {
    std::lock_guard lock(state().mu);
    fd = state().listen_fd;
    if (fd < 0 || state().server_alive) return;
    state().server_alive = true;
  }
  try {
    // Detached: it must not keep the process alive, nor abort it at exit.
    std::thread([fd] { server_loop(fd); }).detach();
  } catch (...) {
    state().server_alive = false;
    throw;
  }
}

bool _instance_acquire_or_takeover(bool takeover) {
  std::chrono::milliseconds interval;
  {
    std::lock_guard lock(state().mu);
    interval = state().retry_interval;
  }
  const auto retry = [&](const auto& attempt) {
    for (int i = 0; i < DECISION_RETRIES; ++i) {
      std::this_thread::sleep_for(interval);
      if (attempt()) return true;
    }
    return false;
  };

  const std::optional<bool> lock = _instance_try_acquire_mutex();
  if (lock == false) {
    _instance_send_command("SHOW");
    if (!takeover) return false;
    core::logging::print_line("[INSTANCE] Mutex busy; requesting takeover");
    _instance_send_command("TAKEOVER");
    if (!retry([] { return _instance_try_acquire_mutex() == true; })) return false;
    _instance_try_bind_server();  // whatever the result, this process runs
    return true;
  }

  if (_instance_try_bind_server()) return true;

  if (lock == true) {
    // Holding the lock proves that no other copy runs for this user, so whatever holds the port
    // is another program (the port range lies among the system's ephemeral ports, so even an
    // outgoing connection can hold it), whether or not it answers: it is sent no command, and
    // this copy runs without the command port rather than refuse to start.
    core::logging::_print_and_log(
        "[INSTANCE] Port in use by another program; running without the command port");
    return true;
  }
  // No lock on this system: the port alone decides.
  _instance_send_command("SHOW");
  if (!takeover) return false;
  core::logging::print_line("[INSTANCE] Port busy; requesting takeover");
  _instance_send_command("TAKEOVER");
  return retry([] { return _instance_try_bind_server(); });
}

namespace {

// Closes the listening socket (a shutdown first wakes the server thread's blocked accept) and
// waits a moment for the server thread to end.
void close_command_port() {
  int fd;
  {
    std::lock_guard lock(state().mu);
    fd = state().listen_fd;
    state().listen_fd = -1;
    state().port.reset();
  }
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  for (int i = 0; i < SERVER_END_WAIT_STEPS && state().server_alive; ++i)
    std::this_thread::sleep_for(SERVER_END_WAIT_STEP);
}

}  // namespace

void _instance_release_for_restart() {
  close_command_port();
  _instance_release_mutex();
}

bool _instance_retake_after_failed_restart() {
  const std::optional<bool> lock = _instance_try_acquire_mutex();
  if (lock == false) return false;
  if (_instance_try_bind_server()) _instance_start_server_thread();
  return true;
}

std::optional<int> INSTANCE_PORT() {
  std::lock_guard lock(state().mu);
  return state().port;
}

bool holds_mutex() {
  std::lock_guard lock(state().mu);
  return state().mutex_held;
}

bool run_startup_guard(bool running_as_built_executable) {
  try {
    if (!_instance_acquire_or_takeover(!running_as_built_executable)) {
      core::logging::print_line("[INSTANCE] Could not acquire instance lock; exiting");
      core::logging::print_line("App is already running (tray). Exit it and retry.");
      return false;
    }
    const auto port = INSTANCE_PORT();
    core::logging::print_line("[INSTANCE] Acquired lock on port=" +
                              std::to_string(port.value_or(_instance_compute_port())) +
                              " pid=" + std::to_string(::getpid()));
    _instance_start_server_thread();
  } catch (const std::exception& e) {
    core::logging::print_line(std::string("[INSTANCE] Guard error: ") + e.what());
  } catch (...) {
    core::logging::print_line("[INSTANCE] Guard error: unknown error");
  }
  return true;
}

std::optional<std::string> _read_command(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + READ_LIMIT;
  std::string bytes;
  char chunk[READ_CHUNK];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_for(fd, POLLIN, left)) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;  // the peer closed
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > READ_MAX_BYTES) return std::nullopt;
    if (std::string_view(chunk, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos)
      break;
  }
  return command_of_line(bytes);
}

void _dispatch_command(const std::string& command) {
  const bool show = command == "SHOW" || command == "OPEN";
  const bool quit = command == "QUIT" || command == "EXIT" || command == "TAKEOVER";
  if (!show && !quit) return;
  const Hooks hooks = hooks_copy();

  const std::function<void()> run_quit = [hooks] {
    try {
      if (!hooks.quit_app) throw std::runtime_error("no quit sequence");
      hooks.quit_app();
    } catch (const std::exception& e) {
      log().error(std::string("[INSTANCE] Quit failed: ") + e.what());
      exit_now(hooks);
    } catch (...) {
      exit_now(hooks);
    }
  };
  const std::function<void()> run_show = [hooks] {
    try {
      if (hooks.show_window) hooks.show_window();
    } catch (const std::exception& e) {
      log().warning(std::string("[INSTANCE] Show failed: ") + e.what());
    } catch (...) {
    }
  };

  bool posted = false;
  try {
    if (hooks.post_to_root) posted = hooks.post_to_root(show ? run_show : run_quit);
  } catch (...) {
    posted = false;
  }
  if (posted) return;
  // No root window yet: remember the show request for start-up, or quit from here.
  if (show) {
    try {
      if (hooks.note_show_requested) hooks.note_show_requested();
    } catch (...) {
    }
  } else {
    run_quit();
  }
}

namespace testing {

void reset() {
  close_command_port();
  _instance_release_mutex();
  std::lock_guard lock(state().mu);
  state().hooks = Hooks{};
  state().retry_interval = DECISION_RETRY_INTERVAL;
  state().port_key_override.reset();
}

void set_retry_interval(std::chrono::milliseconds interval) {
  std::lock_guard lock(state().mu);
  state().retry_interval = interval;
}

void set_port_key_override(std::optional<std::string> key) {
  std::lock_guard lock(state().mu);
  state().port_key_override = std::move(key);
}

}  // namespace testing

}  // namespace app::instance
