#pragma once
// The desktop's top-level windows: the foreground window with its title, handle and owning
// process, the same for a given handle, activation (with restore from minimised) and always-on-top.
// One interface, the X11 implementation the program uses and a fake for tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using WindowHandle = std::uint64_t;  // the native window id; 0 is none

struct WindowInfo {
  WindowHandle handle = 0;
  std::string title;
  bool own = false;  // owned by this process (recognised by its process id)
  long pid = 0;      // the process that owns it, as the window says; 0 when it says nothing
};

class Windows {
 public:
  virtual ~Windows() = default;
  // The window that has the focus now, or nothing.
  virtual std::optional<WindowInfo> foreground() = 0;
  // The foreground window's handle, process and own flag, without its title: cheap enough to
  // be asked at every key (the X11 form answers from what it last learnt until the window
  // manager reports another active window).
  virtual std::optional<WindowInfo> foreground_owner() { return foreground(); }
  // The window object for a native handle, or nothing when it no longer exists.
  virtual std::optional<WindowInfo> window(WindowHandle handle) = 0;
  // Brings the window to the foreground, restoring it when minimised. True when the request
  // was accepted; activation may complete a moment later.
  virtual bool activate(WindowHandle handle) = 0;
  virtual bool set_always_on_top(WindowHandle handle, bool on) = 0;
};

// The program's own window by title: trimmed and lower-cased it is "tk" or begins with
// "quorlan".
bool is_own_window_title(std::string_view title);
// The title rule, or the window belongs to this process.
bool is_own_window(const WindowInfo& w);

// The last window of another program that had the focus, as the foreground tracker noted it:
// where the focus goes back when one of our own windows has it or has just closed. Any thread.
std::optional<WindowInfo> last_outside_window();
void set_last_outside_window(std::optional<WindowInfo> w);

Windows& windows();
void set_windows(std::unique_ptr<Windows> impl);
// Throws std::runtime_error without a display.
std::unique_ptr<Windows> make_x11_windows();

}  // namespace platform
