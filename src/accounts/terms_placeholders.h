#pragma once
// Stand-ins for what the terms gate, the terms prompt and its scheduler read or call in parts of
// the program that are not in this build yet: the root window (start-up), the toolbar's build
// marker, the onboarding guide's window and pending automatic opening, the menu window, the
// toolbar's last position, the foreground-window layer and the browser. Each keeps the name and
// the meaning of its real counterpart, so that replacing one means deleting its line here and
// calling the real module instead.
//
// In the program they answer "nothing there" (no root window, no guide, no menu, no position,
// no foreground window), except open_url, which opens http and https addresses in the default
// browser. Tests set their answers and see the calls through the testing namespace. All of them
// run on the user-interface thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace accounts::terms::placeholders {

// ---- start-up ----
// The root window, or nullptr while there is none.
QWidget* root_window();

// ---- toolbar ----
// Non-empty once the toolbar has been built in this process.
std::string _TOOLBAR_BUILD_MARKER();
// The toolbar's last known left and top edges, or nothing until it has a position.
std::optional<int> LAST_POS_X();
std::optional<int> LAST_POS_Y();

// ---- onboarding guide ----
// The open guide window, or nullptr.
QWidget* _ONBOARDING_WINDOW();
// True from the moment the guide's automatic opening is scheduled until it has ended.
bool _ONBOARDING_AUTO_OPEN_PENDING();

// ---- menu window ----
// The menu window while its widgets are live, or nullptr; its `_active_section` property names
// the section on show.
QWidget* ACTIVE_MENU();
void _show_menu(const std::string& start_section = "overview", bool force_refresh = false,
                bool prewarm = false);

// ---- windows of other programs ----
// The window that has the focus now (its native id), or 0.
std::uint64_t foreground_window();
// Gives the focus to that window again; 0 does nothing.
void activate_window(std::uint64_t handle);

// ---- browser ----
// Opens an http or https address in the default browser; other addresses are refused.
void open_url(const std::string& url);

namespace testing {
// Every recorded call, oldest first, as "name" or "name:argument".
std::vector<std::string> calls();
void clear_calls();
void set_root_window(QWidget* root);
void set_toolbar_build_marker(std::string marker);
void set_last_pos(std::optional<int> x, std::optional<int> y);
void set_onboarding_window(QWidget* window);
void set_onboarding_auto_open_pending(bool pending);
void set_active_menu(QWidget* menu);
void set_foreground_window(std::uint64_t handle);
// Forgets every answer and call.
void reset();
}  // namespace testing

}  // namespace accounts::terms::placeholders
