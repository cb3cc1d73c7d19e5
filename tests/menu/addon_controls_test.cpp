// The controls of a Features card on the virtual clock with fake add-ons: the switch click's
// steps per path ("Not now", "✕", "Yes, download", a failing hook, no dialog) answered in the
// real consent dialog; a render and a sign-out while the dialog waits; the 0.18 s gate; the
// settings button's rules; the inline area with a panel, without one and with a failing one;
// the panel's own switch with the detail panel opened once; the reset when the section is
// hidden; the detail panel's Settings tab and its switch.

#include <QScrollArea>
#include <QScrollBar>

#include "menu/features_fixture.h"

namespace features_test {
namespace {

class AddonControlsTest : public FeaturesFixture {
 public:
  AddonControlsTest() {
    log->behaviour["local_llm"].on_enabled = OnEnabled::consent;
    detail_opened.clear();
  }
  // The detail panel is not part of the menu yet: its openings are recorded.
  void record_detail_panel() {
    section()->_show_addon_detail_modal = [this](const std::string& key, bool settings) {
      detail_opened.push_back(key + (settings ? ":settings" : ":about"));
    };
  }
  void open_area(const std::string& key) {
    section()->_settings_open.clear();
    section()->_settings_open[key] = true;
    section()->_refresh_addon_card_by_key(key);
  }
  bool under_active(const std::string& key) {
    const auto l = layout();
    const auto at = [&](const std::string& t) {
      return std::find(l.begin(), l.end(), t) - l.begin();
    };
    const auto pos = std::min(at(key + "|0"), at(key + "|1"));
    return !l.empty() && l.front() == "ACTIVE" && pos < at("INACTIVE");
  }
  std::vector<std::string> detail_opened;
  std::vector<std::string> toasts_when_asked;
};

TEST_F(AddonControlsTest, TheClickRunsItsStepsInOrderOnEveryPath) {
  struct Case {
    const char* name;
    std::function<void(AddonControlsTest&)> arrange;
    std::vector<std::string> events;
    std::vector<std::string> toasts;
    bool ends_on;
    bool area_open;
  };
  const std::vector<std::string> yes_events = {"on_enabled:local_llm", "answer:yes",
                                               "setup:local_llm", "side_effects:local_llm",
                                               "render:local_llm"};
  const std::vector<std::string> no_events = {"on_enabled:local_llm", "answer:no",
                                              "side_effects:local_llm"};
  const std::vector<Case> cases = {
      {"Not now",
       [](AddonControlsTest& t) {
         t.answer_dialog("addon_consent_no", [&t] { t.toasts_when_asked = t.toasts(); });
       },
       no_events,
       {"Addon enabled: Local LLM", "Addon disabled: Local Llm"},
       false,
       false},
      {"the close button",
       [](AddonControlsTest& t) {
         t.answer_dialog("addon_consent_close", [&t] { t.toasts_when_asked = t.toasts(); });
       },
       no_events,
       {"Addon enabled: Local LLM", "Addon disabled: Local Llm"},
       false,
       false},
      {"Yes, download",
       [](AddonControlsTest& t) {
         t.answer_dialog("addon_consent_yes", [&t] { t.toasts_when_asked = t.toasts(); });
       },
       yes_events,
       {"Addon enabled: Local LLM"},
       true,
       true},
      {"the hook fails",
       [](AddonControlsTest& t) { t.log->behaviour["local_llm"].on_enabled = OnEnabled::throws; },
       {"on_enabled:local_llm", "side_effects:local_llm"},
       {"Addon enabled: Local LLM"},
       true,
       false},
      {"no dialog: the question box asks",
       [](AddonControlsTest& t) {
         sections::testing::set_consent_dialog_fails(true);
         sections::testing::set_question_box([&t](QWidget*, const QString& title, const QString&) {
           t.dialog_title = title.toStdString();
           t.toasts_when_asked = t.toasts();
           return true;
         });
       },
       yes_events,
       {"Addon enabled: Local LLM"},
       true,
       true},
  };
  for (const Case& c : cases) {
    // A fresh start for the path: Local LLM off, nothing recorded, the toasts gone.
    set_flag("local_llm", false);
    log->events.clear();
    log->behaviour["local_llm"].on_enabled = OnEnabled::consent;
    velloq::ui::toasts::dismiss_all_toasts();
    dialog_title.clear();
    toasts_when_asked.clear();
    sections::testing::set_consent_dialog_fails(false);
    sections::testing::set_question_box({});
    if (!window()) open_features();
    window()->_navigate_to_section("addons");
    settle(2000);

    c.arrange(*this);
    click_switch("local_llm");
    settle(1500);

    EXPECT_EQ(log->events, c.events) << c.name;
    EXPECT_EQ(toasts(), c.toasts) << c.name;
    EXPECT_EQ(flag("local_llm"), c.ends_on) << c.name;
    EXPECT_EQ(under_active("local_llm"), c.ends_on) << c.name;
    EXPECT_EQ(drawn_on("local_llm"), c.ends_on) << c.name;
    EXPECT_EQ(area_open("local_llm"), c.area_open) << c.name;
    if (c.events.size() > 2) {
      EXPECT_EQ(dialog_title, CONSENT_TITLE) << c.name;
      EXPECT_EQ(toasts_when_asked, std::vector<std::string>{"Addon enabled: Local LLM"})
          << c.name << ": the toast comes before the question";
    }
    if (c.area_open) {
      EXPECT_TRUE(card("local_llm")->findChild<QLabel*>("fake_panel")) << c.name;
    }
  }
}

TEST_F(AddonControlsTest, ARenderOrASignOutWhileTheDialogWaitsLeavesTheClickSafe) {
  open_features();
  QPointer<QFrame> old_card = card("local_llm");
  answer_dialog("addon_consent_no", [this] {
    section()->_render_addons_list();
    advance(300);
  });
  click_switch("local_llm");
  EXPECT_TRUE(dialog_seen);
  EXPECT_TRUE(old_card) << "the replaced card is kept until the click has ended";
  deferred_deletes();
  EXPECT_FALSE(old_card);
  settle(1500);
  EXPECT_FALSE(flag("local_llm"));
  EXPECT_FALSE(drawn_on("local_llm"));
  EXPECT_FALSE(under_active("local_llm"));

  // Sign-out destroys the menu while the question is open: it answers no, and the settings
  // steps still run.
  advance(1000);
  log->events.clear();
  dialog_seen = false;
  answer_dialog("addon_consent_yes", [] {
    menu::destroy_menu_window();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  });
  click_switch("local_llm");
  EXPECT_TRUE(dialog_seen);
  EXPECT_FALSE(window());
  EXPECT_EQ(log->events, (std::vector<std::string>{"on_enabled:local_llm", "answer:no",
                                                   "side_effects:local_llm"}));
  EXPECT_FALSE(flag("local_llm"));
}

TEST_F(AddonControlsTest, ASecondClickWithinTheGateCountsNothing) {
  open_features();
  QPointer<sections::SwitchCanvas> first = switch_of("inline_trigger");
  click_switch("inline_trigger");
  ASSERT_EQ(switch_of("inline_trigger"), first.data()) << "not yet replaced by the render";
  click_switch("inline_trigger");
  settle();
  EXPECT_TRUE(flag("inline_trigger"));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Addon enabled: Inline Trigger"});
  // The render's new switch has a gate of its own.
  ASSERT_NE(switch_of("inline_trigger"), first.data());
  click_switch("inline_trigger");
  settle();
  EXPECT_FALSE(flag("inline_trigger"));
}

TEST_F(AddonControlsTest, TheSettingsButtonShowsForAnEnabledAddonWithAPanel) {
  plain.insert("custom_api_key");
  set_flag("custom_api_key", true);
  set_flag("privacy_shield", true);
  open_features();
  record_detail_panel();
  const auto button = [this](const std::string& key) -> QWidget* {
    QFrame* c = card(key);
    return c ? c->findChild<QWidget*>("features_settings_button") : nullptr;
  };
  EXPECT_FALSE(button("custom_api_key")) << "no panel";
  EXPECT_FALSE(button("local_llm")) << "off";
  // Without its icon file the button is the "Settings" pill; a press opens the detail panel on
  // its Settings tab.
  auto* pill = dynamic_cast<menu::Pill*>(button("privacy_shield"));
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->text().toStdString(), "Settings");
  press(pill);
  EXPECT_EQ(detail_opened, std::vector<std::string>{"privacy_shield:settings"});

  // With the icon: a 32 px image, the same press.
  QImage img(64, 64, QImage::Format_ARGB32);
  img.fill(Qt::gray);
  img.save(QString::fromStdString(icon_file(sections::SETTINGS_ICON_FILE).string()), "PNG");
  section()->_refresh_addon_card_by_key("privacy_shield");
  deferred_deletes();
  auto* label = qobject_cast<QLabel*>(button("privacy_shield"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->pixmap().size(), QSize(32, 32));
  press(label);
  EXPECT_EQ(detail_opened.back(), "privacy_shield:settings");

  // "Learn more →" opens the panel on its About tab.
  press(card("local_llm")->findChild<QWidget*>("features_card_learn_more"));
  EXPECT_EQ(detail_opened.back(), "local_llm:about");

  // An add-on that is off drops its open flag.
  section()->_settings_open["local_llm"] = true;
  section()->_refresh_addon_card_by_key("local_llm");
  EXPECT_FALSE(section()->_settings_open.count("local_llm"));
}

TEST_F(AddonControlsTest, TheInlineAreaHostsThePanelOrSaysItHasNone) {
  struct Case {
    Panel panel;
    bool fake_panel;
    bool unavailable;
  };
  set_flag("budget_guardrail", true);
  open_features();
  for (const auto& [panel, fake, unavailable] :
       std::vector<Case>{{Panel::builds, true, false},
                         {Panel::renders_nothing, false, true},
                         {Panel::fails_after_building, true, false}}) {
    log->behaviour["budget_guardrail"].panel = panel;
    open_area("budget_guardrail");
    deferred_deletes();
    relayout();
    QFrame* c = card("budget_guardrail");
    ASSERT_TRUE(area_open("budget_guardrail"));
    auto* host = c->findChild<QFrame*>("features_settings_host");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->height(), sections::INLINE_AREA_HEIGHT);
    auto* canvas = host->findChild<QScrollArea*>();
    EXPECT_TRUE(std::count(window()->_mw_canvases.begin(), window()->_mw_canvases.end(),
                           QPointer<QAbstractScrollArea>(canvas)))
        << "the panel's canvas takes part in the wheel routing";
    EXPECT_EQ(static_cast<bool>(c->findChild<QLabel*>("fake_panel")), fake);
    auto* none = c->findChild<QLabel*>("features_settings_unavailable");
    EXPECT_EQ(static_cast<bool>(none), unavailable);
    if (none) {
      EXPECT_EQ(none->text().toStdString(), "Settings are unavailable for this addon.");
    }
    EXPECT_GT(c->height(), sections::CARD_HEIGHT) << "the expanded card follows its content";
  }
  // The scroll checks bring the card to the top of the view, below the filter row.
  advance(1300);
  QWidget* surface = window()->_menu_section_surface;
  const int top = card("budget_guardrail")->mapTo(surface, QPoint(0, 0)).y();
  EXPECT_NEAR(window()->_menu_section_canvas->verticalScrollBar()->value(),
              top - window()->_addons_sticky_header->height() - 12, 6);
}

TEST_F(AddonControlsTest, APanelsOwnSwitchOpensTheDetailPanelOnceAndCallsNoHook) {
  set_flag("budget_guardrail", true);
  open_features();
  record_detail_panel();
  open_area("budget_guardrail");
  ASSERT_TRUE(log->panels.count("budget_guardrail"));
  log->events.clear();
  log->panels["budget_guardrail"].toggle_addon_enabled("local_llm", true);
  EXPECT_TRUE(flag("local_llm"));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Addon enabled: Local Llm"});
  EXPECT_EQ(log->events, std::vector<std::string>{"render:budget_guardrail"})
      << "no hook; only the hosting card's area is drawn again";
  advance(249);
  EXPECT_TRUE(detail_opened.empty());
  advance(1);
  EXPECT_EQ(detail_opened, std::vector<std::string>{"local_llm:settings"});
  EXPECT_EQ(sections::_get_addon_config("local_llm").value("_auto_opened", false), true);

  // Off and on again: the panel does not open again.
  advance(1000);
  log->panels["budget_guardrail"].toggle_addon_enabled("local_llm", false);
  log->panels["budget_guardrail"].toggle_addon_enabled("local_llm", true);
  advance(1000);
  EXPECT_EQ(detail_opened.size(), 1u);

  // Switching the hosting add-on off from its own panel closes its area.
  log->panels["budget_guardrail"].toggle_addon_enabled("budget_guardrail", false);
  EXPECT_FALSE(area_open("budget_guardrail"));
}

TEST_F(AddonControlsTest, ShowingAnotherSectionClosesEveryArea) {
  set_flag("budget_guardrail", true);
  open_features();
  open_area("budget_guardrail");
  ASSERT_TRUE(area_open("budget_guardrail"));
  window()->_navigate_to_section("usage");
  EXPECT_TRUE(section()->_settings_open.empty());
  window()->_navigate_to_section("addons");
  settle();
  EXPECT_FALSE(area_open("budget_guardrail"));
  // A hide of the whole window leaves the areas as they are.
  open_area("budget_guardrail");
  window()->hide();
  EXPECT_FALSE(section()->_settings_open.empty());
}

TEST_F(AddonControlsTest, TheSettingsTabBuildsOnceAndItsSwitchUsesTheReducedRecord) {
  set_flag("custom_brand_icon", true);
  open_features();
  auto s = section();
  QFrame tab;
  int resyncs = 0;
  sections::_build_settings_tab(s, &tab, "custom_brand_icon", "#202020", [&] { ++resyncs; });
  sections::_build_settings_tab(s, &tab, "custom_brand_icon", "#202020", [&] { ++resyncs; });
  EXPECT_EQ(resyncs, 1);
  EXPECT_TRUE(tab.findChild<QLabel*>("fake_panel"));
  EXPECT_EQ(log->panels["custom_brand_icon"].card_bg.toStdString(), "#202020");

  QFrame broken_tab;
  log->behaviour["local_llm"].panel = Panel::fails_after_building;
  sections::_build_settings_tab(s, &broken_tab, "local_llm", "#202020", [&] { ++resyncs; });
  auto* error = broken_tab.findChild<QLabel*>("features_settings_error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text().toStdString(), "Settings error: panel broke");
  EXPECT_EQ(resyncs, 2);

  // The tab's switch: the flag without a title, the hook with the reduced record, the card and
  // the catalogue drawn again; an empty key does nothing.
  log->events.clear();
  log->panels["custom_brand_icon"].toggle_addon_enabled("smart_word_guard", true);
  EXPECT_TRUE(flag("smart_word_guard"));
  EXPECT_EQ(toasts().back(), "Addon enabled: Smart Word Guard");
  EXPECT_EQ(log->events, std::vector<std::string>{"on_enabled:smart_word_guard"});
  EXPECT_EQ(log->members["switch:smart_word_guard"],
            (std::set<std::string>{"settings", "get_addon_config", "set_addon_config_value",
                                   "save_settings"}));
  settle();
  EXPECT_TRUE(under_active("smart_word_guard"));
  log->panels["custom_brand_icon"].toggle_addon_enabled("  ", true);
  EXPECT_EQ(log->events.size(), 1u);
}

}  // namespace
}  // namespace features_test
