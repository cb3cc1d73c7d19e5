#pragma once
// Reading the selection of another application: it is made to copy (the clipboard is emptied,
// Ctrl+C is typed) and the clipboard is watched until text arrives. Also the last outside
// window, which the capture hands the focus back to when one of the program's own windows is
// in front, and the tracker that keeps it.
//
// Everything here runs on worker threads and touches no widget.

#include <functional>
#include <optional>
#include <string>

#include "platform/windows.h"

namespace pipeline::capture {

constexpr double POLL_INTERVAL_S = 0.05;
constexpr double DEFAULT_TIMEOUT_S = 2.0;
constexpr double DEFAULT_PRE_COPY_DELAY_S = 0.08;
constexpr int DEFAULT_COPY_ATTEMPTS = 2;
constexpr double DEFAULT_POST_COPY_DELAY_S = 0.04;

// The simulated copy. Returns the copied text trimmed, or "" when nothing arrived (the
// clipboard then gets back everything it held before). A delay that is not a number (NaN)
// counts as its default, a negative one as 0; at least one attempt is made. Throws
// platform::ClipboardError when the clipboard cannot be read or emptied at the start.
std::string smart_select_clipboard(double timeout = DEFAULT_TIMEOUT_S,
                                   double pre_copy_delay = DEFAULT_PRE_COPY_DELAY_S,
                                   int copy_attempts = DEFAULT_COPY_ATTEMPTS,
                                   double post_copy_delay = DEFAULT_POST_COPY_DELAY_S,
                                   bool manage_root_window = true);

// The copy's timings for an enhancement mode ("fast", "smart", "manual" or anything else).
struct CopyTimings {
  double timeout;
  double pre_copy_delay;
  int copy_attempts;
  double post_copy_delay;
};
CopyTimings copy_timings_for_mode(const std::string& mode_key);

struct CaptureResult {
  std::optional<std::string> text;  // nothing when no text was captured
  double elapsed_ms = 0.0;
  std::optional<platform::WindowInfo> window;  // sampled after a focus hand-back
};
// The trigger's capture worker: copy (after handing the focus back first when `restore_focus`),
// and once more after a hand-back when nothing was copied.
CaptureResult _capture_selected_text_for_trigger(const std::string& mode_name,
                                                 bool restore_focus = false);

// The last foreground window that is not one of the program's own windows.
std::optional<platform::WindowInfo> LAST_EXTERNAL_ACTIVE_WINDOW();
void set_last_external_active_window(std::optional<platform::WindowInfo> w);
// Activates the last outside window; true on success. Does not wait.
bool _focus_last_external_window();
// Starts, once per process, the tracker that samples the foreground window every 0.2 s on a
// worker of the application object and keeps the last outside one.
void _start_active_window_tracker();
// One sample of the tracker (also what the worker runs every 0.2 s).
void track_foreground_once();

// The root window's always-on-top flag, for manage_root_window. Set by the root window's owner;
// without them the root window counts as not existing.
struct RootWindowHooks {
  std::function<bool()> is_always_on_top;
  std::function<void(bool)> set_always_on_top;
};
void set_root_window_hooks(RootWindowHooks hooks);
// The hooks installed, for the trigger, which lowers the root window for the whole capture.
RootWindowHooks root_window_hooks();

// Time as the copy sees it: monotonic seconds and sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
};
namespace testing {
// nullptr restores the real clock. The clock must outlive its use.
void set_clock(Clock* clock);
}  // namespace testing

}  // namespace pipeline::capture
