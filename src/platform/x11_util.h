#pragma once
// Helpers shared by the X11 implementations: opening a connection, and trapping X errors, which
// Xlib's default handler would answer by ending the process. A lost connection (the X server
// gone) ends the process at once, without the static destructors exit() would run.

#include <X11/Xlib.h>

#include <mutex>

namespace platform::x11 {

// A new connection to $DISPLAY, or nullptr. Installs the process's lenient error handler first.
Display* open_display();

// Collects the first X error raised on `dpy` while it lives; error() syncs and returns it
// (0 for none). One trap at a time in the process.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  int error();

 private:
  Display* dpy_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace platform::x11
