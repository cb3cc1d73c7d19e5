// The Features detail panel's slide-in on the program's own menu window (offscreen, the real Qt
// scheduler): the time from the request (a card's "Learn more →") to the first slide step, and
// the largest gap between two consecutive steps of the ten 8 ms steps that follow. Each run
// opens the Budget Guardrail's panel on its About tab, lets it slide in, closes it and waits
// for its slide-out. Prints the median and slowest of both figures over the runs.
//
// The steps are recognised on the scheduler: the opening's last zero-delay call starts the
// slide (its first step), and each following step is a call 8 ms after the previous one.
//
// Usage: addon_detail_slide_bench [runs]   (default 60; the first five are not counted)

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/ports.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/sections/addon_detail.h"
#include "menu/sections/features.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The program's scheduler, with the moment each call starts running reported by its tag (the
// order of scheduling) and its delay.
class TimedScheduler final : public core::Scheduler {
 public:
  explicit TimedScheduler(std::unique_ptr<core::Scheduler> inner) : inner_(std::move(inner)) {}
  std::function<void(long tag, int ms)> on_run;
  long last_tag() const { return seq_; }
  long last_zero_delay_tag() const { return last_zero_; }

  core::TaskId after(int ms, std::function<void()> fn) override {
    const long tag = ++seq_;
    if (ms == 0) last_zero_ = tag;
    return inner_->after(ms, [this, tag, ms, fn = std::move(fn)] {
      if (on_run) on_run(tag, ms);
      fn();
    });
  }
  void cancel(core::TaskId id) override { inner_->cancel(id); }
  void post(std::function<void()> fn) override { inner_->post(std::move(fn)); }
  bool on_owner_thread() const override { return inner_->on_owner_thread(); }

 private:
  std::unique_ptr<core::Scheduler> inner_;
  long seq_ = 0;
  long last_zero_ = 0;
};

// Runs the event loop until `done` holds or `limit_ms` have passed.
bool run_until(const std::function<bool()>& done, int limit_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (Clock::now() >= end) return false;
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void run_for(int ms) {
  run_until([] { return false; }, ms);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  constexpr int warm_up = 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto home = std::filesystem::temp_directory_path() / "quorlan-detail-bench";
  std::filesystem::create_directories(home);
  setenv("APPDATA", home.string().c_str(), 1);

  QApplication qapp(argc, argv);
  auto timed = std::make_unique<TimedScheduler>(core::make_qt_scheduler(&qapp));
  TimedScheduler* scheduler = timed.get();
  core::App the_app(std::move(timed));
  core::set_current(&the_app);
  velloq::config::init_paths();
  the_app.replace_settings(velloq::config::make_default_settings());
  velloq::theme::apply_styles("dark");
  velloq::fonts::_ensure_fonts_loaded();

  app::connect_modules(the_app);
  QWidget* root = app::startup::_ensure_root_created();
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();
  // Start-up's own delayed work (the reveal, the menu's prewarm) runs out first.
  run_for(4000);
  core::menu_port().show("addons", false, false);
  menu::MenuWindow* win = nullptr;
  const bool ready = run_until(
      [&] {
        win = menu::current_menu_window();
        auto s = win ? menu::sections::features_section(win) : nullptr;
        return s && win->_addon_card_widgets.size() == 9;
      },
      10000);
  if (!ready) {
    std::fprintf(stderr, "addon_detail_slide_bench: the section did not render its nine cards\n");
    return 1;
  }
  run_for(1000);  // the render's finalisation and the window's fade-in

  std::vector<double> first_step_ms, largest_gap_ms;
  for (int i = 0; i < runs + warm_up; ++i) {
    auto section = menu::sections::features_section(win);
    if (!section) {
      std::fprintf(stderr, "addon_detail_slide_bench: the section went away\n");
      return 1;
    }
    long start_tag = 0;
    std::vector<Clock::time_point> steps;
    scheduler->on_run = [&](long tag, int ms) {
      if (!start_tag) return;
      if (steps.empty() ? tag == start_tag : ms == menu::sections::SLIDE_STEP_MS)
        steps.push_back(Clock::now());
    };
    const long before = scheduler->last_tag();
    const auto t0 = Clock::now();
    section->_show_addon_detail_modal("budget_guardrail", false);
    if (scheduler->last_zero_delay_tag() > before) start_tag = scheduler->last_zero_delay_tag();
    const bool slid = run_until(
        [&] { return steps.size() == static_cast<std::size_t>(menu::sections::SLIDE_STEPS) + 1; },
        2000);
    scheduler->on_run = nullptr;
    if (!start_tag || !slid) {
      std::fprintf(stderr, "addon_detail_slide_bench: run %d did not slide in (%zu steps)\n", i,
                   steps.size());
      return 1;
    }
    if (i >= warm_up) {
      first_step_ms.push_back(ms_between(t0, steps.front()));
      double gap = 0;
      for (std::size_t k = 1; k < steps.size(); ++k)
        gap = std::max(gap, ms_between(steps[k - 1], steps[k]));
      largest_gap_ms.push_back(gap);
    }
    menu::sections::close_detail_panel(win);
    run_until([&] { return !win->_addon_detail_shadow; }, 2000);
    run_for(50);
  }
  std::printf(
      "detail panel slide-in, Budget Guardrail on About (%zu runs): request to first step median "
      "%.2f ms (slowest %.2f ms); largest gap between steps median %.2f ms (slowest %.2f ms)\n",
      first_step_ms.size(), median(first_step_ms),
      *std::max_element(first_step_ms.begin(), first_step_ms.end()), median(largest_gap_ms),
      *std::max_element(largest_gap_ms.begin(), largest_gap_ms.end()));
  return 0;
}
