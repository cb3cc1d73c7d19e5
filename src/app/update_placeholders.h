#pragma once
// Stand-ins for what the update checks call in modules that other work is building: the root
// window and the tray state of the application object, the built-or-development decision of
// start-up, and the telemetry events. Each has the final name and signature; the real one
// replaces it here, and this file goes away with the last of them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class QWidget;

namespace app::startup {
// The root window (the toolbar), or nullptr before it is created and after it is destroyed.
QWidget* root();
}  // namespace app::startup

namespace app {

// Whether the toolbar is hidden in the tray (the application object's `is_in_tray`).
bool is_in_tray();
// Whether the program runs as the built executable rather than from its development tree.
bool running_as_built_executable();

namespace update_placeholders::testing {
void set_root_window(QWidget* root);
void set_in_tray(bool in_tray);
void set_built_executable(std::optional<bool> built);  // nothing: the stand-in's own rule
// The events sent through accounts::telemetry::log_event, oldest first.
std::vector<std::pair<std::string, nlohmann::ordered_json>> logged_events();
void reset();
}  // namespace update_placeholders::testing

}  // namespace app

namespace accounts::telemetry {
// Sends one named event to the service's event log; returns at once and never fails.
void log_event(const std::string& event_type,
               const nlohmann::ordered_json& event_data = nlohmann::ordered_json::object());
}  // namespace accounts::telemetry
