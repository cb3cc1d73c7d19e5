// Times the menu window in the running program: the program's own start-up (signed in, so the
// post-sign-in splash builds the toolbar and the hidden menu ahead of time), then, on its main
// loop, presses on the toolbar's menu button that show the kept window, each timed from the
// press to the window's first paint, and the cost of one build pass (a rebuild into the hidden
// window). Both are timed with the sections this program has registered, and again with seven
// stand-in sections of 40 menu rows each in their place.
//
// Needs an X display and the stand-in service with the settings it is signed in with: run it
// through bench/menu_open.sh. Prints milliseconds, medians.

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/kit.h"
#include "menu/menu.h"
#include "menu/shell.h"
#include "toolbar/toolbar.h"
#include "velloq/ui/fade.h"

namespace {

constexpr int kStartupWaitMs = 3000;
constexpr int kOpenings = 30;
constexpr int kBuilds = 15;
constexpr int kGapMs = 250;  // more than the toggle's 0.1 s double-call window
constexpr int kStandinRows = 40;

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Notes the menu window's first paint after it was armed.
class PaintWatch final : public QObject {
 public:
  std::function<void()> on_paint;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && on_paint) {
      auto fn = std::move(on_paint);
      on_paint = nullptr;
      fn();
    }
    return false;
  }
};

void press(QWidget* button) {
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(button, &e);
}

void register_standin_sections() {
  for (const char* key : {"shortcuts", "addons", "usage", "rewards", "account", "help", "about"}) {
    menu::SectionEntry entry;
    entry.build = [key](menu::MenuBuildContext& ctx) {
      QFrame* frame = ctx.section_frame(key);
      new QVBoxLayout(frame);
      for (int i = 0; i < kStandinRows; ++i)
        ctx._menu_item(
            frame, QString("Row %1 of %2").arg(i).arg(key), "account_user", [] {},
            menu::MenuItemOptions{false, "helper text", std::nullopt});
    };
    menu::register_section(key, std::move(entry));
  }
}

double time_build() {
  const auto t0 = Clock::now();
  menu::_show_menu(false, "overview", /*force_refresh=*/true, /*prewarm=*/true);
  return ms_between(t0, Clock::now());
}

struct Run {
  std::vector<double> open_ms[2];
  std::vector<double> call_ms[2];
  std::vector<double> shell, full;
  int phase = 0;  // 0: the program's sections, 1: the stand-in sections
  int program_sections = 0;
  int step = 0;
  PaintWatch* watch = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto* the_app = new core::App(core::make_qt_scheduler(&qapp));
  core::set_current(the_app);
  if (!app::startup::set_up(*the_app, /*launched_as_program=*/false)) return 1;
  app::startup::launch(*the_app);

  auto run = std::make_shared<Run>();
  std::function<void()> next;
  next = [run, &next, &qapp] {
    QWidget* button = toolbar::toolbar_widget("menu");
    menu::MenuWindow* win = menu::current_menu_window();
    if (!button || !win) {
      std::printf("no toolbar or no prebuilt menu window\n");
      qapp.exit(1);
      return;
    }
    if (!run->watch) {
      run->watch = new PaintWatch;
      win->installEventFilter(run->watch);
    }
    if (run->step >= kOpenings && run->phase == 0) {
      // The build pass, then the openings again with the stand-in sections built.
      menu::_close_hamburger_popup();
      for (const menu::SectionInfo& info : menu::SECTION_TABLE())
        if (menu::has_section_builder(info.key)) ++run->program_sections;
      for (int i = 0; i < kBuilds; ++i) run->shell.push_back(time_build());
      register_standin_sections();
      for (int i = 0; i < kBuilds; ++i) run->full.push_back(time_build());
      run->phase = 1;
      run->step = 0;
      QTimer::singleShot(kGapMs, next);
      return;
    }
    if (run->step >= kOpenings) {
      std::printf("sections with a registered builder in this program: %d\n",
                  run->program_sections);
      for (int phase = 0; phase < 2; ++phase) {
        std::printf(
            "press to the kept window shown, %s (median of %d; target under 50 ms): "
            "%.2f ms\n",
            phase ? "seven sections of 40 rows" : "this program's sections", kOpenings,
            median(run->open_ms[phase]));
        std::printf("  of which the press handler itself (median): %.2f ms\n",
                    median(run->call_ms[phase]));
      }
      std::printf("build pass, this program's sections (median of %d): %.2f ms\n", kBuilds,
                  median(run->shell));
      std::printf("build pass, seven sections of %d rows (median of %d): %.2f ms\n", kStandinRows,
                  kBuilds, median(run->full));
      qapp.exit(0);
      return;
    }
    // One opening: the press, then the first paint of the shown window; then the press that
    // hides it again. The press must re-show the kept window as it stands: a rebuild or a new
    // window would time something else.
    const std::shared_ptr<menu::MenuBuildContext> kept_build = win->_menu_build;
    const auto t0 = Clock::now();
    run->watch->on_paint = [run, t0, &next] {
      run->open_ms[run->phase].push_back(ms_between(t0, Clock::now()));
      QTimer::singleShot(kGapMs, [run, &next] {
        if (QWidget* b = toolbar::toolbar_widget("menu")) press(b);
        QTimer::singleShot(kGapMs, next);
      });
    };
    press(button);
    run->call_ms[run->phase].push_back(ms_between(t0, Clock::now()));
    ++run->step;
    if (!win->isVisible() || velloq::ui::fade::window_alpha(win) <= 0.02) {
      std::printf("the press did not show the menu\n");
      qapp.exit(1);
    } else if (menu::current_menu_window() != win || win->_menu_build != kept_build) {
      std::printf("the press rebuilt the menu instead of showing the kept window\n");
      qapp.exit(1);
    }
  };
  QTimer::singleShot(kStartupWaitMs, next);
  const int code = qapp.exec();
  std::fflush(stdout);
  std::_Exit(code);
}
