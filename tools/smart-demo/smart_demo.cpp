// Opens the smart-mode result window for a BEFORE/AFTER pair, as the trigger's smart mode
// does, above a stand-in toolbar at the bottom of the screen. The window that has the focus at
// start is the paste target. Refine answers with the --refine texts in turn.
//
// Usage: quorlan-smart-demo [--theme dark|light] [--before TEXT] [--after TEXT]
//                           [--refine TEXT]... [--stay-ms N]
// Prints, once the window is shown: "button <name> <x> <y>" (screen centres of the actions,
// the arrows and Use as Baseline), then "ready"; afterwards "state <label>\t<AFTER text>" and
// "metrics <values>" whenever the shown version changes, and "closed" when the window goes.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/scheduler.h"
#include "pipeline/result_window.h"
#include "pipeline/trigger.h"
#include "platform/windows.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {
constexpr int kShownAfterMs = 700;  // the fade-in takes about 0.3 s
constexpr int kPollMs = 50;
constexpr int kRefineDelayMs = 300;

std::string bar_values(pipeline::metrics_bar::MetricsBar* bar) {
  std::string out;
  for (const char* key : {"score", "impr", "voice_b", "voice_a", "read_b", "read_a", "sim_b",
                          "sim_a", "auth_b", "auth_a"})
    out += std::string(out.empty() ? "" : " ") + key + "=" + bar->value(key).toStdString();
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string before = "i think this are a good idea but we should of asked first";
  std::string after = "I think this is a good idea, but we should have asked first.";
  std::deque<std::string> refines;
  int stay_ms = 60000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--theme")
      theme = argv[i + 1];
    else if (opt == "--before")
      before = argv[i + 1];
    else if (opt == "--after")
      after = argv[i + 1];
    else if (opt == "--refine")
      refines.emplace_back(argv[i + 1]);
    else if (opt == "--stay-ms")
      stay_ms = std::atoi(argv[i + 1]);
  }

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  QApplication::setQuitOnLastWindowClosed(false);
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();

  // The trigger's target: whatever had the focus when we started.
  if (auto fg = platform::windows().foreground(); fg && !platform::is_own_window(*fg))
    pipeline::set_original_active_window(fg);

  std::mutex refine_mutex;
  pipeline::result_window::set_refine_enhance([&](const std::string&, bool,
                                                  const std::optional<std::string>&,
                                                  const std::optional<std::string>&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRefineDelayMs));
    std::lock_guard lock(refine_mutex);
    velloq::ai_core::EnhanceOutcome out;
    if (refines.empty()) {
      out.error = "no more versions";
    } else {
      out.text = refines.front();
      refines.pop_front();
    }
    return out;
  });

  // A stand-in toolbar, centred at the bottom of the primary screen.
  QWidget toolbar(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  toolbar.setWindowTitle("Quorlan");
  toolbar.setAttribute(Qt::WA_ShowWithoutActivating);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  toolbar.setGeometry(screen.x() + (screen.width() - 320) / 2, screen.bottom() - 90, 320, 44);
  toolbar.show();
  the_app.set_root_window(&toolbar);

  QPointer<pipeline::result_window::ResultWindow> window =
      pipeline::result_window::show_popup(before, after);

  QTimer::singleShot(kShownAfterMs, &qapp, [window] {
    if (!window) return;
    auto centre = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
    auto print = [&](const char* name, QWidget* w) {
      if (!w) return;
      const QPoint p = centre(w);
      std::printf("button %s %d %d\n", name, p.x(), p.y());
    };
    for (const char* name : {"Copy", "Refine", "Paste", "Discard"})
      print(name, window->action_button(name));
    print("back", window->findChild<QLabel*>("arrow_back"));
    print("forward", window->findChild<QLabel*>("arrow_forward"));
    print("baseline", window->findChild<QLabel*>("use_as_baseline"));
    print("after_text", window->after_area());
    std::printf("window 0x%llx\nready\n", static_cast<unsigned long long>(window->winId()));
    std::fflush(stdout);
  });

  auto* poll = new QTimer(&qapp);
  std::string last_state;
  bool closed = false;
  QObject::connect(poll, &QTimer::timeout, &qapp, [&] {
    if (!window) {
      if (!closed) std::printf("closed\n");
      closed = true;
      std::fflush(stdout);
      return;
    }
    const std::string state = window->version_label().toStdString() + "\t" + window->after_text();
    if (state != last_state) {
      last_state = state;
      std::printf("state %s\nmetrics %s\n", state.c_str(), bar_values(window->bar()).c_str());
      std::fflush(stdout);
    }
  });
  poll->start(kPollMs);
  QTimer::singleShot(stay_ms, &qapp, &QCoreApplication::quit);
  const int rc = qapp.exec();
  pipeline::result_window::set_refine_enhance({});
  the_app.workers().stop_and_wait(std::chrono::seconds(2));
  the_app.set_root_window(nullptr);
  core::set_current(nullptr);
  return rc;
}
