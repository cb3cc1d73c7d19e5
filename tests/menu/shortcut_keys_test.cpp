// The Shortcuts section's key tokens: text and stored values read as tokens, key presses as
// tokens from their character or their key symbol's name (the X library's names, and the Qt
// keys of events without a keysym, as the offscreen platform sends them), and tokens as shown.

#include "menu/sections/shortcut_keys.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace {

namespace sc = menu::sections;
using json = nlohmann::ordered_json;
using Keys = sc::Keys;

TEST(ShortcutTokens, TextAndStoredValuesBecomeLowerCaseTokens) {
  const std::pair<const char*, Keys> texts[] = {
      {"Ctrl+Shift+K", {"ctrl", "shift", "k"}},
      {"ctrl+k, ctrl+s", {"ctrl", "k", ",", "ctrl", "s"}},
      {"  CTRL  +  c+c ", {"ctrl", "c", "c"}},
      {"ctrl++", {"ctrl"}},
      {",", {","}},
      {"", {}},
      {" \t ", {}},
  };
  for (const auto& [text, keys] : texts)
    EXPECT_EQ(sc::normalize_sequence_from_string(text), keys) << text;

  const std::pair<json, Keys> stored[] = {
      {json::array({"Ctrl", "ALT", "f"}), {"ctrl", "alt", "f"}},
      {"ctrl+alt+m", {"ctrl", "alt", "m"}},
      {json::array(), {}},
      {42, {}},
      {nullptr, {}},
      {json::object({{"keys", "ctrl"}}), {}},
  };
  for (const auto& [value, keys] : stored) EXPECT_EQ(sc::normalize_setting(value), keys) << value;
}

TEST(ShortcutTokens, AKeyPressGivesItsPrintableCharacterElseItsKeySymbolsToken) {
  struct Case {
    const char* what;
    QString text;
    const char* keysym;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"Shift with A", "A", "A", "a"},
      {"a digit", "7", "7", "7"},
      {"punctuation of the layout", ";", "semicolon", ";"},
      {"a letter beyond ASCII", QString::fromUtf8("\u00C9"), "Eacute", "\u00e9"},
      {"Ctrl with ] types a control character", QString(QChar(0x1d)), "bracketright", "]"},
      {"Ctrl with C", QString(QChar(0x03)), "c", "c"},
      {"Ctrl+Shift with K", QString(QChar(0x0b)), "K", "k"},
      {"the space bar is blank", " ", "space", "space"},
      {"Enter", "\r", "Return", "enter"},
      {"Escape", QString(QChar(0x1b)), "Escape", "esc"},
      {"Tab", "\t", "Tab", "tab"},
      {"Backspace", QString(QChar(0x08)), "BackSpace", "backspace"},
      {"Delete", QString(QChar(0x7f)), "Delete", "delete"},
      {"F5", "", "F5", "f5"},
      {"F24", "", "F24", "f24"},
      {"Page Up", "", "Prior", "page up"},
      {"Page Down", "", "Next", "page down"},
      {"Home", "", "Home", "home"},
      {"left Ctrl", "", "Control_L", "ctrl"},
      {"right Shift", "", "Shift_R", "shift"},
      {"Alt", "", "Alt_L", "alt"},
      {"the Windows key", "", "Super_L", "win"},
      {"Ctrl with grave", QString(QChar(0x00)), "grave", "`"},
      {"Ctrl with backslash", QString(QChar(0x1c)), "backslash", "\\"},
      {"an arrow key", "", "Left", std::nullopt},
      {"Caps Lock", "", "Caps_Lock", std::nullopt},
      {"a keypad key", "", "KP_Enter", std::nullopt},
      {"a media key", "", "XF86AudioPlay", std::nullopt},
      {"Shift+Tab", "", "ISO_Left_Tab", std::nullopt},
      {"no name at all", "", "", std::nullopt},
      {"two characters are not one", "ab", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sc::normalize_key(c.text, c.keysym), c.token) << c.what;
}

TEST(ShortcutTokens, EventsTakeTheXNameOfTheirKeysymElseOfTheirQtKey) {
  // With a keysym, as on X11: bracketright (0x5d) under Ctrl, F5 (0xffc2), Prior (0xff55).
  const QKeyEvent ctrl_bracket(QEvent::KeyPress, Qt::Key_BracketRight, Qt::ControlModifier, 35,
                               0x5d, 0x4, QString(QChar(0x1d)));
  EXPECT_EQ(sc::keysym_name(ctrl_bracket), "bracketright");
  EXPECT_EQ(sc::normalize_key(ctrl_bracket), "]");
  const QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, 71, 0xffc2, 0);
  EXPECT_EQ(sc::normalize_key(f5), "f5");
  const QKeyEvent prior(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier, 112, 0xff55, 0);
  EXPECT_EQ(sc::normalize_key(prior), "page up");

  // Without one, as offscreen.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    QString text;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {Qt::Key_Control, Qt::ControlModifier, "", "ctrl"},
      {Qt::Key_Shift, Qt::ShiftModifier, "", "shift"},
      {Qt::Key_Alt, Qt::AltModifier, "", "alt"},
      {Qt::Key_Super_L, Qt::MetaModifier, "", "win"},
      {Qt::Key_C, Qt::ControlModifier, QString(QChar(0x03)), "c"},
      {Qt::Key_BracketRight, Qt::ControlModifier, "", "]"},
      {Qt::Key_Escape, Qt::NoModifier, "", "esc"},
      {Qt::Key_Space, Qt::NoModifier, " ", "space"},
      {Qt::Key_PageDown, Qt::NoModifier, "", "page down"},
      {Qt::Key_F12, Qt::NoModifier, "", "f12"},
      {Qt::Key_7, Qt::ControlModifier, "", "7"},
      {Qt::Key_Right, Qt::NoModifier, "", std::nullopt},
      {Qt::Key_Backtab, Qt::ShiftModifier, "", std::nullopt},
  };
  for (const Case& c : cases) {
    const QKeyEvent e(QEvent::KeyPress, c.key, c.mods, c.text);
    EXPECT_EQ(sc::normalize_key(e), c.token) << "Qt key " << c.key;
  }
}

TEST(ShortcutTokens, TokensAreShownByTheirLabels) {
  const std::pair<const char*, const char*> labels[] = {
      {"ctrl", "Ctrl"},
      {"control", "Ctrl"},
      {"shift", "Shift"},
      {"alt", "Alt"},
      {"win", "Win"},
      {"esc", "Esc"},
      {"enter", "Enter"},
      {"tab", "Tab"},
      {"space", "Space"},
      {"backspace", "Backspace"},
      {"delete", "Del"},
      {"page up", "Page Up"},
      {"page down", "Page Down"},
      {"a", "A"},
      {"f5", "F5"},
      {"home", "Home"},
      {"insert", "Insert"},
      {" CTRL ", "Ctrl"},
      {"]", "]"},
      {",", ","},
      {"", ""},
  };
  for (const auto& [token, label] : labels) EXPECT_EQ(sc::_fmt_key(token), label) << token;

  const std::pair<Keys, const char*> lists[] = {
      {{"ctrl", "c", "c"}, "Ctrl + C + C"},
      {{"shift", "a"}, "Shift + A"},
      {{"ctrl", "k", ",", "ctrl", "s"}, "Ctrl + K + , + Ctrl + S"},
      {{"ctrl", " ", "]"}, "Ctrl + ]"},
      {{}, ""},
  };
  for (const auto& [keys, text] : lists) EXPECT_EQ(sc::_fmt_keys(keys), text) << text;
}

}  // namespace
