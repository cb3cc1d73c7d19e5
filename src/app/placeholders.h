#pragma once
// Stand-ins for the calls start-up, the tray and quit make into subsystems that are not built
// yet. Each has the name and signature of the real function; each real module replaces its
// block here when it lands (delete the block, include the real header in startup.cpp/tray.cpp).
// They do nothing the caller could rely on beyond their documented "nothing happened" result.

#include <QPointer>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/account_cache.h"
// The post-sign-in road is real now; callers that reached it through this header still do.
#include "accounts/reveal.h"
#include "accounts/session.h"
#include "accounts/telemetry.h"
#include "app/geometry.h"
#include "velloq/ui/toasts.h"

class QWidget;

namespace app {
class App;
}


// ---- branding add-on ----
namespace addons::branding {
// The splash logo the branding add-on wants for the variant; `default_path` when it has none.
std::string pick_brand_startup_logo_path(const nlohmann::ordered_json& settings, bool is_light,
                                         const std::string& default_path);
}  // namespace addons::branding

// ---- shortcut map ----
namespace toolbar {
void _destroy_shortcuts_map_overlay();
}  // namespace toolbar

// ---- menu window ----
namespace menu {
void _update_active_menu_from_cache();
}  // namespace menu

// ---- local AI engine add-on ----
namespace addons::local_llm {
void _start_background_check();
extern std::atomic<bool> _cancel_requested;
void _stop_server();
}  // namespace addons::local_llm

// ---- typing trigger add-on ----
namespace addons::inline_trigger {
// Hands the live settings to the typing trigger's keyboard handler.
void _update_settings_ref(app::App* owner);
// Arms or disarms the typing trigger's keyboard hook by the add-on switch.
void _apply_hook_state();
}  // namespace addons::inline_trigger

// ---- guide ----
namespace onboarding {
// The open guide window, or none.
QPointer<QWidget>& _ONBOARDING_WINDOW();
}  // namespace onboarding
