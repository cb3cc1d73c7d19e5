// Opening the Guide & Setup window offscreen: the window built, placed and its first step (the
// Welcome step with its image and cards) drawn, as the Help section's button or the automatic
// opening do it. Each run opens a guide, then the guide goes before the next run. Prints the
// median, the fastest and the slowest; the goal is under 150 ms (median).
//
// Usage: guide_open_bench [runs]   (default 40; the first three are not counted)

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "onboarding/guide.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  constexpr int warm_up = 3;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto home = std::filesystem::temp_directory_path() / "quorlan-guide-bench";
  std::filesystem::create_directories(home);
  setenv("APPDATA", home.string().c_str(), 1);

  QApplication qapp(argc, argv);
  core::App the_app(std::make_unique<core::FakeScheduler>());
  core::set_current(&the_app);
  velloq::config::init_paths();
  nlohmann::ordered_json settings = velloq::config::make_default_settings();
  settings["last_login_email"] = "bench@quorlan.local";
  the_app.replace_settings(settings);
  velloq::fonts::_ensure_fonts_loaded();
  velloq::theme::apply_styles("dark");
  QWidget* root = app::startup::_ensure_root_created();
  root->setGeometry(600, 900, 420, 60);

  std::vector<double> ms;
  for (int i = 0; i < runs + warm_up; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool opened = onboarding::_open_onboarding(/*from_help=*/true, /*resume=*/false);
    QCoreApplication::sendPostedEvents();
    const auto t1 = std::chrono::steady_clock::now();
    if (!opened) {
      std::fprintf(stderr, "guide_open_bench: the guide did not open\n");
      return 1;
    }
    if (i >= warm_up) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    onboarding::_destroy_onboarding_window();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "guide open, build and first step (%zu runs): median %.2f ms, fastest %.2f ms, "
      "slowest %.2f ms (goal: median under 150 ms)\n",
      ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
  std::filesystem::remove_all(home);
  return 0;
}
