#include "onboarding/presets.h"

#include <QWidget>
#include <chrono>
#include <memory>

#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "menu/sections/addon_ui.h"
#include "pipeline/shortcuts.h"
#include "toolbar/pin.h"
#include "toolbar/shortcuts_map.h"
#include "toolbar/toolbar.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

using json = nlohmann::ordered_json;

std::function<PresetTargets()>& targets_override() {
  static std::function<PresetTargets()> f;
  return f;
}

PresetTargets targets() {
  return targets_override() ? targets_override()() : default_preset_targets();
}

double epoch_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

json& object_at(json& s, const char* key) {
  if (!s.contains(key) || !s[key].is_object()) s[key] = json::object();
  return s[key];
}

// Each follow-up on its own: a failure is logged and the next one still runs.
void follow_up(const char* what, const std::function<void()>& fn) {
  if (fn) core::guarded(what, fn);
}

bool toolbar_publishes_layout() {
  QWidget* root = core::root_window();
  return root && root->property("_update_toolbar_layout").toBool();
}

// The typing combos Quick Setup writes: the four of DEFAULT_COMBOS, the manual one off.
json quick_setup_combos() {
  const auto combo = [](const char* sequence, const char* mode, bool enabled) {
    return json{{"sequence", sequence}, {"trigger", "enter"}, {"mode", mode}, {"enabled", enabled}};
  };
  return json::array({combo(".a", "active", true), combo(".f", "fast", true),
                      combo(".s", "smart", true), combo(".m", "manual", false)});
}

json keys(std::initializer_list<const char*> ks) {
  json out = json::array();
  for (const char* k : ks) out.push_back(k);
  return out;
}

}  // namespace

PresetTargets default_preset_targets() {
  PresetTargets t;
  t.rebind_global_shortcut = [] { pipeline::shortcuts::rebind_global_shortcut(); };
  t.rebind_mode_shortcuts = [] { pipeline::shortcuts::rebind_mode_shortcuts(); };
  t.rebind_other_shortcuts = [] { pipeline::shortcuts::rebind_other_shortcuts(); };
  t.update_toolbar_layout = [] { toolbar::update_toolbar_layout(); };
  t.rebuild_shortcuts_map = [] { toolbar::_rebuild_shortcuts_map_overlay(); };
  t.sync_shortcuts_map_when_ready = [](int ms) {
    toolbar::_sync_shortcuts_map_overlay_when_toolbar_ready(ms);
  };
  t.destroy_shortcuts_map = [] { toolbar::_destroy_shortcuts_map_overlay(); };
  t.shortcut_map_row_refresh = [] { return toolbar::REFRESH_SHORTCUT_MAP_ROW_FUNC(); };
  t.set_pinned_position = [] { toolbar::set_pinned_position(); };
  t.move_toolbar = [](int x, int y) {
    if (QWidget* root = core::root_window()) root->move(x, y);
  };
  return t;
}

void _onboarding_apply_toolbar_pref(const std::string& preference) {
  core::App* a = core::current();
  if (!a) return;
  try {
    const std::string pref = velloq::utils::lower_trimmed(preference);
    core::ProcessState& st = a->state();
    const bool was_pinned = st.IS_PINNED.load();
    const PresetTargets t = targets();
    if (pref == "pinned") {
      st.IS_PINNED = true;
      st.IS_MINIMALIST = false;
      a->with_settings([&](json& s) {
        s["pinned"] = true;
        s["minimalist"] = false;
        const json corner = s.value("pin_corner", json(nullptr));
        if (!corner.is_string() || velloq::utils::trim(corner.get<std::string>()).empty()) {
          s["pin_corner"] = toolbar::DEFAULT_PIN_CORNER;
          st.set_PIN_CORNER(toolbar::DEFAULT_PIN_CORNER);
        }
      });
    } else if (pref == "mini") {
      st.IS_PINNED = false;
      st.IS_MINIMALIST = true;
      a->with_settings([](json& s) {
        s["pinned"] = false;
        s["minimalist"] = true;
      });
    } else {
      st.IS_PINNED = false;
      st.IS_MINIMALIST = false;
      std::optional<std::pair<std::int64_t, std::int64_t>> back;
      a->with_settings([&](json& s) {
        s["pinned"] = false;
        s["minimalist"] = false;
        if (!was_pinned) return;
        const auto x = velloq::utils::whole_number(s.value("pre_pin_x", json(nullptr)));
        const auto y = velloq::utils::whole_number(s.value("pre_pin_y", json(nullptr)));
        if (!x || !y) return;
        back.emplace(*x, *y);
        s["last_pos_x"] = *x;
        s["last_pos_y"] = *y;
      });
      if (back) {
        // The toolbar goes back where it stood before it was pinned.
        if (t.move_toolbar)
          t.move_toolbar(static_cast<int>(back->first), static_cast<int>(back->second));
        st.set_LAST_POS(back->first, back->second);
      }
    }
    a->save_settings();
    if (toolbar_publishes_layout()) follow_up("toolbar pref: layout", t.update_toolbar_layout);
    if (st.IS_PINNED.load()) follow_up("toolbar pref: pinned position", t.set_pinned_position);
  } catch (const std::exception& e) {
    core::log_guard_failure("onboarding toolbar preference", e.what());
  } catch (...) {
    core::log_guard_failure("onboarding toolbar preference", "unknown error");
  }
}

void _onboarding_apply_quick_setup(const AskYesNo& ask_yes_no) {
  core::App* a = core::current();
  if (!a) return;
  bool consent_wanted = false;
  try {
    a->with_settings([&](json& s) {
      // References into an ordered map do not survive an insertion into it: each write looks
      // its place up anew.
      object_at(s, "addons");
      object_at(s, "addons_config");
      consent_wanted = !velloq::utils::truthy(s["addons"].value(CONSENT_ADDON, json(false)));
      for (const char* key : PRESET_ADDONS) s["addons"][key] = true;
      for (const char* key : QUICK_SETUP_OFF_ADDONS) s["addons"][key] = false;
      object_at(s["addons_config"], "inline_trigger")["combos"] = quick_setup_combos();
      for (const char* key : {"shortcut_enabled", "shortcut_fast_enabled", "shortcut_smart_enabled",
                              "shortcut_manual_enabled", "shortcut_open_menu_enabled"})
        s[key] = true;
      s["shortcuts_map_enabled"] = true;
      json enhance = json::array();
      for (const std::string& k : pipeline::shortcuts::_default_fabric_shortcut_sequence())
        enhance.push_back(k);
      s["shortcut"] = enhance;
      s["shortcut_fast"] = keys({"ctrl", "alt", "f"});
      s["shortcut_smart"] = keys({"ctrl", "alt", "s"});
      s["shortcut_manual"] = keys({"ctrl", "alt", "m"});
      s["shortcut_open_menu"] = keys({"ctrl", "alt", "o"});
      s["shortcut_updated_at"] = epoch_seconds();
      const double now = epoch_seconds();
      for (const char* key : {"shortcut_fast_updated_at", "shortcut_smart_updated_at",
                              "shortcut_manual_updated_at", "shortcut_open_menu_updated_at"})
        s[key] = now;
      s["theme"] = "dark";
      s["minimalist"] = false;
      s["pinned"] = false;
    });
    a->save_settings();
  } catch (const std::exception& e) {
    core::log_guard_failure("quick setup", e.what());
    return;
  } catch (...) {
    core::log_guard_failure("quick setup", "unknown error");
    return;
  }
  const PresetTargets t = targets();
  follow_up("quick setup: rebind_global_shortcut", t.rebind_global_shortcut);
  follow_up("quick setup: rebind_mode_shortcuts", t.rebind_mode_shortcuts);
  follow_up("quick setup: rebind_other_shortcuts", t.rebind_other_shortcuts);
  if (toolbar_publishes_layout()) follow_up("quick setup: layout", t.update_toolbar_layout);
  follow_up("quick setup: map rebuild", t.rebuild_shortcuts_map);
  follow_up("quick setup: map sync", [&] {
    if (t.sync_shortcuts_map_when_ready) t.sync_shortcuts_map_when_ready(QUICK_SETUP_MAP_WAIT_MS);
  });
  if (consent_wanted) run_local_llm_consent(ask_yes_no);
}

void _onboarding_apply_customize_setup() {
  core::App* a = core::current();
  if (!a) return;
  try {
    a->with_settings([](json& s) {
      json& on = object_at(s, "addons");
      for (const char* key : PRESET_ADDONS) on[key] = false;
      s["shortcuts_map_enabled"] = false;
    });
    a->save_settings();
  } catch (const std::exception& e) {
    core::log_guard_failure("customize setup", e.what());
    return;
  } catch (...) {
    core::log_guard_failure("customize setup", "unknown error");
    return;
  }
  const PresetTargets t = targets();
  follow_up("customize setup: rebind_global_shortcut", t.rebind_global_shortcut);
  if (toolbar_publishes_layout()) follow_up("customize setup: layout", t.update_toolbar_layout);
  follow_up("customize setup: map", t.destroy_shortcuts_map);
  follow_up("customize setup: map row", [&] {
    if (!t.shortcut_map_row_refresh) return;
    std::function<void()> refresh = t.shortcut_map_row_refresh();
    if (!refresh) return;
    a->ui_post([refresh] { core::guarded("_REFRESH_SHORTCUT_MAP_ROW_FUNC", refresh); });
  });
}

void run_local_llm_consent(const AskYesNo& ask_yes_no) {
  core::App* app_now = core::current();
  if (!app_now) return;
  core::App& a = *app_now;
  const auto reverted = std::make_shared<bool>(false);
  const std::string key = CONSENT_ADDON;
  addons::SwitchUi ui = menu::sections::make_switch_ui(
      ask_yes_no,
      [reverted, key] {
        *reverted = true;
        core::App* app = core::current();
        if (!app) return;
        app->with_settings([&](json& s) { object_at(s, "addons")[key] = false; });
        app->save_settings();
      },
      // The guide has no settings panel to open: the Features card shows the progress later.
      [] {});
  try {
    addons::registry().on_addon_enabled(key, ui);
  } catch (const std::exception& e) {
    core::log_guard_failure("local_llm enable hook", e.what());
  } catch (...) {
    core::log_guard_failure("local_llm enable hook", "unknown error");
  }
  if (*reverted) return;
  // The switch stays on, whatever the hook did meanwhile.
  core::guarded("local_llm switch", [&] {
    const bool on = a.with_settings([&](json& s) {
      return s.contains("addons") && s["addons"].is_object() &&
             velloq::utils::truthy(s["addons"].value(key, json(false)));
    });
    if (on) return;
    a.with_settings([&](json& s) { object_at(s, "addons")[key] = true; });
    a.save_settings();
  });
}

namespace testing {
void set_preset_targets(std::function<PresetTargets()> targets) {
  targets_override() = std::move(targets);
}
}  // namespace testing

}  // namespace onboarding
