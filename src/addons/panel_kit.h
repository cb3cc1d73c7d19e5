#pragma once
// Small widget helpers the add-ons' settings panels share: colours given as "#rrggbb" texts
// (the panels' colours come from the `ui` record's theme table or are fixed by each panel),
// labels in a colour and font, wrapping labels with a wrap width, frames with a one-pixel
// border, one-pixel rules, and the width of n average characters of a font.
//
// User-interface thread only.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace addons::panel_kit {

using json = nlohmann::ordered_json;

// colors[key] when it is a "#" colour text, else `fallback`.
QString colour_of(const json& colors, const char* key, const char* fallback);

// Paints the widget's background (autofilled).
void paint_background(QWidget* widget, const QString& colour);
// Sets the widget's text colour.
void paint_text(QWidget* widget, const QString& colour);

// A label in the font and text colour, on the parent's background.
QLabel* label(QWidget* parent, const QString& text, const QFont& font, const QString& colour);
// The same, wrapping its words at `wrap_px` (its widest line).
QLabel* wrapping_label(QWidget* parent, const QString& text, const QFont& font,
                       const QString& colour, int wrap_px);

// A frame with a one-pixel border in `border` on `background`.
QFrame* bordered_frame(QWidget* parent, const QString& background, const QString& border);
// A horizontal rule one pixel high.
QFrame* rule(QWidget* parent, const QString& colour);

// n times the font's average character width, in pixels.
int chars_wide(const QFont& font, int n);

// ---- diagnostics for the end-to-end tests (only with VELLOQ_DEBUG on) ----

using NamedWidgets = std::vector<std::pair<std::string, QWidget*>>;
// Prints "[DEBUG] addon panel <name>: scrolled=V/M view=x,y,w,h <key>=x,y,w,h ..." (the scroll
// position and end of the area holding the panel and its viewport, then each widget of `targets`
// that is wholly in sight inside the scrolled areas around the panel; all in its window's
// coordinates): when
// the panel is shown or resized, when that area scrolls, and after places_changed; several
// causes close together give one line.
void debug_places(QWidget* panel, const std::string& name, std::function<NamedWidgets()> targets);
// Asks for the next places line of the panel.
void places_changed(QWidget* panel);
// Prints "[DEBUG] addon panel <name> status: <text>".
void debug_status(const std::string& name, const std::string& text);

}  // namespace addons::panel_kit
