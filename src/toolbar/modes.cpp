#include "toolbar/modes.h"

#include <QWidget>
#include <cctype>
#include <mutex>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "toolbar/toolbar.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace toolbar {

namespace {

using json = nlohmann::ordered_json;
constexpr const char* MODE_TOAST_PREFIX = "Mode switched to ";
constexpr const char* ACCENT_STYLE = "Pinned.Icon.TButton";
constexpr double MENU_HIDDEN_ALPHA = 0.02;

std::mutex g_mutex;
std::string g_mode_var;

std::string display_name(const std::string& mode) {
  std::string out = mode;
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string current_mode() {
  core::App* a = core::current();
  if (!a) return "fast";
  const json m = a->state().mode();
  return m.is_object() && m.contains("type") && m["type"].is_string() ? m["type"].get<std::string>()
                                                                      : "fast";
}

void switch_mode(const std::string& mode) {
  core::App* a = core::current();
  if (!a) return;
  // The mode record, set and saved.
  core::guarded("mode record", [&] {
    json rec = a->state().mode();
    if (!rec.is_object()) rec = json::object();
    rec["type"] = mode;
    rec["smart_select"] = mode == "smart";
    a->state().set_mode(rec);
  });
  core::guarded("save mode", [&] { a->set_setting("mode", mode); });
  // The mode name, and its toast.
  set_mode_var(mode);
  core::guarded("mode toast",
                [] { velloq::ui::toasts::info_toast(MODE_TOAST_PREFIX + mode_var()); });
  // The event.
  _log_toolbar_event("select_mode", json{{"mode", mode}});
  // The label of the current mode.
  core::guarded("update_label", [] { update_label(); });
}

}  // namespace

void set_fast_mode() {
  switch_mode("fast");
}
void set_smart_mode() {
  switch_mode("smart");
}
void set_manual_mode() {
  switch_mode("manual");
}

std::string mode_var() {
  std::lock_guard lock(g_mutex);
  return g_mode_var;
}
void set_mode_var(const std::string& mode) {
  std::lock_guard lock(g_mutex);
  g_mode_var = display_name(mode);
}

void update_label() {
  const std::string mode = current_mode();
  set_mode_var(mode);
  // The accent goes to the fast or smart button for those modes, else to the manual one.
  const std::string accented = mode == "fast" || mode == "smart" ? mode : "manual";
  for (const char* layout : {"_full", "_min"}) {
    for (const char* m : {"fast", "smart", "manual"}) {
      core::guarded("mode button", [&] {
        auto* btn = dynamic_cast<IconButton*>(toolbar_widget(std::string(m) + layout));
        if (!btn) return;
        btn->_selected = mode == m;
        btn->show_resting_image();
        const char* plain =
            std::string(layout) == "_min" ? "MinimalistMode.Icon.TButton" : "Icon.TButton";
        velloq::theme::set_widget_style(btn, accented == m ? ACCENT_STYLE : plain);
      });
    }
  }
}

void show_addons_panel() {
  _log_toolbar_event("open_addons");
  QWidget* menu = nullptr;
  core::guarded("menu lookup", [&] { menu = core::menu_port().window(); });
  if (menu && menu->isVisible() && velloq::ui::fade::window_alpha(menu) > MENU_HIDDEN_ALPHA) {
    std::string section = core::menu_port().active_section();
    section = velloq::utils::trim(section);
    for (char& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (section == "addons") return;
    core::guarded("_show_menu", [] { core::menu_port().show("addons", false, false); });
    return;
  }
  if (core::guarded("toggle_menu", [] { core::menu_port().toggle("addons"); })) return;
  if (!core::guarded("_show_menu", [] { core::menu_port().show("addons", false, false); }))
    core::logging::get_logger("toolbar").error("Failed to open menu to addons section");
}

namespace testing {
void reset_modes() {
  std::lock_guard lock(g_mutex);
  g_mode_var.clear();
}
}  // namespace testing

}  // namespace toolbar
