#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/system.h"

extern char** environ;

namespace platform {

bool is_web_address(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0;
}

bool is_mail_link(const std::string& link) {
  constexpr std::string_view SCHEME = "mailto:";
  if (link.size() <= SCHEME.size()) return false;
  for (std::size_t i = 0; i < SCHEME.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(link[i])) != SCHEME[i]) return false;
  for (unsigned char c : link)
    if (c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '`' || c == '\\') return false;
  return true;
}

namespace {

// The lock file's name: the lock's name without the Windows namespace prefix.
std::string lock_file_name(std::string_view name) {
  const auto slash = name.find_last_of('\\');
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  for (char& c : base)
    if (c == '/' || c == '\0') c = '_';
  return base + ".lock";
}

// Looks a socket up in /proc/net/tcp: the uid of the entry whose local and remote ends are the
// given ones (ports and IPv4 addresses as the kernel prints them), or nothing.
std::optional<unsigned long> tcp_owner_uid(const char* table, const sockaddr_in& local,
                                           const sockaddr_in& remote) {
  std::ifstream in(table);
  if (!in) return std::nullopt;
  char want_local[32], want_remote[32];
  // The kernel prints the address word as stored (network order read as a host integer).
  std::snprintf(want_local, sizeof want_local, "%08X:%04X", local.sin_addr.s_addr,
                ntohs(local.sin_port));
  std::snprintf(want_remote, sizeof want_remote, "%08X:%04X", remote.sin_addr.s_addr,
                ntohs(remote.sin_port));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, loc, rem, st, queues, timer, retr;
    unsigned long uid = 0;
    if (!(fields >> slot >> loc >> rem >> st >> queues >> timer >> retr >> uid)) continue;
    if (loc == want_local && rem == want_remote) return uid;
  }
  return std::nullopt;
}

constexpr const char* AUTOSTART_FILE_NAME = "quorlan.desktop";
constexpr const char* DESKTOP_OPENER = "xdg-open";
constexpr long INSTALLER_WAIT_POLL_NS = 200'000'000;  // 200 ms

// The full path of `program`: as it is when it holds a slash, else the first executable file
// of that name in PATH; empty when there is none.
std::string resolve_program(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path_env = std::getenv("PATH");
  std::string path = path_env && *path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto colon = path.find(':', start);
    std::string dir =
        path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// Starts `argv` as a grandchild in a session of its own, so that it outlives this process and
// leaves no zombie behind, with standard input and output on /dev/null and no descriptor of ours
// kept open. With `wait_for_pid` > 0 the grandchild first waits for that process to be gone.
// Between fork and exec only async-signal-safe calls run (the process has other threads), so
// everything is prepared before the fork. With no waiting, true only when the program was
// started; with waiting, true when the waiter was.
bool spawn_detached(const std::vector<std::string>& argv_text, long wait_for_pid) {
  if (argv_text.empty()) return false;
  const std::string program = resolve_program(argv_text.front());
  if (program.empty()) return false;
  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    if (wait_for_pid > 0) {
      // The waiter is started: its caller learns no more than that.
      ::close(report[1]);
      const timespec poll{0, INSTALLER_WAIT_POLL_NS};
      while (::kill(static_cast<pid_t>(wait_for_pid), 0) == 0 || errno == EPERM)
        ::nanosleep(&poll, nullptr);
    }
    ::execv(program.c_str(), argv.data());
    const int err = errno;
    if (wait_for_pid <= 0) (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  const bool child_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return child_ok && n == 0;
}

// ---- child processes ----

constexpr auto CHILD_POLL = std::chrono::milliseconds(10);
constexpr auto KILL_REAP_WAIT = std::chrono::seconds(1);
constexpr const char* DEV_NULL = "/dev/null";
// What the kernel appends to a process's executable link once the file was replaced or removed.
constexpr std::string_view DELETED_SUFFIX = " (deleted)";
constexpr const char* OWN_EXECUTABLE_LINK = "/proc/self/exe";
constexpr int TCP_LISTEN_STATE = 0x0A;

// The environment of a child: ours, with `overrides` set over it.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : overrides)
      if (k == name) replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Owns the spawn attributes and file actions of one posix_spawn call.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with no blocked signal and every signal's default action, whatever the
  // thread that starts it had; `flags` adds a session or process group of its own.
  void defaults(short flags) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  // Standard input from /dev/null, output and error to `out_fd`, no other descriptor.
  void streams(int out_fd) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, DEV_NULL, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

int open_output(const std::filesystem::path& file) {
  int fd = -1;
  if (!file.empty())
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) fd = ::open(DEV_NULL, O_WRONLY | O_CLOEXEC);
  return fd;
}

// Reaps the child `pid` when it has ended: 1 reaped now, 0 still running, -1 not our child.
int reap_child(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid) return 1;
  if (r == 0) return 0;
  return -1;
}

// The fields of /proc/<pid>/stat after the command name (the third field comes first).
std::optional<std::vector<std::string>> stat_fields(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  std::string f;
  while (rest >> f) fields.push_back(f);
  return fields;
}

bool exists_as_live_process(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  const auto fields = stat_fields(pid);
  // A zombie has ended; only its parent has not collected it yet.
  return !fields || fields->empty() || (*fields)[0] != "Z";
}

// The inodes of listening TCP sockets on loopback (or every address) at `port`, from the
// kernel's tables for IPv4 and IPv6.
std::vector<std::string> listening_inodes(int port) {
  static const std::set<std::string> addresses = {
      "0100007F",                          // 127.0.0.1
      "00000000",                          // 0.0.0.0
      "00000000000000000000000001000000",  // ::1
      "00000000000000000000000000000000",  // ::
      "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
  };
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode))
        continue;
      if (std::strtol(state.c_str(), nullptr, 16) != TCP_LISTEN_STATE) continue;
      const auto colon = local.find(':');
      if (colon == std::string::npos) continue;
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      std::string address = local.substr(0, colon);
      for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (addresses.contains(address)) inodes.push_back(inode);
    }
  }
  return inodes;
}

std::string read_small_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string text;
  std::getline(in, text);
  return text;
}

class LinuxSystem final : public System {
 public:
  void write_autostart_entry(const std::vector<std::string>& command) override {
    const auto path = autostart_entry_path();
    std::filesystem::create_directories(path.parent_path());
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quorlan\n"
        "Exec=" +
        desktop_exec_value(command) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Written beside the entry and renamed over it, so a session manager never reads half a file.
    const auto temp = path.parent_path() / (path.filename().string() + ".tmp");
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
      out.flush();
      if (!out) throw std::runtime_error(temp.string() + ": cannot write");
    }
    std::filesystem::rename(temp, path);
  }

  void remove_autostart_entry() override {
    std::error_code ec;
    std::filesystem::remove(autostart_entry_path(), ec);
    if (ec) throw std::runtime_error(ec.message());
  }

  bool autostart_entry_exists() override {
    std::error_code ec;
    return std::filesystem::is_regular_file(autostart_entry_path(), ec);
  }

  ~LinuxSystem() override {
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  std::optional<bool> try_acquire_instance_lock(
      std::string_view name, const std::filesystem::path& fallback_dir) override {
    std::lock_guard guard(lock_mutex_);
    if (lock_fd_ >= 0) return true;
    std::filesystem::path dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime && *runtime && std::filesystem::is_directory(runtime, ec))
      dir = runtime;
    else
      dir = fallback_dir;
    if (dir.empty()) throw std::runtime_error("no folder for the lock file");
    std::filesystem::create_directories(dir, ec);
    const auto path = dir / lock_file_name(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return false;
      throw std::runtime_error(path.string() + ": " + std::strerror(err));
    }
    lock_fd_ = fd;
    return true;
  }

  void release_instance_lock() override {
    std::lock_guard guard(lock_mutex_);
    if (lock_fd_ >= 0) ::close(lock_fd_);  // closing drops the flock
    lock_fd_ = -1;
  }

  std::optional<bool> loopback_peer_is_same_user(int socket_fd) override {
    sockaddr_in ours{}, theirs{};
    socklen_t len = sizeof ours;
    if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&ours), &len) != 0 ||
        ours.sin_family != AF_INET)
      return std::nullopt;
    len = sizeof theirs;
    if (::getpeername(socket_fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0 ||
        theirs.sin_family != AF_INET)
      return std::nullopt;
    // The client's own end of the connection: local is their address, remote is ours.
    const auto uid = tcp_owner_uid("/proc/net/tcp", theirs, ours);
    if (!uid) return std::nullopt;
    return *uid == static_cast<unsigned long>(::getuid());
  }

  // Linux has no app packages: the program is never installed as one here.
  bool executable_in_app_package_folder() override { return false; }
  std::optional<std::string> app_package_version(std::string_view,
                                                 std::chrono::milliseconds) override {
    return std::nullopt;
  }

  bool open_file(const std::filesystem::path& file) override {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    return spawn_detached({DESKTOP_OPENER, std::filesystem::absolute(file, ec).string()}, 0);
  }
  // The desktop has no portable "select this file" request: the folder holding it is opened.
  bool reveal_file(const std::filesystem::path& file) override {
    std::error_code ec;
    const auto folder = std::filesystem::absolute(file, ec).parent_path();
    if (ec || !std::filesystem::is_directory(folder, ec)) return false;
    return spawn_detached({DESKTOP_OPENER, folder.string()}, 0);
  }
  // Only web addresses are handed to the desktop: a URI of another scheme could start
  // whatever handler happens to claim it.
  bool open_uri(const std::string& uri) override {
    return is_web_address(uri) && spawn_detached({DESKTOP_OPENER, uri}, 0);
  }
  bool open_uri_in_file_manager(const std::string&) override { return false; }
  bool open_url(const std::string& url) override {
    return is_web_address(url) && spawn_detached({DESKTOP_OPENER, url}, 0);
  }
  bool open_mailto(const std::string& link) override {
    return is_mail_link(link) && spawn_detached({DESKTOP_OPENER, link}, 0);
  }

  bool runs_on_windows() override { return false; }
  // Linux has no check of Windows installer signatures: nothing counts as verified.
  std::optional<std::string> signature_check_output(const std::filesystem::path&) override {
    return std::nullopt;
  }
  bool start_detached_installer(const std::string& program, const std::vector<std::string>& args,
                                long wait_for_pid) override {
    if (wait_for_pid <= 0) return false;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_detached(argv, wait_for_pid);
  }

  bool start_own_executable_detached() override {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(OWN_EXECUTABLE_LINK, ec).string();
    if (ec || exe.empty()) return false;
    // A program file replaced while it runs is started from the link itself (the new process
    // then names itself after the link, which is all it loses).
    if (exe.size() > DELETED_SUFFIX.size() &&
        exe.compare(exe.size() - DELETED_SUFFIX.size(), DELETED_SUFFIX.size(), DELETED_SUFFIX) == 0)
      exe = OWN_EXECUTABLE_LINK;
    return spawn_detached({exe}, 0);
  }

  LaunchOutcome launch_process(const ProcessLaunch& launch) override {
    LaunchOutcome outcome;
    if (launch.argv.empty()) {
      outcome.error = EINVAL;
      outcome.error_text = std::strerror(EINVAL);
      return outcome;
    }
    std::vector<std::string> args = launch.argv;
    std::vector<char*> argv = c_strings(args);
    std::vector<std::string> env_text = child_environment(launch.env);
    std::vector<char*> envp = c_strings(env_text);
    const Fd out(open_output(launch.output_file));

    SpawnSetup setup;
    setup.defaults(POSIX_SPAWN_SETSID);
    if (out.fd >= 0) {
      setup.streams(out.fd);
    } else {
      posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    }
    if (!launch.working_dir.empty())
      posix_spawn_file_actions_addchdir_np(&setup.actions, launch.working_dir.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args.front().c_str(), &setup.actions, &setup.attr,
                                 argv.data(), envp.data());
    if (rc != 0) {
      outcome.error = rc;
      outcome.error_text = std::strerror(rc);
      return outcome;
    }
    outcome.pid = pid;
    return outcome;
  }

  bool process_exited(long pid) override {
    if (pid <= 0) return true;
    const int reaped = reap_child(static_cast<pid_t>(pid));
    if (reaped >= 0) return reaped == 1;
    return !exists_as_live_process(pid);
  }

  bool terminate_process(long pid, std::chrono::milliseconds wait) override {
    if (pid <= 0) return true;
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0 && errno == ESRCH) {
      process_exited(pid);  // reaps a child that had ended already
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (process_exited(pid)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(CHILD_POLL);
    }
  }

  void kill_process(long pid) override {
    if (pid <= 0) return;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
      process_exited(pid);  // reaps a child that had ended already
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + KILL_REAP_WAIT;
    while (!process_exited(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(CHILD_POLL);
  }

  std::optional<std::uint64_t> process_start_time(long pid) override {
    if (pid <= 0) return std::nullopt;
    const auto fields = stat_fields(pid);
    // The start time is the stat line's field 22; the list begins at field 3.
    constexpr std::size_t START_TIME_INDEX = 22 - 3;
    if (!fields || fields->size() <= START_TIME_INDEX) return std::nullopt;
    try {
      return std::stoull((*fields)[START_TIME_INDEX]);
    } catch (...) {
      return std::nullopt;
    }
  }

  std::optional<std::filesystem::path> process_executable(long pid) override {
    if (pid <= 0) return std::nullopt;
    std::error_code ec;
    std::string target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec || target.empty()) return std::nullopt;
    if (target.size() > DELETED_SUFFIX.size() &&
        target.compare(target.size() - DELETED_SUFFIX.size(), DELETED_SUFFIX.size(),
                       DELETED_SUFFIX) == 0)
      target.resize(target.size() - DELETED_SUFFIX.size());
    return std::filesystem::path(target);
  }

  bool process_listens_on(long pid, int port) override {
    if (pid <= 0 || port <= 0) return false;
    const std::vector<std::string> inodes = listening_inodes(port);
    if (inodes.empty()) return false;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
      const std::string link = std::filesystem::read_symlink(entry.path(), ec).string();
      if (ec) continue;
      for (const std::string& inode : inodes)
        if (link == "socket:[" + inode + "]") return true;
    }
    return false;
  }

  unsigned processor_count() override {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 0u;
  }

  std::vector<unsigned> display_pci_vendors() override {
    // PCI class 0x03: display controllers (VGA, 3D, other).
    constexpr unsigned long DISPLAY_CLASS = 0x03;
    std::vector<unsigned> vendors;
    std::error_code ec;
    for (const auto& device : std::filesystem::directory_iterator("/sys/bus/pci/devices", ec)) {
      const std::string cls = read_small_file(device.path() / "class");
      const std::string vendor = read_small_file(device.path() / "vendor");
      if (cls.empty() || vendor.empty()) continue;
      if ((std::strtoul(cls.c_str(), nullptr, 16) >> 16) != DISPLAY_CLASS) continue;
      vendors.push_back(static_cast<unsigned>(std::strtoul(vendor.c_str(), nullptr, 16)));
    }
    return vendors;
  }

  std::optional<int> run_program(const std::vector<std::string>& argv_text,
                                 std::chrono::milliseconds timeout) override {
    if (argv_text.empty()) return std::nullopt;
    const std::string program = resolve_program(argv_text.front());
    if (program.empty()) return std::nullopt;
    std::vector<std::string> args = argv_text;
    std::vector<char*> argv = c_strings(args);
    const Fd out(::open(DEV_NULL, O_WRONLY | O_CLOEXEC));
    if (out.fd < 0) return std::nullopt;
    SpawnSetup setup;
    setup.defaults(POSIX_SPAWN_SETPGROUP);
    setup.streams(out.fd);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ) !=
        0)
      return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      pid_t r;
      do r = ::waitpid(pid, &status, WNOHANG);
      while (r < 0 && errno == EINTR);
      if (r == pid) break;
      if (r < 0) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);  // the program and whatever it started
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
      }
      std::this_thread::sleep_for(CHILD_POLL);
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  std::optional<ProgramOutput> run_program_output(const std::vector<std::string>& argv_text,
                                                  const std::filesystem::path& working_dir,
                                                  std::chrono::milliseconds timeout) override {
    if (argv_text.empty()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_directory(working_dir, ec)) return std::nullopt;
    const std::string program = resolve_program(argv_text.front());
    if (program.empty()) return std::nullopt;
    std::vector<std::string> args = argv_text;
    std::vector<char*> argv = c_strings(args);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    const Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);
    const Fd null_out(::open(DEV_NULL, O_WRONLY | O_CLOEXEC));
    if (null_out.fd < 0) return std::nullopt;
    SpawnSetup setup;
    setup.defaults(POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, DEV_NULL, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, null_out.fd, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ) !=
        0)
      return std::nullopt;
    ::close(write_end.fd);
    write_end.fd = -1;
    ::fcntl(read_end.fd, F_SETFL, ::fcntl(read_end.fd, F_GETFL) | O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto kill_and_reap = [pid] {
      ::kill(-pid, SIGKILL);  // the program and whatever it started
      ::kill(pid, SIGKILL);
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    };
    ProgramOutput result;
    bool open = true;
    char buf[8192];
    while (open) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill_and_reap();
        return std::nullopt;
      }
      pollfd p{read_end.fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      for (;;) {
        const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
        if (n > 0) {
          const std::size_t room = MAX_PROGRAM_OUTPUT_BYTES - result.output.size();
          result.output.append(buf, std::min(static_cast<std::size_t>(n), room));
          continue;
        }
        if (n == 0)
          open = false;  // the program closed its output
        else if (errno == EINTR)
          continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
          open = false;
        break;
      }
    }
    int status = 0;
    for (;;) {
      pid_t r;
      do r = ::waitpid(pid, &status, WNOHANG);
      while (r < 0 && errno == EINTR);
      if (r == pid) break;
      if (r < 0) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill_and_reap();
        return std::nullopt;
      }
      std::this_thread::sleep_for(CHILD_POLL);
    }
    if (!WIFEXITED(status)) return std::nullopt;
    result.status = WEXITSTATUS(status);
    return result;
  }

  std::optional<std::uint64_t> working_set_bytes() override {
    // statm's second field is the resident page count; one read, no parsing of status text.
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return std::nullopt;
    unsigned long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (n != 2) return std::nullopt;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page);
  }

 private:
  std::mutex lock_mutex_;
  int lock_fd_ = -1;
};

std::unique_ptr<System>& slot() {
  // Never destroyed: exit() (which Qt calls when the X server goes away) would otherwise run
  // this destructor, talking to a display that is gone while other threads still use it.
  static auto* impl = new std::unique_ptr<System>(make_linux_system());
  return *impl;
}

}  // namespace

std::string desktop_exec_value(const std::vector<std::string>& command) {
  // Every argument is quoted (a path with blanks or reserved characters must be), so only the
  // characters escaped inside quotes need care.
  constexpr std::string_view ESCAPED_IN_QUOTES = "\"`$\\";
  std::string exec;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const std::string& arg = command[i];
    if (i) exec += ' ';
    exec += '"';
    for (char c : arg) {
      if (c == '%')
        exec += "%%";
      else if (ESCAPED_IN_QUOTES.find(c) != std::string_view::npos)
        (exec += '\\') += c;
      else
        exec += c;
    }
    exec += '"';
  }
  // The value is then a desktop-entry string: backslashes (including the quoting ones) doubled
  // and control characters written as escapes.
  std::string value;
  for (char c : exec) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::filesystem::path autostart_entry_path() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (config_home && *config_home && std::filesystem::path(config_home).is_absolute()) {
    base = config_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : ".") / ".config";
  }
  return base / "autostart" / AUTOSTART_FILE_NAME;
}

std::unique_ptr<System> make_linux_system() {
  return std::make_unique<LinuxSystem>();
}

System& system() {
  return *slot();
}

void set_system(std::unique_ptr<System> impl) {
  slot() = impl ? std::move(impl) : make_linux_system();
}

}  // namespace platform
