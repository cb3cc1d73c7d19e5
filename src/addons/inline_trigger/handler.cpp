#include "addons/inline_trigger/handler.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "addons/inline_trigger/delivery.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "platform/accessibility.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace addons::inline_trigger {

namespace {

using velloq::utils::decode_utf8_lossy;
using velloq::utils::encode_utf8;
using velloq::utils::truthy;

const core::logging::Logger& log() {
  return core::logging::get_logger(LOGGER_NAME);
}

// The key-name groups, compared in lower case.
constexpr std::array<const char*, 3> CTRL_NAMES = {"ctrl", "left ctrl", "right ctrl"};
constexpr std::array<const char*, 5> ALT_NAMES = {"alt", "alt gr", "left alt", "right alt",
                                                  "right alt gr"};
// The keyboard reports the Windows keys as "win".
constexpr std::array<const char*, 4> WIN_NAMES = {"windows", "left windows", "right windows",
                                                  "win"};
constexpr std::array<const char*, 3> SHIFT_NAMES = {"shift", "left shift", "right shift"};
constexpr std::array<const char*, 10> CARET_NAMES = {
    "up", "down", "left", "right", "home", "end", "page up", "page down", "insert", "delete"};
// What the keyboard can say is held, per group (its own vocabulary).
constexpr std::array<const char*, 1> CTRL_HELD = {"ctrl"};
constexpr std::array<const char*, 2> ALT_HELD = {"alt", "alt gr"};
constexpr std::array<const char*, 1> WIN_HELD = {"win"};
constexpr std::array<const char*, 1> SHIFT_HELD = {"shift"};

template <std::size_t N>
bool in_group(const std::array<const char*, N>& group, const std::string& name) {
  return std::any_of(group.begin(), group.end(), [&](const char* n) { return name == n; });
}

bool is_enter_name(const std::string& name) {
  return name == "enter" || name == "return" || name == "num enter" || name == "numpad enter" ||
         name.find("enter") != std::string::npos;
}

bool is_sentence_end(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U';' || c == U':' || c == U'\u2026';
}

bool is_blank(char32_t c) {
  return c == U' ' || c == U'\t';
}

std::u32string trim32(const std::u32string& s) {
  auto space = [](char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v';
  };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::u32string rtrim32(std::u32string s) {
  while (!s.empty() && (s.back() == U' ' || s.back() == U'\t' || s.back() == U'\n' ||
                        s.back() == U'\r' || s.back() == U'\f' || s.back() == U'\v'))
    s.pop_back();
  return s;
}

bool ends_with(const std::u32string& s, const std::u32string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int word_count(const std::u32string& s) {
  int n = 0;
  bool in_word = false;
  for (char32_t c : s) {
    const bool space =
        c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

std::string fmt(const char* format, const std::string& a, const std::string& b = "",
                const std::string& c = "", const std::string& d = "") {
  std::string out;
  const std::string args[] = {a, b, c, d};
  int i = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += i < 4 ? args[i++] : std::string();
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::optional<long long> lenient_int(const json& cfg, const char* key) {
  if (!cfg.is_object()) return std::nullopt;
  auto it = cfg.find(key);
  if (it == cfg.end()) return std::nullopt;
  return velloq::utils::whole_number(*it);
}

// ---- the hook-side state ----

struct HookState {
  std::mutex mutex;  // held for one event at a time
  std::u32string buffer;
  bool valid = true;
  bool ctrl = false, alt = false, win = false, shift = false;
  double shift_down_at = -1e9;
};
HookState& state() {
  static HookState s;
  return s;
}

std::mutex g_ref_mutex;
SettingsRef& settings_ref() {
  static SettingsRef ref;
  return ref;
}
SettingsRef current_ref() {
  std::lock_guard lock(g_ref_mutex);
  return settings_ref();
}

std::mutex g_test_mutex;
std::function<double()>& clock_override() {
  static std::function<double()> fn;
  return fn;
}
HandOffs& hand_off_override() {
  static HandOffs h;
  return h;
}

double now_s() {
  {
    std::lock_guard lock(g_test_mutex);
    if (clock_override()) return clock_override()();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The caret watches alive now.
std::mutex g_watch_mutex;
std::vector<std::weak_ptr<CaretWatch>>& watches() {
  static std::vector<std::weak_ptr<CaretWatch>> w;
  return w;
}
void note_user_key(platform::WindowHandle window) {
  std::vector<std::shared_ptr<CaretWatch>> live;
  {
    std::lock_guard lock(g_watch_mutex);
    auto& all = watches();
    if (all.empty()) return;
    for (auto it = all.begin(); it != all.end();) {
      if (auto w = it->lock()) {
        live.push_back(std::move(w));
        ++it;
      } else {
        it = all.erase(it);
      }
    }
  }
  for (auto& w : live) w->note(window);
}

void trim_to_size(std::u32string& buffer, int max_chars) {
  const std::size_t limit = static_cast<std::size_t>(std::max(1, max_chars));
  if (buffer.size() > limit) buffer.erase(0, buffer.size() - limit);
}

// The line read, trimmed at its end; the sequence and the blanks before it removed when the
// line ends with the sequence. Nothing when the line does not end so (the editor has not taken
// the last keys yet, or the caret is elsewhere): such a line is no base for Backspaces.
std::optional<std::u32string> cleaned_line(const std::u32string& raw, const std::u32string& seq,
                                           int trigger_len) {
  std::u32string line = rtrim32(raw);
  if (line.empty()) return line;
  if (!ends_with(line, seq)) return std::nullopt;
  if (static_cast<int>(line.size()) >= trigger_len)
    line = rtrim32(line.substr(0, line.size() - static_cast<std::size_t>(trigger_len)));
  return line;
}

platform::KeyDecision handle(const platform::KeyEvent& event) {
  using platform::KeyDecision;
  // The program's own keys.
  if (PROGRAMMATIC_KEYS().load()) return KeyDecision::pass;

  const SettingsRef ref = current_ref();
  const std::string name = velloq::utils::to_lower_ascii(event.name);
  const bool down = event.kind == platform::KeyEventKind::down;
  if (name.empty()) return KeyDecision::pass;

  HookState& st = state();
  std::lock_guard lock(st.mutex);

  // Modifiers only change their flags.
  if (in_group(CTRL_NAMES, name)) {
    st.ctrl = down;
    return KeyDecision::pass;
  }
  if (in_group(ALT_NAMES, name)) {
    st.alt = down;
    return KeyDecision::pass;
  }
  if (in_group(WIN_NAMES, name)) {
    st.win = down;
    return KeyDecision::pass;
  }
  if (in_group(SHIFT_NAMES, name)) {
    st.shift = down;
    if (down) st.shift_down_at = now_s();
    return KeyDecision::pass;
  }
  if (!down) return KeyDecision::pass;

  _refresh_modifier_state_best_effort();

  // The switch and the options, read under the settings lock.
  struct Read {
    bool on = false;
    json settings_view = json::object();
  };
  const Read r = ref.read([](const json& s) {
    Read out;
    if (!s.is_object()) return out;
    const json addons = s.value("addons", json::object());
    out.on = addons.is_object() && addons.value(ADDON_KEY, json(false)) == json(true);
    if (out.on) {
      const json cfg = _get_cfg(s);
      out.settings_view = {{"addons_config", {{ADDON_KEY, cfg}}}};
    }
    return out;
  });
  if (!r.on) return KeyDecision::pass;

  // Keys typed in the program's own windows are not the user's text.
  long pid = 0;
  platform::WindowHandle foreground = 0;
  try {
    if (const auto fg = platform::windows().foreground_owner()) {
      foreground = fg->handle;
      pid = fg->pid;
      if (fg->own) {
        st.buffer.clear();
        return KeyDecision::pass;
      }
    }
  } catch (...) {
  }
  note_user_key(foreground);

  if (in_group(CARET_NAMES, name)) {
    st.buffer.clear();
    st.valid = false;
    return KeyDecision::pass;
  }
  if (st.ctrl || st.alt || st.win) {
    st.buffer.clear();
    st.valid = false;
    return KeyDecision::pass;
  }
  // A dead key or Compose: the character it leads to is not the one the buffer would get.
  if (event.composing) {
    st.valid = false;
    return KeyDecision::pass;
  }
  if (name == "backspace") {
    if (!st.buffer.empty()) st.buffer.pop_back();
    return KeyDecision::pass;
  }

  const int buffer_max = _get_buffer_max(r.settings_view);
  std::string ch = event.text;
  if (ch.empty()) {
    if (velloq::utils::code_point_length(name) == 1)
      ch = event.name;
    else
      ch = _key_event_to_char(name);
  }
  if (!ch.empty() && !is_enter_name(name)) {
    st.buffer += decode_utf8_lossy(ch);
    trim_to_size(st.buffer, buffer_max);
  }
  if (!is_enter_name(name)) return KeyDecision::pass;

  const bool shift_recent = st.shift && (now_s() - st.shift_down_at) <= SHIFT_ENTER_WINDOW_S;
  const std::string effective = shift_recent ? "shift+enter" : "enter";
  const json combos = _get_combos(r.settings_view);
  int enabled_count = 0;
  for (const json& c : combos)
    if (c.is_object() && truthy(c.value("enabled", json(true)))) ++enabled_count;
  log().info(fmt("[IT] enter key=%s effective=%s combos_enabled=%s buffer_len=%s", name, effective,
                 std::to_string(enabled_count), std::to_string(st.buffer.size())));

  const int min_words = _get_min_words(r.settings_view);
  bool too_short = false;
  for (const json& combo : combos) {
    try {
      if (!combo.is_object()) continue;
      if (!truthy(combo.value("enabled", json(true)))) continue;
      const json trig = combo.value("trigger", json("enter"));
      const std::string trigger =
          velloq::utils::to_lower_ascii(trig.is_string() ? trig.get<std::string>() : "enter");
      if (trigger != effective) continue;
      const json seq_value = combo.value("sequence", json(""));
      const std::string sequence =
          velloq::utils::trim(seq_value.is_string() ? seq_value.get<std::string>() : "");
      if (sequence.empty()) continue;
      const std::u32string seq = decode_utf8_lossy(sequence);
      if (!ends_with(st.buffer, seq)) continue;
      const json mode_value = combo.value("mode", json("active"));
      const std::string mode = velloq::utils::to_lower_ascii(
          mode_value.is_string() ? mode_value.get<std::string>() : "active");

      const int S = static_cast<int>(seq.size());
      int T = 0;
      for (std::size_t i = st.buffer.size() - seq.size(); i > 0 && is_blank(st.buffer[i - 1]); --i)
        ++T;

      // Something moved the caret or changed the text: only the sequence can be trusted.
      if (!st.valid) {
        const bool sent = _send_backspaces(T + S);
        st.buffer.clear();
        st.valid = true;
        const HandOffs& h = hand_off_override();
        (h.fire_grab_enhance ? h.fire_grab_enhance : _fire_grab_enhance)(sent ? 0 : T + S, mode,
                                                                         ref, sequence);
        return KeyDecision::swallow;
      }

      auto [sentence_utf8, total] = _extract_sentence(encode_utf8(st.buffer), sequence);
      std::u32string sentence = decode_utf8_lossy(sentence_utf8);
      const int words = word_count(sentence);
      log().info(fmt("[IT] matched seq=%s trig=%s mode=%s words=%s", sequence, trigger, mode,
                     std::to_string(words)));

      const HandOffs& h = hand_off_override();
      if (sentence.empty()) {
        st.buffer.clear();
        st.valid = true;
        const auto line = cleaned_line(decode_utf8_lossy(_try_get_current_line(pid)), seq, T + S);
        if (line && !line->empty()) {
          log().info(fmt("[IT] firing win32 sentence_len=%s", std::to_string(line->size())));
          (h.fire_grab_win32 ? h.fire_grab_win32 : _fire_grab_win32)(encode_utf8(*line), T + S,
                                                                     mode, ref);
          return KeyDecision::swallow;
        }
        log().info(fmt("[IT] firing fallback grab trigger_delete=%s", std::to_string(T + S)));
        (h.fire_grab_enhance ? h.fire_grab_enhance : _fire_grab_enhance)(T + S, mode, ref,
                                                                         sequence);
        return KeyDecision::swallow;
      }

      if (words < min_words) {
        too_short = true;
        continue;
      }

      // The whole current line before the trigger, when the field tells it.
      const auto line = cleaned_line(decode_utf8_lossy(_try_get_current_line(pid)), seq, T + S);
      if (!line) {
        // A line that does not end with what was typed: the line grab copies the real one.
        st.buffer.clear();
        st.valid = true;
        log().info(fmt("[IT] firing fallback grab trigger_delete=%s", std::to_string(T + S)));
        (h.fire_grab_enhance ? h.fire_grab_enhance : _fire_grab_enhance)(T + S, mode, ref,
                                                                         sequence);
        return KeyDecision::swallow;
      }
      if (line->size() > sentence.size()) {
        total += static_cast<int>(line->size() - sentence.size());
        sentence = *line;
      }

      st.buffer.clear();
      st.valid = true;
      const int len = static_cast<int>(sentence.size());
      log().info(fmt("[IT] firing enhance sentence_len=%s total_delete=%s", std::to_string(len),
                     std::to_string(total)));
      const bool sent = _send_backspaces(total - len);
      (h.fire_enhance ? h.fire_enhance : _fire_enhance)(encode_utf8(sentence), sent ? len : total,
                                                        mode, ref);
      return KeyDecision::swallow;
    } catch (...) {
      // A record that cannot be handled is skipped.
    }
  }

  if (too_short) {
    const std::string text = "Inline Trigger: type at least " + std::to_string(min_words) +
                             (min_words == 1 ? " word" : " words") + " before the shortcut.";
    if (core::App* a = core::current())
      a->ui_post([text] { core::guarded("toast", [&] { velloq::ui::toasts::warn_toast(text); }); });
  }
  st.buffer += U'\n';
  trim_to_size(st.buffer, buffer_max);
  return KeyDecision::pass;
}

}  // namespace

// ---- options ----

json _get_cfg(const json& settings) {
  if (!settings.is_object()) return json::object();
  const auto all = settings.find("addons_config");
  if (all == settings.end() || !all->is_object()) return json::object();
  const auto cfg = all->find(ADDON_KEY);
  if (cfg == all->end() || !cfg->is_object()) return json::object();
  return *cfg;
}

json _get_combos(const json& settings) {
  const json cfg = _get_cfg(settings);
  const auto it = cfg.find("combos");
  if (it != cfg.end() && it->is_array() && !it->empty()) return *it;
  return default_combo_records();
}

int _get_min_words(const json& settings) {
  const auto v = lenient_int(_get_cfg(settings), "min_words");
  if (!v || *v == 0) return DEFAULT_MIN_WORDS;
  return static_cast<int>(std::clamp<long long>(*v, 1, 1000000));
}

int _get_buffer_max(const json& settings) {
  const auto v = lenient_int(_get_cfg(settings), "buffer_max_chars");
  if (!v || *v == 0) return DEFAULT_BUFFER_MAX_CHARS;
  return static_cast<int>(std::clamp<long long>(*v, MIN_BUFFER_MAX_CHARS, 100000000));
}

// ---- text ----

std::string _key_event_to_char(const std::string& lower_name) {
  static const std::pair<const char*, const char*> table[] = {
      {"space", " "},   {"tab", "\t"},      {"period", "."},     {"dot", "."},
      {"decimal", "."}, {"comma", ","},     {"minus", "-"},      {"dash", "-"},
      {"plus", "+"},    {"semicolon", ";"}, {"apostrophe", "'"}, {"quote", "'"},
  };
  for (const auto& [n, c] : table)
    if (lower_name == n) return c;
  return "";
}

std::string _find_last_sentence(const std::string& text) {
  const std::u32string t = decode_utf8_lossy(text);
  if (t.empty()) return "";
  long e = static_cast<long>(t.size()) - 1;
  while (e >= 0 && is_blank(t[static_cast<std::size_t>(e)])) --e;
  if (e < 0) return "";
  for (long p = e; p >= 0; --p) {
    const char32_t c = t[static_cast<std::size_t>(p)];
    const bool double_space = c == U' ' && p > 0 && t[static_cast<std::size_t>(p - 1)] == U' ';
    const auto after = [&] {
      return trim32(t.substr(static_cast<std::size_t>(p + 1), static_cast<std::size_t>(e - p)));
    };
    if (c == U'\n' || double_space) return encode_utf8(after());
    if (is_sentence_end(c)) {
      const std::u32string a = after();
      if (!a.empty()) return encode_utf8(a);
    }
  }
  return encode_utf8(trim32(t.substr(0, static_cast<std::size_t>(e + 1))));
}

std::pair<std::string, int> _extract_sentence(const std::string& buffer,
                                              const std::string& sequence) {
  std::u32string text = decode_utf8_lossy(buffer);
  const std::u32string seq = decode_utf8_lossy(sequence);
  if (!seq.empty() && ends_with(text, seq)) text.erase(text.size() - seq.size());
  int T = 0;
  for (std::size_t i = text.size(); i > 0 && is_blank(text[i - 1]); --i) ++T;
  const std::string sentence = _find_last_sentence(encode_utf8(text));
  const int total = static_cast<int>(velloq::utils::code_point_length(sentence)) + T +
                    static_cast<int>(seq.size());
  return {sentence, total};
}

// ---- keys ----

std::atomic<bool>& PROGRAMMATIC_KEYS() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool _send_backspaces(int count) {
  if (count <= 0) return true;
  try {
    ProgrammaticKeys raised;
    for (int i = 0; i < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(BACKSPACE_GAP_MS));
      platform::keyboard().send("backspace");
    }
    return true;
  } catch (...) {
    return false;
  }
}

void _refresh_modifier_state_best_effort() {
  // The state lock is held by the caller (the handler).
  HookState& st = state();
  try {
    auto any = [](const auto& names) {
      return std::any_of(names.begin(), names.end(),
                         [](const char* n) { return platform::keyboard().is_pressed(n); });
    };
    const bool ctrl = any(CTRL_HELD), alt = any(ALT_HELD), win = any(WIN_HELD),
               shift = any(SHIFT_HELD);
    st.ctrl = ctrl;
    st.alt = alt;
    st.win = win;
    st.shift = shift;
  } catch (...) {
  }
}

std::string _try_get_current_line(long pid) {
  try {
    return platform::current_line(pid, LINE_READ_LIMIT);
  } catch (...) {
    return "";
  }
}

// ---- the caret watch ----

bool CaretWatch::typed_in(platform::WindowHandle window) const {
  std::lock_guard lock(mutex_);
  return window != 0 && typed_.count(window) > 0;
}

void CaretWatch::note(platform::WindowHandle window) {
  std::lock_guard lock(mutex_);
  typed_.insert(window);
}

std::shared_ptr<CaretWatch> watch_caret() {
  auto w = std::make_shared<CaretWatch>();
  std::lock_guard lock(g_watch_mutex);
  watches().push_back(w);
  return w;
}

// ---- hand-offs ----

namespace {
template <class F>
void post_delivery(const char* what, F&& fn) {
  core::App* a = core::current();
  if (!a) return;
  a->ui_post([what, fn = std::forward<F>(fn)]() mutable {
    // Nothing is delivered before the root window exists or after it is gone.
    if (!core::root_window()) return;
    core::guarded(what, fn);
  });
}
}  // namespace

void _fire_enhance(const std::string& sentence, int count, const std::string& mode,
                   const SettingsRef& settings) {
  auto watch = watch_caret();
  post_delivery("_do_inline_enhance",
                [=] { _do_inline_enhance(sentence, count, mode, settings, watch); });
}

void _fire_grab_win32(const std::string& sentence, int trigger_delete, const std::string& mode,
                      const SettingsRef& settings) {
  auto watch = watch_caret();
  post_delivery("_grab_and_invoke_win32",
                [=] { _grab_and_invoke_win32(sentence, trigger_delete, mode, settings, watch); });
}

void _fire_grab_enhance(int trigger_delete, const std::string& mode, const SettingsRef& settings,
                        const std::string& sequence) {
  auto watch = watch_caret();
  post_delivery("_grab_and_invoke",
                [=] { _grab_and_invoke(trigger_delete, mode, settings, sequence, watch); });
}

// ---- the handler ----

void _update_settings_ref(const SettingsRef& settings) {
  std::lock_guard lock(g_ref_mutex);
  settings_ref() = settings;
}

platform::SuppressingKeyHandler _build_keyboard_handler(const SettingsRef& settings) {
  _update_settings_ref(settings);
  return [](const platform::KeyEvent& event) { return _on_key(event); };
}

platform::KeyDecision _on_key(const platform::KeyEvent& event) {
  try {
    return handle(event);
  } catch (...) {
    return platform::KeyDecision::pass;
  }
}

void _reset_hook_state() {
  HookState& st = state();
  std::lock_guard lock(st.mutex);
  st.buffer.clear();
  st.valid = true;
  st.ctrl = st.alt = st.win = st.shift = false;
}

namespace testing {
void set_clock(std::function<double()> now) {
  std::lock_guard lock(g_test_mutex);
  clock_override() = std::move(now);
}
void set_hand_offs(HandOffs hand_offs) {
  HookState& st = state();
  std::lock_guard lock(st.mutex);
  hand_off_override() = std::move(hand_offs);
}
std::string buffer() {
  HookState& st = state();
  std::lock_guard lock(st.mutex);
  return encode_utf8(st.buffer);
}
bool buffer_valid() {
  HookState& st = state();
  std::lock_guard lock(st.mutex);
  return st.valid;
}
}  // namespace testing

}  // namespace addons::inline_trigger
