#include "pipeline/loader.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "app/startup.h"
#include "core/app.h"
#include "support/test_env.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"

namespace {

namespace ld = pipeline::loader;
using velloq::geometry::Rect;
using json = nlohmann::ordered_json;

class FixedMonitors final : public velloq::geometry::MonitorList {
 public:
  explicit FixedMonitors(std::vector<Rect> r) : rects_(std::move(r)) {}
  std::vector<Rect> monitors() const override { return rects_; }

 private:
  std::vector<Rect> rects_;
};

// A primary monitor and one to its left.
const Rect kPrimary{0, 0, 2560, 1440};
const Rect kLeft{-1920, 0, 1920, 1080};

QPoint centred_on(const Rect& m) {
  return {m.x + (m.width - 240) / 2, m.y + (m.height - 64) / 2};
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    app::startup::testing::reset();
    velloq::geometry::set_monitor_list(
        std::make_unique<FixedMonitors>(std::vector{kPrimary, kLeft}));
  }
  void TearDown() override {
    app::startup::testing::reset();
    velloq::geometry::set_monitor_list(nullptr);
    sched_->run_due();
    core::set_current(nullptr);
  }
  testsupport::ConfigSandbox sandbox_;
  core::FakeScheduler* sched_ = new core::FakeScheduler();
  core::App app_{std::unique_ptr<core::Scheduler>(sched_)};
  // The program's root window, as start-up creates it, sized like the toolbar.
  QWidget& root() {
    QWidget* r = core::root_window();
    if (!r) {
      r = app::startup::_ensure_root_created();
      r->resize(300, 50);
    }
    return *r;
  }
};

TEST_F(LoaderTest, SitsInTheMiddleOfTheToolbarsMonitor) {
  struct Case {
    const char* what;
    QPoint root_pos;
    std::optional<std::int64_t> last_x, last_y;
    json settings;
    QPoint expected;
  };
  const Case cases[] = {
      {"toolbar on the primary monitor", {100, 100}, {}, {}, json::object(), centred_on(kPrimary)},
      {"toolbar on the left monitor", {-1500, 200}, {}, {}, json::object(), centred_on(kLeft)},
      {"parked toolbar: its last known position",
       {-10000, -10000},
       -1800,
       10,
       json::object(),
       centred_on(kLeft)},
      {"parked toolbar at -5000 exactly",
       {-5000, 300},
       -1800,
       {},
       json::object(),
       centred_on(kLeft)},
      {"parked, no last position: a stored pin position of 0 is skipped",
       {-10000, -10000},
       {},
       {},
       json{{"pinned_x", 0}, {"pin_hint_x", -1700}, {"last_pos_x", 900}, {"pinned_y", "20"}},
       centred_on(kLeft)},
      {"parked, no position at all: the monitor of the desktop origin",
       {-10000, -10000},
       {},
       {},
       json{{"pinned_x", 0}, {"last_pos_x", "none"}},
       centred_on(kPrimary)},
  };
  for (const auto& c : cases) {
    root().move(c.root_pos);
    app_.state().set_LAST_POS(c.last_x, c.last_y);
    app_.replace_settings(c.settings);
    EXPECT_EQ(ld::_loader_origin(), c.expected) << c.what;
  }
}

TEST_F(LoaderTest, WithoutARootWindowItIsCentredOnTheScreen) {
  const QSize screen = QGuiApplication::primaryScreen()->size();
  EXPECT_EQ(ld::_loader_origin(), QPoint((screen.width() - 240) / 2, (screen.height() - 64) / 2));
}

TEST_F(LoaderTest, NeverTakesTheFocusFadesInAndSpins) {
  root().move(100, 100);
  QPointer<ld::Loader> l = ld::show_loader();
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->isVisible());
  EXPECT_EQ(l->pos(), centred_on(kPrimary));
  EXPECT_EQ(l->size(), QSize(240, 64));
  EXPECT_EQ(l->windowTitle(), "Quorlan");  // passes the own-window test
  EXPECT_TRUE(l->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(l->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(l->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(l->testAttribute(Qt::WA_ShowWithoutActivating));
  ASSERT_NE(l->findChild<QLabel*>(), nullptr);
  EXPECT_EQ(l->findChild<QLabel*>()->text(), "Enhancing...");

  EXPECT_TRUE(l->is_running());
  EXPECT_EQ(l->start_angle(), 0);
  EXPECT_LT(velloq::ui::fade::window_alpha(l), 0.1);
  sched_->advance(25);
  EXPECT_EQ(l->start_angle(), 10);
  sched_->advance(225);
  EXPECT_EQ(l->start_angle(), 100);
  sched_->advance(650);  // one turn in 0.9 s
  EXPECT_EQ(l->start_angle(), 0);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(l), 0.92);
  l->safe_destroy();
  sched_->run_due();
}

TEST_F(LoaderTest, ThemeColoursWithTheirFallbacks) {
  root();
  QPointer<ld::Loader> l = ld::show_loader();
  ASSERT_TRUE(l);
  const auto& colors = velloq::theme::get_colors();
  ASSERT_EQ(colors.count("loader_bg"), 0u)
      << "the fallback below assumes the theme lacks loader_bg";
  ASSERT_EQ(colors.count("loader_border"), 0u);
  const QImage img = l->grab().toImage();
  const double sx = img.width() / 240.0;
  EXPECT_EQ(img.pixelColor(int(5 * sx), int(5 * sx)).name().toUpper().toStdString(), "#3C3C3C");
  EXPECT_EQ(img.pixelColor(0, int(30 * sx)).name().toUpper().toStdString(), colors.at("border"));
  l->safe_destroy();
  sched_->run_due();
}

TEST_F(LoaderTest, SafeDestroyStopsItsOwnLoaderOnlyAndTwiceDoesNothing) {
  root();
  QPointer<ld::Loader> enhance = ld::show_loader();
  QPointer<ld::Loader> refine = ld::show_loader();
  ASSERT_TRUE(enhance && refine);
  sched_->advance(50);
  enhance->safe_destroy();
  enhance->safe_destroy();
  EXPECT_FALSE(enhance->is_running());
  EXPECT_FALSE(enhance->isVisible());
  sched_->advance(100);
  EXPECT_FALSE(enhance) << "destroyed by the next scheduled task";
  ASSERT_TRUE(refine);
  EXPECT_TRUE(refine->is_running());
  EXPECT_EQ(refine->start_angle(), 60);  // 10 degrees every 25 ms
  refine->safe_destroy();
  sched_->run_due();
  EXPECT_FALSE(refine);
}

}  // namespace
