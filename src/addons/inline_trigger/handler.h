#pragma once
// The typing trigger's key handler: its options, the typed-text buffer and the handler that
// runs on the keyboard's thread for every key of the session while the hook is installed.
//
// The handler keeps what the user typed, newest last, and when Enter goes down it looks for a
// combination (a short sequence such as ".a" typed just before Enter) among the stored
// combinations. A combination that fires swallows the Enter, works out the text to enhance
// (from the buffer, or the current line read through the accessibility tree) and hands it to
// the delivery (addons/inline_trigger/delivery.h) on the user-interface thread. Every other key,
// and every Enter that fires nothing, reaches the application.
//
// The handler reads the switch and the options through its settings reference at each event,
// under the application object's lock, so a change takes effect at the next key. Its log
// lines give lengths and sequences, never typed text.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "addons/addon.h"
#include "platform/keyboard.h"
#include "platform/windows.h"

namespace addons::inline_trigger {

using json = nlohmann::ordered_json;

inline constexpr const char* ADDON_KEY = "inline_trigger";
inline constexpr const char* LOGGER_NAME = "inline_trigger";

// Option defaults and bounds.
inline constexpr int DEFAULT_MIN_WORDS = 1;
inline constexpr int DEFAULT_BUFFER_MAX_CHARS = 10000;
inline constexpr int MIN_BUFFER_MAX_CHARS = 500;
// Shift counts for the trigger when its latest press is at most this old at the Enter.
inline constexpr double SHIFT_ENTER_WINDOW_S = 0.9;
// Between the Backspaces the handler sends itself.
inline constexpr int BACKSPACE_GAP_MS = 15;
// The current-line read runs while the keyboard waits for the handler: it gives up after this.
inline constexpr std::chrono::milliseconds LINE_READ_LIMIT{50};

// ---- options (each read from the settings record given) ----

// The add-on's options record, or {} when it is missing or no record.
json _get_cfg(const json& settings);
// The stored `combos` when it is a non-empty list, else a copy of DEFAULT_COMBOS.
json _get_combos(const json& settings);
// `min_words`: at least 1; missing, 0 or unreadable reads 1.
int _get_min_words(const json& settings);
// `buffer_max_chars`: at least 500; missing, 0 or unreadable reads 10000.
int _get_buffer_max(const json& settings);

// ---- text ----

// The character of a longer key name ("space", "period", ...), or "" for none.
std::string _key_event_to_char(const std::string& lower_name);
// The last sentence, line or paragraph of a text (UTF-8 in and out).
std::string _find_last_sentence(const std::string& text);
// The sentence of a buffer that ends with `sequence`, and how many characters to delete to
// remove it with the blanks before the sequence and the sequence itself.
std::pair<std::string, int> _extract_sentence(const std::string& buffer,
                                              const std::string& sequence);

// ---- the keys the handler sends ----

// Raised while the program sends keys itself; the handler ignores every event meanwhile.
std::atomic<bool>& PROGRAMMATIC_KEYS();
// Raises PROGRAMMATIC_KEYS for its lifetime.
class ProgrammaticKeys {
 public:
  ProgrammaticKeys() { PROGRAMMATIC_KEYS().store(true); }
  ~ProgrammaticKeys() { PROGRAMMATIC_KEYS().store(false); }
  ProgrammaticKeys(const ProgrammaticKeys&) = delete;
  ProgrammaticKeys& operator=(const ProgrammaticKeys&) = delete;
};

// Presses Backspace `count` times, BACKSPACE_GAP_MS apart (blocking its caller); true when
// all went out (and for a count of 0 or less).
bool _send_backspaces(int count);
// Re-reads the four modifier flags from what the keyboard reports as held.
void _refresh_modifier_state_best_effort();
// The current line of the foreground window's focused text field, or "".
std::string _try_get_current_line(long pid);

// ---- the guard on the caret after a hand-off ----

// Notes in which windows the user pressed keys after a combination fired: once the user typed
// in the target window, the caret may have moved and no Backspace may go out there.
class CaretWatch {
 public:
  bool typed_in(platform::WindowHandle window) const;
  void note(platform::WindowHandle window);

 private:
  mutable std::mutex mutex_;
  std::set<platform::WindowHandle> typed_;
};
// A watch that sees every user key from now on, for as long as someone holds it.
std::shared_ptr<CaretWatch> watch_caret();

// ---- the hand-offs to the delivery (hook thread; each only posts) ----

struct HandOffs {
  // The sentence from the buffer (or the line read), and how many characters the delivery
  // deletes before it replaces the sentence.
  std::function<void(const std::string& sentence, int count, const std::string& mode,
                     const SettingsRef& settings)>
      fire_enhance;
  // The sentence from the current-line read, and the trigger characters still to delete. (The
  // road keeps the name of the edit-control read it stands in for.)
  std::function<void(const std::string& sentence, int trigger_delete, const std::string& mode,
                     const SettingsRef& settings)>
      fire_grab_win32;
  // Nothing trustworthy: the delivery copies the line itself.
  std::function<void(int trigger_delete, const std::string& mode, const SettingsRef& settings,
                     const std::string& sequence)>
      fire_grab_enhance;
};
void _fire_enhance(const std::string& sentence, int count, const std::string& mode,
                   const SettingsRef& settings);
void _fire_grab_win32(const std::string& sentence, int trigger_delete, const std::string& mode,
                      const SettingsRef& settings);
void _fire_grab_enhance(int trigger_delete, const std::string& mode, const SettingsRef& settings,
                        const std::string& sequence);

// ---- the handler ----

// Points the handler at a settings record (the application's live one in the program).
void _update_settings_ref(const SettingsRef& settings);
// Sets the reference and returns the handler.
platform::SuppressingKeyHandler _build_keyboard_handler(const SettingsRef& settings);
// One key event: swallow (only the Enter that fires a combination) or pass.
platform::KeyDecision _on_key(const platform::KeyEvent& event);
// Empties the buffer, marks it valid and clears the modifier flags (after the hook is gone).
void _reset_hook_state();

namespace testing {
// The monotonic clock in seconds the Shift window is measured on (empty: the real one).
void set_clock(std::function<double()> now);
// Replaces the hand-offs (members left empty keep the real ones); an empty record restores them.
void set_hand_offs(HandOffs hand_offs);
// The buffer as it stands, and whether it counts as valid.
std::string buffer();
bool buffer_valid();
}  // namespace testing

}  // namespace addons::inline_trigger
