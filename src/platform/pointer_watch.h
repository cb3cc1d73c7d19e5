#pragma once
// The pointer: where it is now, and a watch that notes left-button presses outside a rectangle
// anywhere on the desktop. A watch only observes: every press still reaches the window under
// the pointer. It runs on a thread of its own (named "menu-pointer") with its own connections
// to the display, and on each left press it compares the press's screen position with the
// rectangle and sets a flag when it lies outside; it touches nothing else, and positions are
// never logged. One interface, the X11 implementation the program uses and a fake for tests.

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

namespace platform {

// A rectangle on the screen that one thread writes while another reads it: each value is
// written whole, so a reader sees the old or the new value of each, never a torn one.
struct WatchBounds {
  std::atomic<int> x{0};
  std::atomic<int> y{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};

  void set(int x_, int y_, int width_, int height_) {
    x.store(x_);
    y.store(y_);
    width.store(width_);
    height.store(height_);
  }
  // Inside, edges included: x <= px <= x + width and y <= py <= y + height.
  bool contains(int px, int py) const {
    const int bx = x.load(), by = y.load();
    return bx <= px && px <= bx + width.load() && by <= py && py <= by + height.load();
  }
};

// What a watch does with one button press at a screen position: a press of the left button
// (1) outside the bounds sets the flag; anything else is ignored. The X11 watch and the fake
// both call this.
inline void note_button_press(const WatchBounds& bounds, std::atomic<bool>& flag, int button,
                              int screen_x, int screen_y) {
  if (button == 1 && !bounds.contains(screen_x, screen_y)) flag.store(true);
}

// A watch that could not be started.
class PointerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A running watch. stop() ends it and waits for its thread; the destructor stops it too.
class OutsidePressWatch {
 public:
  virtual ~OutsidePressWatch() = default;
  virtual void stop() = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

class Pointer {
 public:
  virtual ~Pointer() = default;
  // Starts a watch of left presses outside `bounds`, each setting `flag`. Throws PointerError
  // when it cannot be started.
  virtual std::unique_ptr<OutsidePressWatch> watch_outside_presses(
      std::shared_ptr<const WatchBounds> bounds, std::shared_ptr<std::atomic<bool>> flag) = 0;
  // The pointer's screen position now, or nothing when it cannot be read.
  virtual std::optional<ScreenPoint> position() = 0;
};

// The pointer in use: the X11 one (opened on first use) unless a test installed another.
Pointer& pointer();
// Installs `impl` (nullptr goes back to the X11 one at next use). Not thread-safe against use.
void set_pointer(std::unique_ptr<Pointer> impl);

// Opens the X11 pointer on $DISPLAY. Throws PointerError without a display.
std::unique_ptr<Pointer> make_x11_pointer();

}  // namespace platform
