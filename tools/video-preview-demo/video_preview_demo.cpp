// Opens the Guide & Setup window on step 3 and the preview of its "Toolbar Demo" video over it,
// as a click on the card does, in the theme asked for. The settings (the service's address and
// the token) come from the usual settings file (APPDATA); what the preview shows depends on
// what the service answers.
//
// Usage: quorlan-video-preview-demo [--theme dark|light] [--stay-ms N]
// Prints "window 0x<id>" once the preview window exists.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/app.h"
#include "core/scheduler.h"
#include "onboarding/guide.h"
#include "onboarding/video.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {
constexpr int kLookEveryMs = 50;
}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  int stay_ms = 60000;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 < argc && opt == "--theme")
      theme = argv[++i];
    else if (i + 1 < argc && opt == "--stay-ms")
      stay_ms = std::atoi(argv[++i]);
  }

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  QApplication::setQuitOnLastWindowClosed(false);
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  the_app.replace_settings(velloq::config::load_settings());
  velloq::fonts::_ensure_fonts_loaded();
  the_app.with_settings([&](nlohmann::ordered_json& s) { velloq::theme::apply_styles(theme, &s); });

  QWidget root(nullptr, Qt::Window | Qt::FramelessWindowHint);
  root.setWindowTitle("Quorlan");
  the_app.set_root_window(&root);

  if (!onboarding::_open_onboarding(/*from_help=*/true, /*resume=*/false)) {
    std::fprintf(stderr, "video-preview-demo: no guide window\n");
    return 1;
  }
  onboarding::GuideWindow* guide = onboarding::guide_state().ONBOARDING_WINDOW.data();
  guide->go_to_step(3);
  if (!onboarding::_open_video_preview(*guide, "Toolbar Demo", "onboarding_video_toolbar.mp4")) {
    std::fprintf(stderr, "video-preview-demo: no preview\n");
    return 1;
  }
  auto* look = new QTimer(&qapp);
  QObject::connect(look, &QTimer::timeout, [guide, look] {
    QWidget* preview = guide->findChild<QWidget*>("onboarding_video_preview");
    if (!preview || !preview->isVisible()) return;
    look->stop();
    std::printf("window 0x%llx\n", static_cast<unsigned long long>(preview->winId()));
    std::fflush(stdout);
  });
  look->start(kLookEveryMs);
  QTimer::singleShot(stay_ms, &qapp, &QApplication::quit);
  return QApplication::exec();
}
