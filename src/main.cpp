// Entry point: brings the process up in its fixed order (configuration folder and log, settings,
// the application object) and runs the user-interface loop until the program is told to quit.

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "app/app.h"
#include "app/guarded.h"
#include "app/logging.h"
#include "velloq/config.h"

namespace {

// SIGINT and SIGTERM end the loop the orderly way: the handler only writes a byte, the loop
// reads it and quits.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char b = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &b, 1);
}

void install_quit_signals(QApplication& qapp) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &qapp);
  QObject::connect(notifier, &QSocketNotifier::activated, &qapp, [&qapp]() {
    char b;
    [[maybe_unused]] auto n = ::read(g_signal_pipe[0], &b, 1);
    qapp.quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  namespace config = velloq::config;
  namespace logging = app::logging;

  config::init_paths();
  logging::_setup_logging();
  logging::_memory_log("app.bootstrap");

  QApplication qapp(argc, argv);
  QApplication::setApplicationName(config::APP_NAME);
  QApplication::setApplicationVersion(QString::fromStdString(config::APP_VERSION()));
  QApplication::setQuitOnLastWindowClosed(false);

  app::App the_app(app::make_qt_scheduler(&qapp));
  app::set_current(&the_app);

  the_app.replace_settings(config::load_settings());
  logging::_memory_log("settings.loaded");
  // The loaded and migrated settings are written once; this creates the file on a first run.
  app::guarded("initial settings save", [&] { the_app.save_settings(); });

  install_quit_signals(qapp);
  const int rc = qapp.exec();
  logging::print_line("Application exiting.");

  the_app.workers().stop_and_wait(std::chrono::milliseconds(500));
  logging::shutdown_logging();
  app::set_current(nullptr);
  return rc;
}
