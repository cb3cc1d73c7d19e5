// The Shortcuts section's two recurring costs on the program's own menu window offscreen: one
// build of the section (it is built at every build of the menu), with the typing trigger on and
// its combos saved, and one run of the typing rows' poll while the section is shown. Prints the
// median, the fastest and the slowest of each (the poll both with nothing to change and with the
// add-on switched between runs, so that every row is drawn again).
//
// Usage: shortcuts_section_bench [runs]   (default 60; the first five are not counted)

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ports.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/sections/shortcuts.h"
#include "menu/sections/typing_shortcuts.h"
#include "menu/shell.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

// What the event loop does between two runs: the posted work (layout requests, repaints,
// deletions) is handled, so no run pays for the queue of the one before.
void idle() {
  QCoreApplication::sendPostedEvents();
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s (%zu runs): median %.3f ms, fastest %.3f ms, slowest %.3f ms\n", what, ms.size(),
              ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  constexpr int warm_up = 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto home = std::filesystem::temp_directory_path() / "quorlan-shortcuts-bench";
  std::filesystem::create_directories(home);
  setenv("APPDATA", home.string().c_str(), 1);

  QApplication qapp(argc, argv);
  auto scheduler = std::make_unique<core::FakeScheduler>();
  core::FakeScheduler* clock = scheduler.get();
  core::App the_app(std::move(scheduler));
  core::set_current(&the_app);
  velloq::config::init_paths();
  nlohmann::ordered_json settings = velloq::config::make_default_settings();
  settings["addons"]["inline_trigger"] = true;
  settings["shortcut_fast"] = {"ctrl", "alt", "f"};
  settings["shortcut_fast_enabled"] = true;
  settings["addons_config"]["inline_trigger"]["combos"] = {
      {{"sequence", ";a"}, {"trigger", "enter"}, {"mode", "active"}, {"enabled", true}},
      {{"sequence", ";f"}, {"trigger", "shift+enter"}, {"mode", "fast"}, {"enabled", true}}};
  the_app.replace_settings(settings);
  velloq::theme::apply_styles("dark");
  velloq::fonts::_ensure_fonts_loaded();

  app::connect_modules(the_app);
  QWidget* root = app::startup::_ensure_root_created();
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();
  clock->advance(6000);
  core::menu_port().show("shortcuts", false, false);
  clock->advance(500);

  menu::MenuWindow* win = menu::current_menu_window();
  if (!win || !win->_menu_build || !menu::sections::shortcuts_section(win)) {
    std::fprintf(stderr, "shortcuts_section_bench: the menu has no Shortcuts section\n");
    return 1;
  }
  menu::MenuBuildContext& ctx = *win->_menu_build;

  // One build of the section into the build's section host; the previous one goes between runs,
  // as a rebuild's old content goes.
  std::vector<double> build_ms;
  for (int i = 0; i < runs + warm_up; ++i) {
    QPointer<QFrame> before = (*ctx.sections)["shortcuts"];
    const auto t0 = std::chrono::steady_clock::now();
    menu::sections::_build_section_shortcuts(ctx);
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= warm_up)
      build_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (before) before->deleteLater();
    idle();
  }

  // One run of the poll of the latest build, shown.
  ctx._show_section("shortcuts");
  clock->advance(500);
  idle();
  auto section = menu::sections::shortcuts_section(win);
  std::vector<double> poll_ms;
  for (int i = 0; i < runs + warm_up; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    menu::sections::_live_sync_typing_shortcuts(section);
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= warm_up) poll_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    the_app.cancel(section->poll_timer);
    idle();
  }
  // The same with something to show at each run: the add-on switched elsewhere, so every row
  // is drawn again (fields, pills, editability).
  std::vector<double> change_ms;
  for (int i = 0; i < runs + warm_up; ++i) {
    the_app.with_settings(
        [&](nlohmann::ordered_json& s) { s["addons"]["inline_trigger"] = i % 2 == 0; });
    const auto t0 = std::chrono::steady_clock::now();
    menu::sections::_live_sync_typing_shortcuts(section);
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= warm_up)
      change_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    the_app.cancel(section->poll_timer);
    idle();
  }
  report("Shortcuts section build, typing trigger on", build_ms);
  report("typing shortcuts poll, one run while shown, nothing changed", poll_ms);
  report("typing shortcuts poll, one run while shown, the add-on switched", change_ms);
  return 0;
}
