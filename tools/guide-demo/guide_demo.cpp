// Opens the Guide & Setup window as the Help section does, on the step asked for and in the
// theme asked for; with --skip the skip confirmation is opened over it. The settings come from
// the usual settings file (APPDATA); the legal documents from the product site the settings
// name, else the offline copies.
//
// Usage: quorlan-guide-demo [--theme dark|light] [--step 1..6] [--scroll F] [--skip] [--stay-ms N]
// (--scroll: the body's view moved to the fraction F of the step's height, 1 for its end)
// Prints "window 0x<id>" (the guide) and then "ready" once the step is drawn.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/app.h"
#include "core/scheduler.h"
#include "onboarding/guide.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"

namespace {
constexpr int kDrawnAfterMs = 900;  // shown, placed and the documents loaded
}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  int step = 1;
  bool skip = false;
  int stay_ms = 60000;
  double scroll = 0.0;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--skip")
      skip = true;
    else if (i + 1 < argc && opt == "--theme")
      theme = argv[++i];
    else if (i + 1 < argc && opt == "--step")
      step = std::atoi(argv[++i]);
    else if (i + 1 < argc && opt == "--stay-ms")
      stay_ms = std::atoi(argv[++i]);
    else if (i + 1 < argc && opt == "--scroll")
      scroll = std::atof(argv[++i]);
  }

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  QApplication::setQuitOnLastWindowClosed(false);
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  the_app.replace_settings(velloq::config::load_settings());
  velloq::fonts::_ensure_fonts_loaded();
  the_app.with_settings([&](nlohmann::ordered_json& s) { velloq::theme::apply_styles(theme, &s); });

  // The root window as a hidden toolbar: the guide centres on the pointer's monitor.
  QWidget root(nullptr, Qt::Window | Qt::FramelessWindowHint);
  root.setWindowTitle("Quorlan");
  the_app.set_root_window(&root);

  if (!onboarding::_open_onboarding(/*from_help=*/true, /*resume=*/false)) {
    std::fprintf(stderr, "guide-demo: no guide window\n");
    return 1;
  }
  onboarding::GuideWindow* guide = onboarding::guide_state().ONBOARDING_WINDOW.data();
  if (step != 1) guide->go_to_step(step);
  if (scroll > 0.0) {
    // Once the step is laid out at the window's size.
    const QPointer<onboarding::GuideWindow> shown(guide);
    QTimer::singleShot(kDrawnAfterMs / 2, [shown, scroll] {
      if (shown) shown->move_view_to(scroll);
    });
  }
  if (skip) guide->_close_with_confirm();
  std::printf("window 0x%llx\n", static_cast<unsigned long long>(guide->winId()));
  std::fflush(stdout);
  QTimer::singleShot(kDrawnAfterMs, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  QTimer::singleShot(stay_ms, &qapp, &QApplication::quit);
  return QApplication::exec();
}
