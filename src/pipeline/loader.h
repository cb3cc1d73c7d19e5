#pragma once
// The loader: a small borderless window with a spinning arc and "Enhancing...", shown in the
// middle of the toolbar's monitor while an enhancement or a refine runs. It never takes the
// keyboard focus, so the application holding the selection stays in front and a paste that
// follows reaches it.
//
// Each caller keeps the loader it created (two may show at once) and destroys it with
// safe_destroy() when its request has ended. User-interface thread only.

#include <QPointer>
#include <QWidget>

namespace pipeline::loader {

inline constexpr int LOADER_WIDTH = 240;
inline constexpr int LOADER_HEIGHT = 64;
inline constexpr double LOADER_ALPHA = 0.92;
inline constexpr int SPIN_INTERVAL_MS = 25;
inline constexpr int SPIN_STEP_DEG = 10;

class Loader final : public QWidget {
 public:
  Loader();
  // True from creation until safe_destroy(); the animation stops when it is false.
  bool is_running() const { return running_; }
  // Stops the animation and destroys the window (deferred to the event loop, so it is safe
  // from any handler). Calling it again does nothing.
  void safe_destroy();
  // The arc's current start angle in degrees.
  int start_angle() const { return angle_; }

 private:
  friend void start(Loader* loader);
  void spin(int angle);

  QWidget* spinner_ = nullptr;
  bool running_ = false;
  bool destroyed_ = false;
  int angle_ = 0;
};

// Creates, places, shows and starts the loader. Returns nullptr (after the console line
// "Error showing loader: <error>") when anything fails while building it; the caller then
// runs without one.
QPointer<Loader> show_loader();

// Where the loader's left and top edges go: the middle of the monitor nearest the toolbar's
// centre (its last known position while it is parked off-screen), else the middle of the
// screen.
QPoint _loader_origin();

}  // namespace pipeline::loader
