#pragma once
// Stand-ins for what the trigger, the enhancement driver and the loader call in parts of the
// program that are not in this build yet: the root window and the shared mode record
// (start-up), the toolbar's last position, the telemetry events, the terms gate, the account
// data cache with its refresh and credit warnings, the menu refresher, the result window and
// the writing-context key. Each keeps the name and signature of its real counterpart, so that
// replacing one means deleting it here and calling the real module instead.
//
// In the program they answer "nothing there" or "go ahead": no root window until one is set,
// the gate never holds, the context key is "", events and refreshes are only recorded. Tests
// script their answers and read the recorded calls through the testing namespace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

class QWidget;

namespace pipeline::placeholders {

using json = nlohmann::ordered_json;

// ---- start-up ----
// The root window, or nullptr while there is none. User-interface thread.
QWidget* root_window();
// The shared mode record ({"type", "smart_select"}). Any thread.
json mode();
void set_mode(json mode);

// ---- toolbar ----
// The toolbar's last known left and top edges, or nothing until it has a position.
std::optional<std::int64_t> LAST_POS_X();
std::optional<std::int64_t> LAST_POS_Y();

// ---- telemetry ----
// One user-interface event for the service's event log; returns at once. Any thread.
void log_event(const std::string& event_type, const json& event_data = json::object());

// ---- terms gate ----
// False when the caller may go ahead; true when the action was parked until the terms are
// accepted (the caller stops).
bool _gate_action_on_tos(std::string_view action_key, std::function<void()> resume_action,
                         std::string_view reason = "enhancement");

// ---- writing context ----
// The writing-context key of the foreground application; "" until that add-on is built.
std::string get_current_context_key();

// ---- result window ----
using PasteCallback = std::function<void(const std::string& text)>;
// Shows the smart-mode result window with both texts.
void show_popup(const std::string& original_text, const std::string& improved_text,
                PasteCallback on_paste_callback = {});

// ---- account data cache ----
struct AccountDataCache {
  std::int64_t cached_credits = 0;
  json cached_usage = json::array();
  json cached_credits_spent_today;
  json cached_credits_spent_this_month;
};
AccountDataCache account_cache();
void with_account_cache(const std::function<void(AccountDataCache&)>& fn);
// Holds the spent counters just raised as a floor against refreshes for 25 s.
void set_optimistic_spent_floor(const json& today, const json& month);
// Asks for fresh account data; `callback` runs on the user-interface thread afterwards.
void refresh_user_info_cache_async(std::function<void()> callback = {}, bool force = false);
void check_and_notify_credit_thresholds(const json& balance, const json& period_credits);
// Records one own-key activity row and merges it into cached_usage.
void _push_local_activity_overlay(const json& row);

// ---- menu window ----
void _update_active_menu_from_cache();

namespace testing {
// Every recorded call, oldest first, as "name" or "name:argument".
std::vector<std::string> calls();
// The recorded events as {"event_type", "event_data"} records, oldest first.
json events();
void set_root_window(QWidget* root);
void set_last_pos(std::optional<std::int64_t> x, std::optional<std::int64_t> y);
// Makes the gate hold every action; the held actions are kept for `run_held_actions`.
void set_gate_holds(bool holds);
void run_held_actions();
// What show_popup does besides being recorded (a test may make it throw).
void set_show_popup(std::function<void(const std::string&, const std::string&)> fn);
// Forgets every answer, call, event and cache value.
void reset();
}  // namespace testing

}  // namespace pipeline::placeholders
