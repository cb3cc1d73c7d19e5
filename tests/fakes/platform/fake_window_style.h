#pragma once
// Test double for platform::WindowStyle: records each switch in order.

#include <mutex>
#include <string>
#include <vector>

#include "platform/window_style.h"

namespace platform {

class FakeWindowStyle final : public WindowStyle {
 public:
  bool set_tool_window(WindowHandle, bool on) override {
    return note(on ? "tool_window:on" : "tool_window:off");
  }
  bool set_frameless(WindowHandle, bool on) override {
    return note(on ? "frameless:on" : "frameless:off");
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  bool note(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
    return true;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace platform
