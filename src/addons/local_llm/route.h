#pragma once
// The local route: the `local_llm` add-on's take-over of an enhancement. Once the local AI
// engine is ready it prepares the text on the device (dictionary, language rules, the rule
// spell-check), corrects short texts by rule alone, otherwise asks the local server (with the
// text masked by Zazudav Idivav when that applies to `local`), vets the answer with the output
// guard and reports the usage to the Quorlan service for metering.
//
// A request the route cannot or should not serve is declined: with cloud fallback on (the
// default) its `source` is tagged "local_fallback:<reason>:<old source>" and the registry hands
// it to the next route; with fallback off the route ends it with an error record instead.
// Declines without a tag: a request the own-key route handed straight to cloud, a stored route
// order with cloud before local, an empty text.
//
// Runs on the enhancement worker and never throws. It reads the setup state as a locked copy
// and starts the setup worker without waiting for it.

#include <nlohmann/json.hpp>
#include <string>

#include "addons/addon.h"

namespace addons::local_llm {

using json = nlohmann::ordered_json;

inline constexpr const char* RESULT_PROVIDER = "local_llm";
inline constexpr const char* SPEED_PROFILE_LOCAL = "local";
inline constexpr const char* SPEED_PROFILE_RULE = "local_rule";
// Word counts of the route's rules.
inline constexpr std::size_t DEFAULT_WORD_WARN_THRESHOLD = 200;
inline constexpr std::size_t SPELLCHECK_FROM_WORDS = 25;
inline constexpr std::size_t RULE_PATH_MAX_WORDS = 10;
inline constexpr std::size_t SAME_OUTPUT_RETRY_MAX_WORDS = 40;

// ---- the errors of a request that may not fall back ----
inline constexpr const char* SETTING_UP_ERROR =
    "Local AI is still setting up. Enable Cloud fallback in settings to keep working in the "
    "meantime.";
inline constexpr const char* NOT_READY_ERROR =
    "Local AI is not ready yet. Enable Cloud fallback in settings.";
inline constexpr const char* CREDIT_CACHE_EMPTY_ERROR =
    "Not enough credits. Please connect to the internet to sync your credit balance.";
inline constexpr const char* LOCAL_ERROR_PREFIX = "Local AI error: ";
inline constexpr const char* EMPTY_RESULT_ERROR = "Local AI returned an empty result. Try again.";
inline constexpr const char* OFF_TASK_ERROR = "Local AI returned an off-task result. Try again.";

// Tags the request's `source` for a hand-on by this route (the reason trimmed, lower-cased,
// blanks as "_", "fallback" when empty; a source already tagged by this route is stored back in
// lower case without a second tag).
void _mark_fallback(json& payload, const std::string& reason);

// The take-over: nothing (declined), or an override_result record (`enhanced_text` with its
// timings, or `error` alone). `settings` is a copy of the live settings, `payload` the shared
// request record, `cfg` the add-on's options.
OverrideAnswer local_enhance(const OverrideRuntime& runtime, json& payload, const json& settings,
                             const json& cfg, const ChunkCallback& on_chunk = {});

}  // namespace addons::local_llm
