// Shows the menu window on its Rewards section with the programme's switch turned on, signed in
// to the stand-in service at --backend with its demo account, on one tab.
//
// Usage: quorlan-rewards-demo --backend URL [--theme dark|light]
//                             [--tab missions|quests|perks|guide]
// Prints "menu <window id>" once the tab stands, then "ready". Settings go to $APPDATA/Quorlan
// (a folder of the caller's).

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "app/ports.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/process_state.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/port.h"
#include "rewards/section.h"
#include "toolbar/prewarm.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int kSettleMs = 1500;
constexpr const char* DEMO_TOKEN = "demo-token-0000000000000000";

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string tab = "missions";
  std::string backend;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--theme" && i + 1 < argc) theme = argv[++i];
    if (opt == "--tab" && i + 1 < argc) tab = argv[++i];
    if (opt == "--backend" && i + 1 < argc) backend = argv[++i];
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  core::testing::set_rewards_enabled(true);
  velloq::config::init_paths();
  json settings = velloq::config::make_default_settings();
  settings["theme"] = theme;
  settings["backend_url"] = backend;
  settings["user_token"] = DEMO_TOKEN;
  settings["last_login_email"] = "demo@quorlan.local";
  settings["last_enhance_date"] = "";
  the_app.replace_settings(settings);
  accounts::session::set_USER_TOKEN(DEMO_TOKEN);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();

  app::connect_modules(the_app);
  QWidget* root = app::startup::_ensure_root_created();
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();
  accounts::cache::refresh_user_info_cache_async({}, true);

  const int index = tab == "quests" ? 1 : tab == "perks" ? 2 : tab == "guide" ? 3 : 0;
  constexpr int show_at = toolbar::PREWARM_FIRST_MS + kSettleMs;
  QTimer::singleShot(show_at, [] { core::menu_port().show("rewards", false, false); });
  QTimer::singleShot(show_at + kSettleMs, [&, index] {
    menu::MenuWindow* win = menu::current_menu_window();
    rewards::RewardsSection* section = rewards::rewards_section_of(win);
    if (!win || !section) {
      say("no menu");
      qapp.exit(1);
      return;
    }
    section->_rw_render_balance();
    section->_rw_switch_tab(index);
    say("menu " + std::to_string(win->winId()));
    QTimer::singleShot(kSettleMs, [] { say("ready"); });
  });
  return qapp.exec();
}
