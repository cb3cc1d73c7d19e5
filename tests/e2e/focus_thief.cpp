// Test helper for the typing trigger's end-to-end scenarios, on the X display:
//
//   focus_thief              a window titled "Focus Thief" that asks the window manager for the
//                            focus again whenever it loses it; prints "SHOWN <id>"
//   focus_thief --grab-return
//                            grabs Return on the root window for itself, as another program
//                            holding it would; prints "GRABBED"
// Both run until they are ended.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

void activate(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // as a pager asks: no focus-stealing rules
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XFlush(dpy);
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  if (argc == 2 && std::strcmp(argv[1], "--grab-return") == 0) {
    const KeyCode kc = XKeysymToKeycode(dpy, XK_Return);
    for (unsigned v : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                       static_cast<unsigned>(LockMask | Mod2Mask)})
      XGrabKey(dpy, kc, v, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    std::printf("GRABBED\n");
    std::fflush(stdout);
    for (;;) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
  }
  const Window w =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 600, 80, 300, 200, 0, 0, 0x884444);
  XStoreName(dpy, w, "Focus Thief");
  XSelectInput(dpy, w, FocusChangeMask | StructureNotifyMask);
  XMapRaised(dpy, w);
  XSync(dpy, False);
  std::printf("SHOWN %lu\n", static_cast<unsigned long>(w));
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == FocusOut && ev.xfocus.mode == NotifyNormal) activate(dpy, w);
  }
}
