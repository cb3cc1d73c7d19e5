// The post-sign-in transition on the virtual clock: the splash and where it opens, the reveal
// timeline with a quick and a slow account refresh, the toolbar built once, the menu prewarm,
// and transitions that a sign-out or a newer sign-in overtakes.

#include "toolbar/toolbar_fixture.h"
// clang-format off
#include <QApplication>
#include <QLabel>
#include <QScreen>
// clang-format on
#include <condition_variable>
#include <thread>

#include "accounts/reveal.h"

namespace reveal_test {
namespace {

namespace rv = accounts::reveal;
using json = nlohmann::ordered_json;

class TwoMonitors final : public velloq::geometry::MonitorList {
 public:
  std::vector<velloq::geometry::Rect> monitors() const override {
    return {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  }
};

// A refresh the case lets finish when it wants to.
struct HeldRefresh {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  void run() {
    ++runs;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return released; });
    finished = true;
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

class RevealTest : public toolbar_test::ToolbarFixture {
 protected:
  RevealTest() {
    rv::testing::set_clock([this] { return clock->now_ms(); });
    rv::testing::set_refresh([this] { ++refreshes; });
    rv::ACTIVE_STARTUP_SPLASH().reset();
  }
  ~RevealTest() override {
    held.release();
    the_app->workers().stop_and_wait(std::chrono::seconds(5));
    for (QWidget* w : splashes(false)) delete w;
    rv::ACTIVE_STARTUP_SPLASH().reset();
    ports.menu->window_ = nullptr;
    rv::testing::set_clock(nullptr);
    rv::testing::set_refresh(nullptr);
  }

  void sign_in(int min_ms = 280) {
    rv::_post_login_reveal(
        root,
        [this] {
          ++builds;
          pending_at_build = root->property("_perms_reveal_pending").toBool();
          toolbar::start_mode_selector();
        },
        min_ms, true);
  }

  // Lets the transition's worker hand its reveal over (real time; the worker only waits for
  // the refresh), then runs what it posted.
  void let_worker_post(std::function<bool()> done = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      clock->run_due();
      if (done ? done() : the_app->workers().running() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    clock->run_due();
  }

  std::vector<QWidget*> splashes(bool visible_only = true) {
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "startup_splash" && (!visible_only || w->isVisible()))
        out.push_back(w);
    return out;
  }

  void write_png(const std::string& name, int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::red);
    img.save(QString::fromStdString((resources.path() / "velloq" / "ui" / name).string()), "PNG");
  }

  std::atomic<int> refreshes{0};
  int builds = 0;
  bool pending_at_build = true;
  HeldRefresh held;
};

TEST_F(RevealTest, QuickRefreshRevealsAtTheMinimumTimeWithoutTakingTheFocus) {
  sign_in();
  // At once: one splash that never takes the focus, the root withdrawn and held hidden.
  const auto shown = splashes();
  ASSERT_EQ(shown.size(), 1u);
  QWidget* splash = shown.front();
  EXPECT_TRUE(splash->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(splash->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(splash->size(), QSize(320, 270));
  ASSERT_TRUE(rv::ACTIVE_STARTUP_SPLASH());
  EXPECT_EQ(rv::ACTIVE_STARTUP_SPLASH()->splash, splash);
  EXPECT_FALSE(root->isVisible());
  EXPECT_TRUE(root->property("_perms_reveal_pending").toBool());
  EXPECT_EQ(root->property("_login_screen_active").toBool(), false);

  let_worker_post();
  EXPECT_EQ(refreshes.load(), 1);
  clock->advance(279);
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(splash->isVisible());
  clock->advance(1);
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(toolbar::MENU_PREWARM_DONE().load());
  EXPECT_FALSE(pending_at_build);
  // The build marked as prewarmed schedules no prewarm of its own.
  const auto after_build = toolbar_calls();
  EXPECT_EQ(std::count(after_build.begin(), after_build.end(), "schedule_menu_prewarm"), 0);

  // The splash stays until the toolbar is visible, then goes within the same look.
  std::int64_t gone_at = -1;
  for (int ms = 1; ms <= 600 && gone_at < 0; ++ms) {
    clock->advance(1);
    if (!splash->isVisible()) {
      gone_at = ms;
      EXPECT_TRUE(visible()) << "splash gone before the toolbar showed";
    }
  }
  ASSERT_GT(gone_at, 0);
  EXPECT_LE(gone_at, 35 * 15);
  EXPECT_FALSE(rv::ACTIVE_STARTUP_SPLASH());

  // 350 ms after the build: the menu is prewarmed from the overview, once.
  clock->advance(350);
  const auto all = toolbar_calls();
  EXPECT_EQ(std::count(all.begin(), all.end(), "_show_menu:overview,prewarm"), 1);
  clock->advance(4000);
  EXPECT_EQ(builds, 1);
}

TEST_F(RevealTest, SlowRefreshRevealsWhenTheWaitEndsAndKeepsRunning) {
  rv::testing::set_refresh([this] { held.run(); });
  rv::testing::set_clock(nullptr);  // the wait for the refresh is real time
  const auto started = std::chrono::steady_clock::now();
  sign_in();
  let_worker_post([this] { return builds > 0; });
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  // The worker gave up on the refresh after 350 ms, past the minimum: the build runs at once.
  EXPECT_EQ(builds, 1);
  EXPECT_GE(waited, 340);
  EXPECT_EQ(held.runs.load(), 1);
  EXPECT_FALSE(held.finished.load());
  held.release();
}

TEST_F(RevealTest, ANewerSignInClosesTheOlderSplashAndBuildsOnce) {
  sign_in();
  QPointer<QWidget> first = splashes().front();
  clock->advance(100);
  sign_in();
  const auto shown = splashes();
  ASSERT_EQ(shown.size(), 1u);
  QPointer<QWidget> second = shown.front();
  EXPECT_NE(first, second);
  EXPECT_TRUE(!first || !first->isVisible());
  EXPECT_EQ(rv::ACTIVE_STARTUP_SPLASH()->splash, second);

  let_worker_post();
  // The older reveal (due now + 180) stands down and leaves the newer splash alone.
  clock->advance(180);
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(rv::ACTIVE_STARTUP_SPLASH()->splash, second);
  clock->advance(100);
  EXPECT_EQ(builds, 1);
  clock->advance(1000);
  EXPECT_TRUE(splashes().empty());
  EXPECT_FALSE(rv::ACTIVE_STARTUP_SPLASH());
  EXPECT_EQ(builds, 1);
}

TEST_F(RevealTest, SignOutDuringTheSplashBuildsNothingAndClosesIt) {
  for (const bool login_screen : {false, true}) {
    SCOPED_TRACE(login_screen ? "sign-in window opened" : "transition invalidated");
    builds = 0;
    sign_in();
    let_worker_post();
    clock->advance(100);
    rv::_invalidate_login_transition(root);
    if (login_screen) root->setProperty("_login_screen_active", true);
    clock->advance(1000);
    EXPECT_EQ(builds, 0);
    EXPECT_TRUE(splashes().empty());
    EXPECT_FALSE(rv::ACTIVE_STARTUP_SPLASH());
    EXPECT_FALSE(root->isVisible());
  }
}

TEST_F(RevealTest, TransitionGenerationsCountFromOneAndNeedAWindow) {
  rv::_invalidate_login_transition(nullptr);
  root->setProperty("_login_transition_generation", QVariant());
  rv::_invalidate_login_transition(root);
  rv::_invalidate_login_transition(root);
  EXPECT_EQ(root->property("_login_transition_generation").toLongLong(), 2);
}

TEST_F(RevealTest, SplashOpensCentredOnTheMonitorOfTheFirstKnownPoint) {
  velloq::geometry::set_monitor_list(std::make_unique<TwoMonitors>());
  const QPoint second_centre(1920 + 1280, 720);
  const QPoint first_centre(960, 540);
  struct Case {
    const char* name;
    json settings;
    QPoint centre;
  };
  const std::vector<Case> cases = {
      {"post-sign-in hint wins",
       {{"post_login_monitor_hint_x", 2500},
        {"post_login_monitor_hint_y", 100},
        {"login_monitor_hint_x", 10},
        {"login_monitor_hint_y", 10}},
       second_centre},
      {"half a hint is no hint",
       {{"post_login_monitor_hint_x", 10},
        {"login_monitor_hint_x", 2500},
        {"login_monitor_hint_y", 10}},
       second_centre},
      {"zero position falls through to the pin",
       {{"last_pos_x", 0}, {"pinned_x", 3000}, {"last_pos_y", 50}},
       second_centre},
      {"last fallback counts when zero", {{"pin_hint_x", 0}, {"pin_hint_y", 0}}, first_centre},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    the_app->with_settings([&](json& s) {
      for (const char* k : {"post_login_monitor_hint_x", "post_login_monitor_hint_y",
                            "login_monitor_hint_x", "login_monitor_hint_y", "last_pos_x",
                            "last_pos_y", "pinned_x", "pinned_y", "pin_hint_x", "pin_hint_y"})
        s.erase(k);
      for (const auto& [k, v] : c.settings.items()) s[k] = v;
    });
    sign_in();
    ASSERT_TRUE(rv::ACTIVE_STARTUP_SPLASH());
    const QRect g = rv::ACTIVE_STARTUP_SPLASH()->splash->geometry();
    EXPECT_EQ(g.size(), QSize(320, 270));
    EXPECT_EQ(g.x() + 160, c.centre.x());
    EXPECT_EQ(g.y() + 135, c.centre.y());
  }
  // Nothing known: the primary screen.
  the_app->with_settings([](json& s) {
    s.erase("pin_hint_x");
    s.erase("pin_hint_y");
  });
  sign_in();
  const QRect g = rv::ACTIVE_STARTUP_SPLASH()->splash->geometry();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(g.topLeft(), QPoint(screen.x() + (screen.width() - 320) / 2,
                                screen.y() + (screen.height() - 270) / 2));
}

TEST_F(RevealTest, LogoFollowsTheThemeAndFallsBackToTheWord) {
  write_png("logo_menu_bw.png", 40, 20);  // small: enlarged on the splash only
  write_png("logo_menu.png", 400, 100);   // large: shrunk to fit 200 x 80
  struct Case {
    const char* theme;
    bool remove_light;
    QSize logo;  // empty: the fallback word
  };
  const std::vector<Case> cases = {
      {"light", false, QSize(80, 40)},
      {"dark", false, QSize(200, 50)},
      {"light", true, QSize()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + (c.remove_light ? " without its file" : ""));
    set("theme", c.theme);
    if (c.remove_light)
      std::filesystem::remove(resources.path() / "velloq" / "ui" / "logo_menu_bw.png");
    sign_in();
    auto& rec = *rv::ACTIVE_STARTUP_SPLASH();
    EXPECT_EQ(rec.is_light, std::string(c.theme) == "light");
    if (c.logo.isEmpty()) {
      EXPECT_TRUE(rec.logo_lbl->isHidden());
      EXPECT_FALSE(rec.fallback_lbl->isHidden());
      EXPECT_EQ(rec.fallback_lbl->text(), "Quorlan");
      EXPECT_EQ(rec.accent, "#4EA1FF");
    } else {
      EXPECT_EQ(rec.logo_lbl->pixmap().size(), c.logo);
      EXPECT_TRUE(rec.fallback_lbl->isHidden());
    }
  }
}

TEST_F(RevealTest, LiveLogoRefreshDoesNotEnlargeASmallLogo) {
  set("theme", "light");
  sign_in();
  auto& rec = *rv::ACTIVE_STARTUP_SPLASH();
  ASSERT_FALSE(rec.fallback_lbl->isHidden());  // no file yet
  write_png("logo_menu_bw.png", 40, 20);
  rv::refresh_active_startup_logo();
  EXPECT_EQ(rec.logo_lbl->pixmap().size(), QSize(40, 20));
  EXPECT_TRUE(rec.fallback_lbl->isHidden());
}

TEST_F(RevealTest, AVisibleMenuIsNotPrewarmed) {
  QWidget menu;
  menu.show();
  velloq::ui::fade::set_window_alpha(&menu, 1.0);
  ports.menu->window_ = &menu;
  sign_in();
  let_worker_post();
  clock->advance(280 + 400);
  EXPECT_EQ(builds, 1);
  const auto all = toolbar_calls();
  EXPECT_EQ(std::count(all.begin(), all.end(), "_show_menu:overview,prewarm"), 0);
}

TEST_F(RevealTest, WithoutARootWindowTheBuildRunsDirectly) {
  int direct = 0;
  rv::_post_login_reveal(
      nullptr, [&] { ++direct; }, 280, true);
  EXPECT_EQ(direct, 1);
  EXPECT_TRUE(splashes().empty());
}

}  // namespace
}  // namespace reveal_test
