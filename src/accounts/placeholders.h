#pragma once
// Stand-ins for what the session and the account data cache call in parts of the program that
// are not in this build yet: the toolbar, the menu window, the terms prompt, the sign-in
// windows, the shortcut listeners, the tray icon, the guide and the add-on registry. Each keeps
// the name and signature its real counterpart will have, so replacing one is a matter of
// deleting it here and including the real module.
//
// Every stand-in records its call (name and, where useful, its argument) so that tests can see
// what was asked for and in which order. All of them run on the user-interface thread unless a
// line says otherwise.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class QWidget;

namespace accounts::placeholders {

using json = nlohmann::ordered_json;

// ---- the root window (the toolbar's window, owned by start-up) ----
// The root window, or nullptr while there is none.
QWidget* root_window();

// ---- toolbar ----
void _invalidate_login_transition(QWidget* root);
void _cancel_toolbar_reveal_jobs(QWidget* root);
// The toolbar builder handed to the sign-in window.
void start_mode_selector();
void _sync_shortcuts_map_overlay_when_toolbar_ready(int wait_ms = 3500);
void _destroy_shortcuts_map_overlay();
// The toolbar's last known left and top edges, or nothing until it has a position.
std::optional<int> LAST_POS_X();
std::optional<int> LAST_POS_Y();
void set_LAST_POS(std::optional<int> x, std::optional<int> y);

// ---- menu window ----
void _update_active_menu_from_cache();
// Withdraws and destroys the menu window (the kept one, else the live one) and forgets it and
// its registry of live widgets.
void _close_menu_window();

// ---- terms ----
void _invalidate_tos_prompt_schedule();
// Takes the terms versions and flags of a sign-in or token-check reply into the settings.
void _sync_tos_state_from_auth_response(const json& reply);  // any thread
void _schedule_tos_prompt_after_toolbar(int tries, int delay_ms);

// ---- shortcut listeners ----
void rebind_mode_shortcuts();
void rebind_other_shortcuts();

// ---- tray ----
// Takes the tray icon, empties the application's icon slot, clears `is_in_tray` and stops the
// icon on a thread of its own when there was one.
void _remove_tray_icon();

// ---- guide ----
void _destroy_onboarding_window();
void _schedule_onboarding_auto_open();

// ---- add-on registry ----
// Tells the add-ons that are on that the usage rows were fetched (refresh worker).
void on_usage_refreshed(const json& cached_usage);

namespace testing {
// Every recorded call, oldest first, as "name" or "name:argument".
std::vector<std::string> calls();
void clear_calls();
void set_root_window(QWidget* root);
}  // namespace testing

}  // namespace accounts::placeholders
