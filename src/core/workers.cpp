#include "core/workers.h"

#include <pthread.h>

#include <thread>

#include "core/guarded.h"

namespace core {

bool StopFlag::wait_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, d, [this] { return stop_requested(); });
}

void StopFlag::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

struct Workers::State {
  StopFlag stop;
  mutable std::mutex mutex;
  std::condition_variable done;
  std::size_t running = 0;
};

Workers::Workers() : state_(std::make_shared<State>()) {}

Workers::~Workers() {
  stop_and_wait(std::chrono::milliseconds(0));
}

bool Workers::start(std::string name, std::function<void(const StopFlag&)> body) {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->stop.stop_requested()) return false;
    ++state->running;
  }
  try {
    std::thread t([state, name = std::move(name), body = std::move(body)]() {
      // Thread names show in debuggers and /proc; the kernel keeps 15 characters.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      guarded(name, [&] { body(state->stop); });
      {
        std::lock_guard lock(state->mutex);
        --state->running;
      }
      state->done.notify_all();
    });
    t.detach();
    return true;
  } catch (...) {
    {
      std::lock_guard lock(state->mutex);
      --state->running;
    }
    state->done.notify_all();
    return false;
  }
}

bool Workers::start(std::string name, std::function<void()> body) {
  return start(std::move(name), [body = std::move(body)](const StopFlag&) { body(); });
}

bool Workers::stop_and_wait(std::chrono::milliseconds timeout) {
  state_->stop.request_stop();
  std::unique_lock lock(state_->mutex);
  return state_->done.wait_for(lock, timeout, [this] { return state_->running == 0; });
}

std::size_t Workers::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace core
