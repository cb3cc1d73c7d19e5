#pragma once
// The members of the application object that start-up, the root window, the tray and quit own,
// with their values before start-up fills them. Reached as core::current()->state().
//
// Flags read across threads are atomics; texts and records sit behind `mutex` and are read as
// copies and replaced whole. The root window itself is app::startup::root() and the tray icon
// app::tray_icon_obj(), both on the user-interface thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace core {

struct ProcessState {
  using json = nlohmann::ordered_json;

  // ---- start-up flags ----
  // Also cleared by the instance server thread when a show request arrives before the root
  // window exists.
  std::atomic<bool> START_IN_TRAY{false};
  std::atomic<bool> STARTUP_INTENDED_LOGIN{false};

  // ---- tray and quit ----
  std::atomic<bool> is_in_tray{false};
  std::atomic<bool> APP_EXITING{false};

  // ---- toolbar values read at start-up ----
  std::atomic<bool> IS_PINNED{false};
  std::atomic<bool> IS_MINIMALIST{false};

  // The Rewards programme of the menu stays off.
  static constexpr bool REWARDS_ENABLED = false;
  // The switch as every reader sees it: REWARDS_ENABLED, unless a test has turned the
  // programme on (testing::set_rewards_enabled). Any thread.
  static bool rewards_enabled() { return REWARDS_ENABLED || rewards_test_switch().load(); }
  static std::atomic<bool>& rewards_test_switch() {
    static std::atomic<bool> on{false};
    return on;
  }
  static constexpr const char* ONBOARDING_VERSION = "2026.08.v2";

  // ---- texts and records ----
  json mode() const {
    std::lock_guard lock(mutex);
    return mode_;
  }
  void set_mode(json m) {
    std::lock_guard lock(mutex);
    mode_ = std::move(m);
  }
  std::string USER_TOKEN() const {
    std::lock_guard lock(mutex);
    return user_token_;
  }
  void set_USER_TOKEN(std::string t) {
    std::lock_guard lock(mutex);
    user_token_ = std::move(t);
  }
  std::string CURRENT_THEME() const {
    std::lock_guard lock(mutex);
    return current_theme_;
  }
  void set_CURRENT_THEME(std::string t) {
    std::lock_guard lock(mutex);
    current_theme_ = std::move(t);
  }
  std::string PIN_CORNER() const {
    std::lock_guard lock(mutex);
    return pin_corner_;
  }
  void set_PIN_CORNER(std::string c) {
    std::lock_guard lock(mutex);
    pin_corner_ = std::move(c);
  }
  // The toolbar's last known left and top edges, or nothing until it has a position.
  std::optional<std::int64_t> LAST_POS_X() const {
    std::lock_guard lock(mutex);
    return last_pos_x_;
  }
  std::optional<std::int64_t> LAST_POS_Y() const {
    std::lock_guard lock(mutex);
    return last_pos_y_;
  }
  void set_LAST_POS(std::optional<std::int64_t> x, std::optional<std::int64_t> y) {
    std::lock_guard lock(mutex);
    last_pos_x_ = x;
    last_pos_y_ = y;
  }

 private:
  mutable std::mutex mutex;
  json mode_ = json{{"type", "fast"}, {"smart_select", true}};
  std::string user_token_;
  std::string current_theme_ = "dark";
  std::string pin_corner_ = "bottom_right";
  std::optional<std::int64_t> last_pos_x_;
  std::optional<std::int64_t> last_pos_y_;
};

namespace testing {
// Turns the dormant Rewards programme on (or back off) for the tests that reach its views.
inline void set_rewards_enabled(bool on) {
  ProcessState::rewards_test_switch().store(on);
}
}  // namespace testing

}  // namespace core
