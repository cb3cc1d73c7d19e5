// The menu widget kit offscreen: colour blending, the pill's size rule and its colours read
// from rendered pixels in both themes, click groups against a drag handle around them, hover
// groups, disabled pills, the two-option row and the menu row's close after a failing command.

#include "menu/kit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/logging.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/theme.h"

namespace kit_test {
namespace {

using menu::KitContext;
using menu::Pill;

std::string hex(QRgb c) {
  return QColor(c).name(QColor::HexRgb).toUpper().toStdString();
}

// A left-button press at the widget's centre, delivered as Qt delivers one (a widget that
// leaves it unanswered hands it to its parent).
void press(QWidget* w) {
  const QPointF local = QRectF(w->rect()).center();
  QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A parent that starts a drag on every press that reaches it.
class DragHandle final : public QFrame {
 public:
  using QFrame::QFrame;
  int drags = 0;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    ++drags;
    e->accept();
  }
};

QPixmap solid(QColor c, int size = 20) {
  QPixmap p(size, size);
  p.fill(c);
  return p;
}

class KitTest : public ::testing::Test {
 protected:
  KitTest() : app(make_clock()) {
    core::set_current(&app);
    app.set_root_window(&root);
    icons = {{"help", solid(Qt::red)}, {"help_hover", solid(Qt::green)}};
    kit = context("dark");
    window.resize(600, 400);
    window.move(0, 0);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    section = new QFrame(&window);
    new QVBoxLayout(section);
    column->addWidget(section);
    column->addStretch(1);
  }
  ~KitTest() override {
    window.hide();
    app.set_root_window(nullptr);
    core::set_current(nullptr);
  }
  std::unique_ptr<core::Scheduler> make_clock() {
    auto s = std::make_unique<core::FakeScheduler>();
    clock = s.get();
    return s;
  }
  KitContext context(const std::string& theme) {
    KitContext k;
    k.colors = velloq::theme::THEMES().at(theme);
    k._menu_label_font = QFont("DejaVu Sans", 12);
    k._menu_helper_font = QFont("DejaVu Sans", 12);
    k._menu_value_bold_font = QFont("DejaVu Sans", 12, QFont::Bold);
    k._icon = [this](const std::string& key, bool hover) { return menu::_icon(icons, key, hover); };
    k._close_hamburger_popup = [this] { ++closes; };
    return k;
  }
  // Shown with every layout of the tree applied, parents first.
  void show() {
    window.show();
    window.layout()->activate();
    for (QWidget* w : window.findChildren<QWidget*>())
      if (w->layout()) w->layout()->activate();
  }

  core::FakeScheduler* clock = nullptr;
  core::App app;
  QWidget root;
  toolbar::MenuIcons icons;
  KitContext kit;
  int closes = 0;
  QWidget window;
  QFrame* section = nullptr;
};

TEST(MenuKitColours, BlendAndReadHexColours) {
  struct Case {
    const char* a;
    const char* b;
    double t;
    const char* expected;
  };
  const Case cases[] = {
      {"#AABBCC", "#000000", 0.0, "#aabbcc"},  // t = 0: colour a, written in lower case
      {" #FfFfFf ", "#000000", 0.0, "#ffffff"}, {"#000000", "#FFFFFF", 1.0, "#ffffff"},
      {"#000000", "#FFFFFF", 1.7, "#ffffff"},  // the weight is kept within 0..1
      {"#000000", "#FFFFFF", -0.5, "#000000"},  {"#102030", "#203040", 0.25, "#142434"},
      {"#000000", "#010101", 0.5, "#000000"},  // 0.5 goes to the even neighbour, 0
      {"#000000", "#030303", 0.5, "#020202"},  // 1.5 goes to 2
      {"#ABC", "#FFFFFF", 0.5, "#ABC"},        // a colour that cannot be read: a unchanged
      {"#000000", "#FFF", 0.5, "#000000"},      {"red", "#FFFFFF", 0.5, "red"},
      {"#000000", "white", 0.5, "#000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menu::_blend_hex(c.a, c.b, c.t), c.expected) << c.a << " " << c.b << " " << c.t;

  EXPECT_EQ(menu::_hex_to_rgb(" #1A2b3C "), (std::array<int, 3>{26, 43, 60}));
  for (const char* bad : {"#12345", "123456", "#GG0000", "#1234567", ""})
    EXPECT_FALSE(menu::_hex_to_rgb(bad)) << bad;
}

TEST(MenuKitPill, SizeRule) {
  struct Case {
    int text_w, line_h;
    bool compact;
    int w, h, r;
  };
  const Case cases[] = {
      {10, 14, false, 36, 26, 13},  // the minimum size, compact or not
      {10, 14, true, 36, 26, 13},  {100, 14, false, 124, 26, 13}, {100, 14, true, 116, 26, 13},
      {10, 20, false, 36, 30, 15}, {10, 17, false, 36, 27, 13},  // radius cut to whole pixels
  };
  for (const Case& c : cases) {
    const auto g = menu::_pill_geometry(c.text_w, c.line_h, c.compact);
    EXPECT_EQ(g.width, c.w) << c.text_w << " " << c.line_h << " " << c.compact;
    EXPECT_EQ(g.height, c.h) << c.text_w << " " << c.line_h;
    EXPECT_EQ(g.radius, c.r) << c.text_w << " " << c.line_h;
  }
}

// Fill, text and outline of every pill case, read from the pixels of the drawn pill; "none" is
// the parent's background showing through.
TEST_F(KitTest, PillColoursOfBothThemesMatchTheWorkedTable) {
  struct Case {
    const char* theme;
    const char* variant;
    bool active, enabled;
    const char* fill;
    const char* text;
    const char* outline;
  };
  constexpr const char* NONE = "#123456";  // the parent's background
  const Case cases[] = {
      {"dark", "toggle", false, false, "#5A5A5A", "#CCCCCC", "#4A4A4A"},
      {"dark", "primary", true, false, "#5A5A5A", "#CCCCCC", "#4A4A4A"},
      {"dark", "outline", false, false, "#5A5A5A", "#CCCCCC", "#CCCCCC"},
      {"dark", "primary", false, true, "#51A2FF", "#FFFFFF", "#4A4A4A"},
      {"dark", "primary", true, true, "#51A2FF", "#FFFFFF", "#51A2FF"},
      {"dark", "neutral", false, true, "#5A5A5A", "#CCCCCC", "#4A4A4A"},
      {"dark", "secondary", true, true, "#5A5A5A", "#CCCCCC", "#51A2FF"},
      {"dark", "outline", false, true, NONE, "#EAEAEA", "#CCCCCC"},
      {"dark", "outline", true, true, NONE, "#EAEAEA", "#CCCCCC"},
      {"dark", "toggle", true, true, "#51A2FF", "#FFFFFF", "#51A2FF"},
      {"dark", "toggle", false, true, "#5A5A5A", "#CCCCCC", "#4A4A4A"},
      {"dark", "anything", true, true, "#51A2FF", "#FFFFFF", "#51A2FF"},
      {"light", "toggle", true, false, "#CCCCCC", "#333333", "#CCCCCC"},
      {"light", "outline", false, false, "#CCCCCC", "#333333", "#666666"},
      {"light", "primary", false, true, "#51A2FF", "#FFFFFF", "#CCCCCC"},
      {"light", "primary", true, true, "#51A2FF", "#FFFFFF", "#51A2FF"},
      {"light", "neutral", false, true, "#CCCCCC", "#666666", "#CCCCCC"},
      {"light", "secondary", true, true, "#CCCCCC", "#666666", "#51A2FF"},
      {"light", "outline", true, true, NONE, "#1E1E1E", "#666666"},
      {"light", "toggle", true, true, "#51A2FF", "#FFFFFF", "#51A2FF"},
      {"light", "toggle", false, true, "#CCCCCC", "#666666", "#CCCCCC"},
  };
  QFrame parent;
  parent.setAutoFillBackground(true);
  QPalette p = parent.palette();
  p.setColor(QPalette::Window, QColor(NONE));
  parent.setPalette(p);
  for (const Case& c : cases) {
    const KitContext k = context(c.theme);
    menu::PillOptions opts;
    opts.enabled = c.enabled;
    // A full block: its middle pixel is the text colour itself.
    Pill* pill = menu::_pill(
        k, &parent, QString::fromUtf8("\u2588"), c.active, [] {}, c.variant, opts);
    ASSERT_EQ(pill->width(), 36) << c.variant;
    const QImage img = pill->grab().toImage();
    const int mid = pill->width() / 2;
    const std::string what = std::string(c.theme) + " " + c.variant + (c.active ? " active" : "") +
                             (c.enabled ? "" : " disabled");
    EXPECT_EQ(hex(img.pixel(mid, 3)), c.fill) << what;
    EXPECT_EQ(hex(img.pixel(mid, pill->height() / 2)), c.text) << what;
    EXPECT_EQ(hex(img.pixel(mid, 1)), c.outline) << what;
    EXPECT_EQ(pill->cursor().shape(), c.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor) << what;
    delete pill;
  }
}

TEST_F(KitTest, PressOnAClickGroupNeverReachesTheDragHandleAroundIt) {
  auto* handle = new DragHandle(section);
  section->layout()->addWidget(handle);
  auto* group = new QFrame(handle);
  auto* label = new QLabel("Row", group);
  auto* handle_col = new QVBoxLayout(handle);
  handle_col->addWidget(group);
  auto* group_col = new QVBoxLayout(group);
  group_col->addWidget(label);
  std::vector<Qt::MouseButton> clicks;
  menu::_bind_click_recursive(group, [&](QMouseEvent* e) { clicks.push_back(e->button()); });
  auto* later = new QLabel("Added later", group);
  group_col->addWidget(later);
  show();

  press(label);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], Qt::LeftButton);
  EXPECT_EQ(handle->drags, 0);
  EXPECT_TRUE(root.property("_last_click_sound_event_at").isValid());
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);

  press(later);  // outside the group: no click
  EXPECT_EQ(clicks.size(), 1u);

  // A new binding replaces the earlier one of each widget.
  int replaced = 0;
  menu::_bind_click_recursive(group, std::function<void()>([&] { ++replaced; }));
  press(label);
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_EQ(replaced, 1);

  // Without a binding the same press would have reached the handle.
  auto* plain = new QLabel("Plain", handle);
  handle_col->addWidget(plain);
  show();
  press(plain);
  EXPECT_EQ(handle->drags, 1);
}

TEST_F(KitTest, MenuRowHoverHoldsAcrossItsWidgetsAndEndsOnLeaving) {
  QFrame* outer = menu::_menu_item(kit, section, "Help", "help", [] {});
  auto* below = new QFrame(section);
  below->setFixedHeight(60);
  section->layout()->addWidget(below);
  show();
  QLabel* icon = nullptr;
  QLabel* label = nullptr;
  for (QLabel* l : outer->findChildren<QLabel*>()) (l->pixmap().isNull() ? label : icon) = l;
  ASSERT_TRUE(icon && label);
  QWidget* row = label->parentWidget();
  const auto shows = [&](QColor c) { return icon->pixmap().toImage().pixelColor(5, 5) == c; };

  const auto move_to = [](QWidget* w, QPoint local) { QCursor::setPos(w->mapToGlobal(local)); };
  move_to(label, label->rect().center());
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(label, &enter);
  EXPECT_TRUE(shows(Qt::green));

  // From the text onto the row's empty area: the check finds the row itself under the pointer.
  move_to(row, QPoint(row->width() - 5, row->height() / 2));
  ASSERT_EQ(QApplication::widgetAt(QCursor::pos()), row);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(label, &leave);
  clock->advance(1);
  EXPECT_TRUE(shows(Qt::green));

  // Off the row onto the section below: the hover ends.
  move_to(below, below->rect().center());
  QApplication::sendEvent(row, &leave);
  clock->advance(1);
  EXPECT_TRUE(shows(Qt::red));
}

TEST_F(KitTest, DisabledPillIgnoresClicksAndAFailingActionIsLogged) {
  testsupport::TempDir logs;
  core::logging::testing::set_log_file(logs.path() / "app.log");
  core::logging::_setup_logging();

  int clicks = 0;
  menu::PillOptions off;
  off.enabled = false;
  Pill* disabled = menu::_pill(
      kit, section, "Off", false, [&] { ++clicks; }, "primary", off);
  Pill* enabled = menu::_pill(kit, section, "On", false, [&] { ++clicks; });
  Pill* failing = menu::_pill(kit, section, "Broken", false, [] { throw std::runtime_error("x"); });
  for (Pill* p : {disabled, enabled, failing}) section->layout()->addWidget(p);
  show();

  press(disabled);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(root.property("_last_click_sound_event_at").isValid());
  press(enabled);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(root.property("_last_click_sound_event_at").isValid());
  press(failing);

  const std::string log = testsupport::read_file(logs.path() / "app.log");
  EXPECT_NE(log.find("ERROR menu: Pill click failed: Broken"), std::string::npos) << log;
  core::logging::shutdown_logging();
  core::logging::testing::set_log_file({});
}

TEST_F(KitTest, TwoOptionRowFiresForTheChosenPillTooAndRedrawsAtIdle) {
  int queries = 0;
  std::vector<bool> chosen;
  QFrame* row = menu::_make_two_option_toggle_row(
      kit, section, "Theme", "help", "Dark", "Light",
      [&] {
        ++queries;
        return true;
      },
      [&](bool left) { chosen.push_back(left); });
  show();
  const auto pills = [&] {
    std::vector<Pill*> out;
    for (Pill* p : row->findChildren<Pill*>()) out.push_back(p);
    return out;
  };
  ASSERT_EQ(pills().size(), 2u);
  Pill* left = pills()[0];
  EXPECT_EQ(left->text(), "Dark");
  EXPECT_TRUE(left->active());
  EXPECT_FALSE(pills()[1]->active());

  press(left);  // already chosen: the caller hears it again
  EXPECT_EQ(chosen, std::vector<bool>{true});
  clock->run_due();
  ASSERT_EQ(pills().size(), 2u);
  EXPECT_NE(pills()[0], left);  // drawn anew
  EXPECT_TRUE(pills()[0]->active());

  press(pills()[1]);
  clock->run_due();
  EXPECT_EQ(chosen, (std::vector<bool>{true, false}));
  EXPECT_FALSE(pills()[0]->active());
  EXPECT_TRUE(pills()[1]->active());
  EXPECT_EQ(queries, 1);
}

TEST_F(KitTest, MenuRowClosesAfterItsCommandEvenWhenTheCommandFails) {
  testsupport::TempDir logs;
  core::logging::testing::set_log_file(logs.path() / "app.log");
  core::logging::_setup_logging();

  menu::MenuItemOptions stay;
  stay.close_after = false;
  stay.helper_text = "Stays open";
  int runs = 0;
  QFrame* failing =
      menu::_menu_item(kit, section, "Export", "none", [] { throw std::runtime_error("boom"); });
  QFrame* staying = menu::_menu_item(
      kit, section, "Count", "none", [&] { ++runs; }, stay);
  show();

  press(failing->findChild<QLabel*>());
  EXPECT_EQ(closes, 1);
  press(staying->findChild<QLabel*>());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(closes, 1);
  // The helper text sits under the row, inside the same click group.
  QLabel* helper = nullptr;
  for (QLabel* l : staying->findChildren<QLabel*>())
    if (l->text() == "Stays open") helper = l;
  ASSERT_TRUE(helper);
  press(helper);
  EXPECT_EQ(runs, 2);

  const std::string log = testsupport::read_file(logs.path() / "app.log");
  EXPECT_NE(log.find("ERROR root: menu row command failed: boom"), std::string::npos) << log;
  core::logging::shutdown_logging();
  core::logging::testing::set_log_file({});
}

}  // namespace
}  // namespace kit_test
