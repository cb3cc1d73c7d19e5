// Test driver for the menu's section navigation on a real display: the program's own set-up and
// launch (a saved session against the given service), without the single-instance guard, plus
// commands on standard input:
//
//   navigate KEY   builds the menu when it has none and navigates it to KEY
//                  -> "SECTION <shown section> <banner title>"
//   quit           quits as the tray's Exit does
// It says "READY" once start-up has handed over to the main loop.

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "app/tray.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/ports.h"
#include "menu/menu.h"
#include "velloq/config.h"

namespace {

constexpr int kSettleMs = 900;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void report_section() {
  menu::MenuWindow* win = menu::current_menu_window();
  if (!win) {
    say("SECTION none");
    return;
  }
  const std::string banner =
      win->_menu_banner_title ? win->_menu_banner_title->text().toStdString() : "";
  say("SECTION " + win->_active_section + " " + banner);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(velloq::config::APP_NAME);
  QApplication::setQuitOnLastWindowClosed(false);
  auto* the_app = new core::App(core::make_qt_scheduler(&qapp));
  core::set_current(the_app);
  app::startup::set_up(*the_app, /*launched_as_program=*/false);
  app::startup::launch(*the_app);

  auto handle = [&](const std::string& line) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd >> arg;
    if (cmd == "navigate") {
      if (!core::menu_port().window()) core::menu_port().show("overview", false, false);
      QTimer::singleShot(kSettleMs, [arg] {
        core::menu_port().navigate_to_section(arg);
        QTimer::singleShot(kSettleMs, [] { report_section(); });
      });
    } else if (cmd == "quit") {
      app::quit_app(true);
    }
  };

  QSocketNotifier stdin_notifier(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&stdin_notifier, &QSocketNotifier::activated, [&] {
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      stdin_notifier.setEnabled(false);
      qapp.quit();
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string cmdline = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      core::guarded("driver command", [&] { handle(cmdline); });
    }
  });
  the_app->ui_post([] { say("READY"); });
  const int rc = qapp.exec();
  app::startup::on_exit();
  app::startup::end_process(rc);
  return rc;
}
