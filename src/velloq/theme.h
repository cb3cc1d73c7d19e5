#pragma once
// Colour themes and the named widget styles every window takes its look from.
//
// Two colour tables, "dark" and "light", with the same keys. Windows built from themed widgets
// select a named style ("Icon.TButton", "Header.TLabel", ...) with set_widget_style(); the
// application style sheet rebuilt by apply_styles() gives each name its colours, fonts,
// spacing and state behaviour. Hand-drawn windows call get_colors() and use the keys
// themselves, and call it again whenever they recolour.
//
// A widget is themed only when it carries a style name: plain labels and frames of hand-drawn
// windows keep the colours their window gives them.

#include <QFont>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace velloq::theme {

using json = nlohmann::ordered_json;
using ColorMap = std::map<std::string, std::string, std::less<>>;

// Theme name -> colour key -> "#RRGGBB" (upper-case hexadecimal).
const std::map<std::string, ColorMap, std::less<>>& THEMES();

// The current theme's colour table ("dark" when the current name is unknown). The table
// itself, not a copy; a caller that keeps it across a theme switch keeps the old colours.
// Safe from any thread.
const ColorMap& get_colors();

// The theme module's current theme name; "dark" until apply_styles() makes another current.
std::string CURRENT_THEME();

// Makes `theme_name` current when THEMES() has it (and then records it under "theme" in
// `settings`, in memory only), then rebuilds the style fonts and the whole application style
// sheet for the current theme. An empty or unknown name changes neither. Writes the diagnostic
// line "Applied <theme> theme styles.". User-interface thread only; needs the QApplication.
void apply_styles(std::string_view theme_name = {}, json* settings = nullptr);

// The style sheet apply_styles() last installed (empty before the first call).
QString style_sheet();

// The dynamic property that carries a widget's style name, and the way to set it: the widget
// is polished again so the new name takes effect at once.
inline constexpr const char* STYLE_PROPERTY = "qz_style";
void set_widget_style(QWidget* widget, std::string_view style_name);

// The style fonts of the last apply_styles(): FONT_NORMAL, FONT_BOLD, FONT_LARGE_BOLD,
// FONT_ICON, FONT_SMALL_ITALIC; nothing before the first call.
std::optional<QFont> style_font(std::string_view name);

// The toolbar's visible opacity from the setting `toolbar_opacity` (a percentage): missing,
// empty or zero counts as 95; a fraction is cut toward zero; the result is clamped to 0.1..1.0;
// a value that is no whole number (the text "70.5", a list) gives 0.95. Never fails.
double _toolbar_target_alpha(const json& settings);
// The same for the application object's live settings (0.95 without one). Any thread.
double _toolbar_target_alpha();

}  // namespace velloq::theme
