#include "app/placeholders.h"

#include <QWidget>
#include <mutex>

#include "app/app.h"
#include "velloq/utils.h"

namespace accounts::session {
std::optional<std::string> load_user_session() {
  app::App* a = app::current();
  if (!a) return std::nullopt;
  const auto v = a->setting("user_token");
  if (!v.is_string()) return std::nullopt;
  std::string token = velloq::utils::trim(v.get<std::string>());
  if (token.empty()) return std::nullopt;
  return token;
}
void _validate_worker(const std::string&) {}
}  // namespace accounts::session

namespace accounts::cache {
void refresh_user_info_cache_async(bool, std::function<void()>) {}
}  // namespace accounts::cache

namespace accounts::telemetry {
void log_event(const std::string&, const nlohmann::ordered_json&) {}
}  // namespace accounts::telemetry

namespace accounts::reveal {
void _post_login_reveal(QWidget*, std::function<void()>, int, bool) {}
}  // namespace accounts::reveal

namespace accounts::signin {
void show_login_popup(QWidget*, std::function<void()>) {}
QWidget* _login_win_ref() { return nullptr; }
std::atomic<bool> GOOGLE_LOGIN_POLLING_ACTIVE{false};
}  // namespace accounts::signin

namespace pipeline {
void _preload_spellcheckers() {}
void _start_active_window_tracker() {}
}  // namespace pipeline

namespace toolbar {
void start_mode_selector() {}
void _destroy_shortcuts_map_overlay() {}
}  // namespace toolbar

namespace menu {
void _update_active_menu_from_cache() {}
}  // namespace menu

namespace addons::local_llm {
void _start_background_check() {}
std::atomic<bool> _cancel_requested{false};
void _stop_server() {}
}  // namespace addons::local_llm

namespace addons::inline_trigger {
void _update_settings_ref(app::App*) {}
void _apply_hook_state() {}
}  // namespace addons::inline_trigger

namespace onboarding {
QPointer<QWidget>& _ONBOARDING_WINDOW() {
  static QPointer<QWidget> window;
  return window;
}
}  // namespace onboarding

namespace app::updates {
void _startup_maybe_toast_updated_version() {}
void _startup_check_updates_async() {}
namespace {
std::mutex g_open_mutex;
double g_open_ts = 0;
std::string g_open_url;
}  // namespace
double _LAST_APPINSTALLER_OPEN_TS() {
  std::lock_guard lock(g_open_mutex);
  return g_open_ts;
}
std::string _LAST_APPINSTALLER_OPEN_URL() {
  std::lock_guard lock(g_open_mutex);
  return g_open_url;
}
namespace testing {
void set_last_appinstaller_open(double ts, std::string url) {
  std::lock_guard lock(g_open_mutex);
  g_open_ts = ts;
  g_open_url = std::move(url);
}
}  // namespace testing
void _auto_update_apply_on_exit() {}
}  // namespace app::updates

namespace velloq::ui::toasts {
void show_toast(const std::string&, const std::string&, int, const std::string&) {}
void info_toast(const std::string& msg, int duration) { show_toast(msg, "info", duration); }
void warn_toast(const std::string& msg) { show_toast(msg, "warning"); }
void error_toast(const std::string& msg) { show_toast(msg, "error"); }
void set_toasts_enabled(bool) {}
void set_toast_monitor_getter(MonitorGetter) {}
void set_toast_corner_getter(CornerGetter) {}
void set_toast_sound_callback(std::function<void()>) {}
}  // namespace velloq::ui::toasts

namespace app {
std::optional<geometry::Rect> _toast_monitor_getter() { return std::nullopt; }
std::string _toast_corner_getter() { return {}; }
}  // namespace app
