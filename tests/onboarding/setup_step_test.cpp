// The guide's Guided Setup step and the three steps after it, drawn in an offscreen guide on the
// virtual clock: the Enhance shortcut's field, Set and Clear; the shortcut map, theme and toolbar
// chips with their follow-ups; the add-on switches through a registry holding the real typing
// trigger (on the fake keyboard) and a local engine whose enable hook asks; the add-on cards'
// description rule; the finish step's links.
#include "onboarding/setup_step.h"

#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <memory>
#include <stdexcept>

#include "addons/inline_trigger/inline_trigger.h"
#include "addons/registry.h"
#include "guide_fixture.h"
#include "onboarding/tour_steps.h"
#include "pipeline/shortcuts.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_system.h"
#include "platform/fake_windows.h"
#include "support/test_env.h"
#include "velloq/theme.h"

namespace {

using guide_test::GuideFixture;
using guide_test::json;
namespace it = addons::inline_trigger;

// `local_llm` with the hooks the local engine has: the enable hook asks and reverts on no.
class FakeLocalEngine final : public addons::AddonBase<FakeLocalEngine> {
 public:
  explicit FakeLocalEngine(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
  std::string key() const override { return "local_llm"; }
  json meta() const override { return json{{"title", "Local LLM"}}; }
  void on_enabled(const addons::SwitchUi& ui) override {
    log_->push_back("on_enabled");
    const bool yes = ui.ask_yes_no && ui.ask_yes_no("Local AI \u2014 download required", "?");
    log_->push_back(yes ? "yes" : "no");
    if (!yes && ui.revert_consent_denied) ui.revert_consent_denied();
  }
  void on_disabled(const addons::SwitchUi&) override { log_->push_back("on_disabled"); }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
};

class SetupStep : public GuideFixture {
 protected:
  SetupStep()
      : registry_({{"inline_trigger", [] { return it::load_addon(); }},
                   {"local_llm", [this] { return std::make_shared<FakeLocalEngine>(hooks_); }}}),
        scoped_(registry_) {
    auto k = std::make_unique<platform::FakeKeyboard>();
    kb = k.get();
    platform::set_keyboard(std::move(k));
    platform::set_windows(std::make_unique<platform::FakeWindows>());
    auto sys = std::make_unique<platform::FakeSystem>();
    sys_ = sys.get();
    platform::set_system(std::move(sys));
    onboarding::testing::set_setup_targets([this] {
      onboarding::SetupTargets t;
      const auto rec = [this](std::string name) {
        return [this, name] {
          calls.push_back(name);
          if (throwing == name) throw std::runtime_error("broke");
        };
      };
      t.log_event = [this](const std::string& type, const json& data) {
        calls.push_back("log_event:" + type);
        events.push_back({type, data});
      };
      t.rebind_global_shortcut = rec("rebind_global_shortcut");
      t.refresh_shortcuts_menu = rec("_refresh_shortcuts_menu_live");
      t.refresh_addons_menu = rec("_refresh_addons_menu_live");
      t.refresh_menu_section = [this](const std::string& s) {
        calls.push_back("_refresh_menu_section_live:" + s);
      };
      t.destroy_shortcuts_map = rec("_destroy_shortcuts_map_overlay");
      t.build_shortcuts_map = rec("_build_shortcuts_map_overlay");
      t.position_shortcuts_map = rec("_position_shortcuts_map_overlay");
      t.sync_shortcuts_map_when_ready = [this](int ms) {
        calls.push_back("_sync_shortcuts_map_overlay_when_toolbar_ready:" + std::to_string(ms));
      };
      t.shortcut_map_row_refresh = [this] {
        return std::function<void()>([this] { calls.push_back("_REFRESH_SHORTCUT_MAP_ROW_FUNC"); });
      };
      // The toolbar's switch: the other theme becomes the running one.
      t.toggle_theme = [this] {
        calls.push_back("toggle_theme");
        velloq::theme::apply_styles(velloq::theme::CURRENT_THEME() == "dark" ? "light" : "dark");
      };
      t.apply_styles = [this](const std::string& theme) {
        calls.push_back("apply_styles:" + theme);
      };
      t.minimize_to_tray = rec("minimize_to_tray");
      t.show_window = rec("show_window");
      t.ask_yes_no = [this](QWidget*, const QString& title, const QString&) {
        questions.push_back(title.toStdString());
        return answer_yes;
      };
      t.local_setup_running = [this] { return setup_running; };
      return t;
    });
  }
  ~SetupStep() override {
    onboarding::testing::set_setup_targets({});
    it::_unregister_hook();
    clock->advance(10000);
    platform::set_keyboard(nullptr);
    platform::set_windows(nullptr);
    platform::set_system(nullptr);
  }

  onboarding::GuideWindow* open_step(int n) {
    onboarding::GuideWindow* g = open();
    g->go_to_step(n);
    settle();
    calls.clear();
    return g;
  }
  QLineEdit* field() { return find<QLineEdit>("onboarding_core_shortcut_field"); }
  std::string chip_text(const char* name) {
    QPushButton* b = find(name);
    return b ? b->text().toStdString() : "(none)";
  }
  bool chip_active(const char* name) {
    QPushButton* b = find(name);
    return b && b->property("qz_active").toBool();
  }
  json file() { return json::parse(testsupport::read_file(sandbox.settings_file())); }
  json live(const char* key) { return the_app->setting(key, nullptr); }

  std::shared_ptr<std::vector<std::string>> hooks_ = std::make_shared<std::vector<std::string>>();
  addons::Registry registry_;
  addons::ScopedRegistry scoped_;
  platform::FakeKeyboard* kb = nullptr;
  platform::FakeSystem* sys_ = nullptr;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> questions;
  std::string throwing;
  bool answer_yes = false;
  bool setup_running = false;
};

TEST(SetupStepRules, TheFieldShowsTheStoredKeysCapitalised) {
  const struct {
    json stored;
    const char* shown;
  } cases[] = {
      {json{"ctrl", "shift", "1"}, "Ctrl + Shift + 1"},
      {json{"CTRL", "", "pAGE_up"}, "Ctrl + Page_up"},
      {json("ctrl+q"), "Ctrl + C + C"},  // not a list: the default sequence
      {json(nullptr), "Ctrl + C + C"},   // missing
      {json::array(), "CTRL + C + C"},   // nothing left: the default label
      {json{""}, "CTRL + C + C"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(onboarding::core_shortcut_field_text(c.stored), c.shown) << c.stored.dump();
}

TEST(SetupStepRules, LongAddonDescriptionsAreCutAt71Characters) {
  const std::string s74(74, 'a');
  const std::string s80 = std::string(70, 'b') + "  " + std::string(8, 'c');
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {s74, s74},  // at the limit: as it is
      {std::string(75, 'x'), std::string(71, 'x') + "..."},
      {s80, std::string(70, 'b') + "..."},  // the blank before the cut goes
      {std::string(72, 'e') + "\u00e9\u00e9\u00e9", std::string(71, 'e') + "..."},
      {std::string(73, 'e') + "\u00e9", std::string(73, 'e') + "\u00e9"},  // 74 characters
  };
  for (const auto& c : cases) EXPECT_EQ(onboarding::addon_card_description(c.text), c.shown);
  for (const auto& addon : onboarding::SETUP_ADDONS)
    EXPECT_EQ(onboarding::addon_card_description(addon.description), addon.description);
}

TEST_F(SetupStep, SetStoresTheTypedKeysOrWarnsAndStoresNothing) {
  const std::string warning = std::string("Enter at least 2 keys, e.g. ") +
                              pipeline::shortcuts::_default_fabric_shortcut_label();
  const struct {
    const char* typed;
    json stored;  // null: nothing stored
    const char* toast;
  } cases[] = {
      {"Ctrl + Shift + 1", json{"ctrl", "shift", "1"}, onboarding::ENHANCE_SHORTCUT_UPDATED},
      {"  CTRL+alt+K ", json{"ctrl", "alt", "k"}, onboarding::ENHANCE_SHORTCUT_UPDATED},
      {"ctrl", nullptr, warning.c_str()},
      {" + ", nullptr, warning.c_str()},
  };
  for (const auto& c : cases) {
    the_app->with_settings([](json& s) {
      s["shortcut"] = json{"ctrl", "q"};
      s["shortcut_enabled"] = false;
    });
    open_step(3);
    clear_toasts();
    events.clear();
    field()->setText(c.typed);
    click("onboarding_core_shortcut_set");
    settle();
    EXPECT_EQ(last_toast(), c.toast) << c.typed;
    if (c.stored.is_null()) {
      EXPECT_EQ(live("shortcut"), json({"ctrl", "q"})) << c.typed;
      EXPECT_EQ(live("shortcut_enabled"), false) << c.typed;
      EXPECT_TRUE(calls.empty()) << c.typed;
      continue;
    }
    EXPECT_EQ(file()["shortcut"], c.stored) << c.typed;
    EXPECT_EQ(file()["shortcut_enabled"], true) << c.typed;
    EXPECT_FALSE(file().contains("shortcut_updated_at")) << c.typed;
    ASSERT_EQ(events.size(), 1u) << c.typed;
    EXPECT_EQ(events[0].first, "shortcut_set");
    EXPECT_EQ(events[0].second,
              json({{"setting", "shortcut"}, {"enabled", true}, {"keys", c.stored}}));
    EXPECT_EQ(calls, (std::vector<std::string>{"log_event:shortcut_set", "rebind_global_shortcut",
                                               "_refresh_shortcuts_menu_live"}))
        << c.typed;
    // The step is not drawn again: the field keeps what was typed.
    EXPECT_EQ(field()->text().toStdString(), c.typed);
  }
}

TEST_F(SetupStep, SetThatCannotArmTheShortcutWarnsInsteadOfConfirming) {
  open_step(3);
  clear_toasts();
  throwing = "rebind_global_shortcut";
  field()->setText("Ctrl + Shift + 2");
  click("onboarding_core_shortcut_set");
  settle();
  EXPECT_EQ(live("shortcut"), json({"ctrl", "shift", "2"}));
  EXPECT_EQ(toasts(), std::vector<std::string>{pipeline::shortcuts::HOTKEY_FAILED_TEXT});
  EXPECT_EQ(calls.back(), "_refresh_shortcuts_menu_live");
}

TEST_F(SetupStep, ClearKeepsTheKeysAndTheRedrawShowsThemSetTurnsItOnAgain) {
  the_app->with_settings([](json& s) {
    s["shortcut"] = json{"ctrl", "shift", "e"};
    s["shortcut_enabled"] = true;
  });
  open_step(3);
  field()->setText("half typed");
  click("onboarding_core_shortcut_clear");
  settle();
  EXPECT_EQ(file()["shortcut_enabled"], false);
  EXPECT_EQ(file()["shortcut"], json({"ctrl", "shift", "e"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "shortcut_toggle");
  EXPECT_EQ(events[0].second, json({{"setting", "shortcut"}, {"enabled", false}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"log_event:shortcut_toggle", "rebind_global_shortcut",
                                             "_refresh_shortcuts_menu_live"}));
  EXPECT_EQ(field()->text().toStdString(), "Ctrl + Shift + E");
  click("onboarding_core_shortcut_set");
  settle();
  EXPECT_EQ(file()["shortcut_enabled"], true);
  EXPECT_EQ(file()["shortcut"], json({"ctrl", "shift", "e"}));
}

TEST_F(SetupStep, ShortcutMapChipsSaveRebuildTheCardAndRedraw) {
  open_step(3);
  EXPECT_TRUE(chip_active("setup_chip_map_off"));
  click("setup_chip_map_on");
  settle();
  EXPECT_EQ(file()["shortcuts_map_enabled"], true);
  EXPECT_EQ(calls, (std::vector<std::string>{"_destroy_shortcuts_map_overlay",
                                             "_build_shortcuts_map_overlay",
                                             "_position_shortcuts_map_overlay",
                                             "_sync_shortcuts_map_overlay_when_toolbar_ready:2200",
                                             "_REFRESH_SHORTCUT_MAP_ROW_FUNC"}));
  EXPECT_TRUE(chip_active("setup_chip_map_on"));
  calls.clear();
  clock->advance(119);
  EXPECT_TRUE(calls.empty());
  clock->advance(1);
  EXPECT_EQ(calls, std::vector<std::string>{"_build_shortcuts_map_overlay"});
  clock->advance(40);
  EXPECT_EQ(calls.back(), "_position_shortcuts_map_overlay");

  calls.clear();
  click("setup_chip_map_off");
  settle();
  clock->advance(500);
  EXPECT_EQ(file()["shortcuts_map_enabled"], false);
  EXPECT_EQ(calls, (std::vector<std::string>{"_destroy_shortcuts_map_overlay",
                                             "_REFRESH_SHORTCUT_MAP_ROW_FUNC"}));
  EXPECT_TRUE(chip_active("setup_chip_map_off"));
}

TEST_F(SetupStep, TheDarkChipWhileDarkOnlyReappliesTheStyles) {
  the_app->with_settings([](json& s) { s["theme"] = "dark"; });
  open_step(3);
  click("setup_chip_dark");
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"apply_styles:dark",
                                             "_refresh_menu_section_live:appearance"}));
  EXPECT_EQ(file()["theme"], "dark");
  EXPECT_EQ(velloq::theme::CURRENT_THEME(), "dark");
}

TEST_F(SetupStep, TheLightChipSwitchesTheThemeAndRecoloursTheGuide) {
  the_app->with_settings([](json& s) { s["theme"] = "dark"; });
  onboarding::GuideWindow* g = open_step(3);
  click("setup_chip_light");
  settle();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"toggle_theme", "_refresh_menu_section_live:appearance"}));
  const auto& light = velloq::theme::THEMES().at("light");
  EXPECT_EQ(g->colors, light);
  const auto colour = [](QWidget* w) {
    return w->palette().color(QPalette::Window).name(QColor::HexRgb).toUpper().toStdString();
  };
  EXPECT_EQ(colour(g->shell), light.at("bg"));
  EXPECT_EQ(colour(g->body), light.at("bg"));
  EXPECT_EQ(colour(g->footer), light.at("bg"));
  EXPECT_EQ(colour(g->title_bar), light.at("secondary_bg"));
  EXPECT_TRUE(g->title_label->styleSheet().contains(QString::fromStdString(light.at("fg"))));
  // The Appearance chips follow the stored theme (the real switch saves it).
  the_app->with_settings([](json& s) { s["theme"] = "light"; });
  g->_rerender_preserve_scroll();
  settle();
  EXPECT_TRUE(chip_active("setup_chip_light"));
}

TEST_F(SetupStep, HideAndUnhideSendTheToolbarToTheTrayAndRedrawLater) {
  open_step(3);
  EXPECT_EQ(chip_text("setup_chip_tray"), "Hide");
  click("setup_chip_tray");
  EXPECT_TRUE(the_app->state().is_in_tray.load());
  EXPECT_EQ(calls,
            (std::vector<std::string>{"_destroy_shortcuts_map_overlay", "minimize_to_tray"}));
  clock->advance(179);
  EXPECT_EQ(chip_text("setup_chip_tray"), "Hide");
  clock->advance(1);
  settle();
  EXPECT_EQ(chip_text("setup_chip_tray"), "Unhide");
  EXPECT_TRUE(chip_active("setup_chip_tray"));

  calls.clear();
  click("setup_chip_tray");
  EXPECT_FALSE(the_app->state().is_in_tray.load());
  EXPECT_EQ(calls, std::vector<std::string>{"show_window"});
  clock->advance(180);
  settle();
  EXPECT_EQ(chip_text("setup_chip_tray"), "Hide");
}

TEST_F(SetupStep, PinAndMiniChipsFollowTheStoredToolbarState) {
  open_step(3);
  const struct {
    const char* chip;
    bool pinned;
    bool minimalist;
    const char* pin_text;
    const char* mini_text;
  } steps[] = {
      {"setup_chip_pin", true, false, "Unpin", "Mini"},   // Pin
      {"setup_chip_pin", false, false, "Pin", "Mini"},    // Unpin
      {"setup_chip_mini", false, true, "Pin", "Normal"},  // Mini
      {"setup_chip_mini", false, false, "Pin", "Mini"},   // Normal
  };
  for (const auto& s : steps) {
    click(s.chip);
    settle();
    EXPECT_EQ(file()["pinned"], s.pinned) << s.chip;
    EXPECT_EQ(file()["minimalist"], s.minimalist) << s.chip;
    EXPECT_EQ(chip_text("setup_chip_pin"), s.pin_text);
    EXPECT_EQ(chip_text("setup_chip_mini"), s.mini_text);
  }
}

TEST_F(SetupStep, InlineTriggerSwitchedOnHereArmsItsHookThroughTheSideEffects) {
  the_app->with_settings([](json& s) { s["addons"] = json{{"inline_trigger", false}}; });
  open_step(3);
  click("setup_addon_inline_trigger_on");
  settle();
  EXPECT_EQ(file()["addons"]["inline_trigger"], true);
  EXPECT_TRUE(it::hook_installed());
  EXPECT_EQ(kb->suppressing_count(), 1u);
  EXPECT_EQ(calls, std::vector<std::string>{"_refresh_addons_menu_live"});
  EXPECT_TRUE(chip_active("setup_addon_inline_trigger_on"));
  click("setup_addon_inline_trigger_off");
  settle();
  EXPECT_FALSE(it::hook_installed());
  EXPECT_EQ(kb->suppressing_count(), 0u);
}

TEST_F(SetupStep, TheLocalEngineAsksBeforeItsDownloadAndStopsARunningSetup) {
  const struct {
    const char* name;
    bool on_before;
    const char* chip;
    bool yes;
    bool running;
    std::vector<std::string> hooks;
    bool on_after;
  } cases[] = {
      {"On, \"Not now\"",
       false,
       "setup_addon_local_llm_on",
       false,
       false,
       {"on_enabled", "no"},
       false},
      {"On, yes", false, "setup_addon_local_llm_on", true, false, {"on_enabled", "yes"}, true},
      {"On while on: no question", true, "setup_addon_local_llm_on", false, false, {}, true},
      {"Off while the setup runs",
       true,
       "setup_addon_local_llm_off",
       false,
       true,
       {"on_disabled"},
       false},
      {"Off with nothing running", true, "setup_addon_local_llm_off", false, false, {}, false},
  };
  for (const auto& c : cases) {
    hooks_->clear();
    questions.clear();
    answer_yes = c.yes;
    setup_running = c.running;
    the_app->with_settings([&](json& s) { s["addons"] = json{{"local_llm", c.on_before}}; });
    open_step(3);
    click(c.chip);
    settle();
    EXPECT_EQ(*hooks_, c.hooks) << c.name;
    EXPECT_EQ(questions.size(), c.hooks.size() == 2 ? 1u : 0u) << c.name;
    EXPECT_EQ(file()["addons"]["local_llm"], c.on_after) << c.name;
    EXPECT_EQ(chip_active("setup_addon_local_llm_on"), c.on_after) << c.name;
    onboarding::_destroy_onboarding_window();
    settle();
  }
}

TEST_F(SetupStep, OtherSwitchesOnlyStoreTheirStateAndRefreshTheMenu) {
  the_app->with_settings([](json& s) {
    s.erase("addons");
    s["allow_training"] = true;
  });
  open_step(3);
  for (const auto& addon : onboarding::SETUP_ADDONS)
    EXPECT_TRUE(chip_active(("setup_addon_" + std::string(addon.key) + "_off").c_str()))
        << addon.key;
  click("setup_addon_privacy_shield_on");
  settle();
  for (const auto& addon : onboarding::SETUP_ADDONS)
    EXPECT_EQ(file()["addons"][addon.key], std::string(addon.key) == "privacy_shield") << addon.key;
  EXPECT_EQ(file()["allow_training"], true);
  EXPECT_TRUE(hooks_->empty());
  EXPECT_EQ(calls, std::vector<std::string>{"_refresh_addons_menu_live"});
}

TEST_F(SetupStep, EachStepShowsItsIntroAndItsDemonstrationCards) {
  const struct {
    int step;
    const char* title;
    int video_cards;
  } cases[] = {
      {3, "Guided Setup", 5},
      {4, "Playground", 5},
      {5, "Where to find everything", 5},
      {6, "You are all set", 0},
  };
  for (const auto& c : cases) {
    onboarding::GuideWindow* g = open_step(c.step);
    auto* title = find<QLabel>("onboarding_intro_title");
    ASSERT_NE(title, nullptr) << c.step;
    EXPECT_EQ(title->text().toStdString(), c.title);
    EXPECT_EQ(g->page->findChildren<QWidget*>("onboarding_video_card").size(), c.video_cards)
        << c.step;
  }
}

TEST_F(SetupStep, TheFinishStepLinksOpenThePagesOfTheProductSite) {
  open_step(6);
  for (int i = 0; i < 4; ++i) click(("onboarding_link_" + std::to_string(i)).c_str());
  EXPECT_EQ(sys_->actions, (std::vector<std::string>{
                               "open_url http://site.invalid",
                               "open_url http://site.invalid/roadmap",
                               "open_url http://site.invalid/help-center",
                               "open_url http://site.invalid/about",
                           }));
  auto* closing = find<QLabel>("onboarding_ready_closing");
  ASSERT_NE(closing, nullptr);
  EXPECT_EQ(closing->text().toStdString(), onboarding::READY_CLOSING_LINE);
  EXPECT_NE(find("onboarding_finish"), nullptr);
}

}  // namespace
