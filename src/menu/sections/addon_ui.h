#pragma once
// The `ui` records the Features section hands to the add-on hooks that touch the user
// interface, the side-effect step that runs after an add-on is switched, and the refreshers
// through which the branding add-on brings its images to the toolbar, the menu window and the
// post-sign-in splash.
//
// Four kinds (the structs of addons/addon.h), each built afresh for its call and filled with
// exactly its members (every other member stays empty):
//   - the settings-panel record (PanelUi) for render_settings, from a card's inline area and
//     from the detail panel's Settings tab;
//   - the enable/disable record (SwitchUi, seven members) for on_enabled and on_disabled, from a
//     card's switch and from the detail panel;
//   - its reduced form (SwitchUi, four members: settings and the option and save callables), from
//     the switch inside the Settings tab;
//   - the side-effect record (SideEffectsUi, eight members) for apply_side_effects.
//
// The refreshers come in three variants (side effects, inline panel, Settings tab); every call
// is guarded and does nothing when its target is missing.
//
// User-interface thread only.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "addons/addon.h"
#include "menu/sections/features.h"

class QLabel;

namespace menu::sections {

inline constexpr int BRAND_REFRESH_REPEAT_MS = 140;
inline constexpr int FULL_UI_BRAND_AFTER_MS = 80;
inline constexpr int FULL_UI_SIDEBAR_AFTER_MS = 100;

enum class RefresherVariant { side_effects, inline_panel, settings_tab };

struct Refreshers {
  addons::RefreshFn invalidate_brand_icon_cache;
  addons::RefreshFn invalidate_menu_icons_cache;
  addons::RefreshFn refresh_brand_icon;
  addons::RefreshFn refresh_menu_sidebar_logo;
  addons::RefreshFn refresh_startup_logo;
  addons::RefreshFn refresh_full_ui;
};
// The refreshers of a variant; the inline variant works on `section_window` (the menu window
// that built the section).
Refreshers make_refreshers(RefresherVariant variant, MenuWindow* section_window = nullptr);

// Runs the callable on the user-interface thread after `ms` (negative: 0; fractions cut off),
// only while `context` still exists.
addons::ScheduleUiAfterFn schedule_ui_after_on(QObject* context);

// The settings-panel record. `toggle` is the panel's switch; `schedule_context` the object the
// panel's timers live on; `variant` the refreshers it gets.
addons::PanelUi make_panel_ui(const std::shared_ptr<FeaturesSection>& section,
                              const std::string& card_bg, RefresherVariant variant,
                              QObject* schedule_context,
                              std::function<void(const std::string& key, bool wanted)> toggle);
// The enable/disable record with its three consent callables.
addons::SwitchUi make_switch_ui(std::function<bool(const QString&, const QString&)> ask_yes_no,
                                addons::RefreshFn revert_consent_denied,
                                addons::RefreshFn open_addon_settings);
// The reduced record: settings and the option and save callables only.
addons::SwitchUi make_reduced_switch_ui();
// The side-effect record: settings, the side-effect refreshers and the scheduling on the menu
// window.
addons::SideEffectsUi make_side_effects_ui(MenuWindow* menu_window);

// The side-effect step of an add-on: its apply_side_effects hook through the registry; without
// a registry, or when the hook fails, the branding add-on gets its five refreshers in order.
void _apply_addon_side_effect(const std::shared_ptr<FeaturesSection>& section,
                              const std::string& key);

// The detail panel's enable/disable record: the standard question box, and a consent revert
// and settings opening that render the catalogue again.
addons::SwitchUi _modal_addon_ui(const std::shared_ptr<FeaturesSection>& section,
                                 const std::string& key);

// What the refreshers reach: the toolbar's hooks and caches, the menu's sidebar logo and the
// splash. Tests replace them to watch the calls.
struct RefreshTargets {
  std::function<void()> clear_brand_icon_cache;
  std::function<void()> invalidate_menu_icons_cache;
  std::function<void()> refresh_brand_icon_image;   // the root window's hook
  std::function<void()> update_toolbar_layout;      // the root window's hook
  std::function<void()> refresh_menu_sidebar_logo;  // the root window's hook
  std::function<void(QLabel* label)> show_sidebar_logo;
  std::function<void()> refresh_startup_logo;
};
// The real targets.
RefreshTargets default_refresh_targets();
const RefreshTargets& refresh_targets();

namespace testing {
// Installs targets in place of the real ones (nothing restores the real ones).
void set_refresh_targets(std::optional<RefreshTargets> targets);
}  // namespace testing

}  // namespace menu::sections
