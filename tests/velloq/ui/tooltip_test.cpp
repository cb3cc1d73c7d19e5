#include "velloq/ui/tooltip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <memory>

#include "core/app.h"
#include "core/scheduler.h"
#include "velloq/geometry.h"
#include "velloq/ui/fade.h"

namespace {

namespace tt = velloq::ui::tooltip;
namespace geo = velloq::geometry;

class FixedMonitors final : public geo::MonitorList {
 public:
  std::vector<geo::Rect> monitors() const override {
    return {{0, 0, 1920, 1080}, {-1600, 0, 1600, 900}};
  }
};

class ToolTipTest : public ::testing::Test {
 protected:
  ToolTipTest() {
    auto s = std::make_unique<core::FakeScheduler>();
    clock_ = s.get();
    app_ = std::make_unique<core::App>(std::move(s));
    core::set_current(app_.get());
    geo::set_monitor_list(std::make_unique<FixedMonitors>());
  }
  ~ToolTipTest() override {
    geo::set_monitor_list(nullptr);
    core::set_current(nullptr);
  }

  // A top-level window holding one widget at the given screen rectangle.
  struct Target {
    std::unique_ptr<QWidget> window;
    QWidget* widget;
  };
  static Target target_at(int x, int y, int w, int h) {
    Target t{std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint), nullptr};
    t.window->setGeometry(x, y, w, h);
    t.widget = new QWidget(t.window.get());
    t.widget->setGeometry(0, 0, w, h);
    return t;
  }
  static void send(QWidget* w, QEvent::Type type) {
    QEvent e(type);
    QCoreApplication::sendEvent(w, &e);
  }

  core::FakeScheduler* clock_;
  std::unique_ptr<core::App> app_;
};

TEST_F(ToolTipTest, ShowsAfterItsDelayAndFadesInToItsOpacity) {
  auto t = target_at(900, 500, 40, 30);
  auto* tip = new tt::ToolTip(t.widget, "Run");

  send(t.widget, QEvent::Enter);
  clock_->advance(300);
  send(t.widget, QEvent::Leave);
  clock_->advance(500);
  EXPECT_EQ(tip->tipwindow(), nullptr) << "leaving after 300 ms shows nothing";

  send(t.widget, QEvent::Enter);
  clock_->advance(349);
  EXPECT_EQ(tip->tipwindow(), nullptr);
  clock_->advance(1);
  ASSERT_NE(tip->tipwindow(), nullptr);
  EXPECT_NEAR(velloq::ui::fade::window_alpha(tip->tipwindow()), 0.08, 1e-9);
  clock_->advance(18 * 10);
  EXPECT_LT(velloq::ui::fade::window_alpha(tip->tipwindow()), 0.92);
  clock_->advance(18);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(tip->tipwindow()), 0.92) << "12 steps";
  EXPECT_TRUE(tip->tipwindow()->windowFlags() & Qt::WindowDoesNotAcceptFocus);

  // A button press hides it at once.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(905, 505), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(t.widget, &press);
  EXPECT_EQ(tip->tipwindow(), nullptr);
}

TEST_F(ToolTipTest, PlacesTheTipAboveOrBelowAndInsideTheMonitor) {
  struct Case {
    const char* what;
    int x, y, w, h;  // the widget on screen
    // Where the tip should land, worked out from its size.
    enum Horizontal { Centred, RightInset, LeftInset, SecondaryRightInset } horizontal;
    enum Vertical { Above, Below } vertical;
  };
  const Case cases[] = {
      {"middle of the primary", 900, 500, 40, 30, Case::Centred, Case::Above},
      {"near the top: below, 12 px under", 900, 10, 40, 30, Case::Centred, Case::Below},
      {"near the right edge: 8 px inside", 1900, 500, 20, 20, Case::RightInset, Case::Above},
      {"left edge of the left monitor", -1600, 400, 20, 20, Case::LeftInset, Case::Above},
      {"right edge of the left monitor stays on it", -30, 400, 20, 20, Case::SecondaryRightInset,
       Case::Above},
      {"top-left corner of the left monitor", -1600, 0, 20, 20, Case::LeftInset, Case::Below},
  };
  for (const auto& c : cases) {
    auto t = target_at(c.x, c.y, c.w, c.h);
    auto* tip = new tt::ToolTip(t.widget, "Switch to smart mode");
    tip->_show_tip();
    QWidget* win = tip->tipwindow();
    ASSERT_NE(win, nullptr) << c.what;
    const int tw = win->width(), th = win->height();
    int ex = 0;
    switch (c.horizontal) {
      case Case::Centred:
        ex = c.x + c.w / 2 - tw / 2;
        break;
      case Case::RightInset:
        ex = 1920 - tw - 8;
        break;
      case Case::LeftInset:
        ex = -1600 + 8;
        break;
      case Case::SecondaryRightInset:
        ex = 0 - tw - 8;
        break;
    }
    const int ey = c.vertical == Case::Above ? c.y - th - 18 : c.y + c.h + 12;
    EXPECT_EQ(win->pos(), QPoint(ex, ey)) << c.what;
  }
}

TEST_F(ToolTipTest, ShowsPlainTextAndTheTextInPlaceWhenItShows) {
  auto t = target_at(900, 500, 40, 30);
  auto* tip = new tt::ToolTip(t.widget, "<b>bold</b> <a href='x'>link</a>");
  tip->_show_tip();
  auto* label = tip->tipwindow()->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), "<b>bold</b> <a href='x'>link</a>");

  tip->text = "Second";
  EXPECT_EQ(label->text(), "<b>bold</b> <a href='x'>link</a>") << "a shown tip keeps its text";
  tip->_hide_tip();
  tip->_show_tip();
  EXPECT_EQ(tip->tipwindow()->findChild<QLabel*>()->text(), "Second");
}

TEST_F(ToolTipTest, SuspendedWindowsShowNoTipsOthersStillDo) {
  auto a = target_at(100, 500, 40, 30);
  auto b = target_at(600, 500, 40, 30);
  auto* tip_a = new tt::ToolTip(a.widget, "A");
  auto* tip_b = new tt::ToolTip(b.widget, "B");

  tip_a->_show_tip();
  ASSERT_NE(tip_a->tipwindow(), nullptr);
  send(a.widget, QEvent::Enter);
  send(b.widget, QEvent::Enter);
  // The drag starts: shown tips vanish, the pending shows stay pending.
  tt::hide_all_tooltips(a.window.get());
  EXPECT_EQ(tip_a->tipwindow(), nullptr);
  clock_->advance(350);
  EXPECT_EQ(tip_a->tipwindow(), nullptr) << "its window is suspended";
  EXPECT_NE(tip_b->tipwindow(), nullptr) << "another window still shows tips";

  send(a.widget, QEvent::Leave);
  send(a.widget, QEvent::Enter);
  clock_->advance(400);
  EXPECT_EQ(tip_a->tipwindow(), nullptr);

  tt::resume_tooltips(a.window.get());
  send(a.widget, QEvent::Enter);
  clock_->advance(350);
  EXPECT_NE(tip_a->tipwindow(), nullptr);
}

TEST_F(ToolTipTest, HidesItselfAfterItsDurationAndGoesWithItsWidget) {
  auto t = target_at(900, 500, 40, 30);
  auto* tip = new tt::ToolTip(t.widget, "Pinned", 350, 1000);
  send(t.widget, QEvent::Enter);
  clock_->advance(350);
  ASSERT_NE(tip->tipwindow(), nullptr);
  clock_->advance(999);
  EXPECT_NE(tip->tipwindow(), nullptr);
  clock_->advance(1);
  EXPECT_EQ(tip->tipwindow(), nullptr);

  // Destroying the widget takes the tooltip and a pending show with it.
  send(t.widget, QEvent::Enter);
  delete t.widget;
  clock_->advance(1000);
  EXPECT_EQ(clock_->pending(), 0u);
}

}  // namespace
