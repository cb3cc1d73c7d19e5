#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FakeScheduler, RunsTasksAtTheirVirtualTimeInOrder) {
  core::FakeScheduler s;
  std::vector<std::string> ran;
  s.after(300, [&] { ran.push_back("c@" + std::to_string(s.now_ms())); });
  s.after(100, [&] {
    ran.push_back("a@" + std::to_string(s.now_ms()));
    // Scheduled from inside a task: due at 100 + 50.
    s.after(50, [&] { ran.push_back("b@" + std::to_string(s.now_ms())); });
  });
  const auto dropped = s.after(200, [&] { ran.push_back("cancelled"); });
  s.cancel(dropped);

  s.advance(99);
  EXPECT_TRUE(ran.empty());
  s.advance(201);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@100", "b@150", "c@300"}));
  EXPECT_EQ(s.now_ms(), 300);
  EXPECT_EQ(s.pending(), 0u);
}

TEST(FakeScheduler, PostsFromWorkersRunOnTheOwnerInOrder) {
  core::FakeScheduler s;
  std::vector<int> got;
  std::thread t([&] {
    EXPECT_FALSE(s.on_owner_thread());
    for (int i = 0; i < 5; ++i) s.post([&got, i] { got.push_back(i); });
  });
  t.join();
  EXPECT_TRUE(got.empty());
  s.run_due();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(FakeScheduler, AFailingTaskDoesNotStopTheOthers) {
  core::FakeScheduler s;
  bool second = false;
  s.after(0, [] { throw std::runtime_error("boom"); });
  s.after(0, [&] { second = true; });
  s.run_due();
  EXPECT_TRUE(second);
}

TEST(Generation, StaleWorkSeesTheCounterMoveOn) {
  core::Generation gen;
  core::FakeScheduler s;
  int ran = 0;
  const auto g = gen.next();
  s.after(10, [&, g] {
    if (gen.is_current(g)) ++ran;
  });
  gen.next();  // something newer happened before the delay ran out
  s.advance(10);
  EXPECT_EQ(ran, 0);
}

// The real scheduler: tasks from a worker thread run on the loop's thread, delays hold, and a
// cancel issued from a worker before the timer started still wins.
TEST(QtScheduler, WorkerPostsAndTimersRunOnTheLoopThread) {
  QObject context;
  auto s = core::make_qt_scheduler(&context);
  const auto loop_thread = std::this_thread::get_id();
  std::atomic<int> on_loop{0};
  std::atomic<bool> cancelled_ran{false};
  QElapsedTimer clock;
  clock.start();
  qint64 delayed_at = -1;

  std::thread worker([&] {
    EXPECT_FALSE(s->on_owner_thread());
    s->post([&] {
      if (std::this_thread::get_id() == loop_thread) ++on_loop;
    });
    const auto id = s->after(0, [&] { cancelled_ran = true; });
    s->cancel(id);
    s->after(60, [&] {
      if (std::this_thread::get_id() == loop_thread) ++on_loop;
      delayed_at = clock.elapsed();
      QCoreApplication::quit();
    });
  });
  worker.join();
  QTimer::singleShot(5000, [] { QCoreApplication::quit(); });  // a hang must not stall the suite
  QCoreApplication::exec();

  EXPECT_EQ(on_loop.load(), 2);
  EXPECT_FALSE(cancelled_ran.load());
  EXPECT_GE(delayed_at, 55);
}

}  // namespace
