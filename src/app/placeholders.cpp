#include "app/placeholders.h"

#include <QWidget>

#include "app/app.h"
#include "toolbar/reveal.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"


namespace addons::branding {
std::string pick_brand_startup_logo_path(const nlohmann::ordered_json&, bool, const std::string& default_path) {
  return default_path;
}
}  // namespace addons::branding


namespace toolbar {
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
