// Test driver for the theme switch on a real display: the program's own set-up and launch (a
// saved session against the given service, so the toolbar and the shortcut map come up as they
// do for the user), without the single-instance guard, plus commands on standard input:
//
//   menu    opens (or closes) the menu window through the toolbar's menu port  -> "MENU <shown>"
//   theme   calls toggle_theme and answers once its finishing step has run      -> "THEME <name>"
//   quit
// It says "READY" once start-up has handed over to the main loop.

#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "app/tray.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/scheduler.h"
#include "toolbar/theme_switch.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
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
    std::string cmd;
    in >> cmd;
    if (cmd == "menu") {
      core::menu_port().toggle("overview");
      QTimer::singleShot(600, [] {
        QWidget* w = core::menu_port().window();
        say(std::string("MENU ") + (w && w->isVisible() ? "shown" : "hidden"));
      });
    } else if (cmd == "theme") {
      toolbar::toggle_theme();
      // The menu refresh and the finishing step are queued behind this command.
      auto* poll = new QTimer(&qapp);
      QObject::connect(poll, &QTimer::timeout, [poll, the_app] {
        if (toolbar::THEME_SWITCH_IN_PROGRESS().load()) return;
        poll->stop();
        poll->deleteLater();
        say("THEME " + the_app->state().CURRENT_THEME());
      });
      poll->start(20);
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
