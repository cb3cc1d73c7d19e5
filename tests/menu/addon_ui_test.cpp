// The add-ons' ui records and side effects with fake add-ons that record the members they get:
// each kind's member set (the inline and the Settings-tab panel, the switch's, the reduced one,
// the side effects', the detail panel's); the refreshers of the three variants with their
// repeats, against recorded targets; the branding fallback without a registry and after a
// failing hook; schedule_ui_after with a negative and a fractional delay; the detail panel's
// consent callables.

#include "menu/features_fixture.h"
#include "toolbar/toolbar.h"

namespace features_test {
namespace {

using sections::RefresherVariant;
using Members = std::set<std::string>;

const Members PANEL = {"colors",
                       "card_bg",
                       "settings",
                       "addon_desc_font",
                       "menu_label_font",
                       "pill",
                       "browse_image_file",
                       "get_addon_config",
                       "set_addon_config_value",
                       "save_settings",
                       "success_toast",
                       "warn_toast",
                       "invalidate_brand_icon_cache",
                       "invalidate_menu_icons_cache",
                       "refresh_brand_icon",
                       "refresh_menu_sidebar_logo",
                       "refresh_startup_logo",
                       "refresh_full_ui",
                       "schedule_ui_after",
                       "bind_canvas_mousewheel",
                       "is_addon_enabled",
                       "toggle_addon_enabled",
                       "refresh_addons_ui"};
const Members REDUCED = {"settings", "get_addon_config", "set_addon_config_value", "save_settings"};
const Members SWITCH = {"settings",           "get_addon_config", "set_addon_config_value",
                        "save_settings",      "ask_yes_no",       "revert_consent_denied",
                        "open_addon_settings"};
const Members SIDE = {"settings",
                      "invalidate_brand_icon_cache",
                      "invalidate_menu_icons_cache",
                      "refresh_brand_icon",
                      "refresh_menu_sidebar_logo",
                      "refresh_startup_logo",
                      "refresh_full_ui",
                      "schedule_ui_after"};

class AddonUiTest : public FeaturesFixture {
 public:
  // The refreshers' targets recorded in order, with the root window publishing its hooks.
  void record_targets(bool published = true) {
    sections::RefreshTargets t;
    const auto rec = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
    t.clear_brand_icon_cache = rec("clear_brand");
    t.invalidate_menu_icons_cache = rec("invalidate_menu");
    t.refresh_brand_icon_image = rec("brand_image");
    t.update_toolbar_layout = rec("layout");
    t.refresh_menu_sidebar_logo = rec("sidebar_hook");
    t.refresh_startup_logo = rec("startup");
    t.show_sidebar_logo = [this](QLabel* label) {
      calls.push_back(window() && label == window()->_menu_sidebar_logo_lbl ? "sidebar_label"
                                                                            : "other_label");
    };
    sections::testing::set_refresh_targets(t);
    for (const char* hook :
         {"_refresh_brand_icon_image", "_update_toolbar_layout", "_refresh_menu_sidebar_logo"})
      root->setProperty(hook, published);
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
};

TEST_F(AddonUiTest, EachKindHoldsExactlyItsMembers) {
  set_flag("budget_guardrail", true);
  open_features();
  auto s = section();
  // The inline panel, the Settings tab's panel and its switch.
  s->_settings_open["budget_guardrail"] = true;
  s->_refresh_addon_card_by_key("budget_guardrail");
  EXPECT_EQ(log->members["panel:budget_guardrail"], PANEL);
  QFrame tab;
  sections::_build_settings_tab(s, &tab, "custom_brand_icon", "#202020", {});
  EXPECT_EQ(log->members["panel:custom_brand_icon"], PANEL);
  log->panels["custom_brand_icon"].toggle_addon_enabled("custom_brand_icon", true);
  EXPECT_EQ(log->members["switch:custom_brand_icon"], REDUCED);
  // The card's switch and the side-effect step after it.
  advance(1000);
  click_switch("inline_trigger");
  EXPECT_EQ(log->members["switch:inline_trigger"], SWITCH);
  EXPECT_EQ(log->members["side:inline_trigger"], SIDE) << "no guide members, no root";
  // The detail panel's record.
  EXPECT_EQ(given(sections::_modal_addon_ui(s, "local_llm")), SWITCH);
}

TEST_F(AddonUiTest, TheRefreshersOfTheThreeVariants) {
  open_features();
  struct Case {
    const char* name;
    RefresherVariant variant;
    bool published;
    std::function<void(const sections::Refreshers&)> run;
    std::vector<std::string> at_once;
    std::vector<std::string> after_140ms;
  };
  const auto brand = [](const sections::Refreshers& r) { r.refresh_brand_icon(); };
  const auto sidebar = [](const sections::Refreshers& r) { r.refresh_menu_sidebar_logo(); };
  const std::vector<Case> cases = {
      {"side effects: brand, both hooks repeated",
       RefresherVariant::side_effects,
       true,
       brand,
       {"brand_image", "layout"},
       {"brand_image", "layout"}},
      {"inline: brand, only the image repeated",
       RefresherVariant::inline_panel,
       true,
       brand,
       {"brand_image", "layout"},
       {"brand_image"}},
      {"Settings tab: brand, only the image repeated",
       RefresherVariant::settings_tab,
       true,
       brand,
       {"brand_image", "layout"},
       {"brand_image"}},
      {"no published hooks: nothing", RefresherVariant::side_effects, false, brand, {}, {}},
      {"side effects: the window's sidebar label",
       RefresherVariant::side_effects,
       true,
       sidebar,
       {"sidebar_label"},
       {}},
      {"inline: the section's window",
       RefresherVariant::inline_panel,
       true,
       sidebar,
       {"sidebar_label"},
       {}},
      {"Settings tab: the root window's hook",
       RefresherVariant::settings_tab,
       true,
       sidebar,
       {"sidebar_hook"},
       {}},
      {"Settings tab: no hook published", RefresherVariant::settings_tab, false, sidebar, {}, {}},
      {"the caches and the splash",
       RefresherVariant::inline_panel,
       true,
       [](const sections::Refreshers& r) {
         r.invalidate_brand_icon_cache();
         r.invalidate_menu_icons_cache();
         r.refresh_startup_logo();
       },
       {"clear_brand", "invalidate_menu", "startup"},
       {}},
  };
  for (const Case& c : cases) {
    record_targets(c.published);
    c.run(sections::make_refreshers(c.variant, window()));
    EXPECT_EQ(take(), c.at_once) << c.name;
    advance(139);
    EXPECT_TRUE(take().empty()) << c.name;
    advance(1);
    EXPECT_EQ(take(), c.after_140ms) << c.name;
  }

  // Without the menu window the sidebar refreshers do nothing and the others still run.
  record_targets();
  const auto inline_without = sections::make_refreshers(RefresherVariant::inline_panel, nullptr);
  inline_without.refresh_menu_sidebar_logo();
  inline_without.refresh_startup_logo();
  EXPECT_EQ(take(), std::vector<std::string>{"startup"});
}

TEST_F(AddonUiTest, TheFullRefreshMarksTheMenuForARebuildAndRepeatsBrandAndLogo) {
  open_features();
  record_targets();
  window()->_menu_needs_full_rebuild = false;
  sections::make_refreshers(RefresherVariant::side_effects).refresh_full_ui();
  EXPECT_EQ(take(), (std::vector<std::string>{"clear_brand", "invalidate_menu", "brand_image",
                                              "layout", "sidebar_label", "startup"}));
  EXPECT_TRUE(window()->_menu_needs_full_rebuild);
  advance(80);
  EXPECT_EQ(take(), (std::vector<std::string>{"brand_image", "layout"}));
  advance(20);
  EXPECT_EQ(take(), std::vector<std::string>{"sidebar_label"});
  advance(40);  // the two brand refreshes' own repeats
  EXPECT_EQ(take(), (std::vector<std::string>{"brand_image", "layout"}));
  advance(80);
  EXPECT_EQ(take(), (std::vector<std::string>{"brand_image", "layout"}));
}

TEST_F(AddonUiTest, TheRealTargetsEmptyTheToolbarsAndTheMenusImageCaches) {
  open_features();
  toolbar::BRAND_ICON_CACHE()[{24, "dark", "/x.png"}] = QPixmap(2, 2);
  ASSERT_TRUE(toolbar::MENU_ICON_CACHE());
  const auto r = sections::make_refreshers(RefresherVariant::side_effects);
  r.invalidate_brand_icon_cache();
  r.invalidate_menu_icons_cache();
  EXPECT_TRUE(toolbar::BRAND_ICON_CACHE().empty());
  EXPECT_FALSE(toolbar::MENU_ICON_CACHE());
}

TEST_F(AddonUiTest, BrandingFallsBackToItsFiveRefreshersWithoutARegistryOrAfterItsHookFailed) {
  // Without a registry: switching Custom Branding runs the five once.
  broken_meta = true;
  open_features();
  record_targets();
  click_switch("custom_brand_icon");
  EXPECT_EQ(take(), (std::vector<std::string>{"clear_brand", "invalidate_menu", "brand_image",
                                              "layout", "sidebar_label", "startup"}));
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"brand_image", "layout"})) << "the brand's repeat";

  // With a registry: a failing hook falls back for Custom Branding only.
  auto s = section();
  s->has_registry = true;
  log->behaviour["custom_brand_icon"].side_effects_fail = true;
  log->behaviour["inline_trigger"].side_effects_fail = true;
  sections::_apply_addon_side_effect(s, "inline_trigger");
  EXPECT_TRUE(take().empty());
  sections::_apply_addon_side_effect(s, "custom_brand_icon");
  EXPECT_EQ(take(), (std::vector<std::string>{"clear_brand", "invalidate_menu", "brand_image",
                                              "layout", "sidebar_label", "startup"}));
  // A hook that runs is the whole step.
  log->behaviour["custom_brand_icon"].side_effects_fail = false;
  log->events.clear();
  sections::_apply_addon_side_effect(s, "custom_brand_icon");
  EXPECT_EQ(log->events, std::vector<std::string>{"side_effects:custom_brand_icon"});
  advance(200);
  EXPECT_EQ(take(), (std::vector<std::string>{"brand_image", "layout"}));
}

TEST_F(AddonUiTest, ScheduledCallsTakeWholeNonNegativeDelaysAndDieWithTheirContext) {
  open_features();
  std::vector<std::string> ran;
  const auto on_window = sections::schedule_ui_after_on(window());
  on_window(-5, [&] { ran.push_back("negative"); });
  on_window(12.7, [&] { ran.push_back("fraction"); });
  clock->run_due();
  EXPECT_EQ(ran, std::vector<std::string>{"negative"}) << "at the next turn of the loop";
  advance(11);
  EXPECT_EQ(ran.size(), 1u);
  advance(1);
  EXPECT_EQ(ran.back(), "fraction");

  auto tab = std::make_unique<QFrame>();
  const auto on_tab = sections::schedule_ui_after_on(tab.get());
  on_tab(10, [&] { ran.push_back("tab"); });
  tab.reset();
  advance(20);
  EXPECT_EQ(ran.back(), "fraction") << "a call pending when its tab is gone does not run";
}

TEST_F(AddonUiTest, TheDetailPanelsConsentCallablesSwitchBackOrOpenTheArea) {
  set_flag("local_llm", true);
  open_features();
  auto s = section();
  sections::testing::set_question_box([](QWidget*, const QString&, const QString&) -> bool {
    throw std::runtime_error("no question box");
  });
  const addons::SwitchUi ui = sections::_modal_addon_ui(s, "local_llm");
  EXPECT_FALSE(ui.ask_yes_no(QString::fromUtf8(CONSENT_TITLE), "m")) << "a failure answers no";
  ui.revert_consent_denied();
  EXPECT_FALSE(flag("local_llm"));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Addon disabled: Local Llm"});
  EXPECT_EQ(log->events, std::vector<std::string>{"side_effects:local_llm"});
  settle();
  EXPECT_EQ(layout().front(), "INACTIVE");

  set_flag("local_llm", true);
  advance(1000);
  ui.open_addon_settings();
  settle();
  EXPECT_TRUE(area_open("local_llm"));
}

}  // namespace
}  // namespace features_test
