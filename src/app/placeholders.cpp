#include "app/placeholders.h"

#include <QWidget>
#include <mutex>

#include "app/app.h"
#include "velloq/utils.h"


namespace accounts::reveal {
void _post_login_reveal(QWidget*, std::function<void()>, int, bool) {}
}  // namespace accounts::reveal

namespace pipeline {
void _preload_spellcheckers() {}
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
