#pragma once
// Opacity fades of top-level windows, the once-per-window automatic fade-in of decorated
// windows, and the rounded rectangle that canvases draw for pills, switches and buttons.
//
// Opacity is kept by us as the window's logical value (window_alpha), next to Qt's window
// opacity: without a compositor the window system may not report what was set, and fades,
// toasts and the toolbar need the value they asked for. Fade steps run on the application's
// scheduler, so tests drive them on its virtual clock. User-interface thread only.

#include <QPainterPath>
#include <functional>

class QWidget;

namespace velloq::ui::fade {

// The window's logical opacity (what set_window_alpha last set, else Qt's window opacity).
double window_alpha(const QWidget* window);
// Sets the logical opacity and Qt's window opacity (clamped to 0.0..1.0).
void set_window_alpha(QWidget* window, double alpha);

// Raises the opacity to `target_alpha` by `step` (at least 0.005) every `delay` ms (at least
// 1 ms); the first step runs during the call. Cancels the window's pending fade, in either
// direction. A window destroyed meanwhile ends the fade quietly.
void fade_in(QWidget* window, double target_alpha = 0.95, double step = 0.05, int delay = 15);

// Lowers the opacity to 0.0 the same way, then calls `on_complete`; a window already
// transparent completes during the call. When the window is destroyed first, or a later fade
// cancels this one, `on_complete` never runs. A failure inside `on_complete` in the first step
// reaches the caller; in later steps it is logged like any failing scheduled task.
void fade_out(QWidget* window, std::function<void()> on_complete = {}, double step = 0.05,
              int delay = 15);

// Installs, once per root window, the fade-in of decorated top-level windows when they are
// first shown: windows with a frame, not marked `_disable_auto_fade`, not yet faded (marked
// `_auto_fade_done` after the first), and not brought in at opacity 0.01 or less by their own
// fade. Marks the root `_global_toplevel_fade_installed`. Without a root it does nothing.
void _install_global_toplevel_fade(QWidget* root);

// The filled rounded rectangle from (x1, y1) to (x2, y2) with corners of `radius`: the
// 20-point outline (corner points single, edge ends doubled) smoothed the way a canvas smooths
// a polygon, each corner a quadratic curve with the corner point as its control point, so the
// corner runs from radius/2 before the corner to radius/2 after it. Radius 0 is a plain
// rectangle. The caller paints it with its own fill and outline.
QPainterPath create_rounded_rectangle(double x1, double y1, double x2, double y2, double radius);

}  // namespace velloq::ui::fade
