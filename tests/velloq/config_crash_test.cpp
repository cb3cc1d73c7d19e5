// A process killed in the middle of saving leaves the settings file whole: either the previous
// content or the new one, never a mixture, and never an empty or cut-off file.
//
// The saving child is forked while this process has no other thread, so it may run freely.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "support/test_env.h"
#include "velloq/config.h"

namespace {

namespace config = velloq::config;
namespace fs = std::filesystem;
using json = config::json;

// Constructed before any test runs, so exit() destroys it after everything the tests' code
// created later (the settings store's state among them): in an exiting child it holds the
// process a moment longer, while the child's saving thread goes on with its saves.
struct LingerAtExit {
  std::atomic<bool> on{false};
  ~LingerAtExit() {
    if (on) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
} g_linger;

constexpr int kKills = 150;
constexpr int kMaxDelayMs = 15;
constexpr int kUsageRows = 50;
constexpr int kReadyLimitMs = 5000;

// A map the size of a signed-in user's settings; every part carries `seq` so a file stitched
// from two saves shows.
json realistic_settings(std::int64_t seq) {
  json s = config::make_default_settings();
  s["seq"] = seq;
  s["user_token"] = "tok-" + std::to_string(seq);
  s["note"] = std::string(static_cast<std::size_t>(seq % 700), 'n');  // the file's size varies
  s["addons_config"] = {{"cloud_llm", {{"model", "m-" + std::to_string(seq)}, {"seq", seq}}},
                        {"budget_guardrail", {{"daily", 25}, {"seq", seq}}}};
  s["pos_by_account"] = {{"user@example.com", {{"x", seq % 1920}, {"y", seq % 1080}}}};
  json usage = json::array();
  for (int i = 0; i < kUsageRows; ++i) {
    usage.push_back({{"timestamp", "2026-01-01T10:00:00"},
                     {"action", "enhance"},
                     {"credits_used", i},
                     {"seq", seq}});
  }
  s["cached_usage"] = std::move(usage);
  return s;
}

// Saves in a tight loop, each save one step further than the file; tells the parent through
// `ready_fd` once its first save is complete, so that every kill lands among saves.
[[noreturn]] void save_forever(int ready_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::int64_t seq = 0;
  if (const json last = config::load_settings(); last.contains("seq"))
    seq = last["seq"].get<std::int64_t>();
  for (bool first = true;; first = false) {
    json s = realistic_settings(++seq);
    config::save_settings(s);
    if (first) {
      const char byte = 1;
      (void)!::write(ready_fd, &byte, 1);
      ::close(ready_fd);
    }
  }
}

// Waits for the child's first save; false when it does not come within the limit.
bool wait_ready(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&p, 1, kReadyLimitMs) == 1 && ::read(fd, &byte, 1) == 1;
}

// Checks one file state; returns its seq.
std::int64_t check_whole(const std::string& text) {
  const json file = json::parse(text, nullptr, false);
  EXPECT_FALSE(file.is_discarded()) << "settings.json does not parse:\n" << text.substr(0, 400);
  if (file.is_discarded() || !file.is_object()) {
    ADD_FAILURE() << "settings.json is not a JSON object";
    return -1;
  }
  const std::int64_t seq = file.at("seq").get<std::int64_t>();
  EXPECT_EQ(file, realistic_settings(seq)) << "the file mixes saves";
  return seq;
}

TEST(ConfigCrash, KilledSaveNeverLeavesAPartialFile) {
  testsupport::ConfigSandbox sandbox;
  const fs::path file = sandbox.settings_file();
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, kMaxDelayMs * 1000);

  std::int64_t last_seq = 0;
  for (int i = 0; i < kKills; ++i) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      save_forever(ready[1]);
    }
    ::close(ready[1]);
    const bool started = wait_ready(ready[0]);
    ::close(ready[0]);
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the child did not complete a save in time";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";

    ASSERT_TRUE(fs::exists(file)) << "the file disappeared after kill " << i;
    const std::int64_t seq = check_whole(testsupport::read_file(file));
    if (::testing::Test::HasFailure()) FAIL() << "after kill " << i;
    EXPECT_GE(seq, last_seq) << "an older save replaced a newer one";
    last_seq = seq;
  }
  EXPECT_GE(last_seq, kKills) << "every child completes at least one save";

  // Loading reads the last whole save and removes the temporary files the kills left behind.
  ::testing::internal::CaptureStdout();
  const json loaded = config::load_settings();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(loaded["seq"], last_seq);
  for (const auto& e : fs::directory_iterator(sandbox.dir()))
    EXPECT_EQ(e.path().filename(), "settings.json");
}

// A process that ends through exit() (as Qt and Xlib end it when the X server goes away) while
// another of its threads saves: the save writes its own file or nothing, never a file under a
// name read from freed memory, and under the address sanitizer nothing is read after it was freed.
TEST(ConfigCrash, ExitDuringASaveWritesNothingElsewhere) {
  testsupport::ConfigSandbox sandbox;
  testsupport::TempDir cwd;
  constexpr int kExits = 10;
  for (int i = 0; i < kExits; ++i) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      if (::chdir(cwd.path().c_str()) != 0) ::_exit(3);
      std::atomic<bool> saved{false};
      std::thread([&saved, fd = ready[1]] {
        for (std::int64_t seq = 1;; ++seq) {
          json s = realistic_settings(seq);
          config::save_settings(s);
          if (!saved.exchange(true)) {
            const char byte = 1;
            (void)!::write(fd, &byte, 1);
          }
        }
      }).detach();
      while (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A moment into a later save, the process ends the way a lost X server ends it.
      std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 10)));
      g_linger.on = true;
      std::exit(0);
    }
    ::close(ready[1]);
    ASSERT_TRUE(wait_ready(ready[0])) << "the child did not complete a save in time";
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's exit went wrong (a sanitizer report?)";
  }
  EXPECT_TRUE(fs::is_empty(cwd.path())) << "a save wrote into the working folder";
  for (const auto& e : fs::directory_iterator(sandbox.dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "settings.json" || (name.rfind(".settings.", 0) == 0 && name.size() > 4 &&
                                            name.substr(name.size() - 4) == ".tmp"))
        << "a file under an unexpected name: " << name;
  }
  check_whole(testsupport::read_file(sandbox.settings_file()));
}

}  // namespace
