#pragma once
// The menu window's lifecycle: one borderless, always-on-top window, built whole in one pass
// (menu/shell.h), hidden on close (opacity 0, then withdrawn) rather than destroyed, and shown
// again at the next opening. It is rebuilt in place when the theme changed since it was built
// or the wanted section is missing, and it can be built hidden ahead of time (a prewarm), so
// the first opening is instant. Only sign-out and the guide's live refresh destroy it.
//
// Every showing places the window next to the toolbar on the toolbar's monitor (above it, or
// below it when there is no room above); a position reached by dragging its header lasts only
// until the next showing.
//
// Times here are menu_now() seconds (a monotonic clock, replaceable in tests).
//
// User-interface thread only; the account data refresh it asks for runs on a worker.

#include <QPointer>
#include <QSize>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "menu/menu_window.h"
#include "menu/shell.h"
#include "velloq/geometry.h"

class QEvent;
class QLabel;
class QMouseEvent;

namespace menu {

// ---- the registry of live widgets ----
// A two-part value cell: its frame and `_value_parts`, the bold value label and its suffix.
struct TwoPartCell {
  QPointer<QWidget> cell;
  std::pair<QPointer<QLabel>, QPointer<QLabel>> _value_parts;
};
// A coloured segment of a bar, placed by relative position and width inside its track (its
// parent widget).
struct BarSegment {
  QPointer<QWidget> segment;
};
// One registered entry: a value label, a two-part cell, a bar segment or an operation without
// arguments.
using MenuIndex = std::variant<QPointer<QLabel>, TwoPartCell, BarSegment, std::function<void()>>;
using MenuIndices = std::map<std::string, MenuIndex>;

// ---- process-wide state ----
// The menu window under both of its names: HAMBURGER_POPUP from the moment it exists (kept
// while hidden, set again at every close) and ACTIVE_MENU from every build (the live refresher
// empties it when the window is gone). Held together; they name the same window.
struct MenuRefs {
  QPointer<MenuWindow> HAMBURGER_POPUP;
  QPointer<MenuWindow> ACTIVE_MENU;
};
MenuRefs& menu_refs();
// Live widgets and operations of the built menu; emptied at every build.
MenuIndices& ACTIVE_MENU_INDICES();
// The operation registered under `key`, or an empty function.
std::function<void()> index_operation(const std::string& key);
// The section last shown or closed on; "overview" at first.
std::string& MENU_LAST_SECTION();
// The last accepted toggle: its time and its source ("event" or "direct").
double& MENU_TOGGLE_LAST_TS();
std::string& MENU_TOGGLE_LAST_SRC();

// The clock of the menu's times, in seconds.
double menu_now();

// ---- window state ----
// A window that still exists (and was not destroyed through destroy_menu_window).
bool _popup_exists(const MenuWindow* win);
// It exists, is mapped and its opacity is above 0.02.
bool _popup_is_visible(const MenuWindow* win);
// The menu window: HAMBURGER_POPUP, else ACTIVE_MENU, when it still exists; else nullptr.
MenuWindow* current_menu_window();
// The theme in force: CURRENT_THEME, else the setting `theme`, lower case, "dark" when empty.
std::string current_theme_name();

// ---- entry points ----
// Opens, re-shows or closes the menu. `event` is the input event that caused the call, or
// nullptr for a direct call (the toolbar's button, the shortcut, the Features button).
void toggle_menu(const QEvent* event = nullptr, const std::string& start_section = "overview");
// The one builder and re-shower.
void _show_menu(const ShowMenuOptions& options);
void _show_menu(bool show_loading, const std::string& start_section, bool force_refresh,
                bool prewarm);
// Hides the menu (a window of a build passes itself as the fallback when no global names one).
void _close_hamburger_popup(MenuWindow* fallback = nullptr);
// Withdraws and destroys the menu window, stops its outside-click watch and empties
// HAMBURGER_POPUP, ACTIVE_MENU and ACTIVE_MENU_INDICES (sign-out, the guide's live refresh).
void destroy_menu_window();

// ---- placement and showing ----
// The menu's rectangle for a toolbar rectangle on its monitor.
velloq::geometry::Rect menu_placement(const velloq::geometry::Rect& toolbar,
                                      const velloq::geometry::Rect& monitor);
// Places the window next to the toolbar and shows it.
void _position_and_show(MenuWindow* win, bool fade = false, bool take_focus = true,
                        bool prewarm = false);
// _position_and_show with its failure logged as "Error positioning hamburger popup".
void show_placed(MenuWindow* win, bool fade, bool take_focus, bool prewarm);
// Places an existing window next to the toolbar without showing it.
void _reposition_menu_popup(MenuWindow* win);
// The end of a build pass: hidden when prewarming, else shown (a fresh window fades in and
// takes the focus, a rebuild appears at once without it) with its post-show checks.
void finish_build_show(MenuWindow* win, const ShowMenuOptions& options, bool fresh);

// ---- dragging ----
// The window's top-left corner for a pointer position during a drag: x kept inside the whole
// desktop, y inside the monitor under the window's new centre, 8 px from the edges.
QPoint drag_position(QPoint pointer, int drag_dx, int drag_dy, QSize size,
                     const velloq::geometry::Rect& virtual_screen,
                     const std::function<velloq::geometry::Rect(int, int)>& monitor_for);
// Makes a widget of the header or banner a drag handle of the window.
void install_drag_handle(MenuWindow* win, QWidget* handle);
void _popup_drag_start(MenuWindow* win, QWidget* pressed, QPoint global);
void _popup_drag_move(MenuWindow* win, QPoint global);
void _popup_drag_end(MenuWindow* win);

// ---- the close control ----
void _close_enter(MenuWindow* win);
void _close_leave(MenuWindow* win);

namespace testing {
// Replaces the menu's clock (seconds); an empty function restores the monotonic clock.
void set_clock(std::function<double()> now);
// Forgets the window and every process-wide value of the menu.
void reset();
}  // namespace testing

}  // namespace menu
