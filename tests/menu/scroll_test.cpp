// Wheel routing and the section area on the virtual clock: the eased glide and merged turns,
// the hand-over from an inner list at its end, the detail panel's rules, entry fields and text
// boxes, turns over the program's other windows, and the scroll region of short and growing
// sections.

#include "menu/scroll.h"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>
#include <vector>

#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu_window.h"

namespace scroll_test {
namespace {

using menu::MenuWindow;

QFrame* block(QWidget* parent, int height) {
  auto* f = new QFrame(parent);
  f->setFixedHeight(height);
  parent->layout()->addWidget(f);
  if (parent->isVisible()) f->show();
  return f;
}

// A scroll area with a column `content` px tall, scrolling one pixel per unit.
QScrollArea* list(QWidget* parent, int height, int content) {
  auto* area = new QScrollArea(parent);
  area->setFixedSize(200, height);
  auto* inner = new QWidget;
  inner->resize(180, content);
  area->setWidget(inner);
  area->verticalScrollBar()->setSingleStep(1);
  parent->layout()->addWidget(area);
  return area;
}

int value(QAbstractScrollArea* a) {
  return a->verticalScrollBar()->value();
}

class ScrollTest : public ::testing::Test {
 protected:
  ScrollTest() : app(make_clock()) {
    core::set_current(&app);
    win = new MenuWindow;
    win->setGeometry(0, 0, 600, 400);
    auto* body = new QHBoxLayout(win);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    sidebar = new QFrame(win);
    sidebar->setFixedWidth(150);
    body->addWidget(sidebar);
    auto* wrap = new QWidget(win);
    body->addWidget(wrap);
    section = menu::_build_section_canvas(win, wrap, Qt::darkGray);
    host = win->_menu_section_host;
    new QVBoxLayout(host);
    host->layout()->setContentsMargins(0, 0, 0, 0);
    host->layout()->setSpacing(0);
  }
  ~ScrollTest() override {
    delete win;
    delete other;
    core::set_current(nullptr);
  }
  std::unique_ptr<core::Scheduler> make_clock() {
    auto s = std::make_unique<core::FakeScheduler>();
    clock = s.get();
    return s;
  }

  // A tall section: a block, the inner list, a line edit, a text box, an unregistered list,
  // then more blocks.
  void tall_section() {
    block(host, 40);
    inner = list(host, 150, 1000);
    menu::_bind_canvas_mousewheel(win, inner);
    entry = new QLineEdit(host);
    host->layout()->addWidget(entry);
    text = new QPlainTextEdit(host);
    text->setFixedHeight(80);
    QString lines;
    for (int i = 0; i < 200; ++i) lines += QString("line %1\n").arg(i);
    text->setPlainText(lines);
    host->layout()->addWidget(text);
    plain_list = list(host, 100, 800);
    for (int i = 0; i < 10; ++i) block(host, 200);
    show();
  }
  // Shown with every layout applied (parents first) and the section area fitted, as the event
  // loop would leave it.
  void show() {
    win->show();
    for (int pass = 0; pass < 2; ++pass) {
      QList<QWidget*> all = win->findChildren<QWidget*>();
      all.prepend(win);
      for (QWidget* w : all)
        if (QLayout* l = w->layout()) {
          l->invalidate();
          l->activate();
        }
      menu::_section_width(win);
      menu::_section_sync(win);
    }
  }

  // One wheel turn over the middle of `w`, delivered as the window system's turns are: to the
  // widget there, handed on to its parents while unanswered.
  void turn(QWidget* w, int delta) {
    const QPoint global = w->mapToGlobal(w->rect().center());
    QWidget* target = QApplication::widgetAt(global);
    ASSERT_TRUE(target);
    QWheelEvent e(target->mapFromGlobal(QPointF(global)), QPointF(global), QPoint(),
                  QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    e.setTimestamp(++timestamp);
    QSpontaneKeyEvent::setSpontaneous(&e);
    qApp->notify(target, &e);
  }
  // The steps a glide of `canvas` takes, one per 16 ms, until it ends.
  std::vector<int> steps(QAbstractScrollArea* canvas, int before) {
    std::vector<int> out;
    int last = before;
    for (int i = 0; i < 20 && value(canvas) != last; ++i) {
      out.push_back(value(canvas) - last);
      last = value(canvas);
      clock->advance(menu::GLIDE_STEP_MS);
    }
    return out;
  }
  void settle() { clock->advance(1000); }

  core::FakeScheduler* clock = nullptr;
  core::App app;
  unsigned long timestamp = 0;
  MenuWindow* win = nullptr;
  QWidget* other = nullptr;
  QFrame* sidebar = nullptr;
  QScrollArea* section = nullptr;
  QFrame* host = nullptr;
  QScrollArea* inner = nullptr;
  QScrollArea* plain_list = nullptr;
  QLineEdit* entry = nullptr;
  QPlainTextEdit* text = nullptr;
};

TEST_F(ScrollTest, OneNotchGlidesInShrinkingSteps) {
  tall_section();
  turn(sidebar, -120);
  EXPECT_EQ(steps(section, 0), (std::vector<int>{22, 9, 4, 2, 1, 1, 1}));
  EXPECT_EQ(value(section), 40);
  EXPECT_TRUE(win->_scroll_anim_state->empty());
  EXPECT_EQ(clock->pending(), 0u);

  turn(sidebar, 120);  // upwards the same way
  EXPECT_EQ(steps(section, 40), (std::vector<int>{-22, -9, -4, -2, -1, -1, -1}));
}

TEST_F(ScrollTest, QuickNotchesMergeIntoOneGlide) {
  tall_section();
  turn(sidebar, -120);
  clock->advance(5);
  turn(sidebar, -120);
  clock->advance(5);
  turn(sidebar, -120);
  EXPECT_EQ(win->_scroll_anim_state->size(), 1u);
  EXPECT_EQ(clock->pending(), 1u);  // one pending step, not three
  settle();
  EXPECT_EQ(value(section), 120);
}

TEST_F(ScrollTest, TurnsTooSmallOrUpwardsAtTheTopDoNothing) {
  tall_section();
  for (int delta : {1, -1, 0, 120}) {
    turn(sidebar, delta);
    EXPECT_TRUE(win->_scroll_anim_state->empty()) << delta;
    EXPECT_EQ(value(section), 0) << delta;
  }
  turn(sidebar, -180);  // one and a half notches: 60 units
  settle();
  EXPECT_EQ(value(section), 60);
}

TEST_F(ScrollTest, InnerListHandsTheTurnOnAtItsEndsUnlessTheDetailPanelIsOpen) {
  tall_section();
  const int inner_end = inner->verticalScrollBar()->maximum();
  struct Row {
    const char* what;
    int inner_at, section_at;
    bool panel_open, over_sidebar;
    int delta;
    int inner_after, section_after;
  };
  const Row rows[] = {
      {"middle of the list: the list scrolls", 300, 0, false, false, -120, 340, 0},
      {"list at its last row: the section scrolls", inner_end, 0, false, false, -120, inner_end,
       40},
      {"list at its first row, up: the section scrolls up", 0, 50, false, false, 120, 0, 10},
      {"list and section at their tops: nothing moves", 0, 0, false, false, 120, 0, 0},
      {"panel open, list at its end: ignored", inner_end, 0, true, false, -120, inner_end, 0},
      {"panel open, over no registered canvas: ignored", 300, 0, true, true, -120, 300, 0},
      {"panel closed, over no registered canvas: the section", 300, 0, false, true, -120, 300, 40},
  };
  for (const Row& r : rows) {
    inner->verticalScrollBar()->setValue(r.inner_at);
    section->verticalScrollBar()->setValue(r.section_at);
    win->_addon_modal_open = r.panel_open;
    // The list stays where the turn finds it: over it, unless the case turns over the sidebar.
    turn(r.over_sidebar ? static_cast<QWidget*>(sidebar) : inner->viewport(), r.delta);
    settle();
    EXPECT_EQ(value(inner), r.inner_after) << r.what;
    EXPECT_EQ(value(section), r.section_after) << r.what;
  }
}

TEST_F(ScrollTest, EntryFieldsMoveNothingAndTextBoxesScrollThemselves) {
  tall_section();
  turn(entry, -120);
  settle();
  EXPECT_EQ(value(section), 0);

  turn(text->viewport(), -120);  // left to the text box
  settle();
  EXPECT_EQ(value(section), 0);
  EXPECT_GT(text->verticalScrollBar()->value(), 0);

  // A scroll area that is not registered does not scroll on its own: the section does.
  turn(plain_list->viewport(), -120);
  settle();
  EXPECT_EQ(value(plain_list), 0);
  EXPECT_EQ(value(section), 40);
}

TEST_F(ScrollTest, TurnOverAnotherWindowScrollsTheSectionAndStillReachesThatWindow) {
  tall_section();
  other = new QWidget;
  other->setGeometry(0, 420, 300, 160);  // below the menu window, on the same screen
  auto* column = new QVBoxLayout(other);
  auto* area = list(other, 120, 1000);
  other->show();
  column->activate();

  turn(area->viewport(), -120);  // the other window's list scrolls too
  settle();
  EXPECT_EQ(value(section), 40);
  EXPECT_GT(value(area), 0);
}

TEST_F(ScrollTest, GlideEndsQuietlyWhenItsCanvasGoes) {
  tall_section();
  inner->verticalScrollBar()->setValue(300);
  turn(inner->viewport(), -120);
  EXPECT_EQ(value(inner), 322);
  delete inner;
  inner = nullptr;
  settle();
  EXPECT_TRUE(win->_scroll_anim_state->empty());
  EXPECT_EQ(value(section), 0);
}

TEST_F(ScrollTest, ShortSectionCannotScrollAndTheBarStaysShown) {
  block(host, 120);
  show();
  const QSize region = win->_menu_section_surface->size();
  EXPECT_EQ(region.height(), 120 + 16 + 34);  // the content and the host's padding, no more
  EXPECT_EQ(region.width(), section->viewport()->width());
  EXPECT_EQ(section->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(section->verticalScrollBar()->isVisible());
  turn(sidebar, -120);
  settle();
  EXPECT_EQ(value(section), 0);
}

TEST_F(ScrollTest, SectionSyncFollowsTheContentOnlyWhenNotSuspendedAndOnlyOnChange) {
  block(host, 120);
  show();
  block(host, 500);
  host->layout()->activate();
  win->_menu_section_host_outer->layout()->activate();

  win->_section_sync_suspended = true;
  menu::_section_sync(win);
  EXPECT_EQ(win->_menu_section_surface->height(), 170);
  win->_section_sync_suspended = false;
  menu::_section_sync(win);
  EXPECT_EQ(win->_menu_section_surface->height(), 670);
  EXPECT_EQ(win->_menu_section_host_outer->height(), 670);  // pinned to its content
  EXPECT_EQ(win->_section_sync_last, std::make_pair(section->viewport()->width(), 670));

  // The same region again is not applied again.
  win->_menu_section_surface->resize(10, 10);
  menu::_section_sync(win);
  EXPECT_EQ(win->_menu_section_surface->height(), 10);
  win->_section_sync_last.reset();  // as the section switcher does
  menu::_section_sync(win);
  EXPECT_EQ(win->_menu_section_surface->height(), 670);

  // A wider canvas widens the content.
  win->resize(800, 400);
  win->layout()->activate();
  EXPECT_EQ(win->_menu_section_host_outer->width(), section->viewport()->width());
}

TEST_F(ScrollTest, ScrollButtonHandlersMoveOneUnitAndHandOverAtTheEnds) {
  tall_section();
  const QPoint over_inner = inner->mapToGlobal(inner->rect().center());
  inner->verticalScrollBar()->setValue(300);
  win->_mw_linux_down_handler(over_inner);
  EXPECT_EQ(value(inner), 301);
  inner->verticalScrollBar()->setValue(inner->verticalScrollBar()->maximum());
  win->_addon_modal_open = true;  // handed over even with the panel open
  win->_mw_linux_down_handler(over_inner);
  EXPECT_EQ(value(section), 1);
  win->_mw_linux_up_handler(sidebar->mapToGlobal(QPoint(5, 5)));  // no canvas, panel open
  EXPECT_EQ(value(section), 1);
}

}  // namespace
}  // namespace scroll_test
