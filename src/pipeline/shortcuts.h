#pragma once
// Global shortcuts: the shortcut value (a list of lower-case key tokens, stored as a list or as
// a text like "ctrl+c+c"), the three listener kinds that watch the global keyboard, and the
// binding operations that (re)arm the enhance, mode and open-menu shortcuts from the settings.
//
// Listeners run on the keyboard's own thread; their callbacks only record the invocation source
// and post the real work (the trigger, a mode setter, the menu toggle) to the user-interface
// thread.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/keyboard.h"

namespace pipeline::shortcuts {

using json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

inline const Keys DEFAULT_FABRIC_SHORTCUT_SEQUENCE = {"ctrl", "c", "c"};
constexpr double SEQUENCE_TIMEOUT_S = 1.2;
constexpr double HOTKEY_DEBOUNCE_S = 0.45;
constexpr int BLOCK_LAST_KEY_MS = 200;
// The warning when a shortcut could not be armed (start-up and the Shortcuts section).
inline constexpr const char* HOTKEY_FAILED_TEXT =
    "Hotkey could not be registered. You can still use the toolbar.";

// A fresh copy of the default enhance sequence, and its label "CTRL + C + C".
Keys _default_fabric_shortcut_sequence();
std::string _default_fabric_shortcut_label();

// A stored shortcut value (a text, a list, or anything else) as its key list.
Keys _normalize_shortcut_keys(const json& shortcut_setting);
// The label shown for a key list: "CTRL + SHIFT + K", "CTRL + F12", "Page Up".
std::string shortcut_label(const Keys& keys);

// One of the 32 ASCII punctuation characters.
bool is_symbol_char(char c);
// Classification used when choosing the enhance listener.
bool is_sequence_shortcut(const Keys& keys);
bool has_symbol_key(const Keys& keys);

// Watches the catch-all key hook for the keys in order, each press within `timeout` seconds of
// the previous one, with the shortcut's modifiers held.
class SequentialShortcutListener {
 public:
  // Throws platform::KeyboardError when the hook cannot be installed.
  SequentialShortcutListener(const Keys& shortcut, std::function<void()> callback,
                             double timeout = SEQUENCE_TIMEOUT_S);
  ~SequentialShortcutListener();
  SequentialShortcutListener(const SequentialShortcutListener&) = delete;
  SequentialShortcutListener& operator=(const SequentialShortcutListener&) = delete;

  void unregister();

  const Keys shortcut;
  const double timeout;

  struct State;  // shared with the hook, which may outlive a call to unregister by one event

 private:
  std::shared_ptr<State> state_;
  platform::HookId hook_ = 0;
  std::mutex mutex_;
};

// A combination registered with the keyboard's own matching.
class NativeHotkeyListener {
 public:
  // Throws platform::KeyboardError when the keyboard refuses the combination.
  NativeHotkeyListener(const Keys& shortcut, std::function<void()> callback);
  ~NativeHotkeyListener();
  NativeHotkeyListener(const NativeHotkeyListener&) = delete;
  NativeHotkeyListener& operator=(const NativeHotkeyListener&) = delete;

  void unregister();

  const Keys shortcut;

 private:
  platform::HookId hotkey_ = 0;
  std::mutex mutex_;
};

// A native and a sequential listener for the same keys; each that could be created is kept.
class CompositeShortcutListener {
 public:
  // Throws platform::KeyboardError("No shortcut listener could be registered") when neither.
  CompositeShortcutListener(const Keys& shortcut, std::function<void()> callback);
  void unregister();

  const Keys shortcut;
  std::unique_ptr<NativeHotkeyListener> native;
  std::unique_ptr<SequentialShortcutListener> sequential;
};

using Listener =
    std::variant<std::monostate, std::shared_ptr<SequentialShortcutListener>,
                 std::shared_ptr<NativeHotkeyListener>, std::shared_ptr<CompositeShortcutListener>>;

// The listener's key list, or nothing for an empty slot.
const Keys* listener_keys(const Listener& slot);
// Unregisters and empties the slot; never fails.
void clear_slot(Listener& slot);

// The listener slots; each holds one armed listener or none.
struct ListenerSlots {
  Listener GLOBAL_SHORTCUT_LISTENER;
  Listener FAST_SHORTCUT_LISTENER;
  Listener SMART_SHORTCUT_LISTENER;
  Listener MANUAL_SHORTCUT_LISTENER;
  Listener OPEN_MENU_SHORTCUT_LISTENER;
};
// A copy of the slots (for inspection); binding replaces them whole under one lock.
ListenerSlots listener_slots();

// (Re)arms the enhance shortcut from the argument, else from the setting `shortcut`. A failure
// to hook a sequence, or a combination that neither way could arm, reaches the caller
// (platform::KeyboardError); the slot is then empty.
void rebind_global_shortcut();
void rebind_global_shortcut(const json& shortcut_setting_or_keys);
// (Re)arms the fast, smart and manual shortcuts, in that order; the first failure reaches the
// caller and later modes stay as they were.
void rebind_mode_shortcuts();
// (Re)arms the open-menu shortcut; a failure reaches the caller.
void rebind_other_shortcuts();
// Unregisters every listener and empties every slot (quit, tests).
void unregister_all_shortcuts();

// The listeners' callbacks.
void _hotkey_trigger_callback();
void _mode_hotkey_trigger(const std::string& mode_name);
void _open_menu_hotkey_trigger();

// What the callbacks start on the user-interface thread: the trigger, the toolbar's mode setters
// and the menu toggle. An empty member keeps its default: the trigger, no mode change, and the
// menu port's toggle.
struct ShortcutActions {
  std::function<void()> trigger_ai_assistant;
  std::function<void(const std::string& mode_name)> set_mode;
  std::function<void(const std::string& start_section)> toggle_menu;
};
// Start-up connects the toolbar's mode setters here; tests put their own actions in. Call with
// {} to restore the defaults.
void set_actions(ShortcutActions actions);

namespace testing {
// Monotonic seconds used for the sequence gap and the debounce; nullptr restores the real one.
void set_clock(std::function<double()> now_seconds);
// Forgets the last accepted enhance press.
void reset_debounce();
}  // namespace testing

}  // namespace pipeline::shortcuts
