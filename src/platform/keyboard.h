#pragma once
// The global keyboard: a catch-all key hook, combination hotkeys, blocking a key for a moment,
// held keys, chord synthesis and a count of the user's key and pointer presses, all in one
// key-name vocabulary. One interface, the X11
// implementation the program uses and a fake for tests.
//
// Key names: letters and digits as themselves ("a", "7"), punctuation as its character ("]",
// ",") except the two keys reported by name ("backslash", "apostrophe"), and names for the
// others: "ctrl", "shift", "alt", "alt gr", "win", "esc", "enter", "tab", "space", "backspace",
// "delete", "insert", "home", "end", "page up", "page down", "up", "down", "left", "right",
// "caps lock", "num lock", "print screen", "f1" to "f24". A scan code is the key's hardware
// code (the X keycode), which stays the same whatever layout group is active.
//
// Hooks and hotkeys call their handlers on the keyboard's own thread, in the order the keys were
// typed. Key events are never logged.
//
// A suppressing hook sees every key as a plain hook does, and decides the Enter presses: while
// one is installed, Return and keypad Enter (alone or with Shift, whatever NumLock and CapsLock
// say) are grabbed synchronously on the root window, so the keyboard stands still from such a
// press until its handler has answered, and the press reaches the focused application only when
// no suppressing handler swallowed it. Keys typed during that moment, and keys this keyboard
// sends from the handler (send), wait in the server's queue and follow once it has answered.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

enum class KeyEventKind { down, up };

struct KeyEvent {
  KeyEventKind kind = KeyEventKind::down;
  std::string name;  // "" when the key has no name in the vocabulary
  int scan_code = 0;
  // The printable character the key typed (UTF-8), read with the event's layout group,
  // modifiers and locks ("A" for Shift+a); "" for keys that type none, such as Enter, Tab,
  // Backspace, the caret keys and the modifiers.
  std::string text;
  // The key begins a dead-key or Compose sequence: the character it leads to is not this key's.
  bool composing = false;
};

// What a suppressing handler makes of a key: only an Enter press can be swallowed.
enum class KeyDecision { pass, swallow };

// A hook, hotkey or block that could not be installed.
class KeyboardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using HookId = std::uint64_t;  // 0 is never a valid id
using KeyHandler = std::function<void(const KeyEvent&)>;
using SuppressingKeyHandler = std::function<KeyDecision(const KeyEvent&)>;

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Every key event of the session, without suppression: the focused application still gets
  // the keys. Throws KeyboardError when the hook cannot be installed.
  virtual HookId hook(KeyHandler handler) = 0;
  // Every key event like hook(), and the Enter presses decided by the handler (see above); a
  // handler that throws passes the key. Throws KeyboardError when the Enter keys cannot be
  // grabbed (another client holds one of them, or an extension is missing).
  virtual HookId hook_suppressing(SuppressingKeyHandler handler) = 0;
  // Removes a hook of either kind (the Enter grabs go with the last suppressing one); unknown
  // ids are ignored. Never fails.
  virtual void unhook(HookId id) = 0;

  // Every scan code that produces this key name in any layout group; empty when none does.
  virtual std::vector<int> key_to_scan_codes(const std::string& name) = 0;
  // Whether the key is held now. Called from a hook handler it answers for the moment of the
  // event being handled, not for the moment of the call.
  virtual bool is_pressed(const std::string& name) = 0;

  // Keeps the key from reaching applications until unblock_key. Throws KeyboardError.
  virtual void block_key(const std::string& name) = 0;
  virtual void unblock_key(const std::string& name) = 0;

  // A combination written as key names joined by "+" ("ctrl+shift+k"), without suppression.
  // Throws KeyboardError when the keys are unknown or another client holds the combination.
  virtual HookId add_hotkey(const std::string& combination, std::function<void()> callback) = 0;
  virtual void remove_hotkey(HookId id) = 0;

  // Presses and releases a chord ("ctrl+c") as if typed. Modifiers of the chord that the user
  // already holds are left alone; other held modifiers are lifted for the chord and put back
  // when still held. Throws KeyboardError when a key cannot be typed.
  virtual void send(const std::string& chord) = 0;

  // Removes every hook, hotkey and block (at quit).
  virtual void unhook_all() = 0;

  // How many keys and pointer buttons the user has pressed anywhere in the session since the
  // keyboard opened: every key press and button press of the session, except the keys this
  // keyboard typed itself (send). Two readings that differ mean the user typed or clicked in
  // between. Any thread; never fails (0 without a display).
  virtual std::uint64_t user_presses() = 0;
};

// The keyboard in use: the X11 one (opened on first use) unless a test installed another.
Keyboard& keyboard();
// Installs `impl` (nullptr goes back to the X11 one at next use). Not thread-safe against use.
void set_keyboard(std::unique_ptr<Keyboard> impl);

// Opens the X11 keyboard on $DISPLAY. Throws KeyboardError without a display or without the
// XRecord, XTest or XKB extensions.
std::unique_ptr<Keyboard> make_x11_keyboard();

// Splits "ctrl+shift+k" into its lower-cased key names (empty names dropped).
std::vector<std::string> split_combination(const std::string& combination);
// True for ctrl, shift, alt, alt gr and win.
bool is_modifier_name(const std::string& name);

// The X keysym's own name as the X library spells it ("Escape", "bracketright", "F5"), or ""
// for a value that names no keysym. Needs no display.
std::string keysym_to_string(std::uint32_t keysym);

}  // namespace platform
