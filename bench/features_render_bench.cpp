// The Features section's second render phase: every card of the catalogue built afresh (nine
// cards, three of them on, the feature icons already cached), measured on the program's own
// menu window offscreen. Prints the median, the fastest and the slowest of the runs.
//
// Usage: features_render_bench [runs]   (default 60; the first five are not counted)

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
#include "menu/sections/features.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  constexpr int warm_up = 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto home = std::filesystem::temp_directory_path() / "quorlan-features-bench";
  std::filesystem::create_directories(home);
  setenv("APPDATA", home.string().c_str(), 1);

  QApplication qapp(argc, argv);
  auto scheduler = std::make_unique<core::FakeScheduler>();
  core::FakeScheduler* clock = scheduler.get();
  core::App the_app(std::move(scheduler));
  core::set_current(&the_app);
  velloq::config::init_paths();
  nlohmann::ordered_json settings = velloq::config::make_default_settings();
  for (const char* key : {"privacy_shield", "inline_trigger", "custom_brand_icon"})
    settings["addons"][key] = true;
  the_app.replace_settings(settings);
  velloq::theme::apply_styles("dark");
  velloq::fonts::_ensure_fonts_loaded();

  app::connect_modules(the_app);
  QWidget* root = app::startup::_ensure_root_created();
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();
  clock->advance(6000);
  core::menu_port().show("addons", false, false);
  clock->advance(500);

  menu::MenuWindow* win = menu::current_menu_window();
  auto section = menu::sections::features_section(win);
  if (!section || win->_addon_card_widgets.size() != 9) {
    std::fprintf(stderr, "features_render_bench: the section did not render its nine cards\n");
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs + warm_up; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    section->_render_addons_list(true);
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= warm_up) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    // What the event loop does between two renders: the finalisation and the old cards' deletion.
    clock->advance(400);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "features second render phase, nine cards, icons cached (%zu runs): median %.2f ms, "
      "fastest %.2f ms, slowest %.2f ms\n",
      ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}
