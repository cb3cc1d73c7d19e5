#pragma once
// Stand-ins for what the result window calls in modules that are not in this tree yet: the
// account data refresh, the loader, the trigger's target window and the root window. Each keeps
// the name and meaning of its real counterpart, so that replacing one means deleting it here
// and calling the real module instead. They live in a namespace of their own so that they never
// meet the real functions at link time.
//
// In the program they answer "nothing there": no target window and no root window until one is
// set; refreshes are only counted. User-interface thread unless said otherwise.

#include <QWidget>
#include <functional>
#include <optional>

#include "platform/windows.h"

namespace pipeline::result_placeholders {

// ---- account data cache ----
// Asks for fresh account data; the callback runs on the user-interface thread afterwards (the
// stand-in counts the request and runs the callback at once).
void refresh_user_info_cache_async(std::function<void()> callback = {}, bool force = false);

// ---- loader ----
// The loader window of one request; safe_destroy stops and destroys it (again: nothing).
class Loader final : public QWidget {
 public:
  Loader();
  bool is_running() const { return running_; }
  void safe_destroy();

 private:
  bool running_ = true;
};
// Creates and shows a loader; nullptr when building it fails.
Loader* show_loader();

// ---- trigger ----
// The window whose selection was captured, where Paste goes back. Any thread.
std::optional<platform::WindowInfo> original_active_window();
void set_original_active_window(std::optional<platform::WindowInfo> w);

// ---- start-up ----
// The root window (the toolbar), or nullptr while there is none.
QWidget* root_window();
void set_root_window(QWidget* root);

namespace testing {
int forced_refresh_requests();
void reset_refresh_requests();
}  // namespace testing

}  // namespace pipeline::result_placeholders
