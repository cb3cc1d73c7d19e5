// Pinning the toolbar to a monitor corner: the corner chosen from the quarter of the toolbar's
// centre, the snap per corner, the pin button's round trip with its keys, event, toast, style and
// artwork, the margins kept by the mini layout, and the ways back when unpinning.

#include "toolbar/pin.h"

#include <QApplication>
#include <QEnterEvent>

#include "toolbar/toolbar_fixture.h"

namespace toolbar_test {
namespace {

using velloq::geometry::Point;
using velloq::geometry::Rect;

// A monitor list a case can change while the program runs (a monitor unplugged).
class SwitchableMonitors final : public velloq::geometry::MonitorList {
 public:
  explicit SwitchableMonitors(std::shared_ptr<std::vector<Rect>> list) : list_(std::move(list)) {}
  std::vector<Rect> monitors() const override { return *list_; }

 private:
  std::shared_ptr<std::vector<Rect>> list_;
};

class PinTest : public ToolbarFixture {
 protected:
  PinTest() {
    // Pin and unpin artwork of their own colours, so the button shows which pair it has.
    const auto png = [this](const char* name, QColor c) {
      QImage img(40, 40, QImage::Format_ARGB32);
      img.fill(c);
      img.save(QString::fromStdString(icon_file(name).string()), "PNG");
    };
    png("7_pin.png", QColor("#ffff00"));
    png("7_pin_hover.png", QColor("#ff00ff"));
    png("7_unpin.png", QColor("#ff0000"));
    png("7_unpin_hover.png", QColor("#00ff00"));
    // The real pin behind the toolbar's controls; the menu and the guide stay recorded.
    app::connect_modules(*the_app);
    the_app->set_menu(ports.menu);
    the_app->set_guide(ports.guide);
    velloq::geometry::set_monitor_list(std::make_unique<SwitchableMonitors>(monitors));
  }

  // A built toolbar standing visible at (x, y).
  void toolbar_at(int x, int y) {
    toolbar::start_mode_selector();
    clock->advance(6000);
    root->move(x, y);
    root->show();
    velloq::ui::fade::set_window_alpha(root, 1.0);
  }
  json saved() { return json::parse(sandbox.read_settings_text()); }
  static std::string centre_colour(const QIcon& icon) {
    return icon.pixmap(20, 20).toImage().pixelColor(10, 10).name().toStdString();
  }
  bool toasted(const std::string& text) {
    return velloq::ui::toasts::_last_toast_shown_at("info", text).has_value();
  }

  std::shared_ptr<std::vector<Rect>> monitors =
      std::make_shared<std::vector<Rect>>(std::vector<Rect>{{0, 0, 1920, 1080}});
};

TEST(PinGeometry, CornerIsTheQuarterHoldingTheCentreWithMidlinesCountingRightAndBottom) {
  struct Case {
    Rect monitor;
    int left, top;
    const char* corner;
  };
  const Rect primary{0, 0, 1920, 1080};
  const Rect left_above{-1280, -200, 1280, 1024};  // midlines at x = -640, y = 312
  const Case cases[] = {
      {primary, 100, 100, "top_left"},         {primary, 1400, 100, "top_right"},
      {primary, 100, 900, "bottom_left"},      {primary, 1400, 900, "bottom_right"},
      {primary, 760, 515, "bottom_right"},  // the centre exactly at the middle
      {primary, 760, 100, "top_right"},     // on the vertical midline
      {primary, 100, 515, "bottom_left"},   // on the horizontal midline
      {left_above, -1200, -150, "top_left"},   {left_above, -500, 600, "bottom_right"},
      {left_above, -840, 287, "bottom_right"},  // its middle
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolbar::choose_pin_corner(c.left, c.top, 400, 50, c.monitor), c.corner)
        << c.left << "," << c.top;
}

TEST(PinGeometry, SnapLeavesTwentyPixelsToBothEdgesOfItsCorner) {
  struct Case {
    Rect monitor;
    const char* corner;
    Point at;
  };
  const Rect primary{0, 0, 1920, 1080};
  const Rect left_above{-1280, -200, 1280, 1024};
  const Case cases[] = {
      {primary, "bottom_right", {1500, 1010}}, {primary, "bottom_left", {20, 1010}},
      {primary, "top_left", {20, 20}},         {primary, "top_right", {1500, 20}},
      {primary, "middle", {1500, 1010}},  // any other value counts as bottom right
      {left_above, "top_left", {-1260, -180}}, {left_above, "bottom_right", {-420, 754}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolbar::pinned_point(c.corner, c.monitor, 400, 50), c.at) << c.corner;
  EXPECT_EQ(toolbar::pinned_toast_text("bottom_left"), "Toolbar pinned to bottom left.");
}

TEST_F(PinTest, PinButtonPinsIntoTheCornerOfItsQuarterAndUnpinningReturns) {
  toolbar_at(1300, 150);
  const int w = root->width();
  ASSERT_GT(w, 200);
  // Unpinned, a snap does nothing.
  toolbar::set_pinned_position(100, 100);
  EXPECT_EQ(root->pos(), QPoint(1300, 150));
  EXPECT_FALSE(the_app->settings().contains("pinned_x"));

  button("pin")->click();
  EXPECT_TRUE(the_app->state().IS_PINNED.load());
  EXPECT_EQ(the_app->state().PIN_CORNER(), "top_right");
  EXPECT_EQ(root->pos(), QPoint(1920 - w - 20, 20));
  const json s = saved();
  EXPECT_EQ(s["pinned"], true);
  EXPECT_EQ(s["pin_corner"], "top_right");
  for (const char* k : {"pre_pin_x", "pin_hint_x"}) EXPECT_EQ(s[k], 1300) << k;
  for (const char* k : {"pre_pin_y", "pin_hint_y"}) EXPECT_EQ(s[k], 150) << k;
  EXPECT_EQ(s["pinned_x"], 1920 - w - 20);
  EXPECT_EQ(s["pinned_y"], 20);
  EXPECT_EQ(events.back(), (std::pair<std::string, json>{"pin", json::object()}));
  EXPECT_TRUE(toasted("Toolbar pinned to top right."));
  auto* pin = button("pin");
  EXPECT_EQ(style_of(pin), "Pinned.Icon.TButton");
  EXPECT_EQ(pin->_icon_key, "unpin");
  EXPECT_EQ(centre_colour(pin->icon()), "#ff0000");
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(pin, &enter);
  EXPECT_EQ(centre_colour(pin->icon()), "#00ff00") << "the unpin hover artwork";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(pin, &leave);

  // The mini layout is narrower and keeps the corner's margins.
  toolbar::toggle_minimalist_mode();
  ASSERT_LT(root->width(), w);
  EXPECT_EQ(root->x() + root->width(), 1920 - 20);
  EXPECT_EQ(root->y(), 20);
  toolbar::toggle_minimalist_mode();

  pin->click();
  EXPECT_FALSE(the_app->state().IS_PINNED.load());
  EXPECT_EQ(root->pos(), QPoint(1300, 150));
  EXPECT_EQ(the_app->state().LAST_POS_X(), 1300);
  EXPECT_EQ(the_app->state().LAST_POS_Y(), 150);
  EXPECT_EQ(saved()["pinned"], false);
  EXPECT_EQ(saved()["pinned_x"], 1920 - w - 20) << "the last snap stays stored";
  EXPECT_EQ(events.back().first, "unpin");
  EXPECT_TRUE(toasted("Toolbar unpinned."));
  EXPECT_EQ(style_of(pin), "Icon.TButton");
  EXPECT_EQ(pin->_icon_key, "pin");
  EXPECT_EQ(centre_colour(pin->icon()), "#ffff00");
}

TEST_F(PinTest, UnpinningWithoutAPrePinPointLeavesTheToolbarInItsCorner) {
  toolbar_at(200, 900);
  button("pin")->click();
  ASSERT_EQ(the_app->state().PIN_CORNER(), "bottom_left");
  const QPoint corner = root->pos();
  EXPECT_EQ(corner, QPoint(20, 1080 - root->height() - 20));
  the_app->with_settings([](json& s) {
    s.erase("pre_pin_x");
    s.erase("pre_pin_y");
  });
  button("pin")->click();
  EXPECT_EQ(root->pos(), corner);
  EXPECT_EQ(the_app->state().LAST_POS_X(), corner.x());
  EXPECT_EQ(the_app->state().LAST_POS_Y(), corner.y());
}

TEST_F(PinTest, UnpinningToAPlaceOnADetachedMonitorLandsInsideTheNearestOne) {
  *monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  toolbar_at(2500, 100);
  const int w = root->width();
  button("pin")->click();
  EXPECT_EQ(the_app->state().PIN_CORNER(), "top_right");
  EXPECT_EQ(root->pos(), QPoint(1920 + 1280 - w - 20, 20)) << "the corner of the second monitor";

  *monitors = {{0, 0, 1920, 1080}};  // the second monitor is unplugged
  button("pin")->click();
  EXPECT_EQ(root->pos(), QPoint(1920 - w - 10, 100));
}

TEST_F(PinTest, APinnedBuildWithoutASavedSnapUsesTheHintsMonitor) {
  *monitors = {{0, 0, 1920, 1080}, {-1280, -200, 1280, 1024}};
  the_app->state().IS_PINNED = true;
  the_app->state().set_PIN_CORNER("top_left");
  set("pinned", true);
  set("pin_hint_x", -900);
  set("pin_hint_y", 100);
  toolbar::start_mode_selector();
  EXPECT_EQ(root->pos(), QPoint(-1280 + 20, -200 + 20));
  EXPECT_EQ(saved()["pinned_x"], -1260);
  EXPECT_EQ(saved()["pinned_y"], -180);
}

}  // namespace
}  // namespace toolbar_test
