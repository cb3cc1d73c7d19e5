#pragma once
// The menu window's section area and its mouse-wheel routing.
//
// The section canvas scrolls the open section; some sections hold smaller scrollable canvases
// of their own. A wheel turn scrolls whichever registered canvas is under the pointer (the
// newest registered first, so an inner canvas wins over the section canvas around it) with an
// eased glide, and an inner canvas at its end hands the turn on to the section canvas. The
// scroll region stays tight to the open section's content (_section_sync) and the content as
// wide as the canvas (_section_width), so no blank space can be scrolled into view.
//
// One application event filter per window sees every turn of the program. Inside the menu
// window it consumes the turn, so no scroll area there scrolls on its own besides (a text box
// still scrolls itself); over the program's other windows it scrolls the section canvas and the
// turn still reaches the widget under the pointer.
//
// User-interface thread only; the glide's steps run on the application object's scheduler.

#include <QAbstractScrollArea>
#include <QPoint>
#include <QString>
#include <memory>

#include "menu/menu_window.h"

class QWidget;

namespace menu {

// Scroll distance of one wheel notch (a delta of 120), in scroll units.
inline constexpr int WHEEL_NOTCH_DELTA = 120;
inline constexpr int WHEEL_NOTCH_UNITS = 40;
// The glide: a step every 16 ms moves 55 % of what remains (at least one unit).
inline constexpr int GLIDE_STEP_MS = 16;
inline constexpr double GLIDE_SHARE = 0.55;

// Builds the section area into `wrap` (which gets a layout holding only it): the section canvas
// (1 px scroll steps, the vertical scroll bar always shown, none across), its surface, the
// outer host frame and the section host (55 px left and right, 16 px above, 34 px below), in
// the colour `background`. Size changes of the host fit the scroll region, size changes of
// the canvas the host's width, and the canvas is registered for wheel routing.
QScrollArea* _build_section_canvas(MenuWindow* win, QWidget* wrap, const QColor& background);

// Registers a canvas for wheel routing (once per canvas) and makes new handlers with a new,
// empty glide state for every registered canvas; the first registration of a window installs
// its application-wide routing.
void _bind_canvas_mousewheel(MenuWindow* win, QAbstractScrollArea* canvas);

// Fits the section canvas's scroll region to the open section: the outer host frame is pinned
// to its requested height and the region spans it (at least as wide as the canvas). Does
// nothing while suspended or already running, and applies a region only when it changed.
void _section_sync(MenuWindow* win);
// Makes the outer host frame as wide as the section canvas.
void _section_width(MenuWindow* win);
// Adds nothing: a section's title is shown only in the banner.
void _section_title(QWidget* parent, const QString& title);

// ---- the routing's parts ----
struct Fractions {
  double first = 0.0;  // share of the content above the visible part
  double last = 1.0;   // share of the content down to the visible part's bottom
};
Fractions _visible_fractions(const QAbstractScrollArea* canvas);
// The newest registered canvas that exists, is larger than 1 x 1 px, is shown and holds the
// screen point (left and top edges inside, right and bottom edges outside); else nullptr.
QAbstractScrollArea* _find_target_canvas(const MenuWindow& win, QPoint global);
// One wheel turn with the given glide state.
void _on_mousewheel(MenuWindow& win, const std::shared_ptr<ScrollAnimState>& state,
                    const WheelTurn& turn);
// The X11 scroll buttons 4 (up) and 5 (down): one unit, no glide. Qt delivers those buttons as
// wheel turns, so the routing never calls these; they keep the handlers' contract.
void _on_linux_button(MenuWindow& win, QPoint global, bool up);
// Starts or speeds up the glide of `units` on the canvas (merged with a glide already running).
void _smooth_scroll(const std::shared_ptr<ScrollAnimState>& state, QAbstractScrollArea* canvas,
                    double units);

}  // namespace menu
