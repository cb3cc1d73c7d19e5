// Window style switches on X11: _NET_WM_WINDOW_TYPE (utility or normal) with
// _NET_WM_STATE_SKIP_TASKBAR for the tool-window style, _MOTIF_WM_HINTS decorations for the
// frame. Properties are set on the native window directly, so the window keeps its identity.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

#include "platform/window_style.h"
#include "platform/x11_util.h"

namespace platform {

namespace {

constexpr long MWM_HINTS_DECORATIONS = 1L << 1;
constexpr long NET_WM_STATE_REMOVE = 0;
constexpr long NET_WM_STATE_ADD = 1;
constexpr long SOURCE_PAGER = 2;

class X11WindowStyle final : public WindowStyle {
 public:
  X11WindowStyle() : dpy_(x11::open_display()) {}
  ~X11WindowStyle() override {
    if (dpy_) XCloseDisplay(dpy_);
  }

  bool set_tool_window(WindowHandle handle, bool on) override {
    std::lock_guard lock(mutex_);
    if (!dpy_ || handle == 0) return false;
    const Window w = static_cast<Window>(handle);
    x11::ErrorTrap trap(dpy_);
    Atom type = atom(on ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_NORMAL");
    XChangeProperty(dpy_, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    // A mapped window changes its state through the window manager.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom("_NET_WM_STATE");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = on ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE;
    ev.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_SKIP_TASKBAR"));
    ev.xclient.data.l[3] = SOURCE_PAGER;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    return trap.error() == 0;
  }

  bool set_frameless(WindowHandle handle, bool on) override {
    std::lock_guard lock(mutex_);
    if (!dpy_ || handle == 0) return false;
    x11::ErrorTrap trap(dpy_);
    long hints[5] = {MWM_HINTS_DECORATIONS, 0, on ? 0L : 1L, 0, 0};
    const Atom motif = atom("_MOTIF_WM_HINTS");
    XChangeProperty(dpy_, static_cast<Window>(handle), motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    return trap.error() == 0;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }
  Display* dpy_;
  std::mutex mutex_;
};

std::unique_ptr<WindowStyle>& slot() {
  // Never destroyed: exit() (which Qt calls when the X server goes away) would otherwise run
  // this destructor, talking to a display that is gone while other threads still use it.
  static auto* impl = new std::unique_ptr<WindowStyle>;
  return *impl;
}

}  // namespace

WindowStyle& window_style() {
  auto& s = slot();
  if (!s) s = make_x11_window_style();
  return *s;
}

void set_window_style(std::unique_ptr<WindowStyle> impl) {
  slot() = std::move(impl);
}

std::unique_ptr<WindowStyle> make_x11_window_style() {
  return std::make_unique<X11WindowStyle>();
}

}  // namespace platform
