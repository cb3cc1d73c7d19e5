#pragma once
// Pinning the toolbar to a corner of its monitor. A pinned toolbar sits 20 px from both edges of
// one corner of the monitor it was on, cannot be dragged, and is put back into that corner by
// every layout pass (so a width change keeps its margins). The corner is the quarter of the
// monitor that held the toolbar's centre when it was pinned; unpinning returns the toolbar to
// where it stood before.
//
// The state lives in the application object (IS_PINNED, PIN_CORNER) and in the settings
// `pinned`, `pin_corner`, `pre_pin_x`/`pre_pin_y` (the place before pinning),
// `pin_hint_x`/`pin_hint_y` (the same point, telling later snaps which monitor to use) and
// `pinned_x`/`pinned_y` (the last snap, written at every snap).
//
// User-interface thread only.

#include <optional>
#include <string>

#include "velloq/geometry.h"

namespace toolbar {

inline constexpr int PIN_MARGIN = 20;
// The toolbar's size when the window reports none.
inline constexpr int PIN_FALLBACK_W = 200;
inline constexpr int PIN_FALLBACK_H = 40;
// How far inside a monitor an unpinned toolbar lands when its old place is on no monitor.
inline constexpr int UNPIN_RESCUE_MARGIN = 10;
inline constexpr const char* DEFAULT_PIN_CORNER = "bottom_right";

// The corner for a toolbar whose top-left corner is (left, top), of size w x h, on `monitor`:
// the quarter holding its centre, a centre on a midline counting as right or bottom.
std::string choose_pin_corner(int left, int top, int w, int h,
                              const velloq::geometry::Rect& monitor);
// The top-left corner of a w x h toolbar snapped into `corner` of `monitor`, PIN_MARGIN from
// both edges; an unknown corner counts as bottom right.
velloq::geometry::Point pinned_point(const std::string& corner,
                                     const velloq::geometry::Rect& monitor, int w, int h);
// "bottom_right" -> "Toolbar pinned to bottom right."
std::string pinned_toast_text(const std::string& corner);

// The pin button's command: pins (choosing the corner) or unpins.
void toggle_pin();
// Snaps a pinned toolbar into its corner of the monitor nearest the hint (both coordinates
// given), else of the monitor under its centre, and saves `pinned_x`/`pinned_y`. Does nothing
// while unpinned.
void set_pinned_position(std::optional<int> hint_x = std::nullopt,
                         std::optional<int> hint_y = std::nullopt);
// Shows the pin or unpin artwork of the pin button, as IS_PINNED says.
void _sync_pin_icon();

}  // namespace toolbar
