// The application object's live settings map under concurrent change, save and read: every
// change made under the lock reaches the file and the map, a removed key stays removed, and no
// reader ever sees a map that is half copied or half changed.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace {

namespace config = velloq::config;
using json = config::json;

constexpr int kWriters = 4;
constexpr int kRounds = 25;  // odd: every writer ends with a save
constexpr int kReaders = 2;

std::string own_key(int writer) {
  return "writer_" + std::to_string(writer);
}

TEST(AppSettings, ConcurrentChangesSavesAndReadsKeepEveryChangeAndNeverTear) {
  testsupport::ConfigSandbox sandbox;
  sandbox.write_settings_text(R"({"doomed": true, "a": 0, "b": 0, "theme": "light"})");
  core::App the_app(std::make_unique<core::FakeScheduler>());
  core::set_current(&the_app);
  the_app.replace_settings(config::load_settings());

  std::atomic<bool> writers_done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!writers_done.load()) {
        const json copy = the_app.settings();
        // "a" and "b" only ever change together under the lock.
        const bool whole = copy.is_object() && copy.contains("shortcut") &&
                           copy.contains("addons") &&
                           copy.value("a", json()) == copy.value("b", json());
        if (!whole) ++torn;
        if (the_app.setting("theme") != "light") ++torn;
        ++reads;
      }
    });
  }

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 1; round <= kRounds; ++round) {
        const int pair = w * 1000 + round;
        if (round % 2 == 1) {
          the_app.with_settings([&](json& s) {
            s[own_key(w)] = round;
            s["a"] = pair;
            s["b"] = pair;
          });
          the_app.save_settings();
        } else {
          the_app.set_setting(own_key(w), round);
          the_app.with_settings([&](json& s) {
            s["a"] = pair;
            s["b"] = pair;
          });
        }
      }
    });
  }
  std::thread remover([&] {
    while (!the_app.setting(own_key(0)).is_number()) std::this_thread::yield();
    the_app.remove_setting("doomed");
  });

  for (auto& t : writers) t.join();
  remover.join();
  writers_done = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);

  const json live = the_app.settings();
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(live.value(own_key(w), json()), kRounds) << own_key(w);
  EXPECT_FALSE(live.contains("doomed"));
  EXPECT_EQ(live["a"], live["b"]);
  EXPECT_EQ(json::parse(sandbox.read_settings_text()), live)
      << "the file mirrors the map after the last save";
  core::set_current(nullptr);
}

}  // namespace
