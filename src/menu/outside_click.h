#pragma once
// Closing the menu on a left click outside it. The menu is a borderless, always-on-top window
// that often does not hold the focus, so losing the focus tells nothing; instead each menu
// window owns a pointer watch (platform/pointer_watch.h) that notes, on its own thread, that a
// left press happened outside the window's bounds. The user-interface thread polls that note
// every 50 ms while the menu is visible (every 300 ms while it is hidden) and decides, with the
// pointer's position now, a grace period after the opening and two exceptions (the toolbar's
// menu button, which toggles the menu itself, and the add-on detail panel), whether to close
// the menu through _close_hamburger_popup. Presses while the menu is hidden are discarded.
//
// The watch and its poll are made once per window, at its first build (a rebuild keeps them),
// and end with the window: destroy_menu_window runs the window's _outside_click_unhook, and a
// window deleted by other means stops its watch with it.
//
// User-interface thread only; the watch's thread touches no window.

namespace menu {

class MenuWindow;

inline constexpr int OUTSIDE_POLL_VISIBLE_MS = 50;
inline constexpr int OUTSIDE_POLL_HIDDEN_MS = 300;
// Presses within this time of the window's showing never close it.
inline constexpr double OUTSIDE_GRACE_S = 0.25;
// The poll takes the window's geometry as the new bounds only when it is wider than this and
// its x lies within this distance of 0: a withdrawn window's placeholder geometry and a window
// parked off-screen never replace the real rectangle.
inline constexpr int BOUNDS_MIN_WIDTH = 100;
inline constexpr int BOUNDS_MAX_ABS_X = 30000;
// The bounds when the window's geometry cannot be read at setup.
inline constexpr int FALLBACK_BOUNDS[4] = {0, 0, 900, 760};

// Sets up outside-click closing for a window that has no _outside_close_flag yet: its bounds,
// the watch, _outside_click_unhook and _outside_close_flag, and the first poll 50 ms later.
// Writes "[OUTSIDE] starting hook setup" and then "[OUTSIDE] hook setup complete, poll started"
// or "[OUTSIDE] FAILED: " with the error; after a failure the window has no outside-click
// closing (a later build tries again).
void _setup_outside_click(MenuWindow* win);

// Stops the watch of the current menu window, if it has one (the quit sequence); its poll ends
// at its next turn. The window stays as it is.
void stop_outside_click_watch();

}  // namespace menu
