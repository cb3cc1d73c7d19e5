// Test driver for the end-to-end tests of one enhancement: the real shortcut listener, trigger,
// selection capture, driver, loader, enhancement core and toasts against the X display and a
// service address, with a hidden root window standing in for the toolbar. It reads one command
// per line on standard input and answers on standard output:
//
//   mode <fast|smart|manual>   switch the shared mode record    -> "MODE <type>"
//   own                        show one of our windows in front  -> "OWN <id>"
//   quit
// and reports what happens, one line each:
//   "READY"                    the enhance shortcut is armed (ctrl+c+c)
//   "TRIGGER <ms>"             the shortcut started the trigger (wall clock, ms since the epoch)
//   "BUSY" / "IDLE"            an enhancement started / its result is back
//   "LOADER <id>"              a loader window became visible
//   "TOAST <text as JSON>"     a toast was shown
// besides the program's own "[E2E_TIMING]" and "[ENHANCE]" lines.
//
//   trigger_driver --backend URL --token TOKEN [--mode fast]

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/scheduler.h"
#include "pipeline/capture.h"
#include "pipeline/driver.h"
#include "pipeline/shortcuts.h"
#include "pipeline/trigger.h"
#include "platform/keyboard.h"
#include "platform/windows.h"
#include "velloq/ai_core.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/ui/toasts.h"

namespace {

using json = nlohmann::ordered_json;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string arg_value(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string backend = arg_value(argc, argv, "--backend", "");
  const std::string token = arg_value(argc, argv, "--token", "");
  const std::string mode = arg_value(argc, argv, "--mode", "fast");

  velloq::config::init_paths();
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  QApplication::setQuitOnLastWindowClosed(false);
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);

  json settings = velloq::config::load_settings();
  settings["backend_url"] = backend;
  settings["user_token"] = token;
  settings["shortcut"] = "ctrl+c+c";
  the_app.replace_settings(settings);
  the_app.state().set_mode({{"type", mode}, {"smart_select", true}});
  velloq::fonts::_ensure_fonts_loaded();

  // The root window as start-up leaves it before the toolbar is shown: hidden and parked.
  QWidget& root = *app::startup::_ensure_root_created();
  std::atomic<bool> root_on_top{true};
  pipeline::capture::set_root_window_hooks({[&] { return root_on_top.load(); },
                                            [&](bool on) {
                                              root_on_top = on;
                                              the_app.ui_post([&root, on] {
                                                if (root.isVisible())
                                                  platform::windows().set_always_on_top(
                                                      root.winId(), on);
                                              });
                                            }});

  velloq::ai_core::set_core_state(
      {[&the_app] { return the_app.state().mode(); },
       [](const std::string& m) { velloq::ui::toasts::error_toast(m); },
       [](const std::string& m) { velloq::ui::toasts::warn_toast(m); }});
  velloq::ai_core::set_root(&root);

  pipeline::shortcuts::set_actions(
      {[] {
         using namespace std::chrono;
         say("TRIGGER " +
             std::to_string(
                 duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()));
         pipeline::trigger_ai_assistant();
       },
       {},
       {}});
  pipeline::capture::_start_active_window_tracker();
  try {
    pipeline::shortcuts::rebind_global_shortcut();
  } catch (const std::exception& e) {
    say(std::string("FAILED ") + e.what());
    return 1;
  }

  // What the user sees, reported as it happens.
  std::set<QWidget*> seen;
  bool busy = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : velloq::ui::toasts::ACTIVE_TOASTS()) {
      if (!seen.insert(w).second) continue;
      const auto* label = w->findChild<QLabel*>();
      say("TOAST " + json(label ? label->text().toStdString() : std::string()).dump());
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "quorlan_loader" && w->isVisible() && seen.insert(w).second)
        say("LOADER " + std::to_string(w->winId()));
    }
    const bool now_busy = pipeline::driver::ENHANCE_IN_PROGRESS();
    if (now_busy != busy) say(now_busy ? "BUSY" : "IDLE");
    busy = now_busy;
  });
  watch.start(10);

  std::unique_ptr<QWidget> own;
  auto handle = [&](const std::string& line) {
    std::istringstream in(line);
    std::string cmd, rest;
    in >> cmd >> rest;
    if (cmd == "mode") {
      the_app.state().set_mode({{"type", rest}, {"smart_select", true}});
      say("MODE " + rest);
    } else if (cmd == "own") {
      own = std::make_unique<QWidget>();
      own->setWindowTitle("Quorlan Menu");
      own->resize(300, 200);
      own->show();
      own->activateWindow();
      say("OWN " + std::to_string(own->winId()));
    } else if (cmd == "quit") {
      qapp.quit();
    }
  };

  QSocketNotifier stdin_notifier(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&stdin_notifier, &QSocketNotifier::activated, [&] {
    char buf[4096];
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
  say("READY");
  const int rc = qapp.exec();
  pipeline::shortcuts::unregister_all_shortcuts();
  platform::keyboard().unhook_all();
  the_app.workers().stop_and_wait(std::chrono::milliseconds(500));
  pipeline::capture::set_root_window_hooks({});
  delete core::root_window();
  return rc;
}
