// Shows the style memory's settings panel as the menu's Features section builds it for the
// add-on's Settings tab, in a window of its own on the card's colour, whole, for its pictures:
//
//   empty    an empty history
//   apps     pairs from nine applications (and some without a context), the progress list
//            unfolded and the passphrase form open for a Drive backup with a few characters typed
//   delete   the same history with the delete confirmation open and "DEL" typed
//
// Signed out, so nothing is sent. Usage: quorlan-style-panel-demo [--theme dark|light]
// [--picture NAME]. Prints "window <id>" (the window to photograph), then "ready". Settings go to
// $APPDATA/Quorlan and the style database to $LOCALAPPDATA/Quorlan/style (folders of the
// caller's).

#include <sqlite3.h>

#include <QApplication>
#include <QColor>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "addons/style_db.h"
#include "app/ports.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/port.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/features.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

using json = nlohmann::ordered_json;
namespace db = addons::style_db;

constexpr int kSettleMs = 900;
constexpr int kPanelWidth = 470;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Pairs from nine applications, newest first by count, and a few without a context.
void seed_history() {
  struct Source {
    const char* key;
    int count;
  };
  const Source sources[] = {{"browser:mail.google.com", 64},
                            {"app:WINWORD.EXE", 41},
                            {"browser:docs.google.com", 23},
                            {"app:SLACK.EXE", 12},
                            {"app:OUTLOOK.EXE", 9},
                            {"browser:linkedin.com", 6},
                            {"app:CODE.EXE", 4},
                            {"browser:notion.so", 3},
                            {"app:TELEGRAM.EXE", 2},
                            {"", 5}};
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn->get(),
                     "INSERT INTO enhancements (original_text, enhanced_text, mode, ts, "
                     "char_count, context_key) VALUES (?, ?, 'fast', ?, ?, ?)",
                     -1, &stmt, nullptr);
  int n = 0;
  for (const Source& s : sources)
    for (int i = 0; i < s.count; ++i, ++n) {
      const std::string original = "thanks for the quick reply, i will send the draft tomorrow";
      const std::string enhanced =
          "Thank you for the prompt response; I will send the complete draft tomorrow morning.";
      sqlite3_bind_text(stmt, 1, original.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, enhanced.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 3, now - n * 3600);
      sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(original.size()));
      sqlite3_bind_text(stmt, 5, s.key, -1, SQLITE_TRANSIENT);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
  sqlite3_finalize(stmt);
}

}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string picture = "empty";
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--theme" && i + 1 < argc) theme = argv[++i];
    if (opt == "--picture" && i + 1 < argc) picture = argv[++i];
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::config::init_paths();
  if (picture != "empty") seed_history();
  json settings = velloq::config::make_default_settings();
  settings["theme"] = theme;
  settings["backend_url"] = "";
  settings["addons"]["personal_style_index"] = true;
  the_app.replace_settings(settings);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();
  app::connect_modules(the_app);
  QWidget* root = app::startup::_ensure_root_created();

  // The menu opened on Features and closed again (it is kept for its next opening, its section
  // with it), then the add-on's Settings tab in a window of its own.
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();
  QTimer::singleShot(kSettleMs, [] { core::menu_port().show("addons", false, false); });
  QTimer::singleShot(2 * kSettleMs, [&qapp, picture] {
    menu::MenuWindow* win = menu::current_menu_window();
    auto section = win ? menu::sections::features_section(win) : nullptr;
    if (!section) {
      say("no menu");
      qapp.exit(1);
      return;
    }
    menu::_close_hamburger_popup(win);
    auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(12, 12, 12, 12);
    auto* tab = new QWidget(window);
    column->addWidget(tab);
    for (QWidget* w : {window, tab}) {
      QPalette p = w->palette();
      p.setColor(QPalette::Window, QColor(QString::fromStdString(section->card_bg)));
      w->setPalette(p);
      w->setAutoFillBackground(true);
    }
    menu::sections::_build_settings_tab(section, tab, "personal_style_index", section->card_bg,
                                        [] {});
    if (picture == "apps") {
      if (auto* more = tab->findChild<QPushButton*>("psi_see_more")) more->click();
      if (auto* b = tab->findChild<QPushButton*>("psi_drive_backup")) b->click();
      if (auto* e = tab->findChild<QLineEdit*>("psi_passphrase")) e->setText("secret");
    } else if (picture == "delete") {
      if (auto* b = tab->findChild<QPushButton*>("psi_clear")) b->click();
      if (auto* e = tab->findChild<QLineEdit*>("psi_delete_entry")) e->setText("DEL");
    }
    window->layout()->activate();
    // Wrapped texts take the height their width gives them.
    const int height = window->layout()->hasHeightForWidth()
                           ? window->layout()->totalHeightForWidth(kPanelWidth)
                           : window->sizeHint().height();
    window->resize(kPanelWidth, std::max(height, window->sizeHint().height()));
    window->move(20, 10);
    window->show();
    QTimer::singleShot(kSettleMs, [window] {
      say("window " + std::to_string(window->winId()));
      say("ready");
    });
  });
  return qapp.exec();
}
