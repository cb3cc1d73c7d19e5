#include "velloq/ui/toasts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"

namespace {

namespace ts = velloq::ui::toasts;
namespace geo = velloq::geometry;
using geo::Rect;

constexpr Rect kPrimary{0, 0, 1920, 1080};
constexpr Rect kLeft{-1920, 0, 1920, 1080};

class FixedMonitors final : public geo::MonitorList {
 public:
  std::vector<Rect> monitors() const override { return {kPrimary, kLeft}; }
};

class ToastTest : public ::testing::Test {
 protected:
  ToastTest() {
    auto s = std::make_unique<core::FakeScheduler>();
    clock_ = s.get();
    app_ = std::make_unique<core::App>(std::move(s));
    core::set_current(app_.get());
    geo::set_monitor_list(std::make_unique<FixedMonitors>());
    ts::testing::reset();
    ts::testing::set_clock([c = clock_] { return c->now_ms() / 1000.0; });
  }
  ~ToastTest() override {
    ts::testing::reset();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "quorlan_toast") delete w;
    geo::set_monitor_list(nullptr);
    core::set_current(nullptr);
  }

  static std::vector<QPoint> stack_positions() {
    std::vector<QPoint> out;
    for (QWidget* w : ts::ACTIVE_TOASTS()) out.push_back(w->pos());
    return out;
  }
  static std::vector<QWidget*> all_toasts() {
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "quorlan_toast") out.push_back(w);
    return out;
  }
  // Lets the toasts' timers and fades run for `ms` of virtual time.
  void wait(int ms) { clock_->advance(ms); }

  core::FakeScheduler* clock_;
  std::unique_ptr<core::App> app_;
};

TEST_F(ToastTest, StacksInEachCornerOfThe1920x1080Monitor) {
  struct Case {
    const char* corner;
    std::vector<QPoint> shown;        // oldest, middle, newest
    std::vector<QPoint> after_close;  // oldest, middle once the newest has gone
  };
  const Case cases[] = {
      {"bottom_right", {{1568, 824}, {1568, 906}, {1568, 988}}, {{1568, 906}, {1568, 988}}},
      {"bottom_left", {{20, 824}, {20, 906}, {20, 988}}, {{20, 906}, {20, 988}}},
      {"top_left", {{20, 20}, {20, 102}, {20, 184}}, {{20, 20}, {20, 102}}},
      {"top_right", {{1568, 20}, {1568, 102}, {1568, 184}}, {{1568, 20}, {1568, 102}}},
  };
  for (const auto& c : cases) {
    ts::testing::reset();
    ts::testing::set_clock([cl = clock_] { return cl->now_ms() / 1000.0; });
    ts::set_toast_monitor_getter([] { return kPrimary; });
    ts::set_toast_corner_getter([corner = std::string(c.corner)] { return corner; });
    ts::show_toast("Saved.", "success", 60000);
    ts::show_toast("Check your connection.", "warning", 60000);
    ts::show_toast("Request failed.", "error", 1000);
    ASSERT_EQ(ts::ACTIVE_TOASTS().size(), 3u) << c.corner;
    for (QWidget* w : ts::ACTIVE_TOASTS()) EXPECT_EQ(w->size(), QSize(332, 72)) << c.corner;
    EXPECT_EQ(stack_positions(), c.shown) << c.corner;

    wait(1000 + 19 * 15 + 20);  // display time, fade-out, destruction
    EXPECT_EQ(stack_positions(), c.after_close) << c.corner;
  }
}

TEST_F(ToastTest, StacksOnAnOffsetMonitorWithNegativeCoordinates) {
  const Rect offset{-1280, -300, 1280, 1024};  // right edge 0, bottom edge 724
  ts::set_toast_monitor_getter([=] { return offset; });
  ts::set_toast_corner_getter([] { return "bottom_right"; });
  ts::show_toast("one", "info", 60000);
  ts::show_toast("two", "info", 60000);
  ts::show_toast("three", "info", 60000);
  // x = 0 - 332 - 20; newest bottom at 724 - 20.
  EXPECT_EQ(stack_positions(), (std::vector<QPoint>{{-352, 468}, {-352, 550}, {-352, 632}}));

  ts::set_toast_corner_getter([] { return "top_left"; });
  ts::show_toast("four", "info", 60000);
  EXPECT_EQ(stack_positions(),
            (std::vector<QPoint>{{-1260, -280}, {-1260, -198}, {-1260, -116}, {-1260, -34}}));
}

TEST_F(ToastTest, SizeFollowsLinesCharactersAndWrappedHeight) {
  struct Case {
    const char* what;
    std::string msg;
    std::string kind;
    QSize size;
    int text_left;
  };
  std::string e120;
  for (int i = 0; i < 120; ++i) e120 += "\xC3\xA9";  // "é": 120 characters, 240 bytes
  const std::string three_lines =
      std::string(40, 'a') + "\n" + std::string(39, 'b') + "\n" + std::string(39, 'c');
  std::string tall;
  for (int i = 0; i < 12; ++i) tall += "line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"one line", "Copied to clipboard", "success", {332, 72}, 56},
      {"120 characters in 3 lines", three_lines, "success", {332, -1}, 56},
      {"120 characters, not bytes", e120, "info", {332, -1}, 20},
      {"121 characters", std::string(121, 'x'), "warning", {380, -1}, 56},
      {"four short lines", "a\nb\nc\nd", "error", {380, -1}, 56},
      {"taller than 104: capped", tall, "quest", {380, 128}, 56},
      {"unknown kind looks like info", "Hello", "fancy", {332, 72}, 20},
  };
  for (const auto& c : cases) {
    ts::show_toast(c.msg, c.kind, 60000);
    QWidget* w = ts::ACTIVE_TOASTS().back();
    EXPECT_EQ(w->width(), c.size.width()) << c.what;
    if (c.size.height() > 0) {
      EXPECT_EQ(w->height(), c.size.height()) << c.what;
    } else {
      EXPECT_GE(w->height(), 72) << c.what;
      EXPECT_LE(w->height(), 128) << c.what;
    }
    auto* label = w->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->x(), c.text_left) << c.what;
    EXPECT_EQ(label->width(), c.size.width() - c.text_left - 28) << c.what;
  }
}

TEST_F(ToastTest, KindsKeepTheirColoursInBothThemesAndShowPlainText) {
  struct Case {
    const char* kind;
    const char* background;
  };
  const Case cases[] = {{"success", "#10B981"}, {"warning", "#F59E0B"}, {"error", "#FF6467"},
                        {"info", "#3C3C3C"},    {"quest", "#D97706"},   {"other", "#3C3C3C"}};
  for (const char* theme : {"light", "dark"}) {
    velloq::theme::apply_styles(theme);
    for (const auto& c : cases) {
      ts::show_toast(std::string("<b>Not bold</b> ") + theme, c.kind, 60000);
      QWidget* w = ts::ACTIVE_TOASTS().back();
      const QImage img = w->grab().toImage();
      EXPECT_EQ(img.pixelColor(3 * img.width() / w->width(), 3 * img.height() / w->height())
                    .name()
                    .toUpper()
                    .toStdString(),
                c.background)
          << theme << " " << c.kind;
      auto* label = w->findChild<QLabel*>();
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      EXPECT_EQ(label->text().toStdString(), std::string("<b>Not bold</b> ") + theme);
      EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor("#FFFFFF"));
      // Never takes the focus from the window the user types in.
      EXPECT_TRUE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
      EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    }
  }
  velloq::theme::apply_styles("dark");
}

TEST_F(ToastTest, AHugeTextIsCutToTheLongestToastAndLaidOutAtOnce) {
  const std::string huge = "Server Error (500): " + std::string(10 * 1024 * 1024, 'x');
  ts::show_toast(huge, "error", 60000);
  QWidget* w = ts::ACTIVE_TOASTS().back();
  const std::string shown = w->findChild<QLabel*>()->text().toStdString();
  EXPECT_EQ(shown.rfind("Server Error (500): xxx", 0), 0u);
  EXPECT_EQ(velloq::utils::code_point_length(shown), 601u) << "600 characters and the mark";
  EXPECT_EQ(w->windowTitle().toStdString(), shown);
  EXPECT_LE(w->height(), 1080) << "still on the monitor";
}

TEST_F(ToastTest, FadesInToItsOpacityAndOutAfterItsDisplayTime) {
  ts::set_toast_monitor_getter([] { return kPrimary; });
  ts::info_toast("Hello", 2000);
  QWidget* w = ts::ACTIVE_TOASTS().back();
  EXPECT_NEAR(velloq::ui::fade::window_alpha(w), 0.05, 1e-9);
  wait(18 * 15);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(w), 0.95);
  wait(2000 - 18 * 15 - 1);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(w), 0.95);
  wait(1);
  EXPECT_NEAR(velloq::ui::fade::window_alpha(w), 0.90, 1e-9);
  wait(400);
  EXPECT_TRUE(ts::ACTIVE_TOASTS().empty());
  EXPECT_TRUE(all_toasts().empty());

  // The close button ends a toast early; its timed close later finds nothing to do.
  ts::info_toast("Closable", 5000);
  auto* close = ts::ACTIVE_TOASTS().back()->findChild<QPushButton*>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QString::fromUtf8("\u2715"));
  EXPECT_EQ(close->geometry(), QRect(332 - 28, 72 / 2 - 11, 24, 24));
  wait(300);
  close->click();
  wait(400);
  EXPECT_TRUE(all_toasts().empty());
  wait(5000);
  EXPECT_EQ(clock_->pending(), 0u);
}

TEST_F(ToastTest, AMissingIconFileGivesAToastWithoutIcon) {
  testsupport::TempDir empty;
  ts::set_toast_hooks({{}, {}, {}, {}, {}, [&] { return empty.path(); }});
  ts::success_toast("No icon here");
  QWidget* w = ts::ACTIVE_TOASTS().back();
  EXPECT_EQ(w->findChild<QLabel*>()->x(), 20);
  EXPECT_EQ(w->findChild<QLabel*>()->width(), 332 - 20 - 28);
}

TEST_F(ToastTest, TheSameKindAndTextWithin085SecondsShowsOnce) {
  struct Call {
    int at_ms;
    const char* kind;
    const char* msg;
    bool shown;
  };
  const Call calls[] = {
      {0, "info", "Saved", true},
      {500, "info", "Saved", false},  // filtered; keeps 0 as its time
      {500, "error", "Saved", true},  // another kind
      {850, "info", "Saved", true},   // exactly 0.85 s after the last one shown
      {1300, "info", "Saved", false},
      {1700, "info", "Saved", true},
  };
  std::size_t count = 0;
  int sounds = 0;
  // Runs once per toast let through; its failure does not stop the toast.
  ts::set_toast_sound_callback([&] {
    ++sounds;
    throw std::runtime_error("no audio device");
  });
  for (const auto& c : calls) {
    wait(c.at_ms - static_cast<int>(clock_->now_ms()));
    ts::show_toast(c.msg, c.kind, 600000);
    if (c.shown) ++count;
    EXPECT_EQ(all_toasts().size(), count) << c.kind << " at " << c.at_ms;
    EXPECT_EQ(sounds, static_cast<int>(count)) << c.kind << " at " << c.at_ms;
  }

  // Repeated every 0.5 s: shown at 0, 1.0 and 2.0 s.
  ts::testing::reset();
  ts::testing::set_clock([cl = clock_] { return cl->now_ms() / 1000.0; });
  const auto start = clock_->now_ms();
  std::vector<std::int64_t> shown_at;
  for (int i = 0; i <= 4; ++i) {
    const auto before = ts::ACTIVE_TOASTS().size();
    ts::show_toast("Every half second", "warning", 600000);
    if (ts::ACTIVE_TOASTS().size() > before) shown_at.push_back(clock_->now_ms() - start);
    wait(500);
  }
  EXPECT_EQ(shown_at, (std::vector<std::int64_t>{0, 1000, 2000}));
}

TEST_F(ToastTest, SwitchedOffShowsNothingAndLeavesNoTimeStamp) {
  ts::set_toasts_enabled(false);
  EXPECT_FALSE(ts::TOASTS_ENABLED());
  ts::show_toast("Hidden", "info", 60000);
  EXPECT_TRUE(all_toasts().empty());
  EXPECT_FALSE(ts::_last_toast_shown_at("info", "Hidden"));

  ts::set_toasts_enabled(nlohmann::ordered_json("yes"));
  ts::show_toast("Hidden", "info", 60000);
  EXPECT_EQ(all_toasts().size(), 1u) << "shown at once after switching on";
  ts::set_toasts_enabled(0);
  EXPECT_EQ(all_toasts().size(), 1u) << "a toast on screen stays";
}

TEST_F(ToastTest, ACornerPositionPlacesTheToastAloneOutsideTheStack) {
  ts::set_toast_monitor_getter([] { return kPrimary; });
  ts::set_toast_corner_getter([] { return "bottom_left"; });
  ts::show_toast("stacked 1", "info", 60000);
  ts::show_toast("Wrong password", "error", 60000, "  Bottom_Left ");
  ts::show_toast("stacked 2", "info", 60000);
  ASSERT_EQ(ts::ACTIVE_TOASTS().size(), 2u);
  QWidget* alone = nullptr;
  for (QWidget* w : all_toasts())
    if (w->findChild<QLabel*>()->text() == "Wrong password") alone = w;
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->pos(), QPoint(20, 1080 - 72 - 20));
  EXPECT_EQ(stack_positions(), (std::vector<QPoint>{{20, 906}, {20, 988}}));

  ts::dismiss_all_toasts();
  EXPECT_TRUE(ts::ACTIVE_TOASTS().empty());
  wait(400);
  ASSERT_EQ(all_toasts().size(), 1u) << "dismissing closes the stack only";
  EXPECT_EQ(all_toasts()[0], alone);
  EXPECT_EQ(alone->pos(), QPoint(20, 988));

  // An override puts the toast on the sign-in window's monitor; only its owner clears it.
  const auto id = ts::set_toast_monitor_override([] { return kLeft; });
  ts::show_toast("Signed in elsewhere", "info", 60000, "bottom_left");
  ts::clear_toast_monitor_override(id + 1);
  ts::show_toast("Still there", "info", 60000, "top_right");
  ts::clear_toast_monitor_override(id);
  ts::show_toast("Back", "info", 60000, "top_right");
  std::map<QString, QPoint> at;
  for (QWidget* w : all_toasts()) at[w->findChild<QLabel*>()->text()] = w->pos();
  EXPECT_EQ(at["Signed in elsewhere"], QPoint(-1900, 988));
  EXPECT_EQ(at["Still there"], QPoint(-352, 20));
  EXPECT_EQ(at["Back"], QPoint(1568, 20));
}

TEST_F(ToastTest, MonitorGetterPrefersSignInWindowThenToolbarThenLastPosition) {
  QWidget login(nullptr, Qt::Window);
  QWidget root(nullptr, Qt::FramelessWindowHint);
  bool have_login = false, have_root = false;
  std::optional<int> last_x, last_y;
  ts::set_toast_hooks({[&]() -> QWidget* { return have_login ? &login : nullptr; },
                       [&]() -> QWidget* { return have_root ? &root : nullptr; },
                       [&] { return last_x; },
                       [&] { return last_y; },
                       {},
                       {}});
  struct Case {
    const char* what;
    bool login_exists, login_shown;
    QRect login_geom;
    bool root_exists, root_shown;
    QRect root_geom;
    std::optional<int> lx, ly;
    Rect expected;
  };
  const QRect on_left(-1500, 300, 400, 500), on_primary(800, 1000, 300, 40);
  const QRect parked(-10000, -10000, 300, 40);
  const Case cases[] = {
      {"sign-in window wins over the toolbar",
       true,
       true,
       on_left,
       true,
       true,
       on_primary,
       {},
       {},
       kLeft},
      {"hidden sign-in window: the toolbar",
       true,
       false,
       on_left,
       true,
       true,
       on_primary,
       {},
       {},
       kPrimary},
      {"parked sign-in window is skipped", true, true, parked, true, true, on_left, {}, {}, kLeft},
      {"hidden toolbar: its corner",
       false,
       false,
       {},
       true,
       false,
       QRect(-40, 500, 300, 40),
       {},
       {},
       kLeft},
      {"parked toolbar: last position", false, false, {}, true, false, parked, -500, 300, kLeft},
      {"parked toolbar, no last position", false, false, {}, true, false, parked, {}, {}, kPrimary},
      {"no toolbar yet: last position", false, false, {}, false, false, {}, -100, 50, kLeft},
      {"nothing known", false, false, {}, false, false, {}, {}, {}, kPrimary},
  };
  for (const auto& c : cases) {
    have_login = c.login_exists;
    have_root = c.root_exists;
    login.setGeometry(c.login_geom.isNull() ? QRect(0, 0, 10, 10) : c.login_geom);
    login.setVisible(c.login_shown);
    root.setGeometry(c.root_geom.isNull() ? QRect(0, 0, 10, 10) : c.root_geom);
    root.setVisible(c.root_shown);
    last_x = c.lx;
    last_y = c.ly;
    EXPECT_EQ(ts::_toast_monitor_getter(), c.expected) << c.what;
  }
}

TEST_F(ToastTest, CornerGetterReadsTheSettingAndTheAutoRule) {
  QWidget root(nullptr, Qt::FramelessWindowHint);
  bool have_root = true;
  std::optional<int> last_x, last_y;
  std::string pin;
  ts::set_toast_hooks({{},
                       [&]() -> QWidget* { return have_root ? &root : nullptr; },
                       [&] { return last_x; },
                       [&] { return last_y; },
                       [&] { return pin; },
                       {}});
  struct Case {
    const char* what;
    nlohmann::ordered_json setting;
    bool root_exists;
    QRect root_geom;  // may be empty: a toolbar not laid out yet
    std::optional<int> lx, ly;
    std::string pin;
    std::string expected;
  };
  const Case cases[] = {
      {"a fixed corner", " TOP_RIGHT ", true, QRect(100, 100, 300, 40), {}, {}, "", "top_right"},
      {"any other text as it is", "middle", true, QRect(100, 100, 300, 40), {}, {}, "", "middle"},
      {"toolbar bottom-right: bottom-left",
       "auto",
       true,
       QRect(1500, 1000, 300, 40),
       {},
       {},
       "",
       "bottom_left"},
      {"toolbar top-left: top-right",
       nullptr,
       true,
       QRect(100, 100, 300, 40),
       {},
       {},
       "",
       "top_right"},
      {"toolbar bottom-left: bottom-right",
       "",
       true,
       QRect(100, 900, 300, 40),
       {},
       {},
       "",
       "bottom_right"},
      {"toolbar top-right of the left monitor",
       "Auto",
       true,
       QRect(-300, 50, 200, 40),
       {},
       {},
       "",
       "top_left"},
      {"parked toolbar: last position", "auto", true, QRect(-10000, -10000, 300, 40), 1700, 900, "",
       "bottom_left"},
      {"empty toolbar size counts as 200 x 40",
       "auto",
       true,
       QRect(1861, 1041, 0, 0),
       {},
       {},
       "",
       "bottom_left"},
      {"no toolbar: opposite of the pin corner",
       "auto",
       false,
       {},
       {},
       {},
       "top_left",
       "top_right"},
      {"no toolbar, no pin corner", "auto", false, {}, {}, {}, "", "bottom_left"},
      {"no toolbar, odd pin corner", "auto", false, {}, {}, {}, "centre", "bottom_left"},
  };
  for (const auto& c : cases) {
    if (c.setting.is_null()) {
      app_->replace_settings(nlohmann::ordered_json::object());
    } else {
      app_->replace_settings({{"notification_corner", c.setting}});
    }
    have_root = c.root_exists;
    root.setGeometry(c.root_geom);
    last_x = c.lx;
    last_y = c.ly;
    pin = c.pin;
    EXPECT_EQ(ts::_toast_corner_getter(), c.expected) << c.what;
  }
}

}  // namespace
