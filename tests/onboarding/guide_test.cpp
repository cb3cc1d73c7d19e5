// The guide window offscreen on the virtual clock: its placement, opening, navigation with the
// terms gates against the stand-in service, skipping, the legal documents of step 2, the
// body's and the reader's wheel, Quick Setup with the consent question, and the automatic
// opening.
#include "onboarding/guide.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <filesystem>

#include "addons/registry.h"
#include "onboarding/auto_open.h"
#include "onboarding/guide_fixture.h"
#include "onboarding/presets.h"
#include "onboarding/progress.h"
#include "onboarding/steps.h"
#include "toolbar/shortcuts_map.h"

namespace {

using namespace guide_test;
namespace ob = onboarding;
constexpr const char* V = "2026.08.v2";

class Guide : public GuideFixture {
 protected:
  static void SetUpTestSuite() { svc_ = new testsupport::Standin(); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  Guide() { svc_->reset(); }
  json file() { return json::parse(testsupport::read_file(sandbox.settings_file())); }
  void wheel(QWidget* target, int delta) {
    QWheelEvent e(QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))), QPoint(),
                  QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
  }
  static testsupport::Standin* svc_;
};
testsupport::Standin* Guide::svc_ = nullptr;

TEST(GuidePlacement, CentresOnTheAnchorsMonitorNeverLeftOfOrAboveIt) {
  velloq::geometry::set_monitor_list(std::make_unique<Monitors>(std::vector<velloq::geometry::Rect>{
      {0, 0, 1920, 1080}, {1920, 0, 1600, 900}, {-800, 0, 800, 600}}));
  const struct {
    const char* name;
    std::optional<QRect> root;
    std::optional<QPoint> pointer;
    QPoint at;
  } cases[] = {
      {"the toolbar's centre", QRect(300, 800, 400, 60), QPoint(2500, 100), QPoint(470, 190)},
      {"a toolbar on the second monitor", QRect(2000, 700, 400, 60), std::nullopt,
       QPoint(1920 + 310, 100)},
      {"a 1 x 1 root at (0, 0): the pointer's monitor", QRect(0, 0, 1, 1), QPoint(2500, 100),
       QPoint(1920 + 310, 100)},
      {"the hidden root: the pointer's monitor", QRect(-10000, -10000, 400, 60), QPoint(2500, 50),
       QPoint(2230, 100)},
      {"a narrow root counts as none", QRect(2000, 700, 99, 60), QPoint(10, 10), QPoint(470, 190)},
      {"no root, pointer at (0, 0): the screen's centre", std::nullopt, QPoint(0, 0),
       QPoint(470, 190)},
      {"a monitor smaller than the guide: its top-left corner", QRect(-700, 100, 400, 60),
       std::nullopt, QPoint(-800, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ob::centred_position(c.root, c.pointer, QSize(1920, 1080), 980, 700), c.at) << c.name;
  velloq::geometry::set_monitor_list(nullptr);
}

TEST_F(Guide, OpensAtItsStartStepOnceAndRecentresAnOpenOne) {
  const struct {
    const char* name;
    json state;
    bool from_help, resume;
    int step;
  } cases[] = {
      {"from Help, completed at step 6",
       {{"onboarding_completed_version", V},
        {"onboarding_started_version", V},
        {"onboarding_last_step", 6}},
       true,
       true,
       1},
      {"from Help, in progress at step 4",
       {{"onboarding_started_version", V}, {"onboarding_last_step", 4}},
       true,
       true,
       4},
      {"not resumed",
       {{"onboarding_started_version", V}, {"onboarding_last_step", 4}},
       false,
       false,
       1},
      {"never started", json::object(), false, true, 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(sandbox.settings_file());
    json s = {{"onboarding_account_key", DEMO_EMAIL}};
    for (const auto& [k, v] : c.state.items())
      s[k + std::string("_by_account")] = {{DEMO_EMAIL, v}};
    the_app->replace_settings(s);
    ob::GuideWindow* g = open(c.from_help, c.resume);
    ASSERT_NE(g, nullptr) << c.name;
    settle();
    EXPECT_EQ(g->step, c.step) << c.name;
    EXPECT_TRUE(g->findChild<QWidget*>(QString("onboarding_page_%1").arg(c.step))->isVisible());
    EXPECT_EQ(state("onboarding_seen_version"), V) << c.name;
    EXPECT_EQ(g->geometry(), QRect(470, 190, 980, 700)) << c.name;
    EXPECT_TRUE(g->property("_is_onboarding_window").toBool());
    EXPECT_EQ(g->parentWidget(), root);
    ob::_destroy_onboarding_window();
    settle();
  }
  ob::GuideWindow* g = open();
  g->go_to_step(3);
  g->move(30, 40);
  EXPECT_TRUE(ob::_open_onboarding(true, true));
  EXPECT_EQ(guide(), g);
  EXPECT_EQ(g->step, 3);
  EXPECT_EQ(g->pos(), QPoint(470, 190));
}

TEST_F(Guide, StepTwoShowsTheLiveDocumentsAndTheOfflineCopyWhenTheSiteFails) {
  ob::GuideWindow* g = open_on_terms();
  auto* status = find<QLabel>("onboarding_legal_status");
  EXPECT_EQ(status->text().toStdString(), "Terms: Live | Version T-1");
  EXPECT_NE(find<QTextEdit>("onboarding_legal_reader")->toPlainText().indexOf("Terms text."), -1);
  click("onboarding_legal_privacy");
  EXPECT_EQ(status->text().toStdString(), "Privacy: Live | Version P-1");
  EXPECT_FALSE(find<QWidget>("onboarding_legal_notice_row")->isVisible());
  // The live page is shown as text, never as markup.
  EXPECT_EQ(find<QTextEdit>("onboarding_legal_reader")->toHtml().indexOf("<main"), -1);

  live = {{"terms", ""}, {"privacy", ""}};
  g->go_to_step(2);
  ASSERT_TRUE(run_until([&] { return g->legal.loaded.size() == 2; }));
  status = find<QLabel>("onboarding_legal_status");
  EXPECT_EQ(status->text().left(21).toStdString(), "Terms: Offline Copy |");
  EXPECT_NE(status->styleSheet().indexOf("#A26700"), -1);
  EXPECT_EQ(g->legal.loaded["privacy"].source, "offline");
}

TEST_F(Guide, AnOfflineAcceptanceOfAnotherVersionAsksAgainUntilTicked) {
  sign_in(*svc_);
  the_app->with_settings([](json& s) {
    s["tos_current_version"] = "1.0";
    s["onboarding_tos_accepted_by_account"] = {{DEMO_EMAIL, true}};
    s["onboarding_legal_accepted_sources_by_account"] = {
        {DEMO_EMAIL, {{"terms", "OFFLINE"}, {"privacy", "offline"}}}};
    s["onboarding_legal_accepted_versions_by_account"] = {
        {DEMO_EMAIL, {{"terms", "A"}, {"privacy", "P-1"}}}};
  });
  ob::GuideWindow* g = open_on_terms();
  EXPECT_TRUE(find<QWidget>("onboarding_legal_notice_row")->isVisible());
  EXPECT_FALSE(find<QCheckBox>("onboarding_legal_accept")->isChecked());
  EXPECT_EQ(file()["tos_update_required"], true);
  EXPECT_EQ(file()["tos_pending_version"], "1.0");
  EXPECT_EQ(state("onboarding_tos_accepted"), false);
  click("onboarding_next");
  EXPECT_EQ(last_toast(), ob::RECONFIRM_WARNING);
  find<QCheckBox>("onboarding_legal_accept")->setChecked(true);
  click("onboarding_next");
  ASSERT_TRUE(run_until([&] { return guide() && guide()->step == 3; }));
  EXPECT_EQ(state("onboarding_legal_accepted_sources"),
            json({{"terms", "live"}, {"privacy", "live"}}));
  EXPECT_EQ(state("onboarding_legal_accepted_versions"),
            json({{"terms", "T-1"}, {"privacy", "P-1"}}));
  EXPECT_EQ(state("onboarding_tos_accepted"), true);
  EXPECT_EQ(svc_->requests("/accept-tos").size(), 1u);
  (void)g;
}

TEST_F(Guide, NextOnStepTwoWarnsInOrderAndSendsOneAcceptance) {
  sign_in(*svc_);
  std::atomic<bool> released{false};
  accounts::legal::testing::set_live_fetch(
      [&](const std::string& url) -> std::optional<accounts::legal::LivePage> {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return accounts::legal::LivePage{
            200, live_page(url.find("terms") != std::string::npos ? "T-1" : "P-1", "x")};
      });
  ob::GuideWindow* g = open();
  g->go_to_step(2);
  click("onboarding_next");
  EXPECT_EQ(last_toast(), ob::WAIT_FOR_LEGAL);
  released = true;
  ASSERT_TRUE(run_until([&] { return g->legal.loaded.size() == 2; }));
  clear_toasts();
  click("onboarding_next");
  EXPECT_EQ(last_toast(), ob::ACCEPT_WARNING);
  EXPECT_EQ(g->step, 2);
  find<QCheckBox>("onboarding_legal_accept")->setChecked(true);
  // Nothing is stored by the box itself.
  EXPECT_EQ(state("onboarding_tos_accepted"), nullptr);
  click("onboarding_next");
  click("onboarding_next");
  ASSERT_TRUE(run_until([&] { return g->step == 3; }));
  EXPECT_EQ(svc_->requests("/accept-tos").size(), 1u);
}

TEST_F(Guide, AFailedAcceptanceWarnsAndKeepsTheStep) {
  sign_in(*svc_);
  svc_->script(
      {{"path", "/accept-tos"}, {"status", 500}, {"json", {{"error", "Terms service down"}}}});
  ob::GuideWindow* g = open_on_terms();
  find<QCheckBox>("onboarding_legal_accept")->setChecked(true);
  click("onboarding_next");
  ASSERT_TRUE(run_until([&] { return !g->tos_accept_in_flight; }));
  EXPECT_EQ(last_toast(), "Terms service down");
  EXPECT_EQ(g->step, 2);
  click("onboarding_next");
  ASSERT_TRUE(run_until([&] { return g->step == 3; }));
}

TEST_F(Guide, ChipsReachDoneStepsOnlyAndFinishNeedsTheTerms) {
  ob::GuideWindow* g = open();
  g->go_to_step(5);
  auto* chip2 = find<QLabel>("onboarding_chip_2");
  ASSERT_NE(chip2, nullptr);
  QMouseEvent press(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(chip2, &press);
  EXPECT_EQ(g->step, 2);
  for (int n = 3; n <= 6; ++n)
    EXPECT_FALSE(find<QLabel>(QString("onboarding_chip_%1").arg(n).toUtf8())
                     ->property("qz_reached")
                     .toBool());
  EXPECT_TRUE(find<QLabel>("onboarding_chip_1")->property("qz_reached").toBool());
  g->go_to_step(6);
  click("onboarding_finish");
  EXPECT_EQ(last_toast(), ob::FINISH_NEEDS_TERMS);
  EXPECT_EQ(g->step, 2);
  EXPECT_FALSE(ob::_onboarding_status().completed);

  the_app->with_settings([](json& s) {
    s["onboarding_tos_accepted_by_account"] = {{DEMO_EMAIL, true}};
  });
  g->go_to_step(6);
  click("onboarding_finish");
  settle();
  EXPECT_EQ(guide(), nullptr);
  EXPECT_EQ(last_toast(), ob::FINISHED_TOAST);
  EXPECT_TRUE(ob::_onboarding_status().completed);
  EXPECT_EQ(file()["onboarding_last_step_by_account"][DEMO_EMAIL], 6);
}

TEST_F(Guide, SkippingNotesTheTermsOwedAndTheStep) {
  // At step 1 without acceptance: the terms prompt will ask later.
  the_app->with_settings([](json& s) { s["tos_current_version"] = "  "; });
  open();
  click("onboarding_skip");
  auto* dialog = QApplication::activeModalWidget();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->size(), QSize(520, 190));
  dialog->findChild<QPushButton*>("onboarding_skip_no")->click();
  settle();
  ASSERT_NE(guide(), nullptr);
  click("onboarding_skip");
  QApplication::activeModalWidget()->findChild<QPushButton*>("onboarding_skip_yes")->click();
  settle();
  EXPECT_EQ(guide(), nullptr);
  json s = file();
  EXPECT_EQ(s["tos_current_version"], "1.0");
  EXPECT_EQ(s["tos_pending_version"], "1.0");
  EXPECT_EQ(s["tos_update_required"], true);
  EXPECT_EQ(s["onboarding_tos_accepted_by_account"][DEMO_EMAIL], false);
  EXPECT_EQ(s["onboarding_seen_version_by_account"][DEMO_EMAIL], V);
  EXPECT_EQ(s["onboarding_last_step_by_account"][DEMO_EMAIL], 1);

  // At step 3 after accepting, with the confirmation unavailable (taken as "Yes").
  the_app->with_settings([](json& s2) {
    s2["onboarding_tos_accepted_by_account"] = {{DEMO_EMAIL, true}};
    s2.erase("tos_update_required");
    s2["tos_pending_version"] = nullptr;
  });
  the_app->save_settings();
  ob::GuideWindow* g = open();
  g->go_to_step(3);
  ob::testing::set_skip_dialog_fails(true);
  click("onboarding_skip");
  settle();
  EXPECT_EQ(guide(), nullptr);
  s = file();
  EXPECT_EQ(s["onboarding_tos_accepted_by_account"][DEMO_EMAIL], true);
  EXPECT_EQ(s["tos_pending_version"], nullptr);
  EXPECT_EQ(s["onboarding_last_step_by_account"][DEMO_EMAIL], 3);
  EXPECT_EQ(ob::_onboarding_help_button_text(), "Continue Guide & Setup");
  EXPECT_EQ(open(true, true)->step, 3);
}

TEST_F(Guide, TheProgramsOwnCloseOfItsWindowsIsNotHeldUp) {
  // Quitting closes every window; the guide asks only when the window manager closes it.
  ob::GuideWindow* g = open();
  EXPECT_TRUE(g->close());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Guide, AStaleLoadOfAnEarlierDrawingIsIgnored) {
  std::atomic<int> calls{0};
  std::atomic<bool> release_old{false};
  accounts::legal::testing::set_live_fetch(
      [&](const std::string&) -> std::optional<accounts::legal::LivePage> {
        if (++calls <= 2) {
          while (!release_old) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return accounts::legal::LivePage{200, live_page("OLD", "old")};
        }
        return accounts::legal::LivePage{200, live_page("NEW", "new")};
      });
  ob::GuideWindow* g = open();
  g->go_to_step(2);
  ASSERT_TRUE(run_until([&] { return calls == 2; }));
  g->go_to_step(2);
  ASSERT_TRUE(run_until([&] { return g->legal.loaded.size() == 2; }));
  release_old = true;
  the_app->workers().stop_and_wait(std::chrono::seconds(5));
  settle();
  EXPECT_EQ(g->legal.loaded["terms"].version, "NEW");
  EXPECT_EQ(find<QLabel>("onboarding_legal_status")->text().toStdString(),
            "Terms: Live | Version NEW");
}

TEST_F(Guide, TheReadersWheelScrollsTheReaderAndNotTheBody) {
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "Paragraph " + std::to_string(i) + ".</p><p>";
  live["terms"] = live_page("T-1", long_text);
  ob::GuideWindow* g = open_on_terms();
  g->resize(980, 480);  // the body scrolls too
  settle();
  g->sync_scroll();
  ASSERT_TRUE(g->scrollbar_shown());
  auto* reader = find<QTextEdit>("onboarding_legal_reader");
  QScrollBar* body_bar = g->canvas->verticalScrollBar();
  wheel(reader->viewport(), -120);
  EXPECT_GT(reader->verticalScrollBar()->value(), 0);
  EXPECT_EQ(body_bar->value(), 0);
  // Over any other widget of the guide the body scrolls: one notch is two units.
  wheel(find<QLabel>("onboarding_legal_status"), -120);
  EXPECT_EQ(body_bar->value(), std::min(body_bar->maximum(), 2 * g->body_unit_px()));
}

TEST_F(Guide, ShortContentHasNoScrollbarAndABodyTwoPixelsNarrower) {
  ob::GuideWindow* g = open();
  g->go_to_step(3);
  g->sync_scroll();
  EXPECT_FALSE(g->scrollbar_shown());
  EXPECT_EQ(g->body->width(), g->canvas->width() - 2);
}

// `local_llm` asking its question as the local engine does.
class AskingEngine final : public addons::AddonBase<AskingEngine> {
 public:
  std::string key() const override { return "local_llm"; }
  json meta() const override { return json{{"title", "Local LLM"}}; }
  void on_enabled(const addons::SwitchUi& ui) override {
    if (ui.ask_yes_no && !ui.ask_yes_no("Local AI \u2014 download required", "Allow?") &&
        ui.revert_consent_denied)
      ui.revert_consent_denied();
  }
};

TEST_F(Guide, QuickSetupAsksOverTheGuideAndLandsOnStepTwo) {
  addons::Registry registry({{"local_llm", [] { return std::make_shared<AskingEngine>(); }}});
  addons::ScopedRegistry scoped(registry);
  ob::testing::set_preset_targets([] { return ob::PresetTargets{}; });
  open();
  QString asked_over;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "addon_consent_dialog" && w->isVisible()) {
        asked_over = w->parentWidget() ? w->parentWidget()->objectName() : QString();
        w->findChild<QPushButton*>("addon_consent_no")->click();
      }
  });
  click("onboarding_quick_card_button");
  ob::testing::set_preset_targets({});
  EXPECT_EQ(asked_over.toStdString(), "onboarding_window");
  ASSERT_NE(guide(), nullptr);
  EXPECT_EQ(guide()->step, 2);
  EXPECT_EQ(last_toast(), ob::QUICK_SETUP_TOAST);
  const json s = file();
  EXPECT_EQ(s["addons"]["local_llm"], false);
  EXPECT_EQ(s["addons"]["privacy_shield"], true);
  EXPECT_EQ(s["onboarding_quick_mode"], true);

  // Customize: no question, no toast.
  clear_toasts();
  guide()->go_to_step(1);
  click("onboarding_custom_card_button");
  EXPECT_EQ(guide()->step, 2);
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(file()["onboarding_quick_mode"], false);
  EXPECT_EQ(file()["addons"]["privacy_shield"], false);
}

TEST_F(Guide, AutomaticOpening) {
  const auto sign_up_state = [this](const std::string& force_email) {
    the_app->with_settings([&](json& s) {
      s["user_token"] = DEMO_TOKEN;
      s["onboarding_force_auto_open_once"] = true;
      s["onboarding_force_auto_open_once_email"] = force_email;
      s["onboarding_auto_open_done_by_account"] = {{DEMO_EMAIL, false}};
    });
  };
  ob::GuideState& st = ob::guide_state();

  // Another account's force e-mail: nothing is scheduled.
  sign_up_state("other@quorlan.local");
  ob::_schedule_onboarding_auto_open();
  EXPECT_FALSE(st.ONBOARDING_AUTO_OPEN_PENDING);
  EXPECT_EQ(clock->pending(), 0u);

  // The sign-in window stays open: twelve attempts over 900 ms + 11 x 500 ms, then it gives up.
  sign_up_state(" Demo@Quorlan.local ");
  QWidget login;
  accounts::signin::set_login_win_ref(&login);
  int attempts = 0;
  ob::testing::set_auto_opener([&] {
    ++attempts;
    return true;
  });
  ob::_schedule_onboarding_auto_open();
  EXPECT_TRUE(st.ONBOARDING_AUTO_OPEN_PENDING);
  clock->advance(899);
  EXPECT_EQ(st.auto_open_attempts, 0);
  clock->advance(1);
  EXPECT_EQ(st.auto_open_attempts, 1);
  clock->advance(11 * 500 - 1);
  EXPECT_EQ(st.auto_open_attempts, 11);
  EXPECT_TRUE(st.ONBOARDING_AUTO_OPEN_PENDING);
  clock->advance(1);
  EXPECT_EQ(st.auto_open_attempts, 12);
  EXPECT_FALSE(st.ONBOARDING_AUTO_OPEN_PENDING);
  clock->advance(5000);
  EXPECT_EQ(st.auto_open_attempts, 12);
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(the_app->setting("onboarding_force_auto_open_once"), true);
  EXPECT_EQ(state("onboarding_auto_open_done"), false);

  // The toolbar not yet revealed, then revealed: the guide opens and the file says so.
  accounts::signin::set_login_win_ref(nullptr);
  ob::testing::set_auto_opener({});
  velloq::ui::fade::set_window_alpha(root, 0.02);
  ob::_schedule_onboarding_auto_open();
  clock->advance(900 + 500);
  EXPECT_EQ(guide(), nullptr);
  velloq::ui::fade::set_window_alpha(root, 0.95);
  clock->advance(500);
  ASSERT_NE(guide(), nullptr);
  EXPECT_FALSE(st.ONBOARDING_AUTO_OPEN_PENDING);
  const json s = file();
  EXPECT_FALSE(s.contains("onboarding_force_auto_open_once"));
  EXPECT_FALSE(s.contains("onboarding_force_auto_open_once_email"));
  EXPECT_EQ(s["onboarding_auto_open_done_by_account"][DEMO_EMAIL], true);

  // Done for this account: a later schedule does nothing; the teardown closes the guide.
  sign_up_state(DEMO_EMAIL);
  the_app->with_settings([](json& s2) {
    s2["onboarding_auto_open_done_by_account"] = {{DEMO_EMAIL, true}};
  });
  ob::_schedule_onboarding_auto_open();
  EXPECT_FALSE(st.ONBOARDING_AUTO_OPEN_PENDING);
  ob::_destroy_onboarding_window();
  EXPECT_EQ(guide(), nullptr);
}

TEST_F(Guide, TheDestroyHandlerGivesUpTheMapsSlotAndRedrawsTheMap) {
  the_app->with_settings([](json& s) { s["shortcuts_map_enabled"] = true; });
  open();
  clock->advance(100);  // the re-centring check
  EXPECT_TRUE(static_cast<bool>(toolbar::ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC()));
  ob::_destroy_onboarding_window();
  settle();
  EXPECT_FALSE(static_cast<bool>(toolbar::ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC()));
  // The map comes back over everything 80 ms after the guide has gone.
  clock->advance(79);
  EXPECT_EQ(toolbar::SHORTCUTS_MAP_OVERLAY(), nullptr);
  clock->advance(1);
  EXPECT_NE(toolbar::SHORTCUTS_MAP_OVERLAY(), nullptr);
  clock->advance(200);
  toolbar::testing::reset_shortcuts_map();
}

}  // namespace
