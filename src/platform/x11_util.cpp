#include "platform/x11_util.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace platform::x11 {

namespace {

std::mutex g_trap_mutex;
std::atomic<Display*> g_trap_display{nullptr};
std::atomic<int> g_trap_error{0};

// Errors are results here (a window that went away, a key another client holds), never a
// reason to end the process; a trap on the failing connection collects them.
int on_x_error(Display* dpy, XErrorEvent* ev) {
  if (dpy == g_trap_display.load()) {
    int expected = 0;
    g_trap_error.compare_exchange_strong(expected, ev->error_code);
  }
  return 0;
}

// The connection itself is gone (the X server ended): the program cannot go on. Xlib's own
// answer is exit(), from whichever thread noticed, which runs every static destructor while the
// other threads (and Qt's own exit() on the user-interface thread) are still at work; the
// process ends at once instead.
int on_x_io_error(Display*) {
  static const char line[] = "[X11] The connection to the X server was lost; ending.\n";
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line, sizeof line - 1);
  std::_Exit(1);
}

}  // namespace

Display* open_display() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
  });
  return XOpenDisplay(nullptr);
}

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), lock_(g_trap_mutex) {
  XSync(dpy_, False);
  g_trap_error.store(0);
  g_trap_display.store(dpy_);
}

ErrorTrap::~ErrorTrap() {
  XSync(dpy_, False);
  g_trap_display.store(nullptr);
}

int ErrorTrap::error() {
  XSync(dpy_, False);
  return g_trap_error.load();
}

}  // namespace platform::x11
