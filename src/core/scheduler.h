#pragma once
// Delayed and posted work for the user-interface thread, behind one interface so that tests
// run it on a virtual clock.
//
// Every member may be called from any thread; the work itself always runs on the thread that
// owns the scheduler (the user-interface thread in the program). Callers that may be overtaken
// by later events capture a Generation value and do nothing when it has moved on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

namespace core {

using TaskId = std::uint64_t;  // 0 is never a valid id

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs fn once, `ms` milliseconds from now (0: as soon as the loop is idle).
  virtual TaskId after(int ms, std::function<void()> fn) = 0;
  // Drops a pending task; unknown or finished ids are ignored.
  virtual void cancel(TaskId id) = 0;
  // Runs fn when the loop has nothing else to do.
  virtual TaskId idle(std::function<void()> fn) { return after(0, std::move(fn)); }
  // Hands fn to the owning thread in order with other posts (the worker's way back).
  virtual void post(std::function<void()> fn) = 0;
  // True on the thread that runs the scheduled work.
  virtual bool on_owner_thread() const = 0;
};

// A counter that delayed work captures; when it has moved on the work is stale.
class Generation {
 public:
  std::uint64_t current() const { return value_.load(std::memory_order_acquire); }
  std::uint64_t next() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  bool is_current(std::uint64_t g) const { return current() == g; }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// The program's scheduler: Qt timers on the thread of `context` (the application object).
std::unique_ptr<Scheduler> make_qt_scheduler(QObject* context);

// A virtual clock for tests: nothing runs until the test advances time or runs what is due.
class FakeScheduler final : public Scheduler {
 public:
  FakeScheduler();
  TaskId after(int ms, std::function<void()> fn) override;
  void cancel(TaskId id) override;
  void post(std::function<void()> fn) override;
  bool on_owner_thread() const override;

  // Runs posted work and every task due at the current virtual time, in time order, including
  // tasks those tasks schedule for no later than now. Returns how many ran.
  int run_due();
  // Moves the clock forward by ms, running each task at its own due time on the way.
  int advance(std::int64_t ms);
  std::int64_t now_ms() const;
  std::size_t pending() const;

 private:
  struct Task {
    std::int64_t due;
    TaskId id;
    std::function<void()> fn;
  };
  bool pop_due(std::int64_t limit, Task& out);

  mutable std::mutex mutex_;
  std::int64_t now_ = 0;
  TaskId next_id_ = 1;
  std::uint64_t seq_ = 0;
  std::multimap<std::pair<std::int64_t, std::uint64_t>, Task> tasks_;
  std::vector<std::function<void()>> posted_;
  std::thread::id owner_;
};

}  // namespace core
