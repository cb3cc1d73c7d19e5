// The typing trigger's cost on the X display (run it through inline_trigger_latency.sh):
//
//   frozen Enter   how much later a passed Enter reaches the focused application while the
//                  suppressing hook is installed than without it: the time from the grabbed
//                  press to its release (the handler's answer and the replay); median of the
//                  rounds, where each round is an XTest press timed from its sending to its
//                  arrival in a window of a child process
//   per key        the handler's own time for an ordinary key-down (a letter), with the switch
//                  and options read from the live settings, the modifiers re-read and the
//                  foreground window asked for: median of many calls
//
//   inline_trigger_bench [ROUNDS]

// clang-format off
// The program's headers (Qt's among them) before Xlib, whose macros clash with Qt's names.
#include "addons/inline_trigger/handler.h"
#include "addons/inline_trigger/inline_trigger.h"
#include "core/app.h"
#include "platform/keyboard.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The child: a window that takes the focus and writes the arrival time of each Return press.
[[noreturn]] void receiver(int out_fd) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) _exit(2);
  const Window w =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 300, 200, 0, 0, 0x335577);
  XStoreName(dpy, w, "Bench Receiver");
  XSelectInput(dpy, w, KeyPressMask | StructureNotifyMask);
  XMapRaised(dpy, w);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  XEvent act{};
  act.xclient.type = ClientMessage;
  act.xclient.window = w;
  act.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  act.xclient.format = 32;
  act.xclient.data.l[0] = 2;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &act);
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XFlush(dpy);
  const std::int64_t ready = -1;
  if (write(out_fd, &ready, sizeof ready) != sizeof ready) _exit(3);
  const KeyCode ret = XKeysymToKeycode(dpy, XK_Return);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == KeyPress && ev.xkey.keycode == ret) {
      const std::int64_t t = now_ns();
      if (write(out_fd, &t, sizeof t) != sizeof t) _exit(3);
    }
  }
}

bool read_time(int fd, std::int64_t& t, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  return read(fd, &t, sizeof t) == sizeof t;
}

// Press delays in milliseconds: XTest press (and release) to arrival in the child.
std::vector<double> press_delays(Display* dpy, int fd, int rounds) {
  const KeyCode ret = XKeysymToKeycode(dpy, XK_Return);
  std::vector<double> out;
  for (int i = 0; i < rounds; ++i) {
    const std::int64_t t0 = now_ns();
    XTestFakeKeyEvent(dpy, ret, True, CurrentTime);
    XTestFakeKeyEvent(dpy, ret, False, CurrentTime);
    XFlush(dpy);
    std::int64_t t1 = 0;
    if (!read_time(fd, t1, 2000)) {
      std::fprintf(stderr, "a press did not arrive\n");
      continue;
    }
    out.push_back(static_cast<double>(t1 - t0) / 1e6);
    usleep(20000);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    receiver(fds[1]);
  }
  close(fds[1]);
  std::int64_t ready = 0;
  if (!read_time(fds[0], ready, 10000)) {
    std::fprintf(stderr, "the receiver did not come up\n");
    return 1;
  }
  usleep(300000);

  core::App app{std::make_unique<core::FakeScheduler>()};
  core::set_current(&app);
  app.replace_settings(json{{"addons", {{"inline_trigger", true}}},
                            {"addons_config", {{"inline_trigger", {{"min_words", 1}}}}}});
  platform::keyboard();  // the X11 keyboard, opened before the clock starts
  Display* dpy = XOpenDisplay(nullptr);

  const double without = median(press_delays(dpy, fds[0], rounds));
  addons::inline_trigger::_register_hook(addons::SettingsRef::of_app(app));
  if (!addons::inline_trigger::hook_installed()) {
    std::fprintf(stderr, "the hook could not be installed\n");
    return 1;
  }
  const double with = median(press_delays(dpy, fds[0], rounds));

  // The handler alone, for an ordinary letter typed in the other process's window.
  std::vector<double> per_key;
  platform::KeyEvent down{platform::KeyEventKind::down, "a", 38, "a", false};
  for (int i = 0; i < 2000; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    addons::inline_trigger::_on_key(down);
    per_key.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  addons::inline_trigger::_unregister_hook();

  std::printf("passed Enter, press to arrival: %.3f ms without the hook, %.3f ms with it\n",
              without, with);
  std::printf("frozen Enter (grabbed press to release), median: %.3f ms (target under 5 ms)\n",
              std::max(0.0, with - without));
  std::printf("handler per ordinary key, median: %.4f ms (target under 0.3 ms)\n", median(per_key));
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  core::set_current(nullptr);
  return 0;
}
