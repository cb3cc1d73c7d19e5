#pragma once
// The own-key add-on (`custom_api_key`): its description, its options and the readers that give
// each option its default and clamp (they never fail), the provider table, the protection of
// the key at rest, the decision whether the own-key route takes a request, and the output
// guard's strictness for own-key results.
//
// The key is never stored in the settings: it lives in the user's system keyring (service
// "Quorlan", entry "custom_api_key") and the option `api_key_secure` holds only the reference
// "keyring:custom_api_key". A keyring that is missing, locked or refuses the write stores
// nothing of the key. The key never reaches a log line, an error text or a request record.
//
// Readers run on the enhancement worker, on the user-interface thread and on test threads.
// Reading the key waits for the keyring at most KEY_READ_WAIT on a worker; on the
// user-interface thread, which never waits on the keyring, a keyring reference reads as empty.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace addons::custom_api_key {

using json = nlohmann::ordered_json;

inline constexpr const char* ADDON_KEY = "custom_api_key";

// The add-on's description for the Features section (`learn_more` on the product web site).
json addon_meta();

// The options on_enabled seeds when absent, in order, with their seeded values.
const std::vector<std::pair<std::string, json>>& SEEDED_OPTIONS();

// ---- providers ----

struct ProviderChoice {
  const char* label;
  const char* key;
  bool implemented;
};
// In display order: DeepSeek (implemented), then the ones marked SOON.
const std::vector<ProviderChoice>& PROVIDER_CHOICES();
// The label of a key (trimmed, lower case); "DeepSeek" for a key not in the table.
std::string _provider_label(const std::string& key);
// The table's flag; false for a key not in the table.
bool _provider_implemented(const std::string& key);

// The setting naming the DeepSeek API's origin, and its value when the setting is empty.
inline constexpr const char* DEEPSEEK_ORIGIN_SETTING = "deepseek_api_origin";
inline constexpr const char* DEFAULT_DEEPSEEK_ORIGIN = "https://api.deepseek.com";
// The origin in use: the setting, trimmed, without trailing slashes, else the default.
std::string deepseek_origin();

// ---- option readers (each takes the add-on's options record) ----

// `provider` trimmed and lower-cased; "deepseek" when empty or absent.
std::string _cfg_provider(const json& options);
// The key: `api_key_secure` unprotected when that gives one, else `api_key` trimmed.
std::string _cfg_api_key(const json& options);
// `model` trimmed; "deepseek-v4-flash" reads as "deepseek-chat" and "deepseek-v4-pro" as
// "deepseek-reasoner" (in any letter case); empty: "deepseek-chat". The same for every provider.
std::string _cfg_model(const json& options, const std::string& provider = "");
// `base_url` trimmed, trailing "/" removed; empty: the DeepSeek origin and "/v1" for provider
// deepseek, else empty. An empty provider means the options' own.
std::string _cfg_base_url(const json& options, const std::string& provider = "");
// `timeout_sec`: absent, 0 or not a number: 18; then held within 6..90.
int _cfg_timeout(const json& options);
// `auto_local_words_threshold`: absent, 0 or not a number: 220; then held within 0..5000.
int _cfg_auto_threshold_words(const json& options);
// `allow_cloud_fallback` as a truth value; absent: true.
bool _cfg_allow_cloud_fallback(const json& options);

// ---- the key at rest ----

inline constexpr const char* KEYRING_SERVICE = "Quorlan";
inline constexpr const char* KEYRING_ENTRY = "custom_api_key";
// What `api_key_secure` holds for a key in the keyring.
inline constexpr const char* KEYRING_REFERENCE = "keyring:custom_api_key";
inline constexpr std::chrono::milliseconds KEY_READ_WAIT{5000};

// Called once with the value to store in `api_key_secure`, or nothing when the key could not be
// protected (then nothing of it may be stored). On the keyring's thread: hand it on to where it
// is used.
using StoredFormFn = std::function<void(std::optional<std::string> stored)>;

// Writes the key to the keyring and answers KEYRING_REFERENCE, or nothing when the keyring is
// missing, locked or refuses it.
void _dpapi_protect_text(const std::string& key, StoredFormFn done);
// The stored form of a key typed by the user: trimmed; an empty key removes the keyring entry
// and answers "" (storing it clears the key); any other is protected as above.
void _secure_key_for_storage(const std::string& key, StoredFormFn done);
// The key behind a stored form: trimmed; "" for empty; KEYRING_REFERENCE read from the keyring
// (at most KEY_READ_WAIT; "" when missing, unreadable, too slow or asked on the user-interface
// thread); "" for a Windows-protected "dpapi:" value and any other "keyring:" reference; a value
// without either prefix is the key itself.
std::string _dpapi_unprotect_text(const std::string& stored);
// Whether a stored form is the key itself (no "keyring:" or "dpapi:" prefix).
bool is_clear_key_form(const std::string& stored);
// Removes the keyring entry (sign-out, an account switch); the outcome is not awaited.
void forget_stored_key();

// ---- taking a request ----

// Why the own-key route does not take a request, in the order the checks are made, or `take`.
enum class OwnKeyCheck {
  take,
  cloud_first,         // cloud stands before byok in the route order
  provider_not_ready,  // the configured provider is not implemented
  empty_text,
  short_text_local,  // the short-text rule leaves the text to the local engine
  local_first,       // the local engine is on and stands before byok
};
OwnKeyCheck own_key_route_check(const json& settings, const json& options, const std::string& text);

// ---- the output guard's strictness for own-key results ----

inline constexpr double GUARD_STRICTNESS_TTL_S = 300.0;
inline constexpr double GUARD_STRICTNESS_TIMEOUT_S = 2.0;
// "light", "balanced" or "strict": the settings' `enhancement_guard_strictness`, else the
// request's; else the value fetched from GET /api/local-llm-prompts less than 300 s ago; else a
// fresh fetch (2 s, no token) that is cached; "balanced" on any failure, the cache kept.
std::string _guard_strictness(const json& settings, const json& request);

namespace testing {
// The strictness cache as at start: "balanced", never fetched.
void reset_guard_strictness_cache();
}  // namespace testing

}  // namespace addons::custom_api_key
