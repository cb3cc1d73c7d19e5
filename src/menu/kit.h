#pragma once
// The menu window's widget kit: colour arithmetic, click and hover binding over a whole group
// of widgets, the clickable menu row, the rounded pill button and the two-option row. The menu
// shell fills one KitContext per build (its colour table, its three fonts, the icon lookup and
// the close operation) and every section builds from it.
//
// A group is a widget with the descendants it has when the binding is made: widgets added
// later are neither clickable nor part of its hover. A press on a clickable widget ends there:
// no parent widget (such as a drag handle around it) sees it.
//
// User-interface thread only.

#include <QFont>
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "toolbar/menu_icons.h"
#include "velloq/theme.h"

class QMouseEvent;

namespace menu {

using velloq::theme::ColorMap;

// What the kit takes from the build.
struct KitContext {
  ColorMap colors;  // the current theme's table (velloq::theme::get_colors())
  QFont _menu_label_font;
  QFont _menu_helper_font;
  QFont _menu_value_bold_font;
  // The normal or the hover image of an icon key, or a null image.
  std::function<QPixmap(const std::string& key, bool hover)> _icon;
  // Closes the menu window.
  std::function<void()> _close_hamburger_popup;

  // A colour of the table, or `fallback` when the table does not hold the key.
  std::string colour(std::string_view key, std::string_view fallback) const;
};

// The image of `key` in the table; with `hover`, the image of key + "_hover" when the table has
// one, else the key's own. A null image when there is none.
QPixmap _icon(const toolbar::MenuIcons& icons, const std::string& key, bool hover = false);

// ---- colours ----
// (red, green, blue) of "#" and six hexadecimal digits (after trimming), else nothing.
std::optional<std::array<int, 3>> _hex_to_rgb(std::string_view colour);
// a x (1 - t) + b x t per channel, t clamped to 0..1, halves to the even neighbour, written as
// "#" and six lower-case digits; colour a unchanged when either colour cannot be read.
std::string _blend_hex(std::string_view a, std::string_view b, double t);

// ---- groups ----
// The widget and every descendant it has now get the hand cursor and a left-button press
// binding that replaces any earlier one of that widget: the click-sound hook, then the
// handler. A failing handler is logged at error level. The press goes no further.
void _bind_click_recursive(QWidget* widget, std::function<void(QMouseEvent*)> handler);
void _bind_click_recursive(QWidget* widget, std::function<void()> handler);
// True when the candidate is the group widget or lies inside it; false for no widget.
bool _is_descendant(const QWidget* group, const QWidget* candidate);
// Entering any widget of the group runs on_enter; leaving one checks 1 ms later (on the
// scheduler) which widget is under the pointer, and runs on_leave when that is none of the
// group's (or no widget of the program). Added beside other hover bindings; failures are
// swallowed.
void _bind_hover_recursive(QWidget* widget, std::function<void()> on_enter,
                           std::function<void()> on_leave);

// ---- the menu row ----
struct MenuItemOptions {
  bool close_after = true;
  QString helper_text;  // shown under the row when not empty
  std::optional<QFont> helper_font;
};
// A row with the icon (when the key has an image), the text and the helper text, added to the
// parent's layout across its width with 10 px above and below. A click runs the command and
// then, with close_after, closes the menu (also when the command failed). Returns the row's
// outer frame.
QFrame* _menu_item(const KitContext& kit, QWidget* parent, const QString& text,
                   const std::string& icon_key, std::function<void()> command,
                   const MenuItemOptions& options = {});

// ---- the pill ----
struct PillGeometry {
  int width = 0;
  int height = 0;
  int radius = 0;
};
// Padding 8 px a side when compact, else 12; height max(26, line height + 10); width max(36,
// text width + both paddings); radius half the height, cut to whole pixels.
PillGeometry _pill_geometry(int text_width, int line_height, bool compact);

struct PillColours {
  std::optional<std::string> fill;  // nothing: no fill (the "outline" variant)
  std::string text;
  std::string outline;
};
// Fill, text and outline colours of a pill from the colour table.
PillColours _pill_colours(const ColorMap& colors, const std::string& variant, bool active,
                          bool enabled);

struct PillOptions {
  bool enabled = true;
  std::optional<QFont> font_override;
  bool compact = false;
};

// A rounded button that draws itself; fixed once made (to change it, make a new one).
class Pill : public QWidget {
  Q_OBJECT

 public:
  Pill(QWidget* parent, QString text, bool active, std::function<void()> on_click,
       std::string variant, PillColours colours, PillGeometry geometry, QFont font,
       QColor background, bool enabled);
  const QString& text() const { return text_; }
  bool active() const { return active_; }
  bool enabled() const { return enabled_; }
  const std::string& variant() const { return variant_; }
  const PillColours& colours() const { return colours_; }
  int radius() const { return geometry_.radius; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void press(QMouseEvent* event);

  QString text_;
  bool active_;
  std::function<void()> on_click_;
  std::string variant_;
  PillColours colours_;
  PillGeometry geometry_;
  QFont font_;
  QColor background_;
  bool enabled_;
};

// A pill for the parent, not yet placed in a layout: the caller adds it. Its background is the
// parent's (else `secondary_bg`). A failing on-click action is logged as "Pill click failed:
// <text>".
Pill* _pill(const KitContext& kit, QWidget* parent, const QString& text, bool active,
            std::function<void()> on_click, const std::string& variant = "toggle",
            const PillOptions& options = {});

// ---- the two-option row ----
struct ToggleRowOptions {
  QString helper_text;
  std::optional<QFont> helper_font;
  bool enable_icon_hover = true;
  bool enabled = true;
  int label_fixed_width = 0;  // in characters; 0 for the text's own width
};
// A labelled row with two compact toggle pills at its right; `is_left` is asked once, then
// each click (on the chosen pill too) sets the side, calls `choose` (true for left) and draws
// the pills again at the next idle moment. Returns the inner row frame; its outer frame, with
// the helper text, is added to the parent's layout with 4 px above and below.
QFrame* _make_two_option_toggle_row(const KitContext& kit, QWidget* parent, const QString& label,
                                    const std::string& icon_key, const QString& left_text,
                                    const QString& right_text, std::function<bool()> is_left,
                                    std::function<void(bool)> choose,
                                    const ToggleRowOptions& options = {});
// Moves a two-option row (the frame _make_two_option_toggle_row returned) to a side without
// calling its `choose`, and draws its pills again at once: a setting put back after a failed
// call shows on its row. Does nothing for another widget.
void _set_two_option_toggle_side(QFrame* row, bool left);
// The side a two-option row shows (true: left), or nothing for another widget.
std::optional<bool> _two_option_toggle_side(const QFrame* row);

}  // namespace menu
