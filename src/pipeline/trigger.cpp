#include "pipeline/trigger.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "accounts/telemetry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "pipeline/capture.h"
#include "pipeline/driver.h"
#include "pipeline/result_window.h"
#include "pipeline/shortcuts.h"
#include "platform/keyboard.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace pipeline {

namespace {

namespace logging = core::logging;
namespace toasts = velloq::ui::toasts;
namespace utils = velloq::utils;
using json = nlohmann::ordered_json;

constexpr const char* NOT_READY_LINE = "Hotkey ignored: App is not ready.";
constexpr const char* NO_SELECTION_MESSAGE = "No selection detected. Select text and try again.";
constexpr const char* RUN_BUTTON_NO_TEXT_MESSAGE =
    "No text selected. Select some text first, then click Run AI.";
constexpr const char* SHORTCUT_CONFLICT_MESSAGE =
    "This shortcut may be blocked by your browser or OS. Try a different shortcut with only "
    "letters/numbers.";
constexpr const char* CAPTURE_START_FAILED_MESSAGE = "Could not start text selection.";
constexpr const char* FAST_PASTED_MESSAGE = "Enhanced text pasted (Fast mode).";
constexpr const char* BLIND_PASTED_MESSAGE = "Pasted (focus may be lost)";
constexpr const char* PASTE_FAILED_MESSAGE = "Failed to paste text.";

std::mutex g_mutex;
std::string g_last_invoke_source = "unknown";
std::string g_last_context_key;
std::optional<platform::WindowInfo> g_original_active_window;
std::atomic<double> g_e2e_started_at{0.0};
std::atomic<bool> g_selection_in_progress{false};  // ENHANCE_SELECTION_IN_PROGRESS

// What the capture worker hands the poller; written by the worker before `done` is set.
struct Capture {
  std::mutex mutex;
  std::optional<std::string> text;
  double elapsed_ms = 0.0;
  std::optional<platform::WindowInfo> target;
  std::uint64_t presses = 0;  // the user's key and pointer presses when the copy had ended
  std::atomic<bool> done{false};
  std::atomic<bool> taken{false};  // the poller has handed the record on
};

// The root window's always-on-top state, lowered for the capture and put back by the poller.
struct RootOnTop {
  capture::RootWindowHooks hooks;
  std::optional<bool> was_on_top;
  void lower() {
    hooks = capture::root_window_hooks();
    if (!hooks.is_always_on_top || !hooks.set_always_on_top) return;
    core::guarded("lower root window", [&] {
      was_on_top = hooks.is_always_on_top();
      hooks.set_always_on_top(false);
    });
  }
  void restore() {
    if (!was_on_top) return;
    const bool on = *was_on_top;
    was_on_top.reset();
    core::guarded("restore root window", [&] { hooks.set_always_on_top(on); });
  }
};

std::string mode_type() {
  return core::guarded("mode type",
                       [] {
                         core::App* a = core::current();
                         const json m = a ? a->state().mode() : json();
                         if (m.is_object() && m.contains("type") && m["type"].is_string())
                           return utils::to_lower_ascii(utils::trim(m["type"].get<std::string>()));
                         return std::string();
                       })
      .value_or("");
}

std::string source_or_last(const std::string& source) {
  if (!source.empty()) return source;
  std::string s = LAST_INVOKE_SOURCE();
  return s.empty() ? "unknown" : s;
}

void send_event(const std::string& name, const json& data) {
  core::guarded("telemetry event", [&] { accounts::telemetry::log_event(name, data); });
}

std::mutex g_context_key_mutex;
std::function<std::string()> g_context_key_source;

std::string context_key_now() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(g_context_key_mutex);
    source = g_context_key_source;
  }
  return source ? source() : std::string();
}

bool outside_window(const std::optional<platform::WindowInfo>& w) {
  return w && !utils::trim(w->title).empty() && !platform::is_own_window(*w);
}

// The start of either phase: the clock reading, the in-progress checks and the root window.
bool may_start() {
  set_last_enhance_e2e_started_at(e2e_clock_now());
  if (driver::ENHANCE_IN_PROGRESS() || g_selection_in_progress.load()) {
    toasts::warn_toast(driver::ALREADY_RUNNING_MESSAGE);
    return false;
  }
  if (!core::root_window()) {
    logging::print_line(NOT_READY_LINE);
    return false;
  }
  return true;
}

void send_ctrl_v() {
  core::guarded("paste keystroke", [] { platform::keyboard().send("ctrl+v"); });
}

std::uint64_t user_presses_now() {
  return core::guarded("user presses", [] { return platform::keyboard().user_presses(); })
      .value_or(0);
}

// Whether the user pressed a key or a pointer button since the capture. Their text may have
// changed meanwhile (a word typed, the caret moved by a click), and a paste would replace their
// new work instead of the selection: the result then stays on the clipboard, as in manual mode.
bool user_worked_since(std::uint64_t presses_at_capture) {
  return user_presses_now() != presses_at_capture;
}

void leave_on_clipboard() {
  toasts::success_toast(driver::COPIED_MESSAGE);
}

// The paste itself, `delay_ms` after the handler ran, unless the user has worked on meanwhile;
// its toast `toast_ms` after the handler ran.
void paste_later(core::App& a, int delay_ms, int toast_ms, std::function<void()> toast,
                 std::uint64_t presses_at_capture) {
  a.after(delay_ms, [toast = std::move(toast), presses_at_capture, toast_ms, delay_ms] {
    if (user_worked_since(presses_at_capture)) {
      leave_on_clipboard();
      return;
    }
    send_ctrl_v();
    if (core::App* app = core::current()) app->after(toast_ms - delay_ms, toast);
  });
}

// Fast mode's result handler: the result is on the clipboard; paste it over the selection in
// the window it came from, unless the user has typed or clicked since the capture.
void fast_paste(const std::string&, const std::string&, std::uint64_t presses_at_capture) {
  core::App* a = core::current();
  const auto target = original_active_window();
  set_original_active_window(std::nullopt);
  if (user_worked_since(presses_at_capture)) {
    leave_on_clipboard();
    return;
  }
  try {
    if (!a) throw std::runtime_error("no application object");
    if (target) {
      // The delays count from now: activation may take a moment of its own.
      paste_later(
          *a, FAST_PASTE_DELAY_MS, FAST_PASTE_TOAST_MS,
          [] { toasts::success_toast(FAST_PASTED_MESSAGE); }, presses_at_capture);
      core::guarded("activate target window",
                    [&] { platform::windows().activate(target->handle); });
    } else {
      paste_later(
          *a, BLIND_PASTE_DELAY_MS, BLIND_PASTE_TOAST_MS,
          [] { toasts::warn_toast(BLIND_PASTED_MESSAGE); }, presses_at_capture);
    }
  } catch (const std::exception&) {
    core::guarded("paste failure toast", [&] {
      if (a) a->after(PASTE_FAILED_TOAST_MS, [] { toasts::error_toast(PASTE_FAILED_MESSAGE); });
    });
  }
}

// Smart mode's result handler.
void smart_display(const std::string& selected, const std::string& enhanced) {
  try {
    result_window::show_popup(selected, enhanced);
  } catch (const std::exception& e) {
    logging::root_logger().log_with_trace(logging::Level::ERROR, "show_popup crashed", e.what());
    toasts::error_toast(std::string("Smart Mode display error: ") + e.what());
  }
}

void warn_no_selection(const std::string& mode, const std::string& source) {
  if (mode != "fast" && mode != "smart") {
    toasts::warn_toast(NO_SELECTION_MESSAGE);
  } else if (source == "run_button") {
    toasts::warn_toast(RUN_BUTTON_NO_TEXT_MESSAGE);
  } else {
    const json shortcut = core::current() ? core::current()->setting("shortcut") : json();
    const bool conflict = core::guarded("shortcut conflict test", [&] {
                            return _enhance_shortcut_conflict_prone(shortcut);
                          }).value_or(false);
    toasts::warn_toast(conflict ? SHORTCUT_CONFLICT_MESSAGE : NO_SELECTION_MESSAGE);
  }
}

// The resumed phase: the capture has ended; dispatch by the mode current now.
void resume(std::optional<std::string> text, std::string carried_source,
            std::optional<platform::WindowInfo> target, double elapsed_ms,
            std::uint64_t presses_at_capture) {
  if (!may_start()) return;
  const std::string source = source_or_last(carried_source);
  set_original_active_window(target);
  const std::string mode = mode_type();
  const bool found = text && !text->empty();
  logging::_timing_log("enhance.select_text", elapsed_ms, {{"mode", mode}, {"found", found}});

  if (!found) {
    send_event("enhance_no_selection", {{"source", source}, {"mode", mode}});
    warn_no_selection(mode, source);
    return;
  }
  _log_enhance_selection_captured(*text, source, mode);

  if (mode == "fast") {
    // The driver's prechecks run within this call and may ask the user (the long-selection
    // confirmation): the key or click that answered went to the program's own dialog, not to
    // the text the paste replaces, so it does not count as work done since the capture.
    auto baseline = std::make_shared<std::uint64_t>(presses_at_capture);
    driver::enhance_and_update_menu(
        *text,
        [baseline](const std::string& selected, const std::string& enhanced) {
          fast_paste(selected, enhanced, *baseline);
        },
        true, false, source, "", false);
    *baseline += driver::LAST_PRECHECK_PRESSES();
  } else if (mode == "smart") {
    driver::enhance_and_update_menu(*text, smart_display, false, false, source, "", false);
  } else {
    driver::enhance_and_update_menu(*text, {}, true, true, source, "", false);
  }
}

// Runs on the user-interface thread every 25 ms while the capture worker is alive.
void poll_capture(std::shared_ptr<Capture> cap, std::shared_ptr<RootOnTop> on_top,
                  std::string source) {
  core::App* a = core::current();
  auto stop = [&] {
    on_top->restore();
    g_selection_in_progress.store(false);
  };
  try {
    if (!a) throw std::runtime_error("no application object");
    if (!cap->done.load(std::memory_order_acquire)) {
      a->after(CAPTURE_POLL_MS, [cap, on_top, source] { poll_capture(cap, on_top, source); });
      return;
    }
  } catch (const std::exception& e) {
    stop();
    logging::root_logger().warning(std::string("Selection capture poll failed: ") + e.what());
    return;
  }
  if (cap->taken.exchange(true)) return;
  stop();
  std::optional<std::string> text;
  std::optional<platform::WindowInfo> target;
  double elapsed = 0;
  std::uint64_t presses = 0;
  {
    std::lock_guard lock(cap->mutex);
    text = cap->text;
    target = cap->target;
    elapsed = cap->elapsed_ms;
    presses = cap->presses;
  }
  a->after(0, [text, source, target, elapsed, presses] {
    try {
      resume(text, source, target, elapsed, presses);
    } catch (const std::exception& e) {
      toasts::error_toast(std::string("Unexpected error: ") + e.what());
    }
  });
}

void first_phase() {
  if (!may_start()) return;

  core::guarded("writing context key", [] { set_last_context_key(context_key_now()); });

  const auto fg = core::guarded("foreground window", [] {
                    return platform::windows().foreground();
                  }).value_or(std::nullopt);
  set_original_active_window(fg);
  if (outside_window(fg)) capture::set_last_external_active_window(fg);
  const bool own_in_front = !fg || platform::is_own_window(*fg);

  const std::string source = source_or_last("");
  const std::string mode = mode_type();
  send_event("enhance_trigger", {{"source", source}, {"mode", mode}});

  auto on_top = std::make_shared<RootOnTop>();
  on_top->lower();

  auto cap = std::make_shared<Capture>();
  cap->target = own_in_front ? capture::LAST_EXTERNAL_ACTIVE_WINDOW() : fg;
  const std::string capture_mode = mode.empty() ? "manual" : mode;

  core::App* a = core::current();
  g_selection_in_progress.store(true);
  const bool started = a && a->workers().start("selection capture", [a, cap, on_top, source,
                                                                     capture_mode, own_in_front] {
    // Marks the record finished on every path and wakes the poller at once rather than at its
    // next 25 ms tick; the poller alone hands the record on and clears the flags.
    struct Done {
      std::function<void()> fn;
      ~Done() { fn(); }
    } done{[&] {
      cap->done.store(true, std::memory_order_release);
      core::guarded("wake capture poller", [&] {
        a->ui_post([cap, on_top, source] { poll_capture(cap, on_top, source); });
      });
    }};
    try {
      auto r = capture::_capture_selected_text_for_trigger(capture_mode, own_in_front);
      // What the user presses from here on is work a fast paste must not overwrite.
      const std::uint64_t presses = user_presses_now();
      std::lock_guard lock(cap->mutex);
      cap->presses = presses;
      cap->text = r.text;
      cap->elapsed_ms = r.elapsed_ms;
      if (r.window) cap->target = r.window;
    } catch (const std::exception& e) {
      logging::root_logger().warning(std::string("Selection capture failed: ") + e.what());
    } catch (...) {
      logging::root_logger().warning("Selection capture failed");
    }
  });
  if (!started) {
    g_selection_in_progress.store(false);
    on_top->restore();
    toasts::error_toast(CAPTURE_START_FAILED_MESSAGE);
    return;
  }
  try {
    a->after(0, [cap, on_top, source] { poll_capture(cap, on_top, source); });
  } catch (const std::exception&) {
    // No poller, no enhancement; the worker's record is dropped.
    g_selection_in_progress.store(false);
    on_top->restore();
  }
}

}  // namespace

void trigger_ai_assistant() {
  try {
    first_phase();
  } catch (const std::exception& e) {
    toasts::error_toast(std::string("Unexpected error: ") + e.what());
  } catch (...) {
    toasts::error_toast("Unexpected error: unknown error");
  }
}

std::string LAST_INVOKE_SOURCE() {
  std::lock_guard lock(g_mutex);
  return g_last_invoke_source;
}

void set_last_invoke_source(const std::string& source) {
  std::lock_guard lock(g_mutex);
  g_last_invoke_source = source;
}

std::string LAST_CONTEXT_KEY() {
  std::lock_guard lock(g_mutex);
  return g_last_context_key;
}

void set_context_key_source(std::function<std::string()> source) {
  std::lock_guard lock(g_context_key_mutex);
  g_context_key_source = std::move(source);
}

void set_last_context_key(const std::string& key) {
  std::lock_guard lock(g_mutex);
  g_last_context_key = key;
}

double LAST_ENHANCE_E2E_STARTED_AT() {
  return g_e2e_started_at.load();
}
void set_last_enhance_e2e_started_at(double seconds) {
  g_e2e_started_at.store(seconds);
}

double e2e_clock_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::optional<platform::WindowInfo> original_active_window() {
  std::lock_guard lock(g_mutex);
  return g_original_active_window;
}

void set_original_active_window(std::optional<platform::WindowInfo> w) {
  std::lock_guard lock(g_mutex);
  g_original_active_window = std::move(w);
}

bool ENHANCE_SELECTION_IN_PROGRESS() {
  return g_selection_in_progress.load();
}

const std::vector<std::vector<std::string>>& COMMON_CONFLICTS() {
  static const std::vector<std::vector<std::string>> rows = {
      {"ctrl", "shift", "["}, {"ctrl", "shift", "]"}, {"ctrl", "shift", "{"},
      {"ctrl", "shift", "}"}, {"ctrl", "shift", "i"}, {"ctrl", "shift", "j"},
      {"ctrl", "shift", "c"},
  };
  return rows;
}

bool _enhance_shortcut_conflict_prone(const nlohmann::ordered_json& shortcut_setting) {
  const auto keys = shortcuts::_normalize_shortcut_keys(shortcut_setting);
  if (shortcuts::has_symbol_key(keys)) return true;
  for (const auto& row : COMMON_CONFLICTS())
    if (keys == row) return true;
  return false;
}

void _log_enhance_selection_captured(const std::string& selected_text,
                                     const std::string& invocation_source,
                                     const std::string& mode_name) {
  if (selected_text.empty()) return;
  send_event("enhance_selection_captured", {{"source", invocation_source},
                                            {"mode", mode_name},
                                            {"input_source", "selection"},
                                            {"text_len", utils::code_point_length(selected_text)}});
}

namespace testing {
void reset() {
  g_selection_in_progress.store(false);
  g_e2e_started_at.store(0.0);
  std::lock_guard lock(g_mutex);
  g_original_active_window.reset();
  g_last_context_key.clear();
}
}  // namespace testing

}  // namespace pipeline
