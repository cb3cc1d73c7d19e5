#include "menu/sections/shortcut_keys.h"

#include <QChar>
#include <QKeyEvent>
#include <algorithm>
#include <map>

#include "pipeline/shortcuts.h"
#include "platform/keyboard.h"
#include "toolbar/shortcuts_map.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

// Key symbol names (lower case) that give a token other than themselves. The punctuation rows
// matter when a held modifier takes the character away (Ctrl with ] types a control character).
const std::map<std::string, std::string, std::less<>>& KEY_TABLE() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"control_l", "ctrl"},
      {"control_r", "ctrl"},
      {"shift_l", "shift"},
      {"shift_r", "shift"},
      {"alt_l", "alt"},
      {"alt_r", "alt"},
      {"super_l", "win"},
      {"super_r", "win"},
      {"win_l", "win"},
      {"win_r", "win"},
      {"return", "enter"},
      {"escape", "esc"},
      {"backspace", "backspace"},
      {"delete", "delete"},
      {"insert", "insert"},
      {"home", "home"},
      {"end", "end"},
      {"prior", "page up"},
      {"next", "page down"},
      {"space", "space"},
      {"tab", "tab"},
      {"bracketright", "]"},
      {"bracketleft", "["},
      {"minus", "-"},
      {"equal", "="},
      {"semicolon", ";"},
      {"apostrophe", "'"},
      {"comma", ","},
      {"period", "."},
      {"slash", "/"},
      {"backslash", "\\"},
      {"grave", "`"},
  };
  return table;
}

// The X names of the Qt keys, for events that carry no keysym.
const std::map<int, const char*>& QT_KEY_NAMES() {
  static const std::map<int, const char*> names = {
      {Qt::Key_Control, "Control_L"},
      {Qt::Key_Shift, "Shift_L"},
      {Qt::Key_Alt, "Alt_L"},
      {Qt::Key_AltGr, "ISO_Level3_Shift"},
      {Qt::Key_Meta, "Meta_L"},
      {Qt::Key_Super_L, "Super_L"},
      {Qt::Key_Super_R, "Super_R"},
      {Qt::Key_Return, "Return"},
      {Qt::Key_Enter, "KP_Enter"},
      {Qt::Key_Escape, "Escape"},
      {Qt::Key_Backspace, "BackSpace"},
      {Qt::Key_Delete, "Delete"},
      {Qt::Key_Insert, "Insert"},
      {Qt::Key_Home, "Home"},
      {Qt::Key_End, "End"},
      {Qt::Key_PageUp, "Prior"},
      {Qt::Key_PageDown, "Next"},
      {Qt::Key_Space, "space"},
      {Qt::Key_Tab, "Tab"},
      {Qt::Key_Backtab, "ISO_Left_Tab"},
      {Qt::Key_Left, "Left"},
      {Qt::Key_Right, "Right"},
      {Qt::Key_Up, "Up"},
      {Qt::Key_Down, "Down"},
      {Qt::Key_CapsLock, "Caps_Lock"},
      {Qt::Key_NumLock, "Num_Lock"},
      {Qt::Key_Print, "Print"},
      {Qt::Key_Pause, "Pause"},
      {Qt::Key_Menu, "Menu"},
      {Qt::Key_BracketRight, "bracketright"},
      {Qt::Key_BracketLeft, "bracketleft"},
      {Qt::Key_Minus, "minus"},
      {Qt::Key_Equal, "equal"},
      {Qt::Key_Semicolon, "semicolon"},
      {Qt::Key_Apostrophe, "apostrophe"},
      {Qt::Key_Comma, "comma"},
      {Qt::Key_Period, "period"},
      {Qt::Key_Slash, "slash"},
      {Qt::Key_Backslash, "backslash"},
      {Qt::Key_QuoteLeft, "grave"},
  };
  return names;
}

std::string qt_key_name(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, char('a' + (key - Qt::Key_A)));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, char('0' + (key - Qt::Key_0)));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "F" + std::to_string(key - Qt::Key_F1 + 1);
  const auto& names = QT_KEY_NAMES();
  const auto it = names.find(key);
  return it == names.end() ? std::string() : std::string(it->second);
}

// Exactly one character that is neither a control character nor blank, in lower case.
std::optional<std::string> printable_character(const QString& text) {
  const QList<uint> points = text.toUcs4();
  if (points.size() != 1) return std::nullopt;
  const char32_t c = points.front();
  if (QChar::category(c) == QChar::Other_Control || QChar::isSpace(c)) return std::nullopt;
  return QString::fromUcs4(&c, 1).toLower().toStdString();
}

bool function_key_name(const std::string& name) {
  return name.size() > 1 && name[0] == 'f' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Keys normalize_sequence_from_string(std::string_view text) {
  return pipeline::shortcuts::_normalize_shortcut_keys(json(std::string(text)));
}

Keys normalize_setting(const json& val) {
  return pipeline::shortcuts::_normalize_shortcut_keys(val);
}

std::optional<std::string> normalize_key(const QString& text, std::string_view keysym_name) {
  if (auto c = printable_character(text)) return c;
  const std::string name = velloq::utils::to_lower_ascii(std::string(keysym_name));
  if (function_key_name(name)) return name;
  const auto& table = KEY_TABLE();
  if (const auto it = table.find(name); it != table.end()) return it->second;
  if (QString::fromStdString(name).toUcs4().size() == 1) return name;
  return std::nullopt;
}

std::string keysym_name(const QKeyEvent& event) {
  if (const quint32 sym = event.nativeVirtualKey(); sym != 0)
    return platform::keysym_to_string(static_cast<std::uint32_t>(sym));
  return qt_key_name(event.key());
}

std::optional<std::string> normalize_key(const QKeyEvent& event) {
  return normalize_key(event.text(), keysym_name(event));
}

std::string _fmt_key(std::string_view token) {
  return toolbar::format_shortcut_token(token);
}

std::string _fmt_keys(const Keys& keys) {
  std::string out;
  for (const std::string& k : keys) {
    const std::string label = _fmt_key(k);
    if (label.empty()) continue;
    if (!out.empty()) out += " + ";
    out += label;
  }
  return out;
}

}  // namespace menu::sections
