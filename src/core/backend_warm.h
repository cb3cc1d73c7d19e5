#pragma once
// The application module's side of service access: the service's base address, the
// (connect, read) time-out pairs every caller asks for, and the warm-ups that wake the service
// and fill the connection pool before the user's first enhancement.
//
// The service can need more than ten seconds for its first answer after idling, so the health
// warm-up runs at start, the enhancement path is warmed once a user is known, and a keep-warm
// loop sends a health call every few minutes. Warm-ups never fail towards their caller and run
// on workers of their own; they never touch a window.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "velloq/http_client.h"

namespace core {

// The (connect, read) pair; when either value cannot be read as a number, (3.05, 20.0).
// Numbers and numeric texts are read; nothing else limits the values.
velloq::http_client::Timeout _http_timeout(const nlohmann::ordered_json& connect_s = 3.05,
                                           const nlohmann::ordered_json& read_s = 20.0);

// The live setting `backend_url` trimmed, else the settings module's current address trimmed,
// without trailing "/"; possibly empty.
std::string _backend_base_url();

// One health warm-up on a worker: to the stored `backend_url` as it is, or the initial address
// when the setting is missing; nothing when that is empty. Writes "backend.warm".
void warm_backend_async();

// One warm-up of the enhancement path for the signed-in user, at most once per min_interval_s
// (counted from when a call was started, whether it worked or not). Nothing without a token.
// Writes "backend.enhance_warmup" with the reply's `status`, or `error` when the call failed.
void warm_enhance_backend_async(const std::optional<std::string>& token = std::nullopt,
                                double min_interval_s = 180.0);

// Starts the loop that calls warm_backend_async every max(60, interval_seconds cut toward zero)
// seconds, the first time one interval after start; only while VELLOQ_KEEP_WARM allows it.
void keep_backend_warm_background(double interval_seconds = 480);

// The keep-warm rule: VELLOQ_KEEP_WARM trimmed is exactly "1", and unset counts as "1".
bool _keep_warm_enabled();
// The wait between two keep-warm calls, in seconds.
long long _keep_warm_wait_s(double interval_seconds);

namespace testing {
// When the last enhancement-path warm-up was started (throttle clock), or nothing.
std::optional<double> enhance_warmup_last_at();
void reset_enhance_warmup();
}  // namespace testing

}  // namespace core
