// The restart after a factory reset: the instance lock and the command port given up before the
// new copy starts (so its guard finds both free), then the add-ons' quit hook (the local AI
// server's stop) and this process ended with 0; a start that fails takes both back and leaves
// the add-ons alone.

#include "app/restart.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "app/startup.h"
#include "platform/fake_system.h"
#include "platform/system.h"

namespace {

namespace inst = app::instance;

bool port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sys = std::make_unique<platform::FakeSystem>();
    system_ = sys.get();
    system_->set_lock_result(true);
    platform::set_system(std::move(sys));
    // A port of this process's own, so parallel test processes do not meet on one.
    for (int i = 0;; ++i) {
      const std::string key =
          "restart-test-" + std::to_string(::getpid()) + "-" + std::to_string(i);
      if (port_free(inst::_instance_port_for_key(key))) {
        inst::testing::set_port_key_override(key);
        break;
      }
    }
    app::startup::testing::set_call_observer([this](std::string_view name) {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(name);
      return name != "on_app_quit";  // the add-ons' quit hook is only noted
    });
    app::startup::testing::set_process_end([this](int code) {
      std::lock_guard lock(mutex_);
      calls_.push_back("end_process:" + std::to_string(code));
    });
    ASSERT_TRUE(inst::_instance_acquire_or_takeover(false));
    inst::_instance_start_server_thread();
    port_ = *inst::INSTANCE_PORT();
  }
  void TearDown() override {
    app::startup::testing::set_call_observer(nullptr);
    app::startup::testing::set_process_end(nullptr);
    inst::testing::reset();
    platform::set_system(nullptr);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  platform::FakeSystem* system_ = nullptr;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(Restart, TheNewCopyFindsTheLockAndThePortFreeAndThisProcessEnds) {
  bool lock_free = false, port_open = true, port_bindable = false;
  system_->on_own_start = [&] {
    lock_free = !system_->lock_held && !inst::holds_mutex();
    port_open = inst::INSTANCE_PORT().has_value();
    port_bindable = port_free(port_);
  };
  EXPECT_TRUE(app::restart_program());
  EXPECT_EQ(system_->own_starts, 1);
  EXPECT_TRUE(lock_free);
  EXPECT_FALSE(port_open);
  EXPECT_TRUE(port_bindable);
  EXPECT_EQ(calls(), (std::vector<std::string>{"_instance_release_for_restart",
                                               "start_own_executable_detached", "on_app_quit",
                                               "end_process:0"}));
}

TEST_F(Restart, AFailedStartTakesTheLockAndThePortBackAndTheProgramGoesOn) {
  system_->own_start_ok = false;
  EXPECT_FALSE(app::restart_program());
  EXPECT_TRUE(inst::holds_mutex());
  EXPECT_TRUE(system_->lock_held);
  ASSERT_TRUE(inst::INSTANCE_PORT().has_value());
  EXPECT_FALSE(port_free(*inst::INSTANCE_PORT()));
  const auto c = calls();
  EXPECT_EQ(std::count(c.begin(), c.end(), "end_process:0"), 0);
  EXPECT_EQ(std::count(c.begin(), c.end(), "on_app_quit"), 0) << "the add-ons go on as they were";
  EXPECT_EQ(c.back(), "_instance_retake_after_failed_restart");
  // The server answers commands again.
  EXPECT_TRUE(inst::_instance_send_command("STATUS"));
}

}  // namespace
