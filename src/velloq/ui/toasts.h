#pragma once
// Toasts: the short messages of the program. A toast is a small borderless window that stays
// on top, never takes the keyboard focus, fades in near a corner of one monitor, stays for its
// display time and fades out. Toasts raised without a position stack in the configured corner
// (oldest farthest from it); a toast given a corner is placed there on its own and leaves the
// stack alone. The same (kind, text) within 0.85 s shows once.
//
// Messages are shown as plain text: a text that came from the service cannot bring markup or
// links into a toast. Every toast keeps its kind's fixed colours in both themes.
//
// Everything here runs on the user-interface thread; a worker posts its toast with ui_post.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "velloq/geometry.h"

class QWidget;

namespace velloq::ui::toasts {

using json = nlohmann::ordered_json;
using Rect = velloq::geometry::Rect;
using MonitorGetter = std::function<Rect()>;
// Answers a corner name ("top_left", "top_right", "bottom_left", "bottom_right"), or an empty
// text for none.
using CornerGetter = std::function<std::string()>;

inline constexpr double REPEAT_WINDOW_S = 0.85;

// Shows one toast. `msg_type` is "success", "warning", "error", "info" or "quest" (any other
// kind looks like "info"); `duration` runs from the start of the fade-in to the start of the
// fade-out; `position`, when it names a corner (blanks and case ignored), places the toast on
// its own in that corner instead of stacking it. Failures end the call with the line
// "Error showing toast: <error>" on standard output; the caller is not told.
void show_toast(const std::string& msg, const std::string& msg_type = "info", int duration = 3000,
                const std::string& position = "");
void success_toast(const std::string& msg);  // 3500 ms
void warn_toast(const std::string& msg);     // 4500 ms
void error_toast(const std::string& msg);    // 5000 ms
void info_toast(const std::string& msg, int duration = 4000);
// New claimable rewards, 6000 ms; without a text the default announcement.
void quest_toast(const std::optional<std::string>& msg = std::nullopt);

// Closes every stacked toast at once (toasts placed on their own stay).
void dismiss_all_toasts();

// The global switch (start value on); toasts already shown are not affected.
void set_toasts_enabled(const json& value);
bool TOASTS_ENABLED();

// Installs (or, given nothing, removes) where the stack goes, which corner it uses, and a
// callable run for every toast let through (the program installs none: it plays no sounds).
void set_toast_monitor_getter(MonitorGetter getter = {});
void set_toast_corner_getter(CornerGetter getter = {});
void set_toast_sound_callback(std::function<void()> callback = {});

// A monitor that wins over the getter while installed. The id lets its installer clear only
// its own: clear_toast_monitor_override(id) does nothing when another override is in place;
// without an id it clears whatever is installed.
using OverrideId = std::uint64_t;
OverrideId set_toast_monitor_override(MonitorGetter getter);
void clear_toast_monitor_override(std::optional<OverrideId> only = std::nullopt);

// ---- what the application's getters read of windows that later parts of the program own ----
struct ToastHooks {
  std::function<QWidget*()> login_window;          // the open sign-in window, or nullptr
  std::function<QWidget*()> root_window;           // the root window (the toolbar), or nullptr
  std::function<std::optional<int>()> last_pos_x;  // the toolbar's last known position
  std::function<std::optional<int>()> last_pos_y;
  std::function<std::string()> pin_corner;  // the toolbar's pin corner, "" when unset
  // The folder holding the program's data files (the resource folder when unset); icons are
  // under velloq/ui/icons in it.
  std::function<std::filesystem::path()> resource_base;
};
void set_toast_hooks(ToastHooks hooks);

// The application's monitor and corner for toasts: the sign-in window's monitor, else the
// toolbar's; the setting `notification_corner`, with "auto" meaning the toolbar's upper or
// lower half and the other side from left to right.
Rect _toast_monitor_getter();
std::string _toast_corner_getter();

// The stacked toasts, oldest first.
std::vector<QWidget*> ACTIVE_TOASTS();
// Lays the stack out again (run whenever a toast joins or leaves it).
void _reposition_toasts();
// When (kind, text) was last let through, in seconds of the toasts' monotonic clock.
std::optional<double> _last_toast_shown_at(const std::string& msg_type, const std::string& msg);

namespace testing {
// The monotonic clock of the repeat filter (seconds); an empty function restores the real one.
void set_clock(std::function<double()> clock);
// Forgets every time stamp, getter, hook and override and switches toasts on again.
void reset();
}  // namespace testing

}  // namespace velloq::ui::toasts
