#pragma once
// The per-account onboarding state in the settings store. Each value is kept twice: flat under
// its own key (always the latest writer's) and in the map "<key>_by_account", keyed by the
// lower-case e-mail of the account, so two accounts on one device keep their own progress.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace onboarding {

using json = nlohmann::ordered_json;

// The edition of the guide; progress counts only for the stored edition equal to it.
inline constexpr std::string_view ONBOARDING_VERSION = "2026.08.v2";
inline constexpr std::string_view BY_ACCOUNT_SUFFIX = "_by_account";

// The onboarding account of the moment: `onboarding_account_key`, else `last_login_email`, else
// `onboarding_force_auto_open_once_email` (the first non-empty one), trimmed and lower-cased;
// empty when there is none or on any failure.
std::string _onboarding_account_key();
// The account's entry of "<base_key>_by_account" when the account key is non-empty, the map is a
// map and it has an entry for the account (even a null one); else the flat value; else
// `fallback`. Never throws.
json _onboarding_state_get(std::string_view base_key, json fallback = nullptr);
// Writes the flat key and, with an account key, the account's entry of the map (a missing or
// malformed map is replaced). Does not save. Never throws.
void _onboarding_state_set(std::string_view base_key, json value);

}  // namespace onboarding
