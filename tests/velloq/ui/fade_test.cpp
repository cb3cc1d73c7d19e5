#include "velloq/ui/fade.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <stdexcept>

#include "core/app.h"
#include "core/scheduler.h"

namespace {

namespace fd = velloq::ui::fade;

class FadeTest : public ::testing::Test {
 protected:
  FadeTest() {
    auto s = std::make_unique<core::FakeScheduler>();
    clock_ = s.get();
    app_ = std::make_unique<core::App>(std::move(s));
    core::set_current(app_.get());
  }
  ~FadeTest() override { core::set_current(nullptr); }

  core::FakeScheduler* clock_;
  std::unique_ptr<core::App> app_;
};

TEST_F(FadeTest, FadeInStepsOnTheVirtualClock) {
  struct Case {
    const char* what;
    double start, target, step;
    int delay;
    double first;    // opacity after the call itself
    int done_after;  // ms until the target is set
  };
  const Case cases[] = {
      {"defaults from transparent: 19 steps", 0.0, 0.95, 0.05, 15, 0.05, 270},
      {"already more opaque drops at once", 1.0, 0.95, 0.05, 15, 0.95, 0},
      {"step 0 counts as 0.005, delay 0 as 1 ms", 0.0, 0.01, 0.0, 0, 0.005, 1},
      {"loader-like target", 0.5, 0.92, 0.2, 20, 0.7, 40},
  };
  for (const auto& c : cases) {
    QWidget w;
    fd::set_window_alpha(&w, c.start);
    fd::fade_in(&w, c.target, c.step, c.delay);
    EXPECT_NEAR(fd::window_alpha(&w), c.first, 1e-9) << c.what;
    if (c.done_after > 0) {
      clock_->advance(c.done_after - 1);
      EXPECT_LT(fd::window_alpha(&w), c.target - 1e-6) << c.what;
      clock_->advance(1);
    }
    EXPECT_DOUBLE_EQ(fd::window_alpha(&w), c.target) << c.what;
    clock_->advance(1000);
    EXPECT_EQ(clock_->pending(), 0u) << c.what;
    EXPECT_DOUBLE_EQ(fd::window_alpha(&w), c.target) << c.what;
  }
}

TEST_F(FadeTest, FadeOutCompletesOnceAtZero) {
  QWidget w;
  int done = 0;
  fd::set_window_alpha(&w, 0.0);
  fd::fade_out(&w, [&] { ++done; });
  EXPECT_EQ(done, 1) << "an already transparent window completes during the call";

  fd::set_window_alpha(&w, 0.95);
  fd::fade_out(&w, [&] { ++done; });
  EXPECT_NEAR(fd::window_alpha(&w), 0.90, 1e-9);
  clock_->advance(15 * 17);
  EXPECT_NEAR(fd::window_alpha(&w), 0.05, 1e-6);
  EXPECT_EQ(done, 1);
  clock_->advance(15 * 2);
  EXPECT_EQ(fd::window_alpha(&w), 0.0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(clock_->pending(), 0u);
}

TEST_F(FadeTest, ALaterFadeCancelsTheEarlierOne) {
  QWidget w;
  int done = 0;
  fd::set_window_alpha(&w, 0.95);
  fd::fade_out(&w, [&] { ++done; });
  clock_->advance(45);
  fd::fade_in(&w);  // back to 0.95; the fade-out's completion never runs
  clock_->advance(2000);
  EXPECT_DOUBLE_EQ(fd::window_alpha(&w), 0.95);
  EXPECT_EQ(done, 0);

  fd::set_window_alpha(&w, 0.0);
  fd::fade_in(&w, 1.0);
  clock_->advance(30);
  fd::fade_out(&w, [&] { ++done; });
  clock_->advance(2000);
  EXPECT_EQ(fd::window_alpha(&w), 0.0);
  EXPECT_EQ(done, 1);
}

TEST_F(FadeTest, ADestroyedWindowEndsItsFadeQuietly) {
  int done = 0;
  auto* w = new QWidget;
  fd::set_window_alpha(w, 0.95);
  fd::fade_out(w, [&] { ++done; });
  auto* v = new QWidget;
  fd::set_window_alpha(v, 0.0);
  fd::fade_in(v);
  clock_->advance(30);
  delete w;
  delete v;
  clock_->advance(2000);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(clock_->pending(), 0u);
}

TEST_F(FadeTest, AFailingCompletionInTheFirstStepReachesTheCaller) {
  QWidget w;
  fd::set_window_alpha(&w, 0.0);
  EXPECT_THROW(fd::fade_out(&w, [] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST_F(FadeTest, DecoratedWindowsFadeInOnceWhenFirstShown) {
  QWidget root(nullptr, Qt::FramelessWindowHint);
  fd::_install_global_toplevel_fade(&root);
  fd::_install_global_toplevel_fade(&root);  // a second build installs nothing more
  EXPECT_TRUE(root.property("_global_toplevel_fade_installed").toBool());

  QWidget decorated;
  decorated.show();
  EXPECT_NEAR(fd::window_alpha(&decorated), 0.05, 1e-9) << "set to 0 and faded in";
  clock_->advance(1000);
  EXPECT_DOUBLE_EQ(fd::window_alpha(&decorated), 1.0);
  decorated.hide();
  decorated.show();
  EXPECT_DOUBLE_EQ(fd::window_alpha(&decorated), 1.0) << "only the first showing fades";
  EXPECT_EQ(clock_->pending(), 0u);

  struct Case {
    const char* what;
    Qt::WindowFlags flags;
    double alpha;
    bool disabled;
  };
  const Case untouched[] = {
      {"brings itself in", Qt::Window, 0.0, false},
      {"borderless", Qt::Window | Qt::FramelessWindowHint, 1.0, false},
      {"marked not to fade", Qt::Window, 1.0, true},
  };
  for (const auto& c : untouched) {
    QWidget w(nullptr, c.flags);
    fd::set_window_alpha(&w, c.alpha);
    if (c.disabled) w.setProperty("_disable_auto_fade", true);
    w.show();
    EXPECT_DOUBLE_EQ(fd::window_alpha(&w), c.alpha) << c.what;
    EXPECT_EQ(clock_->pending(), 0u) << c.what;
  }

  QWidget half;
  fd::set_window_alpha(&half, 0.05);  // above the skip mark: faded to its opacity, at least 0.1
  half.show();
  clock_->advance(1000);
  EXPECT_DOUBLE_EQ(fd::window_alpha(&half), 0.1);
}

// A point on the outline: just inside it is filled, just outside it is not.
void expect_on_outline(const QPainterPath& p, QPointF at, QPointF inward, const char* what) {
  EXPECT_TRUE(p.contains(at + inward * 0.3)) << what;
  EXPECT_FALSE(p.contains(at - inward * 0.3)) << what;
}

TEST(RoundedRectangle, CornersAreQuadraticCurvesAroundTheCornerPoints) {
  const double x1 = 10, y1 = 20, x2 = 210, y2 = 100, r = 40;
  const QPainterPath p = fd::create_rounded_rectangle(x1, y1, x2, y2, r);
  EXPECT_EQ(p.boundingRect(), QRectF(x1, y1, x2 - x1, y2 - y1));
  // Straight edges run up to half the radius from each corner.
  expect_on_outline(p, {x2 - r / 2 - 1, y1}, {0, 1}, "top edge");
  expect_on_outline(p, {x2, y1 + r / 2 + 1}, {-1, 0}, "right edge");
  expect_on_outline(p, {x1 + r / 2 + 1, y2}, {0, -1}, "bottom edge");
  expect_on_outline(p, {x1, y2 - r / 2 - 1}, {1, 0}, "left edge");
  // The middle of each corner curve is a quarter of the way from the corner point to the
  // middle of its chord: r/8 in from the corner on both axes (a circular corner of radius r/2
  // would pass 0.146 r in).
  const double q = r / 8;
  const double in = 0.7071;
  expect_on_outline(p, {x2 - q, y1 + q}, {-in, in}, "top-right corner");
  expect_on_outline(p, {x2 - q, y2 - q}, {-in, -in}, "bottom-right corner");
  expect_on_outline(p, {x1 + q, y2 - q}, {in, -in}, "bottom-left corner");
  expect_on_outline(p, {x1 + q, y1 + q}, {in, in}, "top-left corner");
  EXPECT_FALSE(p.contains(QPointF(x2 - 0.5, y1 + 0.5)));
}

TEST(RoundedRectangle, RadiusZeroIsAPlainRectangle) {
  const QPainterPath p = fd::create_rounded_rectangle(0, 0, 50, 30, 0);
  for (const QPointF corner :
       {QPointF(0.2, 0.2), QPointF(49.8, 0.2), QPointF(49.8, 29.8), QPointF(0.2, 29.8)}) {
    EXPECT_TRUE(p.contains(corner)) << corner.x() << "," << corner.y();
  }
  EXPECT_EQ(p.boundingRect(), QRectF(0, 0, 50, 30));
}

}  // namespace
