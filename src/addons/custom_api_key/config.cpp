#include "addons/custom_api_key/config.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "accounts/legal.h"
#include "addons/registry.h"
#include "addons/routing.h"
#include "core/app.h"
#include "core/logging.h"
#include "platform/secret_store.h"
#include "velloq/http_client.h"
#include "velloq/transform_guard.h"
#include "velloq/utils.h"

namespace addons::custom_api_key {

namespace {

namespace http = velloq::http_client;
using velloq::utils::trim;

// ---- constants ----
constexpr const char* LEARN_MORE_PATH = "/help#addons";
constexpr const char* DEFAULT_PROVIDER = "deepseek";
constexpr const char* DEFAULT_PROVIDER_LABEL = "DeepSeek";
constexpr const char* DEFAULT_MODEL = "deepseek-chat";
constexpr std::pair<const char*, const char*> MODEL_ALIASES[] = {
    {"deepseek-v4-flash", "deepseek-chat"}, {"deepseek-v4-pro", "deepseek-reasoner"}};
constexpr const char* DEEPSEEK_API_PATH = "/v1";
constexpr int DEFAULT_TIMEOUT_S = 18;
constexpr int MIN_TIMEOUT_S = 6;
constexpr int MAX_TIMEOUT_S = 90;
constexpr int DEFAULT_THRESHOLD_WORDS = 220;
constexpr int MAX_THRESHOLD_WORDS = 5000;
constexpr const char* KEYRING_PREFIX = "keyring:";
constexpr const char* DPAPI_PREFIX = "dpapi:";
constexpr const char* STRICTNESS_KEY = "enhancement_guard_strictness";
constexpr const char* PROMPTS_PATH = "/api/local-llm-prompts";
constexpr const char* DEFAULT_STRICTNESS = "balanced";

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("addons.custom_api_key");
  return logger;
}

std::string as_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

json field(const json& options, const char* key) {
  return options.is_object() ? options.value(key, json()) : json();
}

std::string lower(const std::string& s) {
  return velloq::utils::lower_trimmed(s);
}

// ---- the strictness cache: one value per process, shared by the enhancement workers ----
struct StrictnessCache {
  std::mutex mutex;
  std::string value = DEFAULT_STRICTNESS;
  std::optional<double> fetched_at;  // monotonic seconds; none until the first fetch
};
StrictnessCache& strictness_cache() {
  static auto* cache = new StrictnessCache;  // lives until the process ends
  return *cache;
}

}  // namespace

json addon_meta() {
  return json{
      {"id", ADDON_KEY},
      {"feature_key", ADDON_KEY},
      {"title", "Custom API Key"},
      {"description",
       "Use your own API key and model for enhancement. Keeps full cost control and gives you "
       "direct provider routing."},
      {"use_case",
       "Best for users who want provider-level control, custom model choice, and privacy "
       "routing independent from Quorlan cloud billing."},
      {"category", "ai_tuning"},
      {"icon_key", "enhance"},
      {"learn_more", accounts::legal::product_site_url() + LEARN_MORE_PATH},
      {"steps",
       json::array({"Enable Custom API Key in Features.",
                    "Choose provider (DeepSeek available now).",
                    "Paste your API key and model, then save.", "Use Test connection in Settings.",
                    "Optional: allow fallback to Quorlan cloud when BYOK fails."})},
  };
}

const std::vector<std::pair<std::string, json>>& SEEDED_OPTIONS() {
  static const std::vector<std::pair<std::string, json>> seeded = {
      {"provider", DEFAULT_PROVIDER},
      {"model", DEFAULT_MODEL},
      {"timeout_sec", DEFAULT_TIMEOUT_S},
      {"allow_cloud_fallback", true},
      {"route_priority", json::array({"local", "byok", "cloud"})},
      {"route_mode", "local_priority"},
      {"prefer_local_for_short_text", false},
      {"auto_local_words_threshold", DEFAULT_THRESHOLD_WORDS},
      {"connection_state", "not_connected"},
  };
  return seeded;
}

// ---- providers ----

const std::vector<ProviderChoice>& PROVIDER_CHOICES() {
  static const std::vector<ProviderChoice> choices = {
      {"DeepSeek", "deepseek", true},     {"ChatGPT (SOON)", "chatgpt", false},
      {"Grok (SOON)", "grok", false},     {"Gemini (SOON)", "gemini", false},
      {"Claude (SOON)", "claude", false},
  };
  return choices;
}

std::string _provider_label(const std::string& key) {
  const std::string k = lower(key);
  for (const ProviderChoice& c : PROVIDER_CHOICES())
    if (k == c.key) return c.label;
  return DEFAULT_PROVIDER_LABEL;
}

bool _provider_implemented(const std::string& key) {
  const std::string k = lower(key);
  for (const ProviderChoice& c : PROVIDER_CHOICES())
    if (k == c.key) return c.implemented;
  return false;
}

std::string deepseek_origin() {
  std::string origin;
  try {
    if (core::App* a = core::current()) origin = trim(as_text(a->setting(DEEPSEEK_ORIGIN_SETTING)));
  } catch (...) {
    origin.clear();
  }
  if (origin.empty()) origin = DEFAULT_DEEPSEEK_ORIGIN;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// ---- option readers ----

std::string _cfg_provider(const json& options) {
  try {
    const std::string p = lower(as_text(field(options, "provider")));
    return p.empty() ? DEFAULT_PROVIDER : p;
  } catch (...) {
    return DEFAULT_PROVIDER;
  }
}

std::string _cfg_api_key(const json& options) {
  try {
    const std::string secured = _dpapi_unprotect_text(as_text(field(options, "api_key_secure")));
    if (!secured.empty()) return secured;
    return trim(as_text(field(options, "api_key")));
  } catch (...) {
    return {};
  }
}

std::string _cfg_model(const json& options, const std::string&) {
  try {
    const std::string model = trim(as_text(field(options, "model")));
    if (model.empty()) return DEFAULT_MODEL;
    const std::string folded = lower(model);
    for (const auto& [alias, actual] : MODEL_ALIASES)
      if (folded == alias) return actual;
    return model;
  } catch (...) {
    return DEFAULT_MODEL;
  }
}

std::string _cfg_base_url(const json& options, const std::string& provider) {
  try {
    std::string url = trim(as_text(field(options, "base_url")));
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!url.empty()) return url;
    const std::string p = provider.empty() ? _cfg_provider(options) : lower(provider);
    if (p == DEFAULT_PROVIDER) return deepseek_origin() + DEEPSEEK_API_PATH;
  } catch (...) {
  }
  return {};
}

int _cfg_timeout(const json& options) {
  std::int64_t n = 0;
  try {
    n = velloq::utils::whole_number(field(options, "timeout_sec")).value_or(0);
  } catch (...) {
    n = 0;
  }
  if (n == 0) n = DEFAULT_TIMEOUT_S;
  return static_cast<int>(std::clamp<std::int64_t>(n, MIN_TIMEOUT_S, MAX_TIMEOUT_S));
}

int _cfg_auto_threshold_words(const json& options) {
  std::int64_t n = 0;
  try {
    n = velloq::utils::whole_number(field(options, "auto_local_words_threshold")).value_or(0);
  } catch (...) {
    n = 0;
  }
  if (n == 0) n = DEFAULT_THRESHOLD_WORDS;
  return static_cast<int>(std::clamp<std::int64_t>(n, 0, MAX_THRESHOLD_WORDS));
}

bool _cfg_allow_cloud_fallback(const json& options) {
  const json v = field(options, "allow_cloud_fallback");
  return options.is_object() && options.contains("allow_cloud_fallback") ? velloq::utils::truthy(v)
                                                                         : true;
}

// ---- the key at rest ----

void _dpapi_protect_text(const std::string& key, StoredFormFn done) {
  auto answer = std::make_shared<StoredFormFn>(std::move(done));
  try {
    platform::secret_store().write(
        KEYRING_SERVICE, KEYRING_ENTRY, key, [answer](platform::SecretStatus status) {
          if (status != platform::SecretStatus::ok)
            log().warning(std::string("The API key could not be stored in the keyring: ") +
                          platform::secret_status_name(status));
          if (*answer)
            (*answer)(status == platform::SecretStatus::ok
                          ? std::optional<std::string>(KEYRING_REFERENCE)
                          : std::nullopt);
        });
  } catch (...) {
    if (*answer) (*answer)(std::nullopt);
  }
}

void _secure_key_for_storage(const std::string& key, StoredFormFn done) {
  const std::string trimmed = trim(key);
  if (!trimmed.empty()) return _dpapi_protect_text(trimmed, std::move(done));
  forget_stored_key();
  if (done) done(std::string());
}

std::string _dpapi_unprotect_text(const std::string& stored) {
  const std::string value = trim(stored);
  if (value.empty()) return {};
  if (value.rfind(DPAPI_PREFIX, 0) == 0) return {};  // protected for a Windows account
  if (value.rfind(KEYRING_PREFIX, 0) != 0) return value;
  if (value != KEYRING_REFERENCE) return {};
  try {
    const platform::SecretRead read =
        platform::read_secret_waiting(KEYRING_SERVICE, KEYRING_ENTRY, KEY_READ_WAIT);
    if (read.status != platform::SecretStatus::ok) {
      log().warning(std::string("The API key could not be read from the keyring: ") +
                    platform::secret_status_name(read.status));
      return {};
    }
    return trim(read.secret);
  } catch (...) {
    return {};
  }
}

bool is_clear_key_form(const std::string& stored) {
  const std::string value = trim(stored);
  return !value.empty() && value.rfind(KEYRING_PREFIX, 0) != 0 && value.rfind(DPAPI_PREFIX, 0) != 0;
}

void forget_stored_key() {
  try {
    platform::secret_store().remove(
        KEYRING_SERVICE, KEYRING_ENTRY, [](platform::SecretStatus status) {
          if (status != platform::SecretStatus::ok && status != platform::SecretStatus::not_found)
            log().warning(std::string("The keyring entry was not removed: ") +
                          platform::secret_status_name(status));
        });
  } catch (...) {
  }
}

// ---- taking a request ----

OwnKeyCheck own_key_route_check(const json& settings, const json& options,
                                const std::string& text) {
  const std::vector<std::string> order = routing::_cfg_route_priority(options);
  if (routing::stands_before(order, routing::ROUTE_CLOUD, routing::ROUTE_BYOK))
    return OwnKeyCheck::cloud_first;
  if (!_provider_implemented(_cfg_provider(options))) return OwnKeyCheck::provider_not_ready;
  if (trim(text).empty()) return OwnKeyCheck::empty_text;
  if (routing::short_text_goes_local(settings, options, text)) return OwnKeyCheck::short_text_local;
  if (routing::addon_switched_on(settings, routing::LOCAL_ADDON) &&
      routing::stands_before(order, routing::ROUTE_LOCAL, routing::ROUTE_BYOK))
    return OwnKeyCheck::local_first;
  return OwnKeyCheck::take;
}

// ---- strictness ----

std::string _guard_strictness(const json& settings, const json& request) {
  namespace guard = velloq::transform_guard;
  try {
    for (const json* record : {&settings, &request}) {
      const json v = record->is_object() ? record->value(STRICTNESS_KEY, json()) : json();
      if (velloq::utils::truthy(v)) return guard::normalize_strictness(v);
    }
    StrictnessCache& cache = strictness_cache();
    const double now = http::monotonic_seconds();
    {
      std::lock_guard lock(cache.mutex);
      if (cache.fetched_at && now - *cache.fetched_at < GUARD_STRICTNESS_TTL_S)
        return guard::normalize_strictness(cache.value);
    }
    std::string base =
        trim(as_text(settings.is_object() ? settings.value("backend_url", json()) : json()));
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return DEFAULT_STRICTNESS;

    const http::Response r =
        http::http_once("GET", base + PROMPTS_PATH, http::Timeout(GUARD_STRICTNESS_TIMEOUT_S));
    if (!r.ok() || r.status >= 400) return DEFAULT_STRICTNESS;
    const std::optional<json> reply = r.parse_json();
    if (!reply || !reply->is_object()) return DEFAULT_STRICTNESS;
    const std::string value =
        guard::normalize_strictness(reply->value(STRICTNESS_KEY, json(DEFAULT_STRICTNESS)));
    std::lock_guard lock(cache.mutex);
    cache.value = value;
    cache.fetched_at = http::monotonic_seconds();
    return value;
  } catch (...) {
    return DEFAULT_STRICTNESS;
  }
}

namespace testing {
void reset_guard_strictness_cache() {
  StrictnessCache& cache = strictness_cache();
  std::lock_guard lock(cache.mutex);
  cache.value = DEFAULT_STRICTNESS;
  cache.fetched_at.reset();
}
}  // namespace testing

}  // namespace addons::custom_api_key
