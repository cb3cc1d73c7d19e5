// Shows the menu window on its Shortcuts section, built by the program's own section, with a few
// shortcuts set: the Enhance default, Fast on Ctrl + Alt + F, Open menu on Ctrl + Alt + M.
//
// Usage: quorlan-shortcuts-demo [--theme dark|light] [--typing on|off] [--view top|typing|more|end]
//   top     the section at its top
//   typing  scrolled to the typing shortcuts
//   more    as top, with the Fast row's "More" menu open
//   end     scrolled to its end (the Apps tested and request boxes)
// Prints "menu <window id>" once the section stands, then "ready". Settings go to
// $APPDATA/Quorlan (a folder of the caller's).

#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/ports.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/port.h"
#include "menu/sections/shortcuts.h"
#include "toolbar/prewarm.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int kSettleMs = 900;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Scrolls the section canvas so the widget's top is near the view's top.
void scroll_to(menu::MenuWindow* win, QWidget* target) {
  QScrollArea* canvas = win->_menu_section_canvas;
  if (!canvas || !target) return;
  const int y = target->mapTo(canvas->widget(), QPoint(0, 0)).y();
  canvas->verticalScrollBar()->setValue(std::max(0, y - 40));
}

}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string view = "top";
  bool typing = true;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--theme" && i + 1 < argc) theme = argv[++i];
    if (opt == "--view" && i + 1 < argc) view = argv[++i];
    if (opt == "--typing" && i + 1 < argc) typing = std::string(argv[++i]) == "on";
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::config::init_paths();
  json settings = velloq::config::make_default_settings();
  settings["theme"] = theme;
  settings["shortcut"] = json::array({"ctrl", "c", "c"});
  settings["shortcut_fast"] = json::array({"ctrl", "alt", "f"});
  settings["shortcut_fast_enabled"] = true;
  settings["shortcut_open_menu"] = json::array({"ctrl", "alt", "m"});
  settings["addons"]["inline_trigger"] = typing;
  the_app.replace_settings(settings);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();

  // The program's toolbar (the menu places itself by it), revealed at once, and the modules
  // wired as start-up wires them, the Shortcuts section among them.
  app::connect_modules(the_app);
  QWidget* root = app::startup::_ensure_root_created();
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();

  constexpr int show_at = toolbar::PREWARM_FIRST_MS + kSettleMs;
  QTimer::singleShot(show_at, [] { core::menu_port().show("shortcuts", false, false); });
  QTimer::singleShot(show_at + kSettleMs, [&] {
    menu::MenuWindow* win = menu::current_menu_window();
    auto section = menu::sections::shortcuts_section(win);
    if (!win || !section) {
      say("no menu");
      qapp.exit(1);
      return;
    }
    say("menu " + std::to_string(win->winId()));
    if (view == "end") {
      if (QScrollArea* canvas = win->_menu_section_canvas)
        canvas->verticalScrollBar()->setValue(canvas->verticalScrollBar()->maximum());
    } else if (view == "typing") {
      if (auto it = section->_it_rows_by_mode.find("active"); it != section->_it_rows_by_mode.end())
        scroll_to(win, it->second->frame);
    }
    QTimer::singleShot(kSettleMs / 3, [&, section] {
      if (view == "more") {
        auto it = section->rows.find("shortcut_fast");
        if (it != section->rows.end()) it->second->_open_shortcut_actions_menu();
      }
      QTimer::singleShot(kSettleMs, [] { say("ready"); });
    });
  });
  return qapp.exec();
}
