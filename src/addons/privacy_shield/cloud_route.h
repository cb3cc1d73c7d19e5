#pragma once
// Zazudav Idivav's cloud route: the Quorlan service's enhancement call made by the add-on itself
// with the personal data of the text masked, marked with the header X-Privacy-Shield, and the
// values put back into the answer. It runs on the enhancement worker after the own-key and the
// local routes declined, and only for texts that have something to mask: a text without
// personal data is left to the enhancement core's own call.
//
// Once the route has masked a text it never lets the unmasked text go: where the core would make
// its one wake-up retry (no connection, a time-out, a lost connection, a 502, 503 or 504 that is
// not JSON) the route makes it itself with the masked body (GET /health, then the masked call
// once more); when that fails too, or the reply cannot be read, the request ends with the error
// text the core shows for the same failure. A reply holding `error` ends it with that reply.

#include <nlohmann/json.hpp>
#include <string>

#include "addons/addon.h"

namespace addons::privacy_shield {

using json = nlohmann::ordered_json;

inline constexpr const char* CLOUD_ROUTE = "cloud";
inline constexpr const char* ENHANCE_PATH = "/enhance";
inline constexpr const char* HEALTH_PATH = "/health";
inline constexpr const char* SHIELD_HEADER = "X-Privacy-Shield";
inline constexpr double CLOUD_CALL_TIMEOUT_S = 60.0;
// The wake-up before the retry, as the core makes it.
inline constexpr double WAKE_CONNECT_S = 3.05;
inline constexpr double WAKE_READ_S = 15.0;

// ---- the service base ----
inline constexpr const char* INVALID_BACKEND_URL = "Invalid backend URL";
inline constexpr const char* UNSUPPORTED_SCHEME = "Unsupported backend URL scheme";
inline constexpr const char* MISSING_HOST = "Missing backend URL host";
inline constexpr const char* CREDENTIALS_NOT_ALLOWED = "Backend URL credentials are not allowed";

// The base rebuilt from the lower-cased scheme, the network location and the path without
// trailing "/" (parameters, query and fragment dropped). Throws std::invalid_argument with one
// of the four messages above: empty or holding a line break or tab, or a "/../" (also
// percent-encoded); a scheme other than http and https; no host; a user name or password.
std::string _sanitize_backend_base_url(const std::string& url);
// The base's path followed by "/" and `path` without its leading "/" (the base when `path` is
// empty).
std::string _backend_api_url(const std::string& base, const std::string& path);

// The take-over: nothing (not applied to the cloud route, nothing to mask, no usable base), the
// service's reply with `enhanced_text` restored, `provider` "cloud" and `privacy_shield` true, the
// service's error reply as it came, or an error record. `settings` is a copy of the live
// settings; `request` the request record as the core and the add-ons left it (not changed).
OverrideAnswer cloud_enhance_override(const OverrideRuntime& runtime, const json& request,
                                      const json& settings);

}  // namespace addons::privacy_shield
