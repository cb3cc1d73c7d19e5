#pragma once
// The key tokens of the Shortcuts section: the lower-case names a shortcut value is made of
// ("ctrl", "c", "page up", "]", "f5", and "," between the steps of a sequence), how text and key
// presses become tokens, and how tokens are shown ("Ctrl + C + C").
//
// A key press gives its token from the character it typed when that is printable (not a
// control character, not blank), else from the name of its key symbol: on X11 the X library's
// name of the event's keysym, lower-cased; where the event carries no keysym (the offscreen
// platform of the tests) the same name looked up from the Qt key.
//
// Pure functions; any thread.

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QKeyEvent;

namespace menu::sections {

using json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// "+" read as a blank, "," as a token of its own, split at white space, each piece trimmed and
// lower-cased, empty pieces dropped: "Ctrl+Shift+K" gives ctrl, shift, k; "ctrl+k, ctrl+s"
// gives ctrl, k, ",", ctrl, s.
Keys normalize_sequence_from_string(std::string_view text);
// A stored value as tokens: a list gives its elements as lower-case text, a text is read as
// above, anything else gives no tokens (the pipeline's own rule for stored shortcuts).
Keys normalize_setting(const json& val);

// The token of a key press from the character it typed and its key symbol's name (any case):
// the character in lower case when it is printable; else by the name: "f" and digits as
// itself, a name of the key table, a one-character name as itself; nothing otherwise.
std::optional<std::string> normalize_key(const QString& text, std::string_view keysym_name);
// The name of the event's key symbol: the X library's name of its keysym, else (no keysym) the
// X name of its Qt key, else "".
std::string keysym_name(const QKeyEvent& event);
// The token of a key-press event.
std::optional<std::string> normalize_key(const QKeyEvent& event);

// The label of one token: "Ctrl", "Shift", "Alt", "Win", "Esc", "Enter", "Tab", "Space",
// "Backspace", "Del", "Page Up", "Page Down", a single letter in upper case, anything else with
// the first letter of each word in upper case; "" for a blank token.
std::string _fmt_key(std::string_view token);
// The labels of the tokens joined with " + " (blank tokens left out); "" for no tokens.
std::string _fmt_keys(const Keys& keys);

}  // namespace menu::sections
