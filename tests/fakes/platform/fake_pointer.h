#pragma once
// Test double for platform::Pointer: the test fires button presses at screen positions (each
// live watch judges them on the firing thread, by the same rule as the X11 watch), sets where
// the pointer is (or makes it unreadable), can make the next watches fail to start, and reads
// back how many watches run and how many were started and stopped.

#include <mutex>
#include <string>
#include <vector>

#include "platform/pointer_watch.h"

namespace platform {

class FakePointer final : public Pointer {
 public:
  // ---- scripting ----
  // Where the pointer is; nothing makes position() unreadable.
  void set_position(std::optional<ScreenPoint> p) {
    std::lock_guard lock(state_->mutex);
    state_->position = p;
  }
  // Non-empty: every watch started from now on fails with this text.
  void fail_watches(std::string why) {
    std::lock_guard lock(state_->mutex);
    state_->failure = std::move(why);
  }
  // A press of `button` at (x, y), seen by every watch that runs.
  void press(int button, int x, int y) {
    std::lock_guard lock(state_->mutex);
    for (const Entry& e : state_->watches)
      if (e.running) note_button_press(*e.bounds, *e.flag, button, x, y);
  }

  // ---- what happened ----
  int running() const {
    std::lock_guard lock(state_->mutex);
    int n = 0;
    for (const Entry& e : state_->watches) n += e.running ? 1 : 0;
    return n;
  }
  int started() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->watches.size());
  }

  std::unique_ptr<OutsidePressWatch> watch_outside_presses(
      std::shared_ptr<const WatchBounds> bounds, std::shared_ptr<std::atomic<bool>> flag) override {
    std::lock_guard lock(state_->mutex);
    if (!state_->failure.empty()) throw PointerError(state_->failure);
    state_->watches.push_back(Entry{std::move(bounds), std::move(flag), true});
    return std::make_unique<Watch>(state_, state_->watches.size() - 1);
  }
  std::optional<ScreenPoint> position() override {
    std::lock_guard lock(state_->mutex);
    return state_->position;
  }

 private:
  struct Entry {
    std::shared_ptr<const WatchBounds> bounds;
    std::shared_ptr<std::atomic<bool>> flag;
    bool running = false;
  };
  struct State {
    mutable std::mutex mutex;
    std::vector<Entry> watches;
    std::optional<ScreenPoint> position = ScreenPoint{0, 0};
    std::string failure;
  };
  // A watch may outlive the fake (the pointer slot is replaced first): it shares the state.
  class Watch final : public OutsidePressWatch {
   public:
    Watch(std::shared_ptr<State> state, std::size_t index)
        : state_(std::move(state)), index_(index) {}
    ~Watch() override { stop(); }
    void stop() override {
      std::lock_guard lock(state_->mutex);
      state_->watches[index_].running = false;
    }

   private:
    std::shared_ptr<State> state_;
    std::size_t index_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform
