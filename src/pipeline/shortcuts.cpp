#include "pipeline/shortcuts.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "pipeline/trigger.h"
#include "velloq/utils.h"

namespace pipeline::shortcuts {

namespace {

namespace logging = core::logging;
using velloq::utils::to_lower_ascii;
using velloq::utils::trim;

// Modifier tokens of the shortcut value, as the sequential matcher knows them.
const std::set<std::string> SEQUENCE_MODIFIERS = {"ctrl", "alt", "shift", "win"};
// Modifier tokens as the choice of the enhance listener counts them.
const std::set<std::string> CLASSIFY_MODIFIERS = {"alt",   "win",   "ctrl",
                                                  "shift", "super", "control"};
// Tokens the label writes in capitals.
const std::set<std::string> LABEL_CAPITALS = {"alt", "cmd", "esc", "tab", "ctrl", "shift"};
// Names a keyboard layout may report for a key the shortcut spells differently, tried in order.
const std::vector<std::pair<std::string, std::vector<std::string>>> LAYOUT_ALIASES = {
    {"backslash", {"]", "oem_6"}},
    {"/", {"-"}},
    {"apostrophe", {";", "oem_1"}},
};

// ---- module state ----
std::mutex g_slots_mutex;
ListenerSlots g_slots;
std::atomic<double> g_last_hotkey_trigger_at{0.0};  // LAST_HOTKEY_TRIGGER_AT

std::mutex g_hooks_mutex;
ShortcutActions g_actions;
std::function<double()> g_clock;

double now_seconds() {
  {
    std::lock_guard lock(g_hooks_mutex);
    if (g_clock) return g_clock();
  }
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ShortcutActions actions() {
  ShortcutActions a;
  {
    std::lock_guard lock(g_hooks_mutex);
    a = g_actions;
  }
  if (!a.trigger_ai_assistant) a.trigger_ai_assistant = [] { pipeline::trigger_ai_assistant(); };
  if (!a.toggle_menu)
    a.toggle_menu = [](const std::string& section) { core::menu_port().toggle(section); };
  return a;
}

// Hands work to the user-interface thread; without an application object the press is dropped.
void post_to_ui(std::function<void()> fn) {
  if (core::App* a = core::current()) a->ui_post(std::move(fn));
}

bool contains(const Keys& keys, const std::string& k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}

std::string json_item_text(const json& item) {
  if (item.is_string()) return item.get<std::string>();
  if (item.is_null()) return "none";
  if (item.is_boolean()) return item.get<bool>() ? "true" : "false";
  return item.dump();
}

// Each run of letters starts with a capital, the rest in small letters.
std::string title_case(const std::string& s) {
  std::string out = s;
  bool prev_letter = false;
  for (char& c : out) {
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (letter)
      c = prev_letter ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                      : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    prev_letter = letter;
  }
  return out;
}

std::string join_plus(const Keys& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += "+";
    out += k;
  }
  return out;
}

Keys lower_all(const Keys& keys) {
  Keys out;
  for (const auto& k : keys) out.push_back(to_lower_ascii(k));
  return out;
}

bool setting_on(const char* key, bool fallback) {
  core::App* a = core::current();
  return a ? velloq::utils::truthy(a->setting(key, json(fallback))) : fallback;
}

json setting_value(const char* key) {
  core::App* a = core::current();
  return a ? a->setting(key, json()) : json();
}

void schedule_unblock(const std::string& key) {
  auto unblock = [key] {
    core::guarded("unblock shortcut key", [&] { platform::keyboard().unblock_key(key); });
  };
  if (core::App* a = core::current()) {
    a->after(BLOCK_LAST_KEY_MS, unblock);
  } else {
    std::thread([unblock] {
      std::this_thread::sleep_for(std::chrono::milliseconds(BLOCK_LAST_KEY_MS));
      unblock();
    }).detach();
  }
}

}  // namespace

// ---- shortcut value ----

Keys _default_fabric_shortcut_sequence() {
  return DEFAULT_FABRIC_SHORTCUT_SEQUENCE;
}

std::string _default_fabric_shortcut_label() {
  return shortcut_label(DEFAULT_FABRIC_SHORTCUT_SEQUENCE);
}

Keys _normalize_shortcut_keys(const json& shortcut_setting) {
  Keys out;
  if (shortcut_setting.is_string()) {
    std::string text;
    for (char c : shortcut_setting.get_ref<const std::string&>()) {
      if (c == '+')
        text += ' ';
      else if (c == ',')
        text += " , ";
      else
        text += c;
    }
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      std::size_t j = i;
      while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
      const std::string token = to_lower_ascii(trim(text.substr(i, j - i)));
      if (!token.empty()) out.push_back(token);
      i = j;
    }
  } else if (shortcut_setting.is_array()) {
    for (const auto& item : shortcut_setting) out.push_back(to_lower_ascii(json_item_text(item)));
  }
  return out;
}

std::string shortcut_label(const Keys& keys) {
  std::string out;
  for (const auto& raw : keys) {
    const std::string k = to_lower_ascii(trim(raw));
    if (k.empty()) continue;
    std::string part;
    if (LABEL_CAPITALS.count(k) || k.size() == 1) {
      part = k;
      for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      part = title_case(k);
    }
    if (!out.empty()) out += " + ";
    out += part;
  }
  return out;
}

bool is_symbol_char(char c) {
  return std::ispunct(static_cast<unsigned char>(c)) != 0 && c > 0x20 && c < 0x7f;
}

bool is_sequence_shortcut(const Keys& keys) {
  std::set<std::string> seen;
  for (const auto& k : keys) {
    if (k.find(',') != std::string::npos) return true;
    if (CLASSIFY_MODIFIERS.count(k)) continue;
    if (!seen.insert(k).second) return true;
  }
  return false;
}

bool has_symbol_key(const Keys& keys) {
  for (const auto& k : keys) {
    if (CLASSIFY_MODIFIERS.count(k)) continue;
    if (std::any_of(k.begin(), k.end(), is_symbol_char)) return true;
  }
  return false;
}

// ---- SequentialShortcutListener ----

struct SequentialShortcutListener::State {
  Keys shortcut;
  std::function<void()> callback;
  double timeout = SEQUENCE_TIMEOUT_S;
  std::size_t capacity = 0;
  Keys modifier_tokens;  // the shortcut's modifiers, in order
  Keys non_modifiers;    // the shortcut's other keys, in order
  std::map<std::string, std::set<int>> _scan_code_map;

  std::mutex mutex;  // the hook's own state; events arrive on one thread, unregister on another
  std::deque<std::string> buffer;
  double last_time = 0.0;
  bool armed = true;

  std::string resolve(const platform::KeyEvent& ev) const {
    const std::string name = to_lower_ascii(ev.name);
    if (contains(shortcut, name)) return name;
    for (const auto& k : non_modifiers) {
      auto it = _scan_code_map.find(k);
      if (it != _scan_code_map.end() && it->second.count(ev.scan_code)) return k;
    }
    for (const auto& [reported, candidates] : LAYOUT_ALIASES) {
      if (name != reported) continue;
      for (const auto& c : candidates)
        if (contains(shortcut, c)) return c;
    }
    return name;
  }

  bool modifiers_held() const {
    auto& kb = platform::keyboard();
    return std::all_of(modifier_tokens.begin(), modifier_tokens.end(),
                       [&](const std::string& m) { return kb.is_pressed(m); });
  }

  void on_key(const platform::KeyEvent& ev) {
    if (ev.kind != platform::KeyEventKind::down) return;
    std::string to_block;
    {
      std::lock_guard lock(mutex);
      if (!armed) return;
      const std::string key = resolve(ev);
      const double now = now_seconds();
      if (!shortcut.empty() && SEQUENCE_MODIFIERS.count(shortcut.front()) && !modifiers_held()) {
        buffer.clear();
        return;
      }
      if (!buffer.empty() && now - last_time > timeout) buffer.clear();
      last_time = now;
      buffer.push_back(key);
      while (buffer.size() > capacity) buffer.pop_front();

      Keys so_far;
      for (const auto& k : buffer)
        if (!SEQUENCE_MODIFIERS.count(k)) so_far.push_back(k);
      if (so_far != non_modifiers || !modifiers_held()) return;
      buffer.clear();
      if (!so_far.empty()) to_block = so_far.back();
    }
    if (!to_block.empty()) {
      try {
        platform::keyboard().block_key(to_block);
        schedule_unblock(to_block);
      } catch (const std::exception& e) {
        logging::print_line(std::string("[WARN] Shortcut key could not be blocked: ") + e.what());
      }
    }
    core::guarded("shortcut callback", [&] { callback(); });
  }
};

SequentialShortcutListener::SequentialShortcutListener(const Keys& keys,
                                                       std::function<void()> callback,
                                                       double timeout_s)
    : shortcut(lower_all(keys)), timeout(timeout_s), state_(std::make_shared<State>()) {
  state_->shortcut = shortcut;
  state_->callback = std::move(callback);
  state_->timeout = timeout_s;
  state_->capacity = shortcut.size();
  for (const auto& k : shortcut) {
    if (SEQUENCE_MODIFIERS.count(k))
      state_->modifier_tokens.push_back(k);
    else
      state_->non_modifiers.push_back(k);
  }
  for (const auto& k : state_->non_modifiers) {
    core::guarded("shortcut scan codes", [&] {
      const auto codes = platform::keyboard().key_to_scan_codes(k);
      if (!codes.empty()) state_->_scan_code_map[k].insert(codes.begin(), codes.end());
    });
  }
  std::weak_ptr<State> weak = state_;
  hook_ = platform::keyboard().hook([weak](const platform::KeyEvent& ev) {
    if (auto s = weak.lock()) s->on_key(ev);
  });
}

SequentialShortcutListener::~SequentialShortcutListener() {
  unregister();
}

void SequentialShortcutListener::unregister() {
  std::lock_guard lock(mutex_);
  {
    std::lock_guard state_lock(state_->mutex);
    state_->armed = false;
  }
  if (hook_ != 0) {
    core::guarded("remove shortcut hook", [&] { platform::keyboard().unhook(hook_); });
    hook_ = 0;
  }
}

// ---- NativeHotkeyListener ----

NativeHotkeyListener::NativeHotkeyListener(const Keys& keys, std::function<void()> callback)
    : shortcut(lower_all(keys)) {
  const std::string combination = join_plus(shortcut);
  try {
    hotkey_ = platform::keyboard().add_hotkey(combination, [callback = std::move(callback)] {
      core::guarded("shortcut callback", callback);
    });
  } catch (const std::exception& e) {
    logging::print_line("[WARN] NativeHotkeyListener failed for " + combination + ": " + e.what());
    throw;
  }
  logging::print_line("[DEBUG] NativeHotkeyListener registered: " + combination);
}

NativeHotkeyListener::~NativeHotkeyListener() {
  unregister();
}

void NativeHotkeyListener::unregister() {
  std::lock_guard lock(mutex_);
  if (hotkey_ != 0) {
    core::guarded("remove hotkey", [&] { platform::keyboard().remove_hotkey(hotkey_); });
    hotkey_ = 0;
  }
}

// ---- CompositeShortcutListener ----

CompositeShortcutListener::CompositeShortcutListener(const Keys& keys,
                                                     std::function<void()> callback)
    : shortcut(lower_all(keys)) {
  try {
    native = std::make_unique<NativeHotkeyListener>(shortcut, callback);
  } catch (const std::exception&) {
  }
  try {
    sequential = std::make_unique<SequentialShortcutListener>(shortcut, callback);
  } catch (const std::exception&) {
  }
  if (!native && !sequential)
    throw platform::KeyboardError("No shortcut listener could be registered");
}

void CompositeShortcutListener::unregister() {
  if (native) native->unregister();
  if (sequential) sequential->unregister();
}

// ---- slots and binding ----

const Keys* listener_keys(const Listener& slot) {
  return std::visit(
      [](const auto& l) -> const Keys* {
        if constexpr (std::is_same_v<std::decay_t<decltype(l)>, std::monostate>)
          return nullptr;
        else
          return l ? &l->shortcut : nullptr;
      },
      slot);
}

void clear_slot(Listener& slot) {
  std::visit(
      [](auto& l) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(l)>, std::monostate>) {
          if (l) core::guarded("unregister shortcut", [&] { l->unregister(); });
        }
      },
      slot);
  slot = std::monostate{};
}

ListenerSlots listener_slots() {
  std::lock_guard lock(g_slots_mutex);
  return g_slots;
}

void rebind_global_shortcut() {
  rebind_global_shortcut(setting_value("shortcut"));
}

void rebind_global_shortcut(const json& shortcut_setting_or_keys) {
  std::lock_guard lock(g_slots_mutex);
  Listener& slot = g_slots.GLOBAL_SHORTCUT_LISTENER;
  if (!setting_on("shortcut_enabled", true)) {
    clear_slot(slot);
    return;
  }
  const Keys keys = _normalize_shortcut_keys(shortcut_setting_or_keys);
  if (keys.empty()) {
    clear_slot(slot);
    return;
  }
  if (const Keys* current = listener_keys(slot); current && *current == keys) return;
  clear_slot(slot);

  const std::function<void()> cb = [] { _hotkey_trigger_callback(); };
  if (is_sequence_shortcut(keys)) {
    slot = std::make_shared<SequentialShortcutListener>(keys, cb);  // a failure reaches the caller
    return;
  }
  try {
    if (has_symbol_key(keys))
      slot = std::make_shared<CompositeShortcutListener>(keys, cb);
    else
      slot = std::make_shared<NativeHotkeyListener>(keys, cb);
    return;
  } catch (const std::exception&) {
  }
  try {
    slot = std::make_shared<SequentialShortcutListener>(keys, cb);
  } catch (const std::exception&) {
    // Neither way could arm it: the slot stays empty and the caller hears of it, so a shortcut
    // that does nothing is never reported as registered.
    slot = std::monostate{};
    throw;
  }
}

namespace {

void rebind_sequential_slot(Listener& slot, const char* enabled_key, const char* keys_key,
                            std::function<void()> cb) {
  const bool armed = setting_on(enabled_key, false);
  const Keys keys = _normalize_shortcut_keys(setting_value(keys_key));
  if (!armed || keys.empty()) {
    clear_slot(slot);
    return;
  }
  if (const Keys* current = listener_keys(slot); current && *current == keys) return;
  clear_slot(slot);
  slot = std::make_shared<SequentialShortcutListener>(keys, std::move(cb));
}

}  // namespace

void rebind_mode_shortcuts() {
  std::lock_guard lock(g_slots_mutex);
  rebind_sequential_slot(g_slots.FAST_SHORTCUT_LISTENER, "shortcut_fast_enabled", "shortcut_fast",
                         [] { _mode_hotkey_trigger("fast"); });
  rebind_sequential_slot(g_slots.SMART_SHORTCUT_LISTENER, "shortcut_smart_enabled",
                         "shortcut_smart", [] { _mode_hotkey_trigger("smart"); });
  rebind_sequential_slot(g_slots.MANUAL_SHORTCUT_LISTENER, "shortcut_manual_enabled",
                         "shortcut_manual", [] { _mode_hotkey_trigger("manual"); });
}

void rebind_other_shortcuts() {
  std::lock_guard lock(g_slots_mutex);
  rebind_sequential_slot(g_slots.OPEN_MENU_SHORTCUT_LISTENER, "shortcut_open_menu_enabled",
                         "shortcut_open_menu", [] { _open_menu_hotkey_trigger(); });
}

void unregister_all_shortcuts() {
  std::lock_guard lock(g_slots_mutex);
  for (Listener* s : {&g_slots.GLOBAL_SHORTCUT_LISTENER, &g_slots.FAST_SHORTCUT_LISTENER,
                      &g_slots.SMART_SHORTCUT_LISTENER, &g_slots.MANUAL_SHORTCUT_LISTENER,
                      &g_slots.OPEN_MENU_SHORTCUT_LISTENER})
    clear_slot(*s);
}

// ---- callbacks ----

void _hotkey_trigger_callback() {
  const double now = now_seconds();
  const double last = g_last_hotkey_trigger_at.load();
  if (last != 0.0 && now - last < HOTKEY_DEBOUNCE_S) return;
  g_last_hotkey_trigger_at.store(now);
  logging::root_logger().info("[HOTKEY] Enhance shortcut triggered");
  set_last_invoke_source("shortcut");
  auto trigger = actions().trigger_ai_assistant;
  post_to_ui([trigger] { trigger(); });
}

void _mode_hotkey_trigger(const std::string& mode_name) {
  auto a = actions();
  post_to_ui([a, mode_name] {
    set_last_invoke_source("shortcut");
    core::guarded("mode shortcut: set mode", [&] {
      if (a.set_mode) a.set_mode(mode_name);
    });
    core::guarded("mode shortcut: trigger", [&] { a.trigger_ai_assistant(); });
  });
}

void _open_menu_hotkey_trigger() {
  auto a = actions();
  post_to_ui([a] {
    set_last_invoke_source("shortcut");
    core::guarded("open-menu shortcut", [&] { a.toggle_menu("overview"); });
  });
}

void set_actions(ShortcutActions a) {
  std::lock_guard lock(g_hooks_mutex);
  g_actions = std::move(a);
}

namespace testing {
void set_clock(std::function<double()> now) {
  std::lock_guard lock(g_hooks_mutex);
  g_clock = std::move(now);
}
void reset_debounce() {
  g_last_hotkey_trigger_at.store(0.0);
}
}  // namespace testing

}  // namespace pipeline::shortcuts
