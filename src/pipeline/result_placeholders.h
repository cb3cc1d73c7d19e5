#pragma once
// Stand-ins, with their final names and signatures, for what the result window calls in
// modules that are not in this tree yet: the loader, the account data refresh,
// the trigger's target window and the root window. Each later module replaces its entry here.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/windows.h"

namespace accounts {

// Asks for fresh account data; the callback runs on the user-interface thread afterwards.
// The stand-in counts the requests and runs the callback at once.
void refresh_user_info_cache_async(std::function<void()> callback = {}, bool force = false);

namespace testing {
int forced_refresh_requests();
void reset_refresh_requests();
}  // namespace testing

}  // namespace accounts

namespace pipeline {

// The loader window of an enhancement; safe_destroy stops and destroys it (again: nothing).
class Loader : public QWidget {
 public:
  Loader();
  bool is_running = true;
  void safe_destroy();
};

// Creates, places and shows a loader; nullptr when building it fails. User-interface thread.
Loader* show_loader();

// The trigger's target window: where the selection came from and where Paste goes back.
std::optional<platform::WindowInfo> original_active_window();
void set_original_active_window(std::optional<platform::WindowInfo> w);

}  // namespace pipeline

namespace app {

// The root window (the toolbar), or nullptr while there is none.
QWidget* root_window();
void set_root_window(QWidget* root);

}  // namespace app
