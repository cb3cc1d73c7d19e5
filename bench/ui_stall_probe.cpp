// How long a program's user-interface thread leaves the window system waiting, measured from
// outside: every 10 ms the probe sends the program's window a _NET_WM_PING (the window
// manager's "are you alive?" message, which Qt answers from its user-interface thread by
// sending it back to the root window) and times the answer. Pings are sent one at a time; the
// longest wait between a ping and its answer is the longest the thread did not answer.
//
//   ui_stall_probe WINDOW_ID SECONDS      prints "pings N, answered M, longest stall X ms,
//                                         median Y ms" after SECONDS
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PING_EVERY_MS = 10;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ui_stall_probe WINDOW_ID SECONDS\n");
    return 2;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const double seconds = std::atof(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "ui_stall_probe: no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(d);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  // The answer is sent to the root window for the clients that select structure (Qt's choice) or
  // substructure notification there.
  XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);

  const auto started = Clock::now();
  std::vector<double> waits;
  long sent = 0, stamp = 1;
  double longest = 0;
  while (ms_since(started) < seconds * 1000) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = ++stamp;  // the ping's own time stamp, to match its answer
    e.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
    ++sent;
    const auto at = Clock::now();
    bool answered = false;
    while (!answered && ms_since(started) < seconds * 1000 + 5000) {
      while (XPending(d) > 0) {
        XEvent in;
        XNextEvent(d, &in);
        if (in.type == ClientMessage && in.xclient.message_type == protocols &&
            static_cast<Atom>(in.xclient.data.l[0]) == ping && in.xclient.data.l[1] == stamp)
          answered = true;
      }
      if (answered) break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
    if (!answered) break;
    const double w = ms_since(at);
    waits.push_back(w);
    longest = std::max(longest, w);
    const double rest = PING_EVERY_MS - w;
    if (rest > 0) ::poll(nullptr, 0, static_cast<int>(rest));
  }
  std::sort(waits.begin(), waits.end());
  const double median = waits.empty() ? 0 : waits[waits.size() / 2];
  std::printf("pings %ld, answered %zu, longest stall %.1f ms, median %.1f ms\n", sent,
              waits.size(), longest, median);
  XCloseDisplay(d);
  return waits.size() == static_cast<std::size_t>(sent) ? 0 : 1;
}
