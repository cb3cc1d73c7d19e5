// Latency of a global shortcut: the time from an injected key event (XTest, from a connection
// of its own, typed into a focused application window as a user's key would arrive) to the
// enhance callback's work running on the user-interface thread. Prints the median, the 90th
// percentile and the worst of the runs. Needs an X display; bench/shortcut_latency.sh starts a
// private one.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/scheduler.h"
#include "pipeline/shortcuts.h"

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int RUNS = 60;
constexpr auto WAIT_FOR_CALLBACK = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  namespace sc = pipeline::shortcuts;

  std::mutex m;
  std::condition_variable cv;
  Clock::time_point injected;
  std::vector<double> samples;
  bool arrived = false;
  sc::set_actions({[&] {
                     const auto now = Clock::now();  // on the user-interface thread
                     std::lock_guard lock(m);
                     samples.push_back(
                         std::chrono::duration<double, std::milli>(now - injected).count());
                     arrived = true;
                     cv.notify_all();
                   },
                   {},
                   {}});
  the_app.replace_settings({{"shortcut", "ctrl+f9"}});
  try {
    sc::rebind_global_shortcut();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shortcut could not be armed: %s\n", e.what());
    return 1;
  }

  int missed = 0;
  std::thread injector([&] {
    Display* dpy = XOpenDisplay(nullptr);
    const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
    const KeyCode f9 = XKeysymToKeycode(dpy, XK_F9);
    // The keys go to an application window that has the focus, as when the user types.
    const Window app_window =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(dpy, app_window, KeyPressMask | KeyReleaseMask);
    XMapRaised(dpy, app_window);
    XSync(dpy, False);
    XSetInputFocus(dpy, app_window, RevertToParent, CurrentTime);
    XSync(dpy, False);
    for (int i = 0; i < RUNS; ++i) {
      sc::testing::reset_debounce();
      XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
      XSync(dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      {
        std::lock_guard lock(m);
        arrived = false;
        injected = Clock::now();
      }
      XTestFakeKeyEvent(dpy, f9, True, CurrentTime);
      XFlush(dpy);
      {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, WAIT_FOR_CALLBACK, [&] { return arrived; })) ++missed;
      }
      XTestFakeKeyEvent(dpy, f9, False, CurrentTime);
      XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
      XSync(dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    XCloseDisplay(dpy);
    QMetaObject::invokeMethod(
        &qapp, [&] { qapp.quit(); }, Qt::QueuedConnection);
  });
  qapp.exec();
  injector.join();
  sc::unregister_all_shortcuts();

  std::sort(samples.begin(), samples.end());
  if (samples.empty()) {
    std::printf("no callback arrived in %d runs\n", RUNS);
    return 1;
  }
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  std::printf(
      "shortcut latency over %zu runs (%d missed): median %.2f ms, p90 %.2f ms, max %.2f ms\n",
      samples.size(), missed, at(0.5), at(0.9), samples.back());
  return missed == 0 ? 0 : 1;
}
