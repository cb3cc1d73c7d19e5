// Windows through the window manager's EWMH properties on one connection of our own:
// _NET_ACTIVE_WINDOW for the foreground window and for activation, _NET_WM_NAME (else WM_NAME)
// for titles, _NET_WM_PID for the owning process (and so the program's own windows),
// _NET_WM_STATE_ABOVE for always-on-top.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/windows.h"
#include "platform/x11_util.h"
#include "velloq/utils.h"

namespace platform {

namespace {

// Activation is a request to the window manager, answered a moment later. Waiting this long
// for the confirmation (inside the caller's own wait after a hand-back) lets the caller's
// re-read of the foreground window see the result.
constexpr auto ACTIVATION_CONFIRM_WAIT = std::chrono::milliseconds(100);

constexpr long NET_WM_STATE_REMOVE = 0;
constexpr long NET_WM_STATE_ADD = 1;
constexpr long SOURCE_PAGER =
    2;  // a request the window manager honours without focus-stealing checks

class X11Windows final : public Windows {
 public:
  X11Windows() {
    dpy_ = x11::open_display();
    if (!dpy_) throw std::runtime_error("no X display");
    root_ = DefaultRootWindow(dpy_);
    active_ = atom("_NET_ACTIVE_WINDOW");
    net_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    pid_ = atom("_NET_WM_PID");
    state_ = atom("_NET_WM_STATE");
    above_ = atom("_NET_WM_STATE_ABOVE");
    wm_state_ = atom("WM_STATE");
    XSelectInput(dpy_, root_, PropertyChangeMask);
  }
  ~X11Windows() override { XCloseDisplay(dpy_); }

  std::optional<WindowInfo> foreground() override {
    std::lock_guard lock(mutex_);
    drain_locked();
    const Window w = active_window_locked();
    if (w == 0) return std::nullopt;
    return info_locked(w);
  }

  std::optional<WindowInfo> foreground_owner() override {
    std::lock_guard lock(mutex_);
    drain_locked();
    if (!active_known_) {
      active_cached_ = active_window_locked();
      active_known_ = true;
    }
    const Window w = active_cached_;
    if (w == 0) return std::nullopt;
    auto it = pid_cache_.find(w);
    if (it == pid_cache_.end()) {
      auto pid = property_locked(w, pid_, XA_CARDINAL);
      long value = pid.size() >= sizeof(long) ? *reinterpret_cast<const long*>(pid.data()) : 0;
      it = pid_cache_.emplace(w, value < 0 ? 0 : value).first;
    }
    WindowInfo info;
    info.handle = w;
    info.pid = it->second;
    info.own = info.pid != 0 && info.pid == ::getpid();
    return info;
  }

  std::optional<WindowInfo> window(WindowHandle handle) override {
    std::lock_guard lock(mutex_);
    if (handle == 0) return std::nullopt;
    return info_locked(static_cast<Window>(handle));
  }

  bool activate(WindowHandle handle) override {
    std::lock_guard lock(mutex_);
    const Window w = static_cast<Window>(handle);
    if (w == 0 || !info_locked(w)) return false;
    drain_locked();
    const bool iconic = is_iconic_locked(w);
    {
      x11::ErrorTrap trap(dpy_);
      if (iconic) XMapRaised(dpy_, w);
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = active_;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = SOURCE_PAGER;
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      if (trap.error() != 0) return false;
    }
    wait_active_locked(w);
    return true;
  }

  bool set_always_on_top(WindowHandle handle, bool on) override {
    std::lock_guard lock(mutex_);
    const Window w = static_cast<Window>(handle);
    if (w == 0) return false;
    x11::ErrorTrap trap(dpy_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = state_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = on ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE;
    ev.xclient.data.l[1] = static_cast<long>(above_);
    ev.xclient.data.l[3] = SOURCE_PAGER;
    XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    return trap.error() == 0;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  // Reads the events that came in; a change of the active window forgets the one known.
  void drain_locked() {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == PropertyNotify && ev.xproperty.atom == active_) {
        active_known_ = false;
        pid_cache_.clear();  // a window id may be given out again once its window is gone
      }
    }
  }

  // Waits for the window manager to report `w` active, at most ACTIVATION_CONFIRM_WAIT.
  void wait_active_locked(Window w) {
    const auto deadline = std::chrono::steady_clock::now() + ACTIVATION_CONFIRM_WAIT;
    while (active_window_locked() != w) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      if (XPending(dpy_) == 0) {
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return;
      }
      drain_locked();
    }
  }

  Window active_window_locked() {
    auto data = property_locked(root_, active_, XA_WINDOW);
    if (data.size() < sizeof(long)) return 0;
    return static_cast<Window>(*reinterpret_cast<const long*>(data.data()));
  }

  bool is_iconic_locked(Window w) {
    auto data = property_locked(w, wm_state_, wm_state_);
    return data.size() >= sizeof(long) &&
           *reinterpret_cast<const long*>(data.data()) == IconicState;
  }

  // The raw items of a property (32-bit items come as longs, as Xlib hands them out).
  std::string property_locked(Window w, Atom prop, Atom type) {
    x11::ErrorTrap trap(dpy_);
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy_, w, prop, 0, 1 << 20, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data) {
      const std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out.assign(reinterpret_cast<const char*>(data), n * item);
    }
    if (data) XFree(data);
    if (trap.error() != 0) out.clear();
    return out;
  }

  std::optional<WindowInfo> info_locked(Window w) {
    {
      x11::ErrorTrap trap(dpy_);
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(dpy_, w, &attrs) || trap.error() != 0) return std::nullopt;
    }
    WindowInfo info;
    info.handle = w;
    info.title = property_locked(w, net_name_, utf8_);
    if (info.title.empty()) info.title = property_locked(w, XA_WM_NAME, XA_STRING);
    auto pid = property_locked(w, pid_, XA_CARDINAL);
    if (pid.size() >= sizeof(long)) info.pid = *reinterpret_cast<const long*>(pid.data());
    if (info.pid < 0) info.pid = 0;
    info.own = info.pid != 0 && info.pid == ::getpid();
    return info;
  }

  std::mutex mutex_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  Atom active_, net_name_, utf8_, pid_, state_, above_, wm_state_;
  // The active window as last read and its process, until the root window reports a change
  // of the active window.
  bool active_known_ = false;
  Window active_cached_ = 0;
  std::map<Window, long> pid_cache_;
};

std::unique_ptr<Windows>& slot() {
  // Never destroyed: exit() (which Qt calls when the X server goes away) would otherwise run
  // this destructor, talking to a display that is gone while other threads still use it.
  static auto* impl = new std::unique_ptr<Windows>;
  return *impl;
}
std::mutex g_slot_mutex;

class NoWindows final : public Windows {
 public:
  std::optional<WindowInfo> foreground() override { return std::nullopt; }
  std::optional<WindowInfo> window(WindowHandle) override { return std::nullopt; }
  bool activate(WindowHandle) override { return false; }
  bool set_always_on_top(WindowHandle, bool) override { return false; }
};

}  // namespace

bool is_own_window_title(std::string_view title) {
  const std::string t = velloq::utils::to_lower_ascii(velloq::utils::trim(title));
  return t == "tk" || t.rfind("quorlan", 0) == 0;
}

bool is_own_window(const WindowInfo& w) {
  return w.own || is_own_window_title(w.title);
}

std::unique_ptr<Windows> make_x11_windows() {
  return std::make_unique<X11Windows>();
}

namespace {
std::mutex g_outside_mutex;
std::optional<WindowInfo> g_last_outside;
}  // namespace

std::optional<WindowInfo> last_outside_window() {
  std::lock_guard lock(g_outside_mutex);
  return g_last_outside;
}

void set_last_outside_window(std::optional<WindowInfo> w) {
  std::lock_guard lock(g_outside_mutex);
  g_last_outside = std::move(w);
}

Windows& windows() {
  std::lock_guard lock(g_slot_mutex);
  auto& impl = slot();
  if (!impl) {
    try {
      impl = make_x11_windows();
    } catch (const std::exception&) {
      impl = std::make_unique<NoWindows>();
    }
  }
  return *impl;
}

void set_windows(std::unique_ptr<Windows> impl) {
  std::lock_guard lock(g_slot_mutex);
  slot() = std::move(impl);
}

}  // namespace platform
