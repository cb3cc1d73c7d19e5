// Test driver for the add-ons' settings panels on a real display: the program's own set-up and
// launch (a saved session against the given service, so the toolbar, the menu, the global
// shortcuts and the add-ons come up as they do for the user), without the single-instance
// guard, plus commands on standard input. The cards' settings button opens the add-on detail
// panel, which this program does not have yet; the driver opens the panels in their two hosts
// instead:
//
//   settings KEY   opens KEY's inline settings area in the open menu's Features section, as an
//                  add-on's open_addon_settings does                  -> "SETTINGS KEY open"
//   tab KEY        builds KEY's panel as the detail panel's Settings tab does, in a window of
//                  its own titled "Quorlan Settings"                  -> "TAB KEY open"
//   places KEY     where the open panel's named widgets sit in their window, and what its named
//                  labels and drop-downs show:
//                  "PLACES KEY window=<id> viewport=x,y,w,h name=x,y,w,h ... name:"text" ..."
//   quit
// It says "READY" once start-up has handed over to the main loop.

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <cstdio>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "app/tray.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/features.h"
#include "velloq/config.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

constexpr int TAB_X = 20;
constexpr int TAB_Y = 120;
constexpr int TAB_WIDTH = 480;
constexpr int TAB_HEIGHT = 460;

std::shared_ptr<menu::sections::FeaturesSection> section() {
  return menu::sections::features_section(menu::current_menu_window());
}

// Empties the open areas, marks KEY's and renders the catalogue again: the card then shows its
// inline settings area.
bool open_settings(const std::string& key) {
  auto s = section();
  if (!s) return false;
  s->_settings_open.clear();
  s->_settings_open[key] = true;
  s->_render_addons_list();
  return true;
}

// The window standing in for the detail panel, and its Settings tab.
QPointer<QWidget>& tab_window() {
  static QPointer<QWidget> w;
  return w;
}

bool open_tab(const std::string& key) {
  auto s = section();
  if (!s) return false;
  if (tab_window()) delete tab_window().data();
  auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Quorlan Settings"));
  window->setGeometry(TAB_X, TAB_Y, TAB_WIDTH, TAB_HEIGHT);
  auto* tab = new QWidget(window);
  tab->setObjectName("settings_tab");
  auto* box = new QVBoxLayout(window);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(tab);
  menu::sections::_build_settings_tab(s, tab, key, s->card_bg, {});
  tab_window() = window;
  window->show();
  return true;
}

// The open panel of KEY: its frame, the window it sits in and the part of it that is visible.
struct Host {
  QWidget* content = nullptr;
  QWidget* window = nullptr;
  QWidget* viewport = nullptr;
};

Host host_of(const std::string& key) {
  if (QWidget* w = tab_window(); w && w->isVisible())
    if (auto* tab = w->findChild<QWidget*>("settings_tab")) return {tab, w, tab};
  auto s = section();
  if (!s || !s->win) return {};
  const auto it = s->cards.find(key);
  if (it == s->cards.end() || !it->second || !it->second->settings_area) return {};
  auto* canvas = it->second->settings_area->findChild<QScrollArea*>("features_settings_canvas");
  if (!canvas || !canvas->widget()) return {};
  return {canvas->widget(), s->win, canvas->viewport()};
}

std::string places(const std::string& key) {
  const Host h = host_of(key);
  if (!h.content) return "PLACES " + key + " none";
  for (QWidget* w : {h.window, h.content})
    if (QLayout* l = w->layout()) l->activate();
  std::string line = "PLACES " + key + " window=" + std::to_string(h.window->winId());
  const auto place = [&](const std::string& name, QWidget* w) {
    const QPoint p = w->mapTo(h.window, QPoint(0, 0));
    line += " " + name + "=" + std::to_string(p.x()) + "," + std::to_string(p.y()) + "," +
            std::to_string(w->width()) + "," + std::to_string(w->height());
  };
  place("viewport", h.viewport);
  for (QWidget* w : h.content->findChildren<QWidget*>()) {
    const std::string name = w->objectName().toStdString();
    if (name.empty() || name.rfind("qt_", 0) == 0 || !w->isVisibleTo(h.window)) continue;
    place(name, w);
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w))
      shown = label->text();
    else if (auto* combo = qobject_cast<QComboBox*>(w))
      shown = combo->currentText();
    else
      continue;
    line += " " + name + ":\"" + shown.simplified().toStdString() + "\"";
  }
  return line;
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
    std::string cmd, key;
    in >> cmd >> key;
    if (cmd == "settings") {
      say("SETTINGS " + key + (open_settings(key) ? " open" : " no-section"));
    } else if (cmd == "tab") {
      say("TAB " + key + (open_tab(key) ? " open" : " no-section"));
    } else if (cmd == "places") {
      say(places(key));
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
