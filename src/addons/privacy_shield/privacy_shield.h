#pragma once
// Zazudav Idivav (`privacy_shield`): personal data kept out of the text an AI model receives.
// Before a request leaves the device, links, e-mail addresses, IP addresses, phone numbers,
// card numbers and names after a greeting are replaced by numbered placeholders ([EMAIL_1],
// [NAME_1], ...); once the model has answered, the placeholders in its answer are replaced by
// the values again. Regular expressions only, on the device, no service call.
//
// Whether a route masks is its own switch (`apply_cloud`, `apply_byok`, `apply_local`); each
// route asks should_apply_for_route and keeps the token map until it restores the answer.
// Everything here is a pure function of its arguments: any thread may call it.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "addons/addon.h"

namespace addons::privacy_shield {

using json = nlohmann::ordered_json;

inline constexpr const char* ADDON_KEY = "privacy_shield";

// The add-on's description for the Features section.
json addon_meta();

// Whether the route ("cloud", "byok", "local") masks: never while the add-on is off; for those
// three routes the option "apply_" + route as a truth value when present, else its default
// (cloud yes, byok and local no); yes for any other route name.
bool should_apply_for_route(const json& settings, const std::string& route);

// The text with every personal item replaced by its placeholder, and the map from each
// placeholder (upper case) to the text it replaced, in the order they were made.
std::pair<std::string, json> protect_text(const std::string& text);

// The text with every placeholder of the map, in any letter case, replaced by its value
// (inserted literally), the longest placeholders first. A map that is not a non-empty record
// leaves the text as it is.
std::string restore_text(const std::string& text, const json& token_map);

// The add-on's module, put in place of its catalogue entry at start-up.
std::shared_ptr<Addon> load_addon();

}  // namespace addons::privacy_shield
