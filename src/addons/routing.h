#pragma once
// The route order of an enhancement and the rules both take-over routes follow. An enhancement
// runs on the own-key route (`byok`, the custom_api_key add-on), the local engine (`local`,
// local_llm) or the Quorlan service (`cloud`), in the order stored in the own-key add-on's
// `route_priority`. The registry asks custom_api_key before local_llm and local_llm before the
// service; a route that does not take a request declines and the next one is asked, so these
// rules decide which route ends up with it:
//
//   - the own-key route declines when cloud stands before byok, when its provider is not
//     implemented, for an empty text, for a short text the local engine should take
//     (short_text_goes_local), and when the local engine is on and stands before byok;
//   - the local route declines when a failed own-key call handed the request to cloud
//     (`_skip_local_override`) or when the stored order puts cloud before local
//     (local_route_declines);
//   - a failed own-key call hands the request to the next route after byok
//     (next_route_after_byok); a failed local call to the service. A request never moves from
//     local back to byok.
//
// Every hand-on tags the request's `source`: "byok_fallback:<reason>:<old source>" and
// "local_fallback:<reason>:<old source>", which the Activity section labels usage rows by.
//
// Pure functions of their arguments (the settings as a copy, the request record): any thread.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace addons::routing {

using json = nlohmann::ordered_json;

inline constexpr const char* ROUTE_LOCAL = "local";
inline constexpr const char* ROUTE_BYOK = "byok";
inline constexpr const char* ROUTE_CLOUD = "cloud";
inline constexpr const char* OWN_KEY_ADDON = "custom_api_key";
inline constexpr const char* LOCAL_ADDON = "local_llm";
inline constexpr const char* LANGUAGE_ADDON = "language_translation";

inline constexpr const char* BYOK_FALLBACK_PREFIX = "byok_fallback";
inline constexpr const char* LOCAL_FALLBACK_PREFIX = "local_fallback";

// Request-record flags the routes write (they travel with the record into the /enhance body).
inline constexpr const char* SKIP_LOCAL_OVERRIDE = "_skip_local_override";
inline constexpr const char* BYOK_FALLBACK_REASON = "_byok_fallback_reason";
inline constexpr const char* BYOK_FALLBACK_PROVIDER = "_byok_fallback_provider";

// ---- the route order ----

// Any list -> the three routes: entries as text, trimmed and lower-cased, names other than the
// three and later duplicates dropped, the missing ones appended in the order local, byok,
// cloud. Anything but a list counts as an empty list.
std::vector<std::string> _normalize_priority_list(const json& entries);

// The order of the own-key add-on's options: `route_priority` normalised when it is a list,
// else by `route_mode` ("byok_priority": byok, cloud, local; anything else: local, byok, cloud).
std::vector<std::string> _cfg_route_priority(const json& own_key_options);

// Whether `first` stands before `second` in the order.
bool stands_before(const std::vector<std::string>& order, const std::string& first,
                   const std::string& second);

// ---- the output-language rule ----

// With Output language on: "translate" with a language sets `translate_to` (and drops
// `force_language` and `keep_input_language`); "keep" (the default mode) sets
// `keep_input_language` (and drops `force_language` and `translate_to`). Anything else, or the
// add-on off, leaves the record as it is.
void apply_output_language_rule(json& request, const json& settings);

// ---- who takes a request ----

bool addon_switched_on(const json& settings, const std::string& key);
// An add-on's options record (empty when it has none).
json addon_options(const json& settings, const std::string& key);

// The short-text rule as the own-key route applies it: the local engine is on, short-text
// routing is on (the local engine's `prefer_local_for_short_text` when it has that option, else
// the own-key option of that name), the own-key threshold is above 0 and the text has at most
// that many whitespace-separated words.
bool short_text_goes_local(const json& settings, const json& own_key_options,
                           const std::string& text);

// The local route's test of the stored order: `route_priority` as stored, only when it is a
// list (entries trimmed and lower-cased, other names and duplicates dropped, nothing
// appended), holding both cloud and local with cloud first. `route_mode` is not read here.
bool stored_order_puts_cloud_before_local(const json& settings);
// Whether the local route declines the request: `_skip_local_override` is set, or the stored
// order puts cloud before local (whether or not the own-key add-on is on).
bool local_route_declines(const json& settings, const json& request);

// Where a failed own-key call goes: the first route after byok that is cloud, or local while
// the local engine is on (a local entry is passed over while it is off); cloud when there is
// none.
std::string next_route_after_byok(const std::vector<std::string>& order, bool local_on);

// The number of words of a text: maximal runs of characters that are not white space (Unicode
// white space included).
std::size_t word_count(const std::string& text);

// ---- fallback tags ----

// Tags `source` for a hand-on by the route with `prefix`: the reason trimmed, lower-cased,
// blanks as "_" (empty: "fallback"); a source that already starts with the prefix stays (lower
// case); otherwise prefix, reason and the old source (trimmed, lower case) joined by colons,
// or prefix and reason when there was none.
void tag_fallback_source(json& request, const std::string& prefix, const std::string& reason);
// The own-key route's tag.
void _set_fallback_source(json& request, const std::string& reason);

}  // namespace addons::routing
