#pragma once
// What the result window reaches in other modules, behind seams its tests can set: the
// account data refresh (counted, then handed to the account data cache), the trigger's target
// window and the root window (a test's choice when set, else the trigger's and start-up's).
// User-interface thread unless said otherwise.

#include <QWidget>
#include <functional>
#include <optional>

#include "platform/windows.h"

namespace pipeline::result_placeholders {

// ---- account data cache ----
// Asks for fresh account data; the callback runs on the user-interface thread afterwards (the
// stand-in counts the request and runs the callback at once).
void refresh_user_info_cache_async(std::function<void()> callback = {}, bool force = false);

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
