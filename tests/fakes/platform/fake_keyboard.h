#pragma once
// Test double for platform::Keyboard: the test emits key events, scripts refusals and reads
// back what was blocked, registered and typed, and what the suppressing hooks decided for each
// Enter press. Handlers run on the emitting thread.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/keyboard.h"

namespace platform {

class FakeKeyboard final : public Keyboard {
 public:
  // ---- scripting ----
  std::map<std::string, std::vector<int>> scan_codes;  // name -> scan codes
  std::set<std::string> refused_hotkeys;               // combinations another client holds
  bool refuse_hooks = false;
  bool refuse_suppressing = false;  // the Enter grabs fail (another client holds Enter)
  bool refuse_blocks = false;
  std::function<void(const std::string& chord)> on_send;  // runs after a chord is recorded

  // ---- what happened ----
  std::vector<std::string> actions;  // "block:c", "unblock:c", "hotkey:ctrl+k", "send:ctrl+c"
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& a : actions)
      if (a.rfind("send:", 0) == 0) out.push_back(a.substr(5));
    return out;
  }
  std::size_t hook_count() const {
    std::lock_guard lock(mutex_);
    return hooks_.size() + suppressing_.size();
  }
  std::size_t suppressing_count() const {
    std::lock_guard lock(mutex_);
    return suppressing_.size();
  }
  // One entry per Enter press seen while a suppressing hook was installed: "swallow" or "pass".
  std::vector<std::string> decisions() const {
    std::lock_guard lock(mutex_);
    return decisions_;
  }
  std::size_t hotkey_count() const {
    std::lock_guard lock(mutex_);
    return hotkeys_.size();
  }

  // A key event as the hook would see it; down/up also change what is held. A down event also
  // fires the hotkeys whose key it is while exactly their modifiers are held.
  // Returns what the suppressing hooks made of it (pass for anything but an Enter press).
  KeyDecision send_key(KeyEventKind kind, const std::string& name, int scan_code = 0,
                       const std::string& text = "", bool composing = false) {
    std::vector<KeyHandler> handlers;
    std::vector<SuppressingKeyHandler> deciders;
    std::vector<std::function<void()>> fired;
    {
      std::lock_guard lock(mutex_);
      if (kind == KeyEventKind::down)
        held_.insert(name);
      else
        held_.erase(name);
      for (auto& [id, h] : hooks_) handlers.push_back(h);
      for (auto& [id, h] : suppressing_) deciders.push_back(h);
      if (kind == KeyEventKind::down) {
        for (auto& [id, hk] : hotkeys_)
          if (hotkey_matches(hk.keys, name)) fired.push_back(hk.callback);
      }
    }
    if (kind == KeyEventKind::down) ++presses_;
    KeyEvent ev{kind, name, scan_code, text, composing};
    for (auto& h : handlers) h(ev);
    KeyDecision decision = KeyDecision::pass;
    for (auto& d : deciders) {
      try {
        if (d(ev) == KeyDecision::swallow) decision = KeyDecision::swallow;
      } catch (...) {
      }
    }
    // Only an Enter press (without Ctrl, Alt or the Windows key) is grabbed and can be kept.
    const bool grabbed = kind == KeyEventKind::down && name == "enter" && !deciders.empty() &&
                         !is_pressed("ctrl") && !is_pressed("alt") && !is_pressed("win");
    if (!grabbed) decision = KeyDecision::pass;
    if (grabbed) {
      std::lock_guard lock(mutex_);
      decisions_.push_back(decision == KeyDecision::swallow ? "swallow" : "pass");
    }
    for (auto& f : fired) f();
    return decision;
  }
  void down(const std::string& name, int scan = 0) { send_key(KeyEventKind::down, name, scan); }
  void up(const std::string& name, int scan = 0) { send_key(KeyEventKind::up, name, scan); }
  void tap(const std::string& name, int scan = 0) {
    down(name, scan);
    up(name, scan);
  }
  // Taps Enter and returns what became of the press.
  KeyDecision enter() {
    const KeyDecision d = send_key(KeyEventKind::down, "enter");
    up("enter");
    return d;
  }
  // Types text key by key as the X11 keyboard reports it: a letter's name in lower case with
  // the character as typed (Shift held around capitals), "space" for a blank, punctuation by
  // its own character.
  void type(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = 1;
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0xF0)
        n = 4;
      else if (c >= 0xE0)
        n = 3;
      else if (c >= 0xC0)
        n = 2;
      const std::string ch = text.substr(i, n);
      i += n;
      if (ch == " ") {
        send_key(KeyEventKind::down, "space", 0, " ");
        up("space");
        continue;
      }
      const bool upper = n == 1 && c >= 'A' && c <= 'Z';
      const std::string name = upper ? std::string(1, static_cast<char>(c - 'A' + 'a')) : ch;
      if (upper) down("shift");
      send_key(KeyEventKind::down, name, 0, ch);
      up(name);
      if (upper) up("shift");
    }
  }
  // A pointer button pressed somewhere in the session.
  void click() { ++presses_; }

  // ---- Keyboard ----
  HookId hook(KeyHandler handler) override {
    std::lock_guard lock(mutex_);
    if (refuse_hooks) throw KeyboardError("hook refused");
    const HookId id = next_++;
    hooks_[id] = std::move(handler);
    return id;
  }
  HookId hook_suppressing(SuppressingKeyHandler handler) override {
    std::lock_guard lock(mutex_);
    if (refuse_suppressing || refuse_hooks) throw KeyboardError("the Enter key is held");
    const HookId id = next_++;
    suppressing_[id] = std::move(handler);
    return id;
  }
  void unhook(HookId id) override {
    std::lock_guard lock(mutex_);
    hooks_.erase(id);
    suppressing_.erase(id);
  }
  std::vector<int> key_to_scan_codes(const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto it = scan_codes.find(name);
    return it == scan_codes.end() ? std::vector<int>{} : it->second;
  }
  bool is_pressed(const std::string& name) override {
    std::lock_guard lock(mutex_);
    return held_.count(name) > 0;
  }
  void block_key(const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (refuse_blocks) throw KeyboardError("block refused");
    actions.push_back("block:" + name);
  }
  void unblock_key(const std::string& name) override {
    std::lock_guard lock(mutex_);
    actions.push_back("unblock:" + name);
  }
  HookId add_hotkey(const std::string& combination, std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    if (refused_hotkeys.count(combination))
      throw KeyboardError("combination held by another client");
    const HookId id = next_++;
    hotkeys_[id] = Hotkey{split_combination(combination), std::move(callback)};
    actions.push_back("hotkey:" + combination);
    return id;
  }
  void remove_hotkey(HookId id) override {
    std::lock_guard lock(mutex_);
    hotkeys_.erase(id);
  }
  void send(const std::string& chord) override {
    std::function<void(const std::string&)> after;
    {
      std::lock_guard lock(mutex_);
      actions.push_back("send:" + chord);
      after = on_send;
    }
    if (after) after(chord);
  }
  void unhook_all() override {
    std::lock_guard lock(mutex_);
    hooks_.clear();
    suppressing_.clear();
    hotkeys_.clear();
  }
  // Keys typed through send() are the program's own and are not counted.
  std::uint64_t user_presses() override { return presses_.load(); }

 private:
  struct Hotkey {
    std::vector<std::string> keys;
    std::function<void()> callback;
  };
  bool hotkey_matches(const std::vector<std::string>& keys, const std::string& pressed) const {
    if (keys.empty() || keys.back() != pressed) return false;
    for (const char* m : {"ctrl", "shift", "alt", "win"}) {
      const bool wanted = std::find(keys.begin(), keys.end(), m) != keys.end();
      if (wanted != (held_.count(m) > 0)) return false;
    }
    return true;
  }

  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> presses_{0};
  HookId next_ = 1;
  std::map<HookId, KeyHandler> hooks_;
  std::map<HookId, SuppressingKeyHandler> suppressing_;
  std::vector<std::string> decisions_;
  std::map<HookId, Hotkey> hotkeys_;
  std::set<std::string> held_;
};

}  // namespace platform
