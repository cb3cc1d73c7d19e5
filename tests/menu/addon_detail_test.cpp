// The Features detail panel on the virtual clock with the fake add-ons: what it shows and its
// fallbacks, the height rule and the slide steps, replacing a panel, the Settings tab (asked
// for without settings, built once), presses on its edge and on the uncovered clip frame, the
// wheel over the body and the section, the section switch, Escape, Activate and Deactivate with
// the question box, the branding panel's own switch in the Settings tab and the auto-open after
// an inline switch-on.

#include "menu/sections/addon_detail.h"

#include <QtTest/qtestspontaneevent.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "menu/features_fixture.h"

namespace features_test {
namespace {

using sections::detail_panel_view;

TEST(AddonDetailPure, HeightRuleAndSlideSteps) {
  const std::vector<std::pair<int, int>> heights = {{40, 40}, {50, 50}, {150, 200}, {600, 544}};
  for (const auto& [area, want] : heights)
    EXPECT_EQ(sections::detail_panel_height(area), want) << area;

  // Slide-in step n puts the left edge at (1 - n/10)^2 of the clip's width; slide-out at (n/10)^2.
  const int w = 400;
  for (int n = 0; n <= 10; ++n) {
    const double in = (1.0 - n / 10.0) * (1.0 - n / 10.0) * w;
    const double out = (n / 10.0) * (n / 10.0) * w;
    EXPECT_NEAR(sections::place_panel_left(sections::slide_in_position(n), w), in, 1) << n;
    EXPECT_NEAR(sections::place_panel_left(sections::slide_out_position(n), w), out, 1) << n;
  }
  EXPECT_EQ(sections::place_panel_left(1.0, w), w);
  EXPECT_EQ(sections::place_panel_left(0.35, w), 0);
}

TEST(AddonDetailPure, TextsAndTheirFallbacks) {
  struct Case {
    std::string key;
    json meta;
    std::string title, description, use_case, tag;
  };
  const std::vector<Case> cases = {
      {"budget_guardrail",
       {{"title", "Budget guardrail"},
        {"category", "ai_tuning"},
        {"use_case", "  Use case: Great when you want to avoid surprise credit spending. "}},
       "Budget guardrail",
       "No description available.",
       "Great when you want to avoid surprise credit spending.",
       "AI Tuning"},
      {"smart_word_guard",
       {{"description", "Checks words."}, {"category", "appearance"}},
       "Smart Word Guard",
       "Checks words.",
       "",
       "Appearance"},
      {"personal_style_index",
       {{"title", "Style"}},
       "Vidurera Ridir Aroziz",
       "No description available.",
       "",
       ""},
      {"personal_style_index",
       {{"title", "vidurera ridir AROZIZ"}},
       "vidurera ridir AROZIZ",
       "No description available.",
       "",
       ""},
      {"local_llm", json(), "Local Llm", "No description available.", "", ""},
  };
  for (const Case& c : cases) {
    const sections::DetailInfo d = sections::detail_info(c.key, c.meta);
    EXPECT_EQ(d.title, c.title) << c.key;
    EXPECT_EQ(d.description, c.description) << c.key;
    EXPECT_EQ(d.use_case, c.use_case) << c.key;
    EXPECT_EQ(d.tag, c.tag) << c.key;
  }
  EXPECT_EQ(
      sections::detail_steps(json::object(), "Local Llm"),
      (std::vector<std::string>{"Enable 'Local Llm' using the ON/OFF toggle on the card.",
                                "Use Quorlan as usual -- the feature activates automatically.",
                                "Tap the Settings tab below to configure options."}));
  EXPECT_EQ(sections::detail_steps({{"how_to_use", {"One", " ", "Two"}}}, "X"),
            (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(sections::detail_steps({{"steps", {"S"}}, {"how_to_use", {"H"}}}, "X"),
            std::vector<std::string>{"S"});
}

class AddonDetailTest : public FeaturesFixture {
 public:
  void open(const std::string& key, bool settings = false) {
    section()->_show_addon_detail_modal(key, settings);
    relayout();
  }
  sections::DetailPanelView view() { return detail_panel_view(window()); }
  QWidget* named(const char* name) {
    auto v = view();
    return v.clip ? v.clip->findChild<QWidget*>(name) : nullptr;
  }
  QString text(const char* name) {
    auto* l = qobject_cast<QLabel*>(named(name));
    return l ? l->text() : QString();
  }
  // A left press at a point of the clip frame, delivered as the user makes it.
  static void press_at(QWidget* w, QPoint local) {
    ASSERT_TRUE(w);
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(local), w->mapToGlobal(QPointF(local)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  void slide_done() { advance(SLIDE_MS); }
  // One wheel notch down at a point of the screen, delivered as the window system delivers it
  // (to the widget there, handed on to its parents while unanswered), and its glide.
  void turn_at(QPoint global) {
    // The widget of the menu window there (the window may lie beyond the offscreen screen).
    QWidget* target = window()->childAt(window()->mapFromGlobal(global));
    ASSERT_TRUE(target);
    QWheelEvent e(target->mapFromGlobal(QPointF(global)), QPointF(global), QPoint(),
                  QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    e.setTimestamp(++wheel_time);
    QSpontaneKeyEvent::setSpontaneous(&e);
    qApp->notify(target, &e);
    advance(500);
  }
  unsigned long wheel_time = 0;
  static constexpr int SLIDE_MS = 200;
  bool under_active(const std::string& key) {
    const auto l = layout();
    const auto at = [&](const std::string& t) {
      return std::find(l.begin(), l.end(), t) - l.begin();
    };
    const auto pos = std::min(at(key + "|0"), at(key + "|1"));
    return !l.empty() && l.front() == "ACTIVE" && pos < at("INACTIVE");
  }
};

TEST_F(AddonDetailTest, LearnMoreSlidesInTheAboutTabAndActivateSwitchesOn) {
  open_features();
  open("budget_guardrail");
  auto v = view();
  ASSERT_TRUE(v.clip && v.panel);
  EXPECT_EQ(window()->_addon_detail_modal, v.clip);
  EXPECT_EQ(window()->_addon_detail_shadow, v.clip);
  EXPECT_TRUE(window()->_addon_modal_open);
  EXPECT_EQ(text("addon_detail_title"), "Budget guardrail");
  EXPECT_EQ(text("addon_detail_tag"), "AI Tuning");
  EXPECT_EQ(v.active_tab, "about");
  EXPECT_TRUE(named("addon_detail_btn_settings"));
  auto* action = named("addon_detail_action");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->findChild<QLabel*>()->text(), "Activate");

  // The clip frame sits at 0.35 of the section area, 28 px down, 0.65 wide.
  QWidget* area = window()->_menu_section_host_wrap;
  EXPECT_NEAR(v.clip->x(), area->width() * 0.35, 1);
  EXPECT_EQ(v.clip->y(), 28);
  EXPECT_NEAR(v.clip->width(), area->width() * 0.65, 1);
  EXPECT_EQ(v.clip->height(), sections::detail_panel_height(area->height()));

  // The slide: step 0 at the next turn, then one step every 8 ms, fast first.
  const int w = v.clip->width();
  EXPECT_EQ(v.panel->x(), w);
  advance(0);
  EXPECT_EQ(v.panel->x(), w);
  for (int n = 1; n <= 10; ++n) {
    advance(8);
    EXPECT_NEAR(v.panel->x(), (1.0 - n / 10.0) * (1.0 - n / 10.0) * w, 1) << n;
  }
  EXPECT_EQ(v.panel->x(), 0);

  // The About texts wrap at the tab's width less their margins.
  relayout();
  QWidget* about = named("addon_detail_tab_about");
  QWidget* description = named("addon_detail_description");
  QWidget* step = named("addon_detail_step_text");
  ASSERT_TRUE(about && description && step);
  ASSERT_GT(about->width(), 40);
  EXPECT_EQ(description->maximumWidth(), std::max(240, about->width() - 24));
  EXPECT_EQ(step->maximumWidth(), std::max(200, about->width() - 70));
  // A step's number at the row's left edge, its text 8 px after the number's field.
  QLabel* number = nullptr;
  for (auto* l : step->parentWidget()->findChildren<QLabel*>())
    if (l->text() == "1.") number = l;
  ASSERT_TRUE(number);
  EXPECT_EQ(number->x(), 0);
  EXPECT_EQ(step->x(), number->width() + 8);

  log->events.clear();
  press_at(action->findChild<QLabel*>(), QPoint(3, 3));
  EXPECT_TRUE(flag("budget_guardrail"));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Addon enabled: Budget guardrail"});
  EXPECT_EQ(log->events.front(), "on_enabled:budget_guardrail");
  EXPECT_EQ(log->members["switch:budget_guardrail"],
            (std::set<std::string>{"settings", "get_addon_config", "set_addon_config_value",
                                   "save_settings", "ask_yes_no", "revert_consent_denied",
                                   "open_addon_settings"}));
  EXPECT_NE(std::find(log->events.begin(), log->events.end(), "side_effects:budget_guardrail"),
            log->events.end());
  EXPECT_FALSE(window()->_addon_detail_modal);
  EXPECT_FALSE(window()->_addon_modal_open);
  slide_done();
  settle();
  EXPECT_FALSE(window()->_addon_detail_shadow) << "gone after the slide-out";
  EXPECT_TRUE(under_active("budget_guardrail"));
}

TEST_F(AddonDetailTest, DeactivateSwitchesOffWithThePanelsTitle) {
  set_flag("budget_guardrail", true);
  open_features();
  open("budget_guardrail");
  slide_done();
  log->events.clear();
  press_at(named("addon_detail_action")->findChild<QLabel*>(), QPoint(3, 3));
  EXPECT_FALSE(window()->_addon_detail_modal) << "the panel closes first";
  EXPECT_FALSE(flag("budget_guardrail"));
  EXPECT_EQ(toasts().back(), "Addon disabled: Budget guardrail");
  EXPECT_EQ(log->events, (std::vector<std::string>{"on_disabled:budget_guardrail",
                                                   "side_effects:budget_guardrail"}));
  slide_done();
  settle();
  EXPECT_FALSE(under_active("budget_guardrail"));
}

TEST_F(AddonDetailTest, ASecondPanelReplacesTheFirstAtOnce) {
  open_features();
  open("budget_guardrail");
  slide_done();
  const QPointer<QFrame> first = view().clip;
  open("local_llm");
  EXPECT_TRUE(!first || first->isHidden()) << "no slide-out of the first";
  EXPECT_EQ(view().key, "local_llm");
  EXPECT_EQ(window()->_addon_detail_modal, view().clip);
  deferred_deletes();
  EXPECT_FALSE(first);
  // The second panel's bindings stand: a press outside it closes it.
  EXPECT_NE(window()->_addon_bp_bind_id, 0);
}

TEST_F(AddonDetailTest, SettingsTabIsBuiltOnceAndOnlyForAnAddonWithSettings) {
  plain.insert("smart_word_guard");
  set_flag("smart_word_guard", true);
  set_flag("budget_guardrail", true);
  open_features();
  open("smart_word_guard", true);
  EXPECT_EQ(view().active_tab, "about");
  EXPECT_FALSE(named("addon_detail_btn_settings"));
  EXPECT_EQ(named("addon_detail_action")->findChild<QLabel*>()->text(), "Deactivate");

  log->events.clear();
  open("budget_guardrail", true);
  EXPECT_EQ(view().active_tab, "settings");
  EXPECT_TRUE(view().settings_built);
  EXPECT_TRUE(named("fake_panel"));
  // The add-on's panel keeps its own height at the top of the body.
  relayout();
  QWidget* settings_tab = named("addon_detail_tab_settings");
  EXPECT_EQ(settings_tab->height(), settings_tab->sizeHint().height());
  sections::show_detail_tab(window(), "about");
  EXPECT_TRUE(named("addon_detail_tab_settings")->isHidden());
  EXPECT_FALSE(named("addon_detail_tab_about")->isHidden());
  press_at(named("addon_detail_btn_settings")->findChild<QLabel*>(), QPoint(3, 3));
  EXPECT_EQ(view().active_tab, "settings");
  EXPECT_EQ(std::count(log->events.begin(), log->events.end(), "render:budget_guardrail"), 1);
}

TEST_F(AddonDetailTest, PressesOnTheEdgeKeepItOnTheUncoveredClipCloseIt) {
  open_features();
  open("budget_guardrail");
  slide_done();
  auto v = view();
  // The panel's left and bottom-right edges.
  press_at(v.panel, QPoint(0, 0));
  press_at(v.clip, QPoint(v.panel->x() + v.panel->width(), v.panel->height()));
  EXPECT_EQ(window()->_addon_detail_modal, v.clip);

  // During the slide-in the clip frame left of the panel is outside it.
  open("local_llm");
  advance(0);
  advance(8);
  v = view();
  ASSERT_GT(v.panel->x(), 10);
  press_at(v.clip, QPoint(3, 3));
  EXPECT_FALSE(window()->_addon_detail_modal);
  EXPECT_TRUE(view().closing);
}

TEST_F(AddonDetailTest, AFilterPillKeepsThePanel) {
  open_features();
  open("budget_guardrail");
  slide_done();
  auto s = section();
  menu::Pill* pill = nullptr;
  for (auto* p : s->pills_holder->findChildren<menu::Pill*>())
    if (p->text() != "All") pill = p;
  ASSERT_TRUE(pill);
  press_at(pill, QPoint(4, 4));
  settle();
  EXPECT_NE(section()->filter, "all");
  EXPECT_TRUE(window()->_addon_detail_modal);
}

TEST_F(AddonDetailTest, TheWheelScrollsTheBodyWhileItIsOpenAndTheSectionAfterwards) {
  log->behaviour["budget_guardrail"].panel = Panel::tall;
  set_flag("budget_guardrail", true);
  open_features();
  auto* win = window();
  QAbstractScrollArea* section_canvas = win->_menu_section_canvas;
  ASSERT_TRUE(section_canvas);
  ASSERT_GT(section_canvas->verticalScrollBar()->maximum(), 0) << "the cards need room to scroll";
  open("budget_guardrail", true);
  slide_done();
  relayout();
  auto* body = qobject_cast<QAbstractScrollArea*>(named("addon_detail_body"));
  ASSERT_TRUE(body);
  ASSERT_GT(body->verticalScrollBar()->maximum(), 0);
  const auto listed = [&](QAbstractScrollArea* c) {
    return std::find(win->_mw_canvases.begin(), win->_mw_canvases.end(), c) !=
           win->_mw_canvases.end();
  };
  EXPECT_FALSE(listed(section_canvas));
  EXPECT_EQ(win->_mw_section_canvas_disabled, section_canvas);

  // Over the body the body scrolls; over the cards left of the panel nothing does.
  const QPoint over_body = body->mapToGlobal(body->rect().center());
  turn_at(over_body);
  EXPECT_GT(body->verticalScrollBar()->value(), 0);
  EXPECT_EQ(section_canvas->verticalScrollBar()->value(), 0);
  const int body_at = body->verticalScrollBar()->value();
  turn_at(section_canvas->mapToGlobal(QPoint(20, section_canvas->height() / 2)));
  EXPECT_EQ(section_canvas->verticalScrollBar()->value(), 0);
  EXPECT_EQ(body->verticalScrollBar()->value(), body_at);

  // Once the panel is gone the same turn scrolls the section.
  sections::close_detail_panel(win);
  slide_done();
  EXPECT_EQ(win->_mw_canvases.front(), section_canvas);
  EXPECT_FALSE(win->_mw_section_canvas_disabled);
  turn_at(over_body);
  EXPECT_GT(section_canvas->verticalScrollBar()->value(), 0);
}

TEST_F(AddonDetailTest, ASectionSwitchDestroysThePanelAtOnce) {
  open_features();
  auto* win = window();
  QAbstractScrollArea* section_canvas = win->_menu_section_canvas;
  open("local_llm");
  const QPointer<QFrame> clip = view().clip;
  win->_navigate_to_section("help");
  EXPECT_FALSE(win->_addon_detail_modal);
  EXPECT_FALSE(win->_addon_modal_open);
  EXPECT_TRUE(!clip || clip->isHidden());
  EXPECT_EQ(win->_mw_canvases.front(), section_canvas);
  EXPECT_EQ(win->_addon_bp_bind_id, 0);
  EXPECT_FALSE(win->_escape_first);
  deferred_deletes();
  EXPECT_FALSE(clip);
}

TEST_F(AddonDetailTest, EscapeClosesThePanelAndHidesTheMenuThenOnlyHidesTheMenu) {
  open_features();
  auto* win = window();
  open("budget_guardrail");
  slide_done();
  ASSERT_TRUE(shown());
  QApplication::setActiveWindow(win);
  QTest::keyClick(win->_menu_banner_title, Qt::Key_Escape);
  EXPECT_FALSE(shown()) << "one press hides the menu";
  EXPECT_FALSE(win->_addon_detail_modal) << "and closes the panel";
  EXPECT_FALSE(win->_addon_modal_open);
  EXPECT_FALSE(win->_escape_first);
  slide_done();
  EXPECT_FALSE(win->_addon_detail_shadow);

  // With the panel gone Escape only hides the menu.
  core::menu_port().show("addons", false, false);
  settle();
  ASSERT_TRUE(shown());
  EXPECT_FALSE(win->_addon_detail_shadow);
  QApplication::setActiveWindow(win);
  QTest::keyClick(win->_menu_banner_title, Qt::Key_Escape);
  EXPECT_FALSE(shown());
}

TEST_F(AddonDetailTest, TheLocalEngineAskedInTheQuestionBox) {
  log->behaviour["local_llm"].on_enabled = OnEnabled::consent;
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    set_flag("local_llm", false);
    open_features();
    settle(1000);
    open("local_llm");
    slide_done();
    const QPointer<QLabel> action = named("addon_detail_action")->findChild<QLabel*>();
    // While the box waits the slide-out runs to its end; the pressed button, whose handler is
    // still running, stays until the box is answered.
    sections::testing::set_question_box([&](QWidget*, const QString& title, const QString&) {
      EXPECT_EQ(title.toStdString(), CONSENT_TITLE);
      advance(SLIDE_MS);
      EXPECT_FALSE(window()->_addon_detail_shadow);
      EXPECT_TRUE(action);
      return yes;
    });
    press_at(action, QPoint(3, 3));
    settle();
    EXPECT_FALSE(action) << "the clip frame goes once the box is answered";
    EXPECT_EQ(flag("local_llm"), yes);
    if (!yes) {
      EXPECT_EQ(toasts().back(), "Addon disabled: Local Llm");
      EXPECT_FALSE(under_active("local_llm"));
    } else {
      EXPECT_TRUE(area_open("local_llm"));
      EXPECT_TRUE(under_active("local_llm"));
    }
  }
}

TEST_F(AddonDetailTest, TheBrandingPanelSwitchesItselfOnFromTheSettingsTab) {
  open_features();
  open("custom_brand_icon");
  slide_done();
  sections::show_detail_tab(window(), "settings");
  ASSERT_TRUE(log->panels.count("custom_brand_icon"));
  // What the branding panel does once an image is picked while it is off.
  log->panels["custom_brand_icon"].toggle_addon_enabled("custom_brand_icon", true);
  settle();
  EXPECT_TRUE(flag("custom_brand_icon"));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Addon enabled: Custom Brand Icon"});
  EXPECT_TRUE(under_active("custom_brand_icon"));
  EXPECT_FALSE(area_open("custom_brand_icon"));
  EXPECT_EQ(view().key, "custom_brand_icon") << "no other panel opened";
}

TEST_F(AddonDetailTest, AnInlineSwitchOnOpensThePanelOnSettings250MsLater) {
  set_flag("budget_guardrail", true);
  open_features();
  section()->_settings_open.clear();
  section()->_settings_open["budget_guardrail"] = true;
  section()->_refresh_addon_card_by_key("budget_guardrail");
  log->panels["budget_guardrail"].toggle_addon_enabled("local_llm", true);
  advance(249);
  EXPECT_FALSE(window()->_addon_detail_modal);
  advance(1);
  relayout();
  EXPECT_EQ(view().key, "local_llm");
  EXPECT_EQ(view().active_tab, "settings");
}

}  // namespace
}  // namespace features_test
