#include "accounts/placeholders.h"

#include <atomic>
#include <mutex>

#include <QPointer>
#include <QWidget>

namespace accounts::placeholders {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;
QPointer<QWidget> g_root;
std::optional<int> g_last_pos_x;
std::optional<int> g_last_pos_y;
std::atomic<bool> g_enhance_in_progress{false};

void record(std::string call) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back(std::move(call));
}

}  // namespace

QWidget* root_window() { return g_root.data(); }

void _invalidate_login_transition(QWidget* root) {
  if (root) record("_invalidate_login_transition");
}
void _cancel_toolbar_reveal_jobs(QWidget* root) {
  if (root) record("_cancel_toolbar_reveal_jobs");
}
void start_mode_selector() { record("start_mode_selector"); }
void _sync_shortcuts_map_overlay_when_toolbar_ready(int wait_ms) {
  record("_sync_shortcuts_map_overlay_when_toolbar_ready:" + std::to_string(wait_ms));
}
void _destroy_shortcuts_map_overlay() { record("_destroy_shortcuts_map_overlay"); }

std::optional<int> LAST_POS_X() {
  std::lock_guard lock(g_mutex);
  return g_last_pos_x;
}
std::optional<int> LAST_POS_Y() {
  std::lock_guard lock(g_mutex);
  return g_last_pos_y;
}
void set_LAST_POS(std::optional<int> x, std::optional<int> y) {
  std::lock_guard lock(g_mutex);
  g_last_pos_x = x;
  g_last_pos_y = y;
}

void _update_active_menu_from_cache() { record("_update_active_menu_from_cache"); }
void _close_menu_window() { record("_close_menu_window"); }

void _invalidate_tos_prompt_schedule() { record("_invalidate_tos_prompt_schedule"); }
void _sync_tos_state_from_auth_response(const json&) { record("_sync_tos_state_from_auth_response"); }
void _schedule_tos_prompt_after_toolbar(int tries, int delay_ms) {
  record("_schedule_tos_prompt_after_toolbar:" + std::to_string(tries) + "x" + std::to_string(delay_ms));
}

void rebind_mode_shortcuts() { record("rebind_mode_shortcuts"); }
void rebind_other_shortcuts() { record("rebind_other_shortcuts"); }

void _remove_tray_icon() { record("_remove_tray_icon"); }

void _destroy_onboarding_window() { record("_destroy_onboarding_window"); }
void _schedule_onboarding_auto_open() { record("_schedule_onboarding_auto_open"); }

bool _ENHANCE_IN_PROGRESS() { return g_enhance_in_progress.load(); }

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
void set_enhance_in_progress(bool on) { g_enhance_in_progress.store(on); }
}  // namespace testing

}  // namespace accounts::placeholders
