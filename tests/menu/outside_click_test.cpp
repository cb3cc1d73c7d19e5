// Outside-click closing on the virtual clock with the fake pointer: the watch made once per
// window, the poll's decisions (grace, the pointer back inside, the menu button, the detail
// panel, an unreadable pointer, presses while hidden), the bounds that follow the window but
// not a withdrawn or parked one, and the watch's end with its window.

#include "menu/outside_click.h"

#include "menu/menu_fixture.h"

namespace menu_test {
namespace {

using platform::ScreenPoint;

// The menu stands at (510, 220, 900, 760) above the fixture's toolbar.
constexpr ScreenPoint OUTSIDE{100, 100};
constexpr ScreenPoint INSIDE{600, 300};

class OutsideClickTest : public MenuFixture {
 protected:
  // The menu opened by the toolbar's button and shown longer than the grace period.
  menu::MenuWindow* open_menu() {
    press_menu_button(400);
    EXPECT_TRUE(shown());
    return window();
  }
  // A press anywhere on the desktop, then the time for one poll.
  void click(int button, ScreenPoint at, std::optional<ScreenPoint> pointer_after) {
    pointer->press(button, at.x, at.y);
    pointer->set_position(pointer_after);
    advance(menu::OUTSIDE_POLL_VISIBLE_MS + 10);
  }
  ScreenPoint menu_button_centre() {
    QWidget* b = toolbar::toolbar_widget("menu");
    const QPoint p = b->mapToGlobal(QPoint(b->width() / 2, b->height() / 2));
    return {p.x(), p.y()};
  }
};

TEST_F(OutsideClickTest, TheFirstBuildStartsOneWatchThatARebuildKeeps) {
  ::testing::internal::CaptureStdout();
  press_menu_button(400);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[OUTSIDE] starting hook setup\n"), std::string::npos);
  EXPECT_NE(out.find("[OUTSIDE] hook setup complete, poll started\n"), std::string::npos);
  menu::MenuWindow* w = window();
  ASSERT_TRUE(w && w->_outside_close_flag && w->_hook_bounds && w->_outside_click_unhook);
  EXPECT_EQ(pointer->running(), 1);

  const auto flag = w->_outside_close_flag;
  core::menu_port().show("usage", /*force_refresh=*/true, /*prewarm=*/false);
  advance(100);
  EXPECT_EQ(window(), w);
  EXPECT_EQ(w->_outside_close_flag, flag);
  EXPECT_EQ(pointer->started(), 1);

  // After a rebuild the same watch still closes the menu.
  advance(400);
  click(1, OUTSIDE, OUTSIDE);
  EXPECT_FALSE(shown());
}

TEST_F(OutsideClickTest, AWatchThatCannotStartLeavesAMenuWithoutOutsideClosing) {
  pointer->fail_watches("no X display");
  ::testing::internal::CaptureStdout();
  menu::MenuWindow* w = open_menu();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[OUTSIDE] FAILED: no X display\n"), std::string::npos);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->_outside_close_flag);
  click(1, OUTSIDE, OUTSIDE);
  EXPECT_TRUE(shown()) << "no watch, no outside closing; the menu works on";
}

TEST_F(OutsideClickTest, ThePollDecidesByThePointerNowAndTheGracePeriod) {
  struct Case {
    const char* what;
    int button;
    ScreenPoint press;
    bool pointer_over_button;
    std::optional<ScreenPoint> pointer;
    bool closes;
  };
  const Case cases[] = {
      {"a left press outside", 1, OUTSIDE, false, OUTSIDE, true},
      {"a right press outside", 3, OUTSIDE, false, OUTSIDE, false},
      {"a middle press outside", 2, OUTSIDE, false, OUTSIDE, false},
      {"a press on the menu itself", 1, INSIDE, false, INSIDE, false},
      {"a press on the window's edge", 1, {510 + 900, 220 + 760}, false, INSIDE, false},
      {"the pointer back inside before the poll", 1, OUTSIDE, false, INSIDE, false},
      {"the pointer over the menu button", 1, OUTSIDE, true, std::nullopt, false},
      {"a pointer that cannot be read", 1, OUTSIDE, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    if (!shown()) press_menu_button(400);
    ASSERT_TRUE(shown()) << c.what;
    const std::optional<ScreenPoint> after =
        c.pointer_over_button ? menu_button_centre() : c.pointer;
    click(c.button, c.press, after);
    EXPECT_EQ(!shown(), c.closes) << c.what;
    EXPECT_FALSE(window()->_outside_close_flag->load()) << c.what << ": the poll took the note";
    advance(200);
  }

  // Within 0.25 s of the showing a press is dropped, and it does not count later either.
  if (!shown()) press_menu_button(400);
  ASSERT_TRUE(shown());
  window()->_menu_opened_at = now_s() - 0.1;  // shown a tenth of a second ago
  click(1, OUTSIDE, OUTSIDE);
  EXPECT_TRUE(shown()) << "inside the grace period";
  advance(400);
  EXPECT_TRUE(shown()) << "the dropped press stays dropped";
  click(1, OUTSIDE, OUTSIDE);
  EXPECT_FALSE(shown());
}

TEST_F(OutsideClickTest, WithTheDetailPanelOpenOnlyTheWindowKeepsTheMenu) {
  menu::MenuWindow* w = open_menu();
  const auto open_panel = [&] {
    w->_addon_detail_modal = new QWidget(w);
    w->_addon_modal_open = true;
    return QPointer<QWidget>(w->_addon_detail_modal);
  };

  QPointer<QWidget> panel = open_panel();
  click(1, OUTSIDE, INSIDE);
  EXPECT_TRUE(shown()) << "the pointer came back into the window";
  click(1, OUTSIDE, menu_button_centre());
  EXPECT_FALSE(shown()) << "with the panel open the menu button is no exception";
  deferred_deletes();
  EXPECT_FALSE(panel) << "closing destroyed the panel";

  // An unreadable pointer with the panel open ends the polling of this window.
  press_menu_button(400);
  open_panel();
  click(1, OUTSIDE, std::nullopt);
  EXPECT_TRUE(shown());
  click(1, OUTSIDE, OUTSIDE);
  advance(500);
  EXPECT_TRUE(shown()) << "outside presses are no longer acted on";
}

TEST_F(OutsideClickTest, PressesWhileHiddenAreDiscardedAndNothingOpens) {
  menu::MenuWindow* w = open_menu();
  press_menu_button();  // closed through the button
  ASSERT_FALSE(shown());
  pointer->set_position(OUTSIDE);
  pointer->press(1, OUTSIDE.x, OUTSIDE.y);
  EXPECT_TRUE(w->_outside_close_flag->load());
  advance(menu::OUTSIDE_POLL_HIDDEN_MS + 10);
  EXPECT_FALSE(w->_outside_close_flag->load()) << "the slow poll dropped the note";
  EXPECT_FALSE(shown());

  // A note left when the menu opens is cleared by the showing itself.
  pointer->press(1, OUTSIDE.x, OUTSIDE.y);
  press_menu_button(10);
  EXPECT_FALSE(w->_outside_close_flag->load());
  advance(600);
  EXPECT_TRUE(shown());
}

TEST_F(OutsideClickTest, TheBoundsFollowTheWindowButNotAWithdrawnOrParkedOne) {
  menu::MenuWindow* w = open_menu();
  const auto bounds = [&] {
    const auto& b = *w->_hook_bounds;
    return QRect(b.x.load(), b.y.load(), b.width.load(), b.height.load());
  };
  EXPECT_EQ(bounds(), QRect(510, 220, 900, 760));

  struct Case {
    const char* what;
    QRect geometry;
    QRect expected;
  };
  const Case cases[] = {
      {"dragged elsewhere", {200, 150, 900, 760}, {200, 150, 900, 760}},
      {"a placeholder 100 px wide", {0, 0, 100, 100}, {200, 150, 900, 760}},
      {"parked far off-screen", {-32000, -32000, 900, 760}, {200, 150, 900, 760}},
      {"dragged to the left edge", {-400, 150, 900, 760}, {-400, 150, 900, 760}},
  };
  for (const Case& c : cases) {
    w->setGeometry(c.geometry);
    advance(menu::OUTSIDE_POLL_VISIBLE_MS + 10);
    EXPECT_EQ(bounds(), c.expected) << c.what;
  }

  // A press on the dragged window's new area is inside; one on its old area is not.
  w->setGeometry(200, 150, 900, 760);
  advance(60);
  pointer->press(1, 250, 200);
  EXPECT_FALSE(w->_outside_close_flag->load());
  pointer->press(1, 1300, 950);
  EXPECT_TRUE(w->_outside_close_flag->load());
}

TEST_F(OutsideClickTest, TheWatchEndsWithItsWindowAndTheNextWindowHasExactlyOne) {
  open_menu();
  EXPECT_EQ(pointer->running(), 1);
  core::menu_port().destroy();  // sign-out
  EXPECT_EQ(pointer->running(), 0);
  advance(400);
  press_menu_button(400);
  EXPECT_EQ(pointer->running(), 1);
  EXPECT_EQ(pointer->started(), 2);

  // Quitting stops the watch and leaves the window; its poll ends.
  menu::stop_outside_click_watch();
  EXPECT_EQ(pointer->running(), 0);
  EXPECT_TRUE(window());
  click(1, OUTSIDE, OUTSIDE);
  EXPECT_TRUE(shown());

  // A window deleted by other means takes its watch with it.
  menu::testing::reset();
  press_menu_button(400);
  EXPECT_EQ(pointer->running(), 1);
  delete window();
  EXPECT_EQ(pointer->running(), 0);
}

}  // namespace
}  // namespace menu_test
