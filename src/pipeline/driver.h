#pragma once
// The enhancement driver: runs one enhancement for the user-interface thread once the text is
// known. It refuses a second enhancement while one runs, holds the request until the terms are
// accepted, asks the add-ons' prechecks, shows the loader and runs the enhancement core on a
// worker. Back on the user-interface thread it closes the loader and either reports the failure
// or delivers the result (clipboard, the caller's callback, a toast), then books the credits the
// reply shows as spent and asks for fresh account data.
//
// The continuation reads only its own call's outcome (a Refine may run beside it and change the
// core's shared mirrors). The in-progress flags are written on the user-interface thread only
// and are cleared on every path, whatever the worker did.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velloq/ai_core.h"

namespace pipeline::driver {

using AfterEnhance =
    std::function<void(const std::string& selected_text, const std::string& enhanced_text)>;

inline constexpr const char* ALREADY_RUNNING_MESSAGE = "Enhancement already running. Please wait.";
// The success toast of a result left on the clipboard (manual mode's).
inline constexpr const char* COPIED_MESSAGE = "Enhanced text copied to clipboard.";

// Starts one enhancement and returns at once. User-interface thread only.
//   after_enhance_callback: called with (selected, enhanced) after a success;
//   copy_to_clipboard:      put the result on the clipboard;
//   show_success_toast:     "Enhanced text copied to clipboard." after a success;
//   invocation_source:      sent as `source` (else the last invocation source, else "unknown");
//   context_key:            the writing-context key (else the last one recorded, else empty);
//   play_start_sound:       kept for the replay after the terms gate; no sound is played.
void enhance_and_update_menu(const std::string& selected_text,
                             AfterEnhance after_enhance_callback = {},
                             bool copy_to_clipboard = true, bool show_success_toast = true,
                             const std::optional<std::string>& invocation_source = std::nullopt,
                             const std::string& context_key = "", bool play_start_sound = true);

// Runs on the user-interface thread after every successful enhancement, once the result is
// delivered: the Rewards programme's quest check, which sits above the pipeline and is
// connected by the composition root. Empty (the default): nothing runs.
void set_after_success_hook(std::function<void()> hook);

// True from the moment the loader is shown until the result is back on the user-interface
// thread. Any thread.
bool ENHANCE_IN_PROGRESS();
// True while the add-ons' prechecks run. Any thread.
bool ENHANCE_PRECHECK_IN_PROGRESS();
// The key and pointer presses made while the last call's prechecks ran (the answer to a
// precheck's question); 0 when that call ran none. User-interface thread only.
std::uint64_t LAST_PRECHECK_PRESSES();
// Local date ("%Y-%m-%d") of the last successful enhancement; "" before the first.
std::string LOCAL_LAST_ENHANCE_DATE();

// The "[ENHANCE]" line for a result's meta, or nothing when its timings are incomplete.
std::optional<std::string> enhance_timing_line(const std::string& mode,
                                               const velloq::ai_core::json& meta);

namespace testing {
using Enhancer = std::function<velloq::ai_core::EnhanceOutcome(
    const std::string& text, const std::string& invocation_source, const std::string& context_key)>;
// Replaces the enhancement core (an empty function restores it).
void set_enhancer(Enhancer enhancer);
// Sets the in-progress flag as a running enhancement would, for modules that must hold back
// while one runs.
void set_enhance_in_progress(bool on);
// Clears both flags and the last enhancement date.
void reset();
}  // namespace testing

}  // namespace pipeline::driver
