#pragma once
// Test double for platform::System: values the test sets, nothing read from the machine.

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "platform/system.h"

namespace platform {

class FakeSystem final : public System {
 public:
  std::optional<std::uint64_t> working_set = std::nullopt;
  std::optional<std::uint64_t> working_set_bytes() override { return working_set; }

  // The instance lock: `lock_result` is what an attempt answers while the lock is not held here;
  // a successful attempt makes later ones answer true until release.
  void set_lock_result(std::optional<bool> result) {
    std::lock_guard guard(mutex_);
    lock_result_ = result;
  }
  std::atomic<bool> lock_held{false};
  std::optional<bool> try_acquire_instance_lock(std::string_view,
                                                const std::filesystem::path&) override {
    std::lock_guard guard(mutex_);
    if (lock_held) return true;
    if (lock_result_ == true) lock_held = true;
    return lock_result_;
  }
  void release_instance_lock() override { lock_held = false; }

  std::optional<bool> peer_same_user = true;
  std::optional<bool> loopback_peer_is_same_user(int) override { return peer_same_user; }

  std::optional<std::vector<std::string>> autostart;  // the entry's command while it exists
  bool autostart_fails = false;
  void write_autostart_entry(const std::vector<std::string>& command) override {
    if (autostart_fails) throw std::runtime_error("autostart folder not writable");
    autostart = command;
  }
  void remove_autostart_entry() override {
    if (autostart_fails) throw std::runtime_error("autostart folder not writable");
    autostart.reset();
  }
  bool autostart_entry_exists() override { return autostart.has_value(); }

 private:
  std::mutex mutex_;
  std::optional<bool> lock_result_ = true;
};

}  // namespace platform
