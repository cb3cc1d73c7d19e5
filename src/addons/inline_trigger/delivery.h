#pragma once
// The typing trigger's delivery, on the user-interface thread once the key handler has swallowed
// the Enter of a combination: it removes what is left of the typed trigger from the target
// application, copies the line itself when neither the buffer nor the current-line read gave
// the text (the line grab), runs one enhancement through the enhancement driver with the source
// "inline_trigger", and brings the result back by the combination's mode: fast replaces the
// sentence in place, smart opens the result window and replaces the sentence from its Paste,
// manual leaves the result on the clipboard.
//
// Every step is a timed step on the scheduler; the keys go out through the keyboard with the
// programmatic-keys flag raised. No Backspace goes to the target window once the user has
// typed there after the combination fired: the caret may stand elsewhere by then, so fast and
// smart leave the result on the clipboard instead, as they do when the target window is not
// known.

#include <functional>
#include <memory>
#include <string>

#include "addons/addon.h"
#include "addons/inline_trigger/handler.h"
#include "platform/windows.h"

namespace addons::inline_trigger {

// The timing of the roads, in milliseconds.
inline constexpr int TRIGGER_DELETE_DELAY_MS = 200;  // after the hand-off or the delivery start
inline constexpr int GRAB_SELECT_DELAY_MS = 300;     // line grab: then Shift+Home
inline constexpr int GRAB_COPY_DELAY_MS = 200;       // then the sentinel and Ctrl+C
inline constexpr int GRAB_READ_DELAY_MS = 600;       // then the first read
inline constexpr int GRAB_RETRY_DELAY_MS = 800;      // each further Ctrl+C and read
inline constexpr int GRAB_RETRIES = 2;
inline constexpr int FAST_DELETE_POLL_MS = 50;  // fast: waiting for the trigger deletion
inline constexpr int FAST_FOCUS_TRIES = 8;      // fast: focus restores
inline constexpr int FAST_FOCUS_GAP_MS = 90;
inline constexpr int REPLACE_DELAY_MS = 50;     // fast: the target in front, then replace
inline constexpr int SMART_FIRST_LOOK_MS = 90;  // smart: after the first focus restore
inline constexpr int SMART_FOCUS_TRIES = 6;
inline constexpr int SMART_FOCUS_GAP_MS = 70;
inline constexpr int PASTE_PAUSE_MS = 30;           // replace: Backspaces, then the paste
inline constexpr int MANUAL_DELETE_DELAY_MS = 200;  // manual: after the result

// The invocation source of every request.
inline constexpr const char* INVOCATION_SOURCE = "inline_trigger";

// ---- texts ----
inline constexpr const char* ENHANCED_COMPLETED = "Enhanced completed.";
inline constexpr const char* ALREADY_GOOD = "Text already looks good!";
inline constexpr const char* FAST_NO_RETURN =
    "Inline Trigger: couldn't return to your editor. Result copied to clipboard; press Ctrl+V in "
    "the text field.";
inline constexpr const char* FAST_NO_REPLACE =
    "Inline Trigger: couldn't replace the original sentence. Result copied to clipboard; press "
    "Ctrl+V in the text field.";
inline constexpr const char* SMART_NO_RETURN =
    "Smart Mode: couldn't return to your editor automatically. Result copied to clipboard; press "
    "Ctrl+V in the target field.";
inline constexpr const char* SMART_NO_REFOCUS =
    "Smart Mode: could not refocus your editor. Result copied to clipboard; press Ctrl+V in your "
    "text field.";
inline constexpr const char* SMART_NO_REPLACE =
    "Smart Mode: couldn't replace the original sentence. Result copied to clipboard; press Ctrl+V "
    "in the text field.";
inline constexpr const char* ERROR_PREFIX = "Inline Trigger error: ";
inline constexpr const char* GRAB_ERROR_PREFIX = "Inline Trigger (grab) error: ";
// "No text found. Type the sentence you want to enhance, then press .a + Enter."
std::string no_text_found_message(const std::string& sequence);

// What the line grab puts on the clipboard before it copies: a copy that changed nothing is
// told apart from one that copied text.
const std::string& GRAB_SENTINEL();

// The delivery mode of a combination's mode: "active" is the application's current mode
// ("fast" when it has none); other values unchanged, lower-cased.
std::string _resolve_mode(const std::string& combo_mode);

// The buffer road: the delivery at once.
void _do_inline_enhance(const std::string& sentence, int count, const std::string& combo_mode,
                        const SettingsRef& settings, std::shared_ptr<CaretWatch> watch);
// The current-line road: the trigger deleted 200 ms later, then the delivery.
void _grab_and_invoke_win32(const std::string& sentence, int trigger_delete,
                            const std::string& combo_mode, const SettingsRef& settings,
                            std::shared_ptr<CaretWatch> watch);
// The line grab, then the delivery.
void _grab_and_invoke(int trigger_delete, const std::string& combo_mode,
                      const SettingsRef& settings, const std::string& sequence,
                      std::shared_ptr<CaretWatch> watch);
// The delivery by resolved mode; `count` is the sentence's length plus the trigger characters
// still to delete.
void _invoke_enhance_for_mode(const std::string& sentence, int count,
                              const std::string& resolved_mode, std::shared_ptr<CaretWatch> watch);

// Replaces the sentence before the caret in `target`: a Backspace per character 15 ms apart,
// then 30 ms later the new text through the clipboard and Ctrl+V. `done` gets whether it all
// went out; it stops (false) as soon as the target is no longer in front or the user has typed
// there.
void _select_and_paste_sentence(const std::string& sentence, const std::string& new_text,
                                platform::WindowHandle target, std::shared_ptr<CaretWatch> watch,
                                std::function<void(bool)> done);
// Asks for the target window to come to the front (a failure is ignored).
void _restore_target_focus(platform::WindowHandle target);
// Leaves `text` on the clipboard and says `warning`.
void _fallback_clipboard_only(const std::string& text, const std::string& warning);

namespace testing {
// What the delivery asks of the enhancement driver, recorded by tests in its place (an empty
// function restores the driver): the text, the callback after a success, copy_to_clipboard,
// show_success_toast and the invocation source.
using Driver = std::function<void(
    const std::string& text, std::function<void(const std::string&, const std::string&)> after,
    bool copy_to_clipboard, bool show_success_toast, const std::string& source)>;
void set_driver(Driver driver);
}  // namespace testing

}  // namespace addons::inline_trigger
