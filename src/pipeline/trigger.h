#pragma once
// The trigger: the one entry through which a user-started enhancement of selected text begins
// (an enhance shortcut, a mode shortcut, the toolbar's run button). It runs in two phases on the
// user-interface thread. The first records the writing context and the window holding the
// selection, lowers the root window and starts the capture worker (which hands the focus back
// to the last outside window first when one of our own windows is in front), then polls it
// every 25 ms. When the worker has ended, the resumed phase dispatches the captured text to the
// enhancement driver by the mode current at that moment: fast pastes the result over the
// selection, smart opens the result window, manual leaves it on the clipboard.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace pipeline {

inline constexpr int CAPTURE_POLL_MS = 25;
// Fast mode's paste after the target window was activated again, and its toast.
inline constexpr int FAST_PASTE_DELAY_MS = 180;
inline constexpr int FAST_PASTE_TOAST_MS = 220;
// The same without a target window.
inline constexpr int BLIND_PASTE_DELAY_MS = 140;
inline constexpr int BLIND_PASTE_TOAST_MS = 210;
inline constexpr int PASTE_FAILED_TOAST_MS = 250;

// Starts an enhancement of the current selection. User-interface thread only.
void trigger_ai_assistant();

// The source of the next trigger ("shortcut", "run_button"); "unknown" until a caller sets it.
// Never reset. Safe from any thread.
std::string LAST_INVOKE_SOURCE();
void set_last_invoke_source(const std::string& source);

// Where each trigger takes the writing-context key of the foreground application from (the
// style memory's, which start-up connects); without one the key is "". Any thread.
void set_context_key_source(std::function<std::string()> source);

// The writing-context key of the foreground application at the last trigger; "" until one was
// obtained. Any thread.
std::string LAST_CONTEXT_KEY();
void set_last_context_key(const std::string& key);

// Monotonic seconds at the last entry of the trigger (either phase); 0 before the first. The
// driver's end-to-end timing starts from it. Any thread.
double LAST_ENHANCE_E2E_STARTED_AT();
void set_last_enhance_e2e_started_at(double seconds);
// The clock those readings come from.
double e2e_clock_now();

// The window whose selection was captured, into which fast mode and the result window's Paste
// paste; none after a fast-mode paste. Any thread.
std::optional<platform::WindowInfo> original_active_window();
void set_original_active_window(std::optional<platform::WindowInfo> w);

// True from the start of a capture worker until the poller sees it finish. Any thread.
bool ENHANCE_SELECTION_IN_PROGRESS();

// Key combinations that browsers or the system commonly reserve.
const std::vector<std::vector<std::string>>& COMMON_CONFLICTS();
// Whether the enhance shortcut (the setting `shortcut`) has a key with a symbol character or is
// one of COMMON_CONFLICTS.
bool _enhance_shortcut_conflict_prone(const nlohmann::ordered_json& shortcut_setting);

// Sends `enhance_selection_captured` when the text is not empty.
void _log_enhance_selection_captured(const std::string& selected_text,
                                     const std::string& invocation_source,
                                     const std::string& mode_name);

namespace testing {
// Forgets the trigger's state: the capture flag, the target, the context key, the start time.
void reset();
}  // namespace testing

}  // namespace pipeline
