#include "addons/addon.h"

#include "core/app.h"

namespace addons {

json default_combo_records() {
  json out = json::array();
  for (const DefaultCombo& c : DEFAULT_COMBOS)
    out.push_back({{"sequence", c.sequence},
                   {"trigger", c.trigger},
                   {"mode", c.mode},
                   {"enabled", c.enabled}});
  return out;
}

SettingsRef SettingsRef::of_app(core::App& app) {
  core::App* target = &app;
  return SettingsRef([target](const std::function<void(json&)>& fn) { target->with_settings(fn); },
                     [target] { target->save_settings(); });
}

SettingsRef SettingsRef::of_map(std::shared_ptr<json> map, std::function<void()> save) {
  auto lock = std::make_shared<std::recursive_mutex>();
  return SettingsRef(
      [map, lock](const std::function<void(json&)>& fn) {
        std::lock_guard guard(*lock);
        fn(*map);
      },
      std::move(save));
}

// Every hook of the base reports that the add-on does not implement it.
void Addon::render_settings(QWidget*, const PanelUi&) {
  throw NotImplemented{Hook::render_settings};
}
void Addon::on_enabled(const SwitchUi&) {
  throw NotImplemented{Hook::on_enabled};
}
void Addon::on_disabled(const SwitchUi&) {
  throw NotImplemented{Hook::on_disabled};
}
void Addon::apply_side_effects(const SideEffectsUi&) {
  throw NotImplemented{Hook::apply_side_effects};
}
void Addon::apply_ai_payload(json&, const SettingsRef&, const json&) {
  throw NotImplemented{Hook::apply_ai_payload};
}
bool Addon::precheck_enhance(const PrecheckRuntime&, bool) {
  throw NotImplemented{Hook::precheck_enhance};
}
OverrideAnswer Addon::enhance_override(const OverrideRuntime&, json&, const SettingsRef&,
                                       const json&, const ChunkCallback&) {
  throw NotImplemented{Hook::enhance_override};
}
void Addon::on_enhance_completed(const CompletedRuntime&) {
  throw NotImplemented{Hook::on_enhance_completed};
}
void Addon::on_enhance_failed(const FailedRuntime&) {
  throw NotImplemented{Hook::on_enhance_failed};
}
void Addon::on_usage_refreshed(const UsageRuntime&) {
  throw NotImplemented{Hook::on_usage_refreshed};
}
void Addon::on_app_start(const SettingsRef&) {
  throw NotImplemented{Hook::on_app_start};
}
void Addon::apply_hook_state(const SettingsRef&) {
  throw NotImplemented{Hook::apply_hook_state};
}
void Addon::on_app_quit() {
  throw NotImplemented{Hook::on_app_quit};
}

}  // namespace addons
