#pragma once
// The window fonts of hand-drawn windows, and the application's one shared set of them.
//
// Every window font asks for "Segoe UI"; Debian does not ship it, so each font names DejaVu
// Sans as the family to fall back on, which is what Qt then draws with.

#include <QFont>
#include <map>
#include <optional>
#include <string>

namespace velloq::fonts {

// "FONT_NORMAL" 12 pt, "FONT_BOLD" 12 pt bold, "FONT_LARGE_BOLD" 14 pt bold,
// "FONT_SMALL_ITALIC" 10 pt italic.
using FontSet = std::map<std::string, QFont>;

// New font objects at every call. Throws std::runtime_error before the QApplication exists.
FontSet get_fonts();

// The application's shared window fonts: filled once from get_fonts(); a later call keeps the
// fonts of the first when FONT_NORMAL and FONT_BOLD are already set. Throws like get_fonts().
void _ensure_fonts_loaded();
// A window font of the given size and weight: "Segoe UI", falling back on DejaVu Sans.
QFont window_font(int points, bool bold = false, bool italic = false);

// One shared window font, or nothing before _ensure_fonts_loaded().
std::optional<QFont> shared_font(const std::string& name);

}  // namespace velloq::fonts
