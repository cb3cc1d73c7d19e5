// Test driver for an add-on's settings panel on a real display: the program's own set-up and
// launch (a saved session against the given service, so the toolbar comes up as it does for
// the user), without the single-instance guard, plus commands on standard input:
//
//   panel KEY    the add-on's panel as the menu's Features section builds it for the add-on
//                detail panel's Settings tab, in a window of its own
//                titled "Quorlan Settings" (the detail panel that holds the tab is not built
//                yet)                                              -> "PANEL KEY"
//   where NAME   scrolls the widget of that object name into view and gives its place on the
//                screen                                            -> "AT NAME X Y W H"
//   quit         quits as the tray's Exit does
// It says "READY" once start-up has handed over to the main loop.

#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "app/tray.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/ports.h"
#include "menu/menu.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/features.h"
#include "velloq/config.h"

namespace {

constexpr int kSettleMs = 900;
constexpr int kPanelWidth = 560;
constexpr int kPanelHeight = 620;

QPointer<QWidget> g_panel_window;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

QWidget* named(const std::string& name) {
  if (!g_panel_window) return nullptr;
  for (QWidget* w : g_panel_window->findChildren<QWidget*>(QString::fromStdString(name)))
    if (w->isVisible()) return w;
  return nullptr;
}

// The Settings tab of the add-on in a scrolling window of its own.
bool open_panel(const std::string& key) {
  menu::MenuWindow* win = menu::current_menu_window();
  auto section = win ? menu::sections::features_section(win) : nullptr;
  if (!section) return false;
  menu::_close_hamburger_popup(win);
  delete g_panel_window.data();
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setWindowTitle("Quorlan Settings");
  window->setObjectName("panel_driver_window");
  auto* column = new QVBoxLayout(window);
  auto* area = new QScrollArea(window);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* tab = new QWidget;
  area->setWidget(tab);
  column->addWidget(area);
  // The tab on the card's colour, as the detail panel shows it.
  for (QWidget* w : {window, area->viewport(), tab}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(QString::fromStdString(section->card_bg)));
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  menu::sections::_build_settings_tab(section, tab, key, section->card_bg, [] {});
  window->resize(kPanelWidth, kPanelHeight);
  window->move(40, 40);
  window->show();
  window->raise();
  window->activateWindow();
  g_panel_window = window;
  return true;
}

// Scrolls every scroll area that holds the widget so that it is shown, innermost first.
void bring_into_view(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) {
      area->ensureWidgetVisible(w, 8, 8);
      w = area;
    }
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
    if (cmd == "panel") {
      // The menu opened on Features for its section, and closed again (it is kept, with the
      // section, for its next opening).
      core::menu_port().show("addons", false, false);
      QTimer::singleShot(kSettleMs, [arg] {
        if (!open_panel(arg)) {
          say("PANEL none");
          return;
        }
        QTimer::singleShot(kSettleMs, [arg] { say("PANEL " + arg); });
      });
    } else if (cmd == "where") {
      QWidget* w = named(arg);
      if (!w) {
        say("AT " + arg + " none");
        return;
      }
      bring_into_view(w);
      QTimer::singleShot(200, [arg] {
        QWidget* shown = named(arg);
        if (!shown) {
          say("AT " + arg + " none");
          return;
        }
        const QPoint at = shown->mapToGlobal(QPoint(0, 0));
        say("AT " + arg + " " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
            std::to_string(shown->width()) + " " + std::to_string(shown->height()));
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
