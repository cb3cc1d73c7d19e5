#pragma once
// Stand-ins for the toolbar's calls into the menu window, the pin, the theme switch, the menu
// icon table and the menu prewarm, which are not in this build yet. Each has the name and
// signature of the real function; the real module replaces its block here when it lands.
// Each records its call so tests can see what the toolbar asked for. User-interface thread.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace toolbar {

// ---- menu window ----
// Opens the menu at `start_section` when it is closed, closes it when it is open.
void toggle_menu(const std::string& start_section = "overview");
// Builds (or rebuilds) and shows the menu window at `start_section`.
// With `prewarm` the window is built hidden, ahead of the first click.
void _show_menu(const std::string& start_section = "overview", bool prewarm = false);
// The menu window (`_HAMBURGER_POPUP`, else `ACTIVE_MENU`), or nullptr.
QWidget* menu_window();

// ---- pin ----
void toggle_pin();
// Snaps a pinned toolbar into its corner of the monitor of the hint (else of its centre).
void set_pinned_position(std::optional<int> hint_x = std::nullopt,
                         std::optional<int> hint_y = std::nullopt);
// Shows the pin or unpin artwork on the pin button.
void _sync_pin_icon();

// ---- theme and menu icons ----
void toggle_theme();
// Loads the menu icon table.
void _get_menu_icons();

// ---- menu prewarm ----
// Schedules the hidden menu build a toolbar build asks for.
void schedule_menu_prewarm();
// The hidden menu window has been built ahead in this process (the post-sign-in splash sets it
// before its build, which then schedules no prewarm of its own); never cleared.
std::atomic<bool>& _MENU_PREWARM_DONE();

namespace placeholder_testing {
std::vector<std::string> calls();
void clear_calls();
// What menu_window() answers (nullptr: no menu window).
void set_menu_window(QWidget* window);
}  // namespace placeholder_testing

}  // namespace toolbar
