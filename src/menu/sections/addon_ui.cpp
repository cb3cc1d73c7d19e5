#include "menu/sections/addon_ui.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLayout>
#include <QWidget>
#include <climits>
#include <cmath>

#include "accounts/reveal.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/addon_controls.h"
#include "toolbar/menu_icons.h"
#include "toolbar/toolbar.h"
#include "velloq/ui/toasts.h"

namespace menu::sections {

namespace {

constexpr const char* BRANDING = "custom_brand_icon";

const core::logging::Logger& log() {
  return core::logging::get_logger("menu.features");
}

std::optional<RefreshTargets>& targets_override() {
  static std::optional<RefreshTargets> t;
  return t;
}

void call(const std::function<void()>& fn, std::string_view what) {
  if (fn) core::guarded(what, fn);
}

// The root window's pending layout work done now (what an idle update would do).
void flush_root() {
  QWidget* root = core::root_window();
  if (!root) return;
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all)
    if (QLayout* l = w->layout()) l->activate();
}

bool root_publishes(const char* hook) {
  QWidget* root = core::root_window();
  return root && root->property(hook).toBool();
}

// The toolbar's two brand hooks, each only when the root window publishes it.
void brand_hooks(bool with_layout) {
  const RefreshTargets& t = refresh_targets();
  if (root_publishes("_refresh_brand_icon_image"))
    call(t.refresh_brand_icon_image, "_refresh_brand_icon_image");
  if (with_layout && root_publishes("_update_toolbar_layout"))
    call(t.update_toolbar_layout, "_update_toolbar_layout");
}

void show_logo_on(MenuWindow* win) {
  if (!_popup_exists(win) || !win->_menu_sidebar_logo_lbl) return;
  const RefreshTargets& t = refresh_targets();
  if (t.show_sidebar_logo) t.show_sidebar_logo(win->_menu_sidebar_logo_lbl);
}

json colors_json(const velloq::theme::ColorMap& c) {
  json j = json::object();
  for (const auto& [k, v] : c) j[k] = v;
  return j;
}

addons::SettingsRef live_settings() {
  core::App* a = core::current();
  return a ? addons::SettingsRef::of_app(*a) : addons::SettingsRef();
}

addons::GetAddonConfigFn get_config() {
  return [](const std::string& key) { return _get_addon_config(key); };
}
addons::SetAddonConfigValueFn set_config() {
  return [](const std::string& key, const std::string& option, const json& value) {
    _set_addon_config_value(key, option, value);
  };
}
addons::SaveSettingsFn save() {
  return [] {
    if (core::App* a = core::current()) a->save_settings();
  };
}

}  // namespace

// ---- what the refreshers reach ----

RefreshTargets default_refresh_targets() {
  RefreshTargets t;
  t.clear_brand_icon_cache = [] { toolbar::BRAND_ICON_CACHE().clear(); };
  t.invalidate_menu_icons_cache = [] { toolbar::invalidate_menu_icons_cache(); };
  t.refresh_brand_icon_image = [] { toolbar::refresh_brand_icon_image(); };
  t.update_toolbar_layout = [] { toolbar::update_toolbar_layout(); };
  t.refresh_menu_sidebar_logo = [] { toolbar::refresh_menu_sidebar_logo_image(); };
  t.show_sidebar_logo = [](QLabel* label) { toolbar::show_menu_sidebar_logo(label); };
  t.refresh_startup_logo = [] { accounts::reveal::refresh_active_startup_logo(); };
  return t;
}

const RefreshTargets& refresh_targets() {
  static const RefreshTargets real = default_refresh_targets();
  return targets_override() ? *targets_override() : real;
}

// ---- the refreshers ----

Refreshers make_refreshers(RefresherVariant variant, MenuWindow* section_window) {
  const QPointer<MenuWindow> own(section_window);
  const bool repeat_layout = variant == RefresherVariant::side_effects;
  Refreshers r;
  r.invalidate_brand_icon_cache = [] {
    call(refresh_targets().clear_brand_icon_cache, "invalidate_brand_icon_cache");
  };
  r.invalidate_menu_icons_cache = [] {
    call(refresh_targets().invalidate_menu_icons_cache, "invalidate_menu_icons_cache");
  };
  r.refresh_brand_icon = [repeat_layout] {
    brand_hooks(true);
    core::guarded("root idle work", [] { flush_root(); });
    if (core::App* a = core::current())
      a->after(BRAND_REFRESH_REPEAT_MS, [repeat_layout] {
        if (!core::root_window()) return;
        core::guarded("refresh_brand_icon", [&] { brand_hooks(repeat_layout); });
      });
  };
  switch (variant) {
    case RefresherVariant::side_effects:
      r.refresh_menu_sidebar_logo = [] { show_logo_on(menu_refs().HAMBURGER_POPUP); };
      break;
    case RefresherVariant::inline_panel:
      r.refresh_menu_sidebar_logo = [own] { show_logo_on(own); };
      break;
    case RefresherVariant::settings_tab:
      r.refresh_menu_sidebar_logo = [] {
        if (root_publishes("_refresh_menu_sidebar_logo"))
          call(refresh_targets().refresh_menu_sidebar_logo, "_refresh_menu_sidebar_logo");
      };
      break;
  }
  r.refresh_startup_logo = [] {
    call(refresh_targets().refresh_startup_logo, "refresh_active_startup_logo");
  };
  const Refreshers parts = r;
  r.refresh_full_ui = [parts] {
    call(parts.invalidate_brand_icon_cache, "invalidate_brand_icon_cache");
    call(parts.invalidate_menu_icons_cache, "invalidate_menu_icons_cache");
    call(parts.refresh_brand_icon, "refresh_brand_icon");
    call(parts.refresh_menu_sidebar_logo, "refresh_menu_sidebar_logo");
    call(parts.refresh_startup_logo, "refresh_startup_logo");
    core::guarded("root idle work", [] { flush_root(); });
    core::guarded("menu full rebuild mark", [] {
      if (MenuWindow* win = current_menu_window()) win->_menu_needs_full_rebuild = true;
    });
    if (core::App* a = core::current()) {
      a->after(FULL_UI_BRAND_AFTER_MS, [parts] {
        if (core::root_window()) call(parts.refresh_brand_icon, "refresh_brand_icon");
      });
      a->after(FULL_UI_SIDEBAR_AFTER_MS, [parts] {
        if (core::root_window()) call(parts.refresh_menu_sidebar_logo, "refresh_menu_sidebar_logo");
      });
    }
  };
  return r;
}

addons::ScheduleUiAfterFn schedule_ui_after_on(QObject* context) {
  const QPointer<QObject> ctx(context);
  return [ctx](double ms, std::function<void()> fn) {
    core::App* a = core::current();
    if (!a || !fn || !ctx) return;
    int delay = 0;
    if (std::isfinite(ms) && ms > 0)
      delay = ms >= INT_MAX ? INT_MAX : static_cast<int>(std::trunc(ms));
    a->after(delay, [ctx, fn = std::move(fn)] {
      if (!ctx) return;
      core::guarded("schedule_ui_after", fn);
    });
  };
}

// ---- the four kinds ----

addons::PanelUi make_panel_ui(const std::shared_ptr<FeaturesSection>& section,
                              const std::string& card_bg, RefresherVariant variant,
                              QObject* schedule_context,
                              std::function<void(const std::string& key, bool wanted)> toggle) {
  addons::PanelUi ui;
  if (!section) return ui;
  ui.colors = colors_json(section->colors);
  ui.card_bg = QString::fromStdString(card_bg);
  ui.settings = live_settings();
  ui.addon_desc_font = section->_addon_desc_font;
  ui.menu_label_font = section->_menu_label_font;
  const KitContext kit = section->kit;
  ui.pill = [kit](QWidget* parent, const QString& text, bool active, std::function<void()> on_click,
                  const addons::PanelPillLook& look) -> QWidget* {
    PillOptions options;
    options.compact = look.compact;
    options.font_override = look.font_override;
    return menu::_pill(kit, parent, text, active, std::move(on_click), look.variant, options);
  };
  ui.browse_image_file = [] { return _browse_image_file(); };
  ui.get_addon_config = get_config();
  ui.set_addon_config_value = set_config();
  ui.save_settings = save();
  ui.success_toast = [](const std::string& msg) { velloq::ui::toasts::success_toast(msg); };
  ui.warn_toast = [](const std::string& msg) { velloq::ui::toasts::warn_toast(msg); };
  const Refreshers r = make_refreshers(variant, section->win);
  ui.invalidate_brand_icon_cache = r.invalidate_brand_icon_cache;
  ui.invalidate_menu_icons_cache = r.invalidate_menu_icons_cache;
  ui.refresh_brand_icon = r.refresh_brand_icon;
  ui.refresh_menu_sidebar_logo = r.refresh_menu_sidebar_logo;
  ui.refresh_startup_logo = r.refresh_startup_logo;
  ui.refresh_full_ui = r.refresh_full_ui;
  ui.schedule_ui_after = schedule_ui_after_on(schedule_context);
  const QPointer<MenuWindow> win = section->win;
  ui.bind_canvas_mousewheel = [win](QWidget* canvas) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(canvas); area && win)
      menu::_bind_canvas_mousewheel(win, area);
  };
  ui.is_addon_enabled = [](const std::string& key) { return _is_enabled_by_key(key); };
  ui.toggle_addon_enabled = std::move(toggle);
  const std::weak_ptr<FeaturesSection> weak = section;
  ui.refresh_addons_ui = [weak] {
    if (auto s = weak.lock()) s->_render_addons_list();
  };
  return ui;
}

addons::SwitchUi make_switch_ui(std::function<bool(const QString&, const QString&)> ask_yes_no,
                                addons::RefreshFn revert_consent_denied,
                                addons::RefreshFn open_addon_settings) {
  addons::SwitchUi ui = make_reduced_switch_ui();
  ui.ask_yes_no = std::move(ask_yes_no);
  ui.revert_consent_denied = std::move(revert_consent_denied);
  ui.open_addon_settings = std::move(open_addon_settings);
  return ui;
}

addons::SwitchUi make_reduced_switch_ui() {
  addons::SwitchUi ui;
  ui.settings = live_settings();
  ui.get_addon_config = get_config();
  ui.set_addon_config_value = set_config();
  ui.save_settings = save();
  return ui;
}

addons::SideEffectsUi make_side_effects_ui(MenuWindow* menu_window) {
  addons::SideEffectsUi ui;
  ui.settings = live_settings();
  const Refreshers r = make_refreshers(RefresherVariant::side_effects);
  ui.invalidate_brand_icon_cache = r.invalidate_brand_icon_cache;
  ui.invalidate_menu_icons_cache = r.invalidate_menu_icons_cache;
  ui.refresh_brand_icon = r.refresh_brand_icon;
  ui.refresh_menu_sidebar_logo = r.refresh_menu_sidebar_logo;
  ui.refresh_startup_logo = r.refresh_startup_logo;
  ui.refresh_full_ui = r.refresh_full_ui;
  ui.schedule_ui_after = schedule_ui_after_on(menu_window);
  return ui;
}

// ---- the side-effect step ----

void _apply_addon_side_effect(const std::shared_ptr<FeaturesSection>& section,
                              const std::string& key) {
  MenuWindow* win = section && section->win ? section->win.data() : current_menu_window();
  bool fall_back = section && !section->has_registry;
  if (!fall_back) {
    try {
      addons::registry().apply_addon_side_effects(key, make_side_effects_ui(win));
      return;
    } catch (const std::exception& e) {
      log().warning("Addon side effects failed for " + key + ": " + e.what());
      fall_back = true;
    } catch (...) {
      fall_back = true;
    }
  }
  if (!fall_back || key != BRANDING) return;
  const Refreshers r = make_refreshers(RefresherVariant::side_effects);
  call(r.invalidate_brand_icon_cache, "invalidate_brand_icon_cache");
  call(r.invalidate_menu_icons_cache, "invalidate_menu_icons_cache");
  call(r.refresh_brand_icon, "refresh_brand_icon");
  call(r.refresh_menu_sidebar_logo, "refresh_menu_sidebar_logo");
  call(r.refresh_startup_logo, "refresh_startup_logo");
}

addons::SwitchUi _modal_addon_ui(const std::shared_ptr<FeaturesSection>& section,
                                 const std::string& key) {
  const std::weak_ptr<FeaturesSection> weak = section;
  const QPointer<MenuWindow> win = section ? section->win : QPointer<MenuWindow>();
  return make_switch_ui(
      [win](const QString& title, const QString& message) {
        try {
          return question_box(win, title, message);
        } catch (...) {
          return false;
        }
      },
      [weak, key] {
        core::guarded("consent revert", [&] {
          _set_addon_enabled(key, false, "");
          auto s = weak.lock();
          _apply_addon_side_effect(s, key);
          if (s) s->_render_addons_list();
        });
      },
      [weak, key] {
        auto s = weak.lock();
        if (!s) return;
        s->_settings_open.clear();
        s->_settings_open[key] = true;
        s->_render_addons_list();
      });
}

namespace testing {
void set_refresh_targets(std::optional<RefreshTargets> targets) {
  targets_override() = std::move(targets);
}
}  // namespace testing

}  // namespace menu::sections
