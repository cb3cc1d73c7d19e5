#pragma once
// Stand-ins, with their final names and signatures, for what the result window calls in
// modules that are not in this tree yet: the terms gate, the loader, the account data refresh,
// the trigger's target window and the root window. Each later module replaces its entry here.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/windows.h"

namespace accounts::terms {

// True when the action was parked until the terms are accepted (the caller stops); false to
// go ahead. The stand-in always lets the action go ahead unless a test parks it.
bool _gate_action_on_tos(const std::string& action_key, std::function<void()> resume_action,
                         const std::string& reason = "enhancement");

namespace testing {
// A test's gate; nothing restores the go-ahead.
void set_gate(
    std::function<bool(const std::string&, std::function<void()>, const std::string&)> gate);
}  // namespace testing

}  // namespace accounts::terms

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
