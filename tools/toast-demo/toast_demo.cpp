// Shows three stacked toasts of different kinds in the bottom-right corner of the primary
// monitor, as the program would, and stays up for a while. Used to look at toasts on a real
// X display and by the check that toasts never take the keyboard focus.
//
// Usage: quorlan-toast-demo [--stay-ms N]
// Prints "toast 0x<window id>" for each toast once all three are fully shown, then "ready".

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/app.h"
#include "core/scheduler.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/toasts.h"

namespace {
constexpr int kDefaultStayMs = 8000;
constexpr int kShownAfterMs = 600;  // the fade-in takes about 0.3 s
}  // namespace

int main(int argc, char** argv) {
  int stay_ms = kDefaultStayMs;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--stay-ms") == 0) stay_ms = std::atoi(argv[i + 1]);
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::theme::apply_styles("dark");

  namespace toasts = velloq::ui::toasts;
  toasts::set_toast_monitor_getter([] {
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    return velloq::geometry::_monitor_bounds_for_point(g.x() + 1, g.y() + 1);
  });
  toasts::set_toast_corner_getter([] { return std::string("bottom_right"); });

  toasts::show_toast("Settings saved.", "success", stay_ms);
  toasts::show_toast(
      "Your selection is long: this enhancement may take a little longer than usual.", "warning",
      stay_ms);
  toasts::show_toast("Enhancement failed: the service did not answer.\nPlease try again.", "error",
                     stay_ms);

  QTimer::singleShot(kShownAfterMs, &qapp, [] {
    for (QWidget* w : toasts::ACTIVE_TOASTS())
      std::printf("toast 0x%llx\n", static_cast<unsigned long long>(w->winId()));
    std::printf("ready\n");
    std::fflush(stdout);
  });
  QTimer::singleShot(stay_ms + 1000, &qapp, &QCoreApplication::quit);
  const int rc = qapp.exec();
  core::set_current(nullptr);
  return rc;
}
