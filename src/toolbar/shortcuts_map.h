#pragma once
// The shortcut map: a small always-on-top card titled "Shortcuts" listing the keyboard
// shortcuts the user has switched on (the global ones and, with the typing trigger on, its
// typing combinations) as key caps beside the action each starts. It follows the setting
// `shortcuts_map_enabled`; it can be dragged anywhere and remembers its right and bottom edges
// (`shortcuts_map_pos_right_x`, `shortcuts_map_pos_bottom_y`; the older left and top keys
// `shortcuts_map_pos_x`, `shortcuts_map_pos_y` are still written and read only without them).
//
// The card's rows and colours are fixed when it is built: a change of shortcuts, combinations or
// theme removes it and syncs again; a plain sync on an existing card only moves it. At start-up
// it is shown through a wait for the toolbar, once the toolbar stands visible.
//
// The card is a window of its own, not a child of the toolbar, so hiding the toolbar to the tray
// leaves it on screen.
//
// User-interface thread only; the wait runs on scheduled calls, never a blocking loop.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velloq/theme.h"

namespace toolbar {

using json = nlohmann::ordered_json;

// ---- timings and geometry ----
inline constexpr int SHORTCUTS_MAP_WAIT_MS = 3500;
inline constexpr int SHORTCUTS_MAP_ATTEMPT_MS = 120;
inline constexpr int SHORTCUTS_MAP_RESTART_MS = 280;
inline constexpr int SHORTCUTS_MAP_FIRST_SYNC_MS = 40;
inline constexpr int SHORTCUTS_MAP_RIGHT_GAP = 12;
inline constexpr int SHORTCUTS_MAP_BOTTOM_GAP = 56;
inline constexpr int SHORTCUTS_MAP_FALLBACK_W = 320;
inline constexpr int SHORTCUTS_MAP_FALLBACK_H = 260;
inline constexpr int SHORTCUTS_MAP_MOVE_ICON = 14;
inline constexpr double SHORTCUTS_MAP_READY_ALPHA = 0.85;
inline constexpr double SHORTCUTS_MAP_HEADER_BLEND = 0.55;

// ---- the rows ----
// One global shortcut: its last-change time (seconds), its rank among equal times, its key caps
// and the action it starts.
struct ShortcutRow {
  double ts = 0;
  int rank = 0;
  std::vector<std::string> caps;
  std::string label;
  bool operator==(const ShortcutRow&) const = default;
};
// One typing combination: the sequence's key cap, the trigger's key cap and the mode's label.
struct ComboRow {
  std::string sequence;
  std::string trigger;
  std::string mode;
  bool operator==(const ComboRow&) const = default;
};
struct MapRows {
  std::vector<ShortcutRow> shortcuts;  // in the card's order
  std::vector<ComboRow> combos;        // empty: no typing section
};
// The card's rows from the settings as they are now.
MapRows shortcuts_map_rows(const json& settings);
// One key token of a global shortcut as its key cap ("ctrl" -> "Ctrl", "f5" -> "F5"); empty for
// a token that is blank.
std::string format_shortcut_token(std::string_view token);
// A typing trigger as its one key cap ("shift+enter" -> "Shift + Enter").
std::string format_trigger(std::string_view trigger);
// The action label of a shortcut settings key ("shortcut_fast" -> "Fast").
std::string shortcut_action_label(std::string_view key);

// ---- the card's look ----
// The header band: the menu background blended 55 % of the way towards `border`.
std::string shortcuts_map_header_colour(const velloq::theme::ColorMap& colors);

// ---- position ----
struct MapPlacement {
  int x = 0;
  int y = 0;
  // Edge keys derived from the older left and top keys, to be stored (right x, bottom y).
  std::optional<std::pair<int, int>> migrated_edges;
};
// Where a w x h card goes on a primary screen of sw x sh.
MapPlacement shortcuts_map_placement(const json& settings, int sw, int sh, int w, int h);

// ---- readiness ----
// The toolbar's alpha from which it counts as ready for a toolbar opacity of `target_alpha`:
// SHORTCUTS_MAP_READY_ALPHA, or just under the opacity when that is lower (the toolbar never
// gets above its own opacity).
double shortcuts_map_ready_alpha(double target_alpha);
// The toolbar is ready: shown at least once in this process, mapped and at that alpha.
bool _toolbar_visible_for_shortcuts_map();

// ---- the window ----
// The card, or nothing; there is at most one.
QPointer<QWidget>& SHORTCUTS_MAP_OVERLAY();
// The redraw of the menu's Shortcut Map row, which the Shortcuts section fills; the card's close
// calls it so an open menu shows the switch off.
std::function<void()>& REFRESH_SHORTCUT_MAP_ROW_FUNC();
// The open guide's redraw of its step, which the guide publishes while it exists; the card's
// close calls it too, so the guide's Shortcut Map chips show the switch off.
std::function<void()>& ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC();

// Makes the screen agree with `shortcuts_map_enabled` (nothing while the program exits).
void _sync_shortcuts_map_overlay();
// The same once the toolbar is ready, trying every 120 ms; after `max_wait_ms` the wait starts
// again after 280 ms with the default bound, for as long as the map stays on.
void _sync_shortcuts_map_overlay_when_toolbar_ready(int max_wait_ms = SHORTCUTS_MAP_WAIT_MS);
// Remove, then sync.
void _rebuild_shortcuts_map_overlay();
// Closes the card if there is one and forgets it.
void _destroy_shortcuts_map_overlay();
// The two halves of a sync.
void _position_shortcuts_map_overlay();
void _build_shortcuts_map_overlay();
// A window is given and still exists.
bool _overlay_exists(const QWidget* window);

namespace testing {
// The wait's clock in milliseconds; an empty function restores the monotonic clock.
void set_shortcuts_map_clock(std::function<double()> now_ms);
// Removes the card and forgets the row refresher and the clock.
void reset_shortcuts_map();
}  // namespace testing

}  // namespace toolbar
