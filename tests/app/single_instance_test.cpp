#include "app/single_instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake_system.h"
#include "platform/system.h"
#include "support/test_env.h"

extern char** environ;

namespace inst = app::instance;
using namespace std::chrono_literals;

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port);
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A port key of this process whose port nobody listens on, so parallel test processes do not
// meet on one port.
std::string free_port_key() {
  for (int i = 0;; ++i) {
    std::string key = "instance-test-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    if (port_free(inst::_instance_port_for_key(key))) return key;
  }
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (or `limit` passes); `closed` tells which.
std::string read_until_close(int fd, std::chrono::milliseconds limit, bool* closed = nullptr) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      if (closed) *closed = false;
      return out;
    }
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// What the hooks saw, with a way to wait for it.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  void add(std::string what) {
    std::lock_guard l(mu);
    calls.push_back(std::move(what));
    cv.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = 2s) {
    std::unique_lock l(mu);
    cv.wait_for(l, limit, [&] { return calls.size() >= n; });
    return calls;
  }
};

inst::Hooks recording_hooks(Recorder& rec, bool root_window_exists) {
  inst::Hooks h;
  h.post_to_root = [&rec, root_window_exists](std::function<void()> fn) {
    if (!root_window_exists) return false;
    rec.add("posted");
    fn();
    return true;
  };
  h.show_window = [&rec] { rec.add("show_window"); };
  h.note_show_requested = [&rec] { rec.add("note_show_requested"); };
  h.quit_app = [&rec] { rec.add("quit_app"); };
  h.exit_now = [&rec](int code) { rec.add("exit_now " + std::to_string(code)); };
  return h;
}

// A stand-in for the copy that already runs: listens on the port, records each command line and
// answers it, and runs `on_command` after each.
class RunningCopy {
 public:
  explicit RunningCopy(int port,
                       std::function<void(const std::string&, RunningCopy&)> on_command = {})
      : on_command_(std::move(on_command)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = loopback(port);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 5), 0);
    thread_ = std::thread([this] { loop(); });
  }
  ~RunningCopy() { stop(); }
  void stop() {
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  std::vector<std::string> commands() {
    std::lock_guard l(mu_);
    return commands_;
  }

 private:
  void loop() {
    for (;;) {
      const int listen_fd = fd_;
      if (listen_fd < 0) return;
      const int c = ::accept(listen_fd, nullptr, nullptr);
      if (c < 0) return;
      std::string line = read_until_newline(c);
      {
        std::lock_guard l(mu_);
        commands_.push_back(line);
      }
      ::send(c, "OK\n", 3, MSG_NOSIGNAL);
      ::close(c);
      if (on_command_) on_command_(line, *this);
    }
  }
  static std::string read_until_newline(int c) {
    std::string s;
    char ch;
    while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') s.push_back(ch);
    return s;
  }
  std::atomic<int> fd_{-1};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::function<void(const std::string&, RunningCopy&)> on_command_;
};

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = free_port_key();
    inst::testing::set_port_key_override(key_);
    inst::testing::set_retry_interval(5ms);
    port_ = inst::_instance_port_for_key(key_);
    auto fake = std::make_unique<platform::FakeSystem>();
    fake_ = fake.get();
    platform::set_system(std::move(fake));
  }
  void TearDown() override {
    inst::testing::reset();
    platform::set_system(nullptr);
  }
  void start_server(Recorder& rec, bool root_window_exists = true) {
    inst::set_hooks(recording_hooks(rec, root_window_exists));
    ASSERT_TRUE(inst::_instance_try_bind_server());
    inst::_instance_start_server_thread();
  }
  std::string key_;
  int port_ = 0;
  platform::FakeSystem* fake_ = nullptr;
};

TEST(InstancePort, KeysGiveTheDocumentedPorts) {
  const struct {
    const char* key;
    int port;
  } cases[] = {
      {"C:\\Users\\user\\AppData\\Roaming\\Quorlan\\settings.json", 43018},
      {"/home/user/.config/Quorlan/settings.json", 43171},
      {"abc", 42999},
      {"a\xff"
       "b\xc0\x80"
       "c",
       42999},  // bytes that are not UTF-8 are dropped from the key
  };
  for (const auto& c : cases) EXPECT_EQ(inst::_instance_port_for_key(c.key), c.port) << c.key;
}

TEST(InstancePort, ComputedFromTheAbsoluteSettingsPath) {
  testsupport::ConfigSandbox sandbox;
  const int port = inst::_instance_compute_port();
  EXPECT_EQ(port, inst::_instance_port_for_key(
                      std::filesystem::absolute(sandbox.settings_file()).string()));
  EXPECT_GE(port, 42000);
  EXPECT_LE(port, 43999);
}

TEST_F(InstanceTest, ProtocolTableOverALoopbackSocket) {
  const struct {
    std::string sent;
    std::vector<std::string> effect;
  } cases[] = {
      {"show\n", {"posted", "show_window"}},
      {"  Show  \n", {"posted", "show_window"}},
      {"SHOW\n", {"posted", "show_window"}},
      {"open", {"posted", "show_window"}},  // the peer's close ends the command too
      {"quit\n", {"posted", "quit_app"}},
      {"Exit\n", {"posted", "quit_app"}},
      {"TAKEOVER\n", {"posted", "quit_app"}},
      {"STATUS\n", {}},
      {"\n", {}},
      // A command is the whole line, compared exactly: nothing inside it is dropped.
      {"SH\xffOW\n", {}},
      {"\xffquit\xfe\n", {}},
      {"q-u-i-t\n", {}},
      {"xQUITx\n", {}},
      {"QUIT now\n", {}},
      {"\tquit\r\n", {"posted", "quit_app"}},
      {"show\nquit\n", {"posted", "show_window"}},  // the first line is the command
      {"\xc5\xbfhow\n", {}},                        // a long s is no ASCII "S"
  };
  for (const auto& c : cases) {
    Recorder rec;
    start_server(rec);
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
    if (c.sent.find('\n') == std::string::npos) ::shutdown(fd, SHUT_WR);
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, 2s, &closed), "OK\n") << c.sent;
    EXPECT_TRUE(closed);
    ::close(fd);
    EXPECT_EQ(rec.wait_for(c.effect.size(), 300ms), c.effect) << c.sent;
    inst::testing::reset();
    inst::testing::set_port_key_override(key_);
    inst::testing::set_retry_interval(5ms);
  }
}

TEST_F(InstanceTest, ClientsThatDoNotFinishAreDroppedWithoutReply) {
  Recorder rec;
  start_server(rec);

  // Silent: connects and waits.
  int fd = connect_to(port_);
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  EXPECT_EQ(read_until_close(fd, 3s, &closed), "");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(waited, 1100ms);
  EXPECT_LT(waited, 2000ms);
  ::close(fd);

  // Trickling: a byte every 0.3 s never completes a line; the 1.2 s hold for the whole read ends
  // it.
  fd = connect_to(port_);
  start = std::chrono::steady_clock::now();
  std::thread trickle([fd] {
    for (int i = 0; i < 8; ++i) {
      if (::send(fd, "S", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(300ms);
    }
  });
  EXPECT_EQ(read_until_close(fd, 4s, &closed), "");
  waited = std::chrono::steady_clock::now() - start;
  trickle.join();
  EXPECT_TRUE(closed);
  EXPECT_LT(waited, 2000ms);
  ::close(fd);

  // Over a kilobyte without a line feed is not a command.
  fd = connect_to(port_);
  const std::string flood(1500, 'S');
  ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_until_close(fd, 2s, &closed), "");
  ::close(fd);

  // Connects and closes at once: nothing happens.
  fd = connect_to(port_);
  ::close(fd);

  // The server still serves the next client.
  fd = connect_to(port_);
  ::send(fd, "SHOW\n", 5, 0);
  EXPECT_EQ(read_until_close(fd, 2s), "OK\n");
  ::close(fd);
  EXPECT_EQ(rec.wait_for(2), (std::vector<std::string>{"posted", "show_window"}));
}

TEST_F(InstanceTest, CommandsFromAnotherUserAreIgnored) {
  fake_->peer_same_user = false;
  Recorder rec;
  start_server(rec);
  const int fd = connect_to(port_);
  ::send(fd, "QUIT\n", 5, 0);
  bool closed = false;
  EXPECT_EQ(read_until_close(fd, 2s, &closed), "");
  EXPECT_TRUE(closed);
  ::close(fd);
  EXPECT_TRUE(rec.wait_for(1, 200ms).empty());
}

TEST_F(InstanceTest, WithoutARootWindowCommandsRunOnTheServerThread) {
  Recorder rec;
  start_server(rec, /*root_window_exists=*/false);
  EXPECT_TRUE(inst::_instance_send_command("show"));
  EXPECT_TRUE(inst::_instance_send_command("quit"));
  EXPECT_EQ(rec.wait_for(2), (std::vector<std::string>{"note_show_requested", "quit_app"}));
}

TEST_F(InstanceTest, AFailingQuitEndsTheProcessWithCodeZero) {
  Recorder rec;
  auto hooks = recording_hooks(rec, true);
  hooks.quit_app = [] { throw std::runtime_error("window gone"); };
  inst::set_hooks(hooks);
  inst::_dispatch_command("QUIT");
  EXPECT_EQ(rec.wait_for(2), (std::vector<std::string>{"posted", "exit_now 0"}));
}

TEST_F(InstanceTest, SendCommandReportsWhetherItWasDelivered) {
  EXPECT_FALSE(inst::_instance_send_command("SHOW"));  // nobody listens
  RunningCopy copy(port_);
  EXPECT_TRUE(inst::_instance_send_command("  show \n"));
  EXPECT_EQ(copy.commands(), std::vector<std::string>{"show"});
}

TEST_F(InstanceTest, SendCommandGivesUpOnASilentServerAfterItsTimeOut) {
  // Accepts (the kernel does, through the backlog) but never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port_);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 5), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(inst::_instance_send_command("SHOW", 0.3));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 900ms);
  ::close(fd);
}

// The decision for every lock and port state, with and without takeover.
TEST_F(InstanceTest, DecisionTable) {
  enum class Peer { none, keeps_port, frees_port_on_takeover, frees_lock_on_takeover };
  const struct {
    const char* name;
    std::optional<bool> lock;
    Peer peer;
    bool takeover;
    bool runs;
    std::vector<std::string> peer_saw;
    bool holds_lock_after;
  } cases[] = {
      {"lock, port free", true, Peer::none, false, true, {}, true},
      {"lock, port free, takeover", true, Peer::none, true, true, {}, true},
      // The lock proves no copy of ours runs: whatever answers on the port is another program,
      // told nothing, and the start goes on without the command port.
      {"lock, port held by a program that answers", true, Peer::keeps_port, false, true, {}, true},
      {"lock, port held by a program that answers, takeover",
       true,
       Peer::frees_port_on_takeover,
       true,
       true,
       {},
       true},
      {"lock busy", false, Peer::keeps_port, false, false, {"SHOW"}, false},
      {"lock busy, takeover wins",
       false,
       Peer::frees_lock_on_takeover,
       true,
       true,
       {"SHOW", "TAKEOVER"},
       true},
      {"lock busy, takeover fails",
       false,
       Peer::keeps_port,
       true,
       false,
       {"SHOW", "TAKEOVER"},
       false},
      {"no lock, port free", std::nullopt, Peer::none, false, true, {}, false},
      {"no lock, port busy", std::nullopt, Peer::keeps_port, false, false, {"SHOW"}, false},
      {"no lock, port busy, takeover wins",
       std::nullopt,
       Peer::frees_port_on_takeover,
       true,
       true,
       {"SHOW", "TAKEOVER"},
       false},
      {"no lock, port busy, takeover fails",
       std::nullopt,
       Peer::keeps_port,
       true,
       false,
       {"SHOW", "TAKEOVER"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->lock_held = false;
    fake_->set_lock_result(c.lock);
    std::unique_ptr<RunningCopy> peer;
    if (c.peer != Peer::none) {
      auto* fake = fake_;
      const Peer mode = c.peer;
      peer = std::make_unique<RunningCopy>(port_,
                                           [fake, mode](const std::string& cmd, RunningCopy& self) {
                                             if (cmd != "TAKEOVER") return;
                                             if (mode == Peer::frees_port_on_takeover) self.stop();
                                             if (mode == Peer::frees_lock_on_takeover) {
                                               fake->set_lock_result(true);
                                               self.stop();
                                             }
                                           });
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(inst::_instance_acquire_or_takeover(c.takeover), c.runs);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (c.takeover && !c.peer_saw.empty()) {
      EXPECT_NE(printed.find("requesting takeover"), std::string::npos);
    }
    if (peer) {
      EXPECT_EQ(peer->commands(), c.peer_saw);
    }
    EXPECT_EQ(inst::holds_mutex(), c.holds_lock_after);
    EXPECT_EQ(fake_->lock_held.load(), c.holds_lock_after);
    peer.reset();
    inst::testing::reset();
    inst::testing::set_port_key_override(key_);
    inst::testing::set_retry_interval(5ms);
  }
}

// With the lock held, a port that another program holds is no second copy, whether that program
// only binds it or answers like our command server: the start goes on without the command port,
// says so, and keeps the lock.
TEST_F(InstanceTest, APortHeldByAnotherProgramDoesNotStopAStartThatHoldsTheLock) {
  for (const bool answers : {false, true}) {
    int fd = -1;
    std::unique_ptr<RunningCopy> listener;
    if (answers) {
      listener = std::make_unique<RunningCopy>(port_);
    } else {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in a = loopback(port_);
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a),
                0);  // bound, not listening
    }
    for (const bool takeover : {false, true}) {
      SCOPED_TRACE(std::string(answers ? "answering" : "bound") + (takeover ? ", takeover" : ""));
      fake_->lock_held = false;
      fake_->set_lock_result(true);
      ::testing::internal::CaptureStdout();
      EXPECT_TRUE(inst::_instance_acquire_or_takeover(takeover));
      EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                    "[INSTANCE] Port in use by another program; running without the command port"),
                std::string::npos);
      EXPECT_TRUE(inst::holds_mutex());
      EXPECT_FALSE(inst::INSTANCE_PORT().has_value());
      if (listener) {
        EXPECT_TRUE(listener->commands().empty()) << "another program is sent no command";
      }
      inst::testing::reset();
      inst::testing::set_port_key_override(key_);
      inst::testing::set_retry_interval(5ms);
    }
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(InstanceTest, RefusedStartPrintsItsLinesAndAllowedStartServes) {
  fake_->set_lock_result(false);
  RunningCopy first(port_);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(inst::run_startup_guard(/*running_as_built_executable=*/true));
  const std::string refused = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(refused.find("[INSTANCE] Could not acquire instance lock; exiting\n"),
            std::string::npos);
  EXPECT_NE(refused.find("App is already running (tray). Exit it and retry.\n"), std::string::npos);
  EXPECT_EQ(first.commands(), std::vector<std::string>{"SHOW"});
  first.stop();

  fake_->set_lock_result(true);
  Recorder rec;
  inst::set_hooks(recording_hooks(rec, true));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(inst::run_startup_guard(true));
  const std::string allowed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(allowed.find("[INSTANCE] Acquired lock on port=" + std::to_string(port_) +
                         " pid=" + std::to_string(::getpid())),
            std::string::npos);
  EXPECT_TRUE(inst::_instance_send_command("SHOW"));
  EXPECT_EQ(rec.wait_for(2), (std::vector<std::string>{"posted", "show_window"}));
}

// The real lock file and socket: held against a second holder, and not inherited by children.
TEST(InstanceLinux, LockExcludesOthersAndChildrenKeepNeitherLockNorPort) {
  testsupport::TempDir runtime;
  testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string key = free_port_key();
  inst::testing::set_port_key_override(key);
  const int port = inst::_instance_port_for_key(key);

  ASSERT_EQ(inst::_instance_try_acquire_mutex(), true);
  ASSERT_TRUE(inst::_instance_try_bind_server());
  auto other = platform::make_linux_system();
  EXPECT_EQ(other->try_acquire_instance_lock(inst::INSTANCE_MUTEX_NAME, {}), false);

  // A child started now (as the program starts helpers) must not inherit either.
  pid_t child = 0;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("5"), nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  // Until the child has run exec it still shares every descriptor; wait for it to become sleep.
  for (int i = 0; i < 200; ++i) {
    const std::string cmdline =
        testsupport::read_file("/proc/" + std::to_string(child) + "/cmdline");
    if (cmdline.rfind("sleep", 0) == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  inst::testing::reset();

  EXPECT_EQ(other->try_acquire_instance_lock(inst::INSTANCE_MUTEX_NAME, {}), true);
  other->release_instance_lock();
  EXPECT_TRUE(port_free(port));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(InstanceLinux, LoopbackPeerOfThisProcessIsTheSameUser) {
  const std::string key = free_port_key();
  inst::testing::set_port_key_override(key);
  const int port = inst::_instance_port_for_key(key);
  const int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port);
  ASSERT_EQ(::bind(listen_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listen_fd, 1), 0);
  const int client = connect_to(port);
  const int served = ::accept(listen_fd, nullptr, nullptr);
  EXPECT_EQ(platform::system().loopback_peer_is_same_user(served), true);
  ::close(served);
  ::close(client);
  ::close(listen_fd);
  inst::testing::reset();
}

}  // namespace
