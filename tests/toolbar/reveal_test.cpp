// The reveal sequence on the virtual clock: the quick reveal, the reveal that waits for account
// data, a rebuild silencing the older build, the failsafes, and what keeps the toolbar hidden.

#include "toolbar/toolbar_fixture.h"
// clang-format off
#include <QRegularExpression>
// clang-format on
#include <map>
#include <sstream>

namespace toolbar_test {
namespace {

class ToolbarRevealTest : public ToolbarFixture {
 protected:
  // The first virtual millisecond at which the toolbar is visible, up to `limit`.
  std::optional<std::int64_t> first_visible_at(std::int64_t limit) {
    const std::int64_t start = clock->now_ms();
    while (clock->now_ms() - start < limit) {
      if (visible()) return clock->now_ms() - start;
      clock->advance(1);
    }
    return visible() ? std::optional<std::int64_t>(limit) : std::nullopt;
  }
};

TEST_F(ToolbarRevealTest, QuickRevealWaitsFiftyMillisecondsThenShowsAtTargetOpacity) {
  set("toolbar_opacity", 80);
  build_after_sign_in(/*quick=*/true);
  EXPECT_FALSE(root->isVisible());
  EXPECT_FALSE(toolbar::TOOLBAR_HAS_SHOWN_ONCE());
  EXPECT_EQ(first_visible_at(200), 50);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(root), 0.8);
  EXPECT_TRUE(toolbar::TOOLBAR_HAS_SHOWN_ONCE());
  EXPECT_FALSE(root->property("_reveal_after_layout").toBool());
  EXPECT_FALSE(root->property("_perms_reveal_pending").toBool());
  // The first reveal without a saved position stores its corner and drops the monitor hints.
  EXPECT_EQ(the_app->setting("last_pos_x"), root->x());
  EXPECT_EQ(the_app->setting("last_pos_y"), root->y());
  EXPECT_EQ(root->y(), 1080 - root->height() - 80);
  // Always on top, set off and on again by the reveal.
  ASSERT_FALSE(windows->on_top_changes().empty());
  EXPECT_TRUE(windows->on_top_changes().back().second);
}

TEST_F(ToolbarRevealTest, RevealAwaitingDataHoldsUntilTheRefreshAndFailsafesStandDown) {
  build_after_sign_in(/*quick=*/false);
  ASSERT_EQ(refresh_callbacks.size(), 1u);
  EXPECT_TRUE(root->property("_perms_reveal_pending").toBool());
  // Past every show-later, force-reveal and hard-reveal moment before 3000 ms: still hidden.
  clock->advance(2500);
  EXPECT_FALSE(visible());
  refresh_callbacks.front()();
  EXPECT_TRUE(visible());
  EXPECT_FALSE(root->property("_perms_reveal_pending").toBool());
}

TEST_F(ToolbarRevealTest, RevealAwaitingDataFallsBackToTheThreeSecondSafety) {
  build_after_sign_in(/*quick=*/false);
  EXPECT_EQ(first_visible_at(4000), 3000);
}

TEST_F(ToolbarRevealTest, RebuildSilencesTheOlderBuild) {
  build_after_sign_in(/*quick=*/true);
  clock->advance(30);
  build_after_sign_in(/*quick=*/true);  // the newer build's reveal is due 50 ms from here
  // The first build's reveal, due 20 ms from here, stands down: the toolbar shows at the newer
  // build's moment only.
  EXPECT_EQ(first_visible_at(200), 50);
}

TEST_F(ToolbarRevealTest, FailsafesForceAStrandedOrHiddenToolbarVisible) {
  // A toolbar seen once, rebuilt while visible, then hidden behind the build's back.
  toolbar::start_mode_selector();
  clock->advance(4000);
  ASSERT_TRUE(visible());
  toolbar::start_mode_selector();
  velloq::ui::fade::set_window_alpha(root, 0.0);
  clock->advance(249);
  EXPECT_FALSE(visible());
  clock->advance(1);  // the show-later failsafe
  EXPECT_TRUE(visible());

  // Stranded at the top-left corner after the last show-later (800 ms): the force-reveal
  // failsafe at 1200 ms takes the last position back.
  clock->advance(800 - 250);
  the_app->state().set_LAST_POS(150, 120);
  root->hide();
  root->move(5, 5);
  clock->advance(1200 - 800 - 1);
  EXPECT_FALSE(visible());
  clock->advance(1);
  EXPECT_TRUE(visible());
  EXPECT_EQ(root->pos(), QPoint(150, 120));
  EXPECT_GE(root->width(), 200);
}

// The forcing failsafes and the first reveal each print their line once, with the window's
// alpha, geometry, viewability and state on the same line.
TEST_F(ToolbarRevealTest, DebugLinesArePrintedOnceEachWithTheWindowsState) {
  ::testing::internal::CaptureStdout();
  toolbar::start_mode_selector();  // the first show: revealed by the 3 s safety
  clock->advance(4000);
  ASSERT_TRUE(visible());
  toolbar::start_mode_selector();
  clock->advance(1199);
  root->hide();  // hidden before the force-reveal failsafe at 1200 ms
  clock->advance(1);
  ASSERT_TRUE(visible());
  clock->advance(999);
  root->hide();  // and again before the hard-reveal failsafe at 2200 ms
  clock->advance(1);
  ASSERT_TRUE(visible());
  clock->advance(2000);  // the second force-reveal moment finds the toolbar visible
  std::istringstream printed(::testing::internal::GetCapturedStdout());

  const std::vector<std::string> texts = {
      "[DEBUG] reveal_now: toolbar visible", "[DEBUG] force reveal failsafe running",
      "[DEBUG] hard reveal: forcing toolbar visible", "[DEBUG] hard reveal: done"};
  const QRegularExpression state_suffix(
      R"(^ alpha=[0-9.]+ geometry=\d+x\d+\+-?\d+\+-?\d+ viewable=[01] state=(normal|withdrawn)$)");
  std::map<std::string, int> seen;
  for (std::string line; std::getline(printed, line);) {
    for (const std::string& t : texts) {
      if (line.rfind(t, 0) != 0) continue;
      ++seen[t];
      const QString rest = QString::fromStdString(line.substr(t.size()));
      EXPECT_TRUE(state_suffix.match(rest).hasMatch()) << line;
    }
  }
  for (const std::string& t : texts) EXPECT_EQ(seen[t], 1) << t;
}

TEST_F(ToolbarRevealTest, NothingShowsWhileSignInScreenOrTrayHoldsTheToolbar) {
  struct Case {
    const char* what;
    std::function<void()> hold;
  };
  const std::vector<Case> cases = {
      {"sign-in screen opened while the reveal is pending",
       [this] { root->setProperty("_login_screen_active", true); }},
      {"started in the tray", [this] { the_app->state().START_IN_TRAY = true; }},
  };
  for (const Case& c : cases) {
    toolbar::testing::reset();
    root->setProperty("_login_screen_active", false);
    the_app->state().START_IN_TRAY = false;
    if (std::string(c.what).find("tray") != std::string::npos) c.hold();
    build_after_sign_in(/*quick=*/true);
    if (std::string(c.what).find("sign-in") != std::string::npos) c.hold();
    clock->advance(5000);
    EXPECT_FALSE(root->isVisible()) << c.what;
    // The toolbar is still laid out, for the tray's later restore.
    EXPECT_TRUE(toolbar::has_toolbar_widgets()) << c.what;
  }
}

TEST_F(ToolbarRevealTest, MissingCoreIconFilesDoNotDelayTheReveal) {
  std::filesystem::remove(icon_file("10_menu.png"));
  std::filesystem::remove(icon_file("1_move.png"));
  // The placeholder square counts as an image, so a missing file never stalls the reveal.
  build_after_sign_in(/*quick=*/true);
  EXPECT_EQ(first_visible_at(200), 50);
}

TEST_F(ToolbarRevealTest, GenerationsAdvanceAndCancelPendingJobs) {
  toolbar::_cancel_toolbar_reveal_jobs(nullptr);
  toolbar::start_mode_selector();
  const auto generation = root->property("_toolbar_reveal_generation").toLongLong();
  EXPECT_FALSE(root->property("_toolbar_reveal_jobs").toList().isEmpty());
  const std::size_t pending = clock->pending();
  toolbar::_cancel_toolbar_reveal_jobs(root);
  EXPECT_EQ(root->property("_toolbar_reveal_generation").toLongLong(), generation + 1);
  EXPECT_TRUE(root->property("_toolbar_reveal_jobs").toList().isEmpty());
  EXPECT_LT(clock->pending(), pending);
}

}  // namespace
}  // namespace toolbar_test
