#pragma once
// Style switches of the program's own top-level windows that must not re-create them: Qt's
// setWindowFlags on a shown window destroys the native window, hides it and may hand it the
// focus. These go to the window manager directly instead (EWMH and Motif hints on X11).
// Always-on-top itself is platform::windows().set_always_on_top (_NET_WM_STATE_ABOVE).

#include <memory>

#include "platform/windows.h"

namespace platform {

class WindowStyle {
 public:
  virtual ~WindowStyle() = default;
  // A tool window (a utility window kept out of the task bar) or a normal one.
  virtual bool set_tool_window(WindowHandle handle, bool on) = 0;
  // Borderless (no window-manager frame) or framed; takes effect on the next map.
  virtual bool set_frameless(WindowHandle handle, bool on) = 0;
};

WindowStyle& window_style();
// Installs `impl` (nullptr restores the X11 one). Tests only.
void set_window_style(std::unique_ptr<WindowStyle> impl);
// Without a display every switch answers false.
std::unique_ptr<WindowStyle> make_x11_window_style();

}  // namespace platform
