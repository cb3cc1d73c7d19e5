#pragma once
// The one way the program starts background threads. Workers are short-lived or long-lived
// loops; each body runs guarded, sees a stop request through its StopFlag, and never touches a
// widget (results go back through the scheduler's post). At quit the owner asks every worker
// to stop and waits a bounded time; workers that do not finish are left detached, like daemon
// threads, and the process ends without them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace core {

// Shared by the workers of one facility; outlives the facility while a worker still runs.
class StopFlag {
 public:
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
  // Sleeps up to `d`, waking early when stop is requested; returns true when stop was requested.
  bool wait_for(std::chrono::milliseconds d) const;

 private:
  friend class Workers;
  void request_stop();
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
};

class Workers {
 public:
  Workers();
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `body` on a new thread. Returns false (and runs nothing) once stop was requested or
  // when the thread cannot be created.
  bool start(std::string name, std::function<void(const StopFlag&)> body);
  bool start(std::string name, std::function<void()> body);

  // Asks every worker to stop and waits up to `timeout` for all to finish; true when all did.
  bool stop_and_wait(std::chrono::milliseconds timeout);
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace core
