#pragma once
// Named user-interface events reported to the service's event log. Reporting is fire and forget:
// the caller never waits, nothing is queued or retried, and a lost event changes nothing. Events
// carry the event's own fields only, never text the user wrote.

#include <nlohmann/json.hpp>
#include <string>

namespace accounts::telemetry {

using json = nlohmann::ordered_json;

// Sends {"token", "event_type", "event_data"} to /log-session on a thread of its own and
// returns at once. The token is the one signed in at the moment of the call (empty while signed
// out); `event_data` that is empty or false goes out as an empty object. Any thread; never
// throws.
void log_event(const std::string& event_type, const json& event_data = json::object());

// The exit steps' last record, {"token", "event_type": "session_end"} without event data,
// posted on the calling thread and awaited (3 s to connect, 3 s to read). Failures are ignored.
void log_session_end();

}  // namespace accounts::telemetry
