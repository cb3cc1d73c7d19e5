#pragma once
// Test double for platform::Windows: a table of windows, one of them in front; activation can
// be refused per window and is recorded.

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/windows.h"

namespace platform {

class FakeWindows final : public Windows {
 public:
  void add(WindowHandle handle, std::string title, bool own = false, long pid = 0) {
    std::lock_guard lock(mutex_);
    windows_[handle] = WindowInfo{handle, std::move(title), own, pid};
  }
  void set_foreground(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    foreground_ = handle;
  }
  std::set<WindowHandle> refuse_activation;
  std::vector<WindowHandle> activations() const {
    std::lock_guard lock(mutex_);
    return activated_;
  }
  std::vector<std::pair<WindowHandle, bool>> on_top_changes() const {
    std::lock_guard lock(mutex_);
    return on_top_;
  }

  std::optional<WindowInfo> foreground() override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(foreground_);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<WindowInfo> window(WindowHandle handle) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(handle);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  bool activate(WindowHandle handle) override {
    std::lock_guard lock(mutex_);
    activated_.push_back(handle);
    if (refuse_activation.count(handle) || !windows_.count(handle)) return false;
    foreground_ = handle;
    return true;
  }
  bool set_always_on_top(WindowHandle handle, bool on) override {
    std::lock_guard lock(mutex_);
    on_top_.emplace_back(handle, on);
    return windows_.count(handle) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::map<WindowHandle, WindowInfo> windows_;
  WindowHandle foreground_ = 0;
  std::vector<WindowHandle> activated_;
  std::vector<std::pair<WindowHandle, bool>> on_top_;
};

}  // namespace platform
