#include "pipeline/capture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "velloq/utils.h"

namespace pipeline::capture {

namespace {

namespace logging = core::logging;

// Copy timings by mode: quick in fast and smart mode, patient in manual mode.
constexpr CopyTimings QUICK_MODE_TIMINGS{0.65, 0.08, 3, 0.04};
constexpr CopyTimings MANUAL_MODE_TIMINGS{2.0, 0.1, 3, 0.04};
// Waits after a focus hand-back before the first and before the second copy.
constexpr double HAND_BACK_WAIT_FIRST_S = 0.15;
constexpr double HAND_BACK_WAIT_RETRY_S = 0.2;
constexpr std::chrono::milliseconds TRACKER_INTERVAL{200};
// The user's previous clipboard is kept whole when it can be read quickly and is not huge;
// otherwise only its text, so that the copy stays within fast mode's timings.
const platform::SnapshotLimits SNAPSHOT_LIMITS{std::chrono::milliseconds(150), 32u * 1024u * 1024u};

class SteadyClock final : public Clock {
 public:
  double now() override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double s) override {
    if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
  }
};

SteadyClock g_steady;
std::atomic<Clock*> g_clock{&g_steady};
Clock& clock() {
  return *g_clock.load();
}

std::mutex g_state_mutex;
RootWindowHooks g_root_hooks;
std::atomic<bool> g_tracker_started{false};  // ACTIVE_WINDOW_TRACKER_STARTED

double sanitize_delay(double v, double fallback) {
  if (std::isnan(v)) return fallback;
  return v < 0 ? 0.0 : v;
}

void phase_line(const char* name, double seconds, bool found, std::size_t chars) {
  core::guarded("phase line", [&] {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2fs", seconds);
    logging::_print_and_log(std::string("[PHASE_TIMING] ") + name + "=" + buf + " found=" +
                            (found ? "True" : "False") + " chars=" + std::to_string(chars));
  });
}

// Non-empty text that differs from the emptied baseline, or nothing.
std::optional<std::string> read_new_text(const std::string& baseline, bool report_errors) {
  try {
    std::string t = platform::clipboard().text();
    if (!t.empty() && t != baseline) return t;
  } catch (const std::exception& e) {
    if (report_errors) logging::print_line(std::string("Clipboard access error: ") + e.what());
  }
  return std::nullopt;
}

bool outside_window(const std::optional<platform::WindowInfo>& w) {
  return w && !velloq::utils::trim(w->title).empty() && !platform::is_own_window(*w);
}

}  // namespace

CopyTimings copy_timings_for_mode(const std::string& mode_key) {
  return (mode_key == "fast" || mode_key == "smart") ? QUICK_MODE_TIMINGS : MANUAL_MODE_TIMINGS;
}

std::string smart_select_clipboard(double timeout, double pre_copy_delay, int copy_attempts,
                                   double post_copy_delay, bool manage_root_window) {
  pre_copy_delay = sanitize_delay(pre_copy_delay, DEFAULT_PRE_COPY_DELAY_S);
  post_copy_delay = sanitize_delay(post_copy_delay, DEFAULT_POST_COPY_DELAY_S);
  if (copy_attempts < 1) copy_attempts = 1;

  RootWindowHooks root;
  if (manage_root_window) {
    std::lock_guard lock(g_state_mutex);
    root = g_root_hooks;
  }
  std::optional<bool> was_on_top;
  if (root.is_always_on_top && root.set_always_on_top) {
    core::guarded("lower root window", [&] {
      was_on_top = root.is_always_on_top();
      root.set_always_on_top(false);
    });
  }
  auto restore_root = [&] {
    if (was_on_top)
      core::guarded("restore root window", [&] { root.set_always_on_top(*was_on_top); });
  };

  auto& cb = platform::clipboard();
  platform::ClipboardSnapshot previous;
  std::string baseline;
  double start = 0;
  try {
    previous = cb.snapshot(SNAPSHOT_LIMITS);
    start = clock().now();
    cb.set_text("");
    try {
      baseline = cb.text();
    } catch (const std::exception&) {
      baseline.clear();
    }
  } catch (...) {
    restore_root();
    throw;
  }

  clock().sleep(pre_copy_delay);

  std::optional<std::string> found;
  for (int i = 0; i < copy_attempts && !found; ++i) {
    core::guarded("send ctrl+c", [] { platform::keyboard().send("ctrl+c"); });
    clock().sleep(post_copy_delay);
    found = read_new_text(baseline, false);
  }
  if (!found) {
    const double poll_start = clock().now();
    while (!found && clock().now() - poll_start < timeout) {
      clock().sleep(POLL_INTERVAL_S);
      found = read_new_text(baseline, true);
    }
  }

  const double elapsed = clock().now() - start;
  if (found) {
    const std::string text = velloq::utils::trim(*found);
    logging::_timing_log("clipboard.smart_select", elapsed * 1000.0, {{"found", true}});
    phase_line("select_clipboard", elapsed, true, velloq::utils::code_point_length(*found));
    restore_root();
    return text;
  }
  core::guarded("restore clipboard", [&] { cb.restore(previous); });
  logging::_timing_log("clipboard.smart_select", elapsed * 1000.0, {{"found", false}});
  phase_line("select_clipboard", elapsed, false, 0);
  restore_root();
  return "";
}

CaptureResult _capture_selected_text_for_trigger(const std::string& mode_name, bool restore_focus) {
  std::string mode_key = velloq::utils::to_lower_ascii(velloq::utils::trim(mode_name));
  if (mode_key.empty()) mode_key = "manual";
  const CopyTimings t = copy_timings_for_mode(mode_key);
  const double start = clock().now();

  CaptureResult result;
  auto sample = [&] {
    auto w = core::guarded("sample foreground", [] { return platform::windows().foreground(); });
    result.window = (w && outside_window(*w)) ? *w : std::nullopt;
  };
  auto copy = [&]() -> std::string {
    try {
      return smart_select_clipboard(t.timeout, t.pre_copy_delay, t.copy_attempts, t.post_copy_delay,
                                    false);
    } catch (const std::exception& e) {
      logging::root_logger().warning(std::string("Selection copy failed: ") + e.what());
      return "";
    }
  };

  if (restore_focus && _focus_last_external_window()) {
    clock().sleep(HAND_BACK_WAIT_FIRST_S);
    sample();
  }
  std::string text = copy();
  if (text.empty() && _focus_last_external_window()) {
    clock().sleep(HAND_BACK_WAIT_RETRY_S);
    sample();
    text = copy();
  }
  if (!text.empty()) result.text = text;
  result.elapsed_ms = (clock().now() - start) * 1000.0;
  return result;
}

// The record sits in the platform layer, so windows of the modules below this one (the terms
// prompt) hand the focus back to the same window.
std::optional<platform::WindowInfo> LAST_EXTERNAL_ACTIVE_WINDOW() {
  return platform::last_outside_window();
}

void set_last_external_active_window(std::optional<platform::WindowInfo> w) {
  platform::set_last_outside_window(std::move(w));
}

bool _focus_last_external_window() {
  const auto target = LAST_EXTERNAL_ACTIVE_WINDOW();
  if (!target) return false;
  return core::guarded("focus last outside window",
                       [&] { return platform::windows().activate(target->handle); })
      .value_or(false);
}

void track_foreground_once() {
  core::guarded("foreground window tracker", [] {
    auto& wins = platform::windows();
    const auto fg = wins.foreground();
    if (!outside_window(fg)) return;
    auto w = wins.window(fg->handle);
    set_last_external_active_window(w ? w : fg);
  });
}

void _start_active_window_tracker() {
  if (g_tracker_started.exchange(true)) return;
  core::App* a = core::current();
  const bool started =
      a && a->workers().start("active window tracker", [](const core::StopFlag& stop) {
        do {
          track_foreground_once();
        } while (!stop.wait_for(TRACKER_INTERVAL));
      });
  if (!started) g_tracker_started.store(false);
}

void set_root_window_hooks(RootWindowHooks hooks) {
  std::lock_guard lock(g_state_mutex);
  g_root_hooks = std::move(hooks);
}

RootWindowHooks root_window_hooks() {
  std::lock_guard lock(g_state_mutex);
  return g_root_hooks;
}

namespace testing {
void set_clock(Clock* c) {
  g_clock.store(c ? c : &g_steady);
}
}  // namespace testing

}  // namespace pipeline::capture
