#include "accounts/placeholders.h"

#include "accounts/terms.h"
#include "app/startup.h"
#include "accounts/terms_prompt.h"

#include <mutex>

#include <QPointer>
#include <QWidget>

#include "app/app.h"
#include "app/startup.h"
#include "toolbar/reveal.h"
#include "toolbar/toolbar.h"

namespace accounts::placeholders {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;
QPointer<QWidget> g_root;
std::optional<int> g_last_pos_x;
std::optional<int> g_last_pos_y;

void record(std::string call) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back(std::move(call));
}

}  // namespace

QWidget* root_window() { return g_root ? g_root.data() : app::startup::root(); }

// The toolbar's own members; the record lets the session's tests see the order of its calls.
void _invalidate_login_transition(QWidget* root) {
  if (!root) return;
  record("_invalidate_login_transition");
  toolbar::_invalidate_login_transition(root);
}
void _cancel_toolbar_reveal_jobs(QWidget* root) {
  if (!root) return;
  record("_cancel_toolbar_reveal_jobs");
  toolbar::_cancel_toolbar_reveal_jobs(root);
}
void start_mode_selector() {
  record("start_mode_selector");
  toolbar::start_mode_selector();
}
void _sync_shortcuts_map_overlay_when_toolbar_ready(int wait_ms) {
  record("_sync_shortcuts_map_overlay_when_toolbar_ready:" + std::to_string(wait_ms));
}
void _destroy_shortcuts_map_overlay() { record("_destroy_shortcuts_map_overlay"); }

// The toolbar's position lives in the application object; without one (the session's own
// tests) it is kept here.
std::optional<int> LAST_POS_X() {
  if (app::App* a = app::current()) {
    const auto x = a->state().LAST_POS_X();
    return x ? std::optional<int>(static_cast<int>(*x)) : std::nullopt;
  }
  std::lock_guard lock(g_mutex);
  return g_last_pos_x;
}
std::optional<int> LAST_POS_Y() {
  if (app::App* a = app::current()) {
    const auto y = a->state().LAST_POS_Y();
    return y ? std::optional<int>(static_cast<int>(*y)) : std::nullopt;
  }
  std::lock_guard lock(g_mutex);
  return g_last_pos_y;
}
void set_LAST_POS(std::optional<int> x, std::optional<int> y) {
  if (app::App* a = app::current()) {
    a->state().set_LAST_POS(x ? std::optional<std::int64_t>(*x) : std::nullopt,
                            y ? std::optional<std::int64_t>(*y) : std::nullopt);
    return;
  }
  std::lock_guard lock(g_mutex);
  g_last_pos_x = x;
  g_last_pos_y = y;
}

void _update_active_menu_from_cache() { record("_update_active_menu_from_cache"); }
void _close_menu_window() { record("_close_menu_window"); }

// The terms module is real; these record the call (the session tests read the order) and hand
// it on.
void _invalidate_tos_prompt_schedule() {
  record("_invalidate_tos_prompt_schedule");
  accounts::terms::_invalidate_tos_prompt_schedule();
}
void _sync_tos_state_from_auth_response(const json& reply) {
  record("_sync_tos_state_from_auth_response");
  accounts::terms::_sync_tos_state_from_auth_response(reply);
}
void _schedule_tos_prompt_after_toolbar(int tries, int delay_ms) {
  record("_schedule_tos_prompt_after_toolbar:" + std::to_string(tries) + "x" + std::to_string(delay_ms));
  accounts::terms::_schedule_tos_prompt_after_toolbar(tries, delay_ms);
}

void rebind_mode_shortcuts() { record("rebind_mode_shortcuts"); }
void rebind_other_shortcuts() { record("rebind_other_shortcuts"); }

void _remove_tray_icon() { record("_remove_tray_icon"); }

void _destroy_onboarding_window() { record("_destroy_onboarding_window"); }
void _schedule_onboarding_auto_open() { record("_schedule_onboarding_auto_open"); }

void on_usage_refreshed(const json& cached_usage) {
  record("on_usage_refreshed:" + std::to_string(cached_usage.size()));
}


namespace testing {
std::vector<std::string> calls() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}
void clear_calls() {
  std::lock_guard lock(g_mutex);
  g_calls.clear();
}
void set_root_window(QWidget* root) { g_root = root; }
}  // namespace testing

}  // namespace accounts::placeholders
