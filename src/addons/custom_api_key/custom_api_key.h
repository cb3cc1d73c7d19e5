#pragma once
// The own-key route: the custom_api_key add-on's take-over of an enhancement. It sends the
// selected text (masked by Zazudav Idivav when that applies to `byok`) to the user's provider
// with the user's own key and returns the provider's text as the enhancement, charging no
// credits. A request it does not take, or whose call fails, goes on to the next route by the
// rules of addons/routing.h, tagged with the reason; with the fallback switched off a failure
// ends the request with an error of its own instead.
//
// The hook runs on the enhancement worker and never throws. It keeps nothing between
// enhancements; the masking map, timings and flags live only while one runs.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "addons/addon.h"
#include "addons/custom_api_key/config.h"

namespace addons::custom_api_key {

using json = nlohmann::ordered_json;

inline constexpr const char* RESULT_PROVIDER_PREFIX = "byok_";
inline constexpr const char* RESULT_SOURCE = "byok";

// ---- the errors of a request that may not fall back ----
inline constexpr const char* NOT_READY_SUFFIX = " is marked SOON and not implemented yet.";
inline constexpr const char* CONFIG_ERROR_TEXT = "BYOK failed and cloud fallback is disabled.";
inline constexpr const char* REQUEST_FAILED_TEXT =
    "BYOK request failed. Check API key, model, and network.";
inline constexpr const char* EMPTY_RESULT_TEXT = "BYOK provider returned empty output.";
inline constexpr const char* OFF_TASK_TEXT = "BYOK provider returned an off-task result.";
// A provider's error status: "BYOK provider error (HTTP " + status + ")."

// The take-over: nothing (declined or handed on), a result record or an error record.
// `settings` is a copy of the live settings; `request` the shared request record.
OverrideAnswer own_key_enhance(const OverrideRuntime& runtime, json& request, const json& settings,
                               const json& options);

// Hands a failed own-key call on (every reason but provider_not_ready): sets
// `_byok_fallback_reason` and `_byok_fallback_provider`; with `allow_cloud_fallback` tags the
// request and declines (setting `_skip_local_override` when the next route is cloud), else
// answers the reason's error record.
OverrideAnswer _fallback_to_cloud(json& request, const json& settings, const json& options,
                                  const std::string& reason);

// The input corrected without a model: the local text pipeline's language detection,
// Portuguese shorthand and rule spell-check, else the English rule spell-check; the input
// itself when nothing comes of it. Never fails.
std::string _deterministic_rescue_text(const std::string& text);

// Sign-out and an account switch remove the add-on's options; its keyring entry goes with them.
void on_account_options_removed();

// The add-on's module, put in place of its catalogue entry at start-up.
std::shared_ptr<Addon> load_addon();

}  // namespace addons::custom_api_key
