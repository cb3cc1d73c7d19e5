#include "core/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Workers, StopReachesLoopsAndTheWaitEndsWhenTheyFinish) {
  core::Workers workers;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(workers.start("loop", [&](const core::StopFlag& stop) {
      while (!stop.wait_for(10s)) {
      }
      ++finished;
    }));
  }
  EXPECT_EQ(workers.running(), 4u);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(workers.stop_and_wait(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // woken, not slept out
  EXPECT_EQ(finished.load(), 4);
  EXPECT_FALSE(workers.start("late", [] {}));
}

TEST(Workers, AThrowingBodyIsContainedAndCounted) {
  core::Workers workers;
  ASSERT_TRUE(workers.start("thrower", [] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(workers.stop_and_wait(5s));
  EXPECT_EQ(workers.running(), 0u);
}

TEST(Workers, AWorkerThatIgnoresStopIsLeftBehindAfterTheTimeout) {
  // Shared with the worker, which outlives this test's frame by a moment.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    core::Workers workers;
    ASSERT_TRUE(workers.start("stuck", [release, done] {
      while (!*release) std::this_thread::sleep_for(1ms);
      *done = true;
    }));
    EXPECT_FALSE(workers.stop_and_wait(50ms));
    EXPECT_EQ(workers.running(), 1u);
  }  // the facility goes away while its worker still runs: the worker's state outlives it
  *release = true;
  for (int i = 0; i < 500 && !*done; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(*done);
}

}  // namespace
