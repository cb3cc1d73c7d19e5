// Times the menu icon table with the artwork the program ships (the build's data folder), on
// the offscreen platform: the cold build (the first in the process, then after invalidations),
// a repeated call, and the build of the other theme variant (its plain icons already cached).
// Prints milliseconds; the median where a figure is measured more than once.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/app.h"
#include "core/resources.h"
#include "core/scheduler.h"
#include "toolbar/menu_icons.h"
#include "velloq/theme.h"

namespace {

constexpr int kColdRuns = 20;
constexpr int kRepeatedCalls = 100000;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double timed_build() {
  const auto t0 = Clock::now();
  toolbar::_get_menu_icons();
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  core::App app(std::make_unique<core::FakeScheduler>());
  core::set_current(&app);
  velloq::theme::apply_styles("dark");
  std::printf("artwork: %s\n", (core::_app_resource_base_dir() / "velloq" / "ui").c_str());

  const double first = timed_build();
  const std::size_t entries = toolbar::_get_menu_icons()->size();
  std::vector<double> cold;
  for (int i = 0; i < kColdRuns; ++i) {
    toolbar::invalidate_menu_icons_cache();
    cold.push_back(timed_build());
  }

  const auto t0 = Clock::now();
  std::size_t sink = 0;
  for (int i = 0; i < kRepeatedCalls; ++i) sink += toolbar::_get_menu_icons()->size();
  const double repeated = ms_since(t0) / kRepeatedCalls;

  std::vector<double> other;
  for (int i = 0; i < kColdRuns; ++i) {
    toolbar::invalidate_menu_icons_cache();
    velloq::theme::apply_styles("dark");
    toolbar::_get_menu_icons();
    velloq::theme::apply_styles("light");
    other.push_back(timed_build());
  }

  std::printf("entries: %zu\n", entries);
  std::printf("cold build, first in the process: %.2f ms\n", first);
  std::printf("cold build after invalidation (median of %d): %.2f ms\n", kColdRuns, median(cold));
  std::printf("repeated call (mean of %d): %.5f ms\n", kRepeatedCalls, repeated);
  std::printf("other variant's build (median of %d): %.2f ms\n", kColdRuns, median(other));
  core::set_current(nullptr);
  return sink > 0 ? 0 : 1;
}
