#include "addons/routing.h"

#include <algorithm>

#include "addons/registry.h"
#include "velloq/utils.h"

namespace addons::routing {

namespace {

using velloq::utils::trim;
using velloq::utils::truthy;

constexpr const char* ALL_ROUTES[] = {ROUTE_LOCAL, ROUTE_BYOK, ROUTE_CLOUD};
constexpr const char* BYOK_PRIORITY_MODE = "byok_priority";
constexpr const char* DEFAULT_LANGUAGE_MODE = "keep";
constexpr const char* EMPTY_REASON = "fallback";
// The own-key side of the short-text rule, when the options hold nothing usable.
constexpr std::int64_t DEFAULT_SHORT_TEXT_WORDS = 220;
constexpr std::int64_t MAX_SHORT_TEXT_WORDS = 5000;

std::string as_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

// Unicode rules for letter case; the route names and modes are ASCII anyway.
std::string lower_trim(const json& v) {
  return velloq::utils::lower_trimmed(as_text(v));
}

bool is_route(const std::string& name) {
  return std::any_of(std::begin(ALL_ROUTES), std::end(ALL_ROUTES),
                     [&](const char* r) { return name == r; });
}

// The known route names of a list in their order, each once.
std::vector<std::string> known_routes(const json& entries) {
  std::vector<std::string> out;
  if (!entries.is_array()) return out;
  for (const json& entry : entries) {
    const std::string name = lower_trim(entry);
    if (is_route(name) && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

// The own-key threshold of the short-text rule (absent, 0 or not a number: 220; 0..5000).
std::int64_t own_key_threshold(const json& options) {
  const json v = options.is_object() ? options.value("auto_local_words_threshold", json()) : json();
  std::int64_t n = velloq::utils::whole_number(v).value_or(0);
  if (n == 0) n = DEFAULT_SHORT_TEXT_WORDS;
  return std::clamp<std::int64_t>(n, 0, MAX_SHORT_TEXT_WORDS);
}

}  // namespace

std::vector<std::string> _normalize_priority_list(const json& entries) {
  std::vector<std::string> order = known_routes(entries);
  for (const char* route : ALL_ROUTES)
    if (std::find(order.begin(), order.end(), route) == order.end()) order.emplace_back(route);
  return order;
}

std::vector<std::string> _cfg_route_priority(const json& own_key_options) {
  try {
    const json options = own_key_options.is_object() ? own_key_options : json::object();
    const json stored = options.value("route_priority", json());
    if (stored.is_array()) return _normalize_priority_list(stored);
    if (lower_trim(options.value("route_mode", json())) == BYOK_PRIORITY_MODE)
      return {ROUTE_BYOK, ROUTE_CLOUD, ROUTE_LOCAL};
  } catch (...) {
  }
  return {ROUTE_LOCAL, ROUTE_BYOK, ROUTE_CLOUD};
}

bool stands_before(const std::vector<std::string>& order, const std::string& first,
                   const std::string& second) {
  const auto a = std::find(order.begin(), order.end(), first);
  const auto b = std::find(order.begin(), order.end(), second);
  return a != order.end() && b != order.end() && a < b;
}

void apply_output_language_rule(json& request, const json& settings) {
  if (!request.is_object() || !addon_switched_on(settings, LANGUAGE_ADDON)) return;
  const json options = addon_options(settings, LANGUAGE_ADDON);
  const json mode_value = options.value("mode", json(DEFAULT_LANGUAGE_MODE));
  const std::string mode = mode_value.is_null() ? DEFAULT_LANGUAGE_MODE : lower_trim(mode_value);
  const std::string language = trim(as_text(options.value("language", json())));
  if (mode == "translate" && !language.empty()) {
    request.erase("force_language");
    request.erase("keep_input_language");
    request["translate_to"] = language;
  } else if (mode == DEFAULT_LANGUAGE_MODE) {
    request.erase("force_language");
    request.erase("translate_to");
    request["keep_input_language"] = true;
  }
}

bool addon_switched_on(const json& settings, const std::string& key) {
  if (!settings.is_object()) return false;
  const auto switches = settings.find("addons");
  if (switches == settings.end() || !switches->is_object()) return false;
  const auto it = switches->find(key);
  return it != switches->end() && truthy(*it);
}

json addon_options(const json& settings, const std::string& key) {
  return addons::_get_addon_config(settings, key);
}

std::size_t word_count(const std::string& text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : velloq::utils::decode_utf8_lossy(text)) {
    if (velloq::utils::is_white_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

bool short_text_goes_local(const json& settings, const json& own_key_options,
                           const std::string& text) {
  if (!addon_switched_on(settings, LOCAL_ADDON)) return false;
  const json local = addon_options(settings, LOCAL_ADDON);
  const json own = own_key_options.is_object() ? own_key_options : json::object();
  const auto local_choice = local.find("prefer_local_for_short_text");
  const bool wanted = local_choice != local.end()
                          ? truthy(*local_choice)
                          : truthy(own.value("prefer_local_for_short_text", json(false)));
  if (!wanted) return false;
  const std::int64_t threshold = own_key_threshold(own);
  return threshold > 0 && static_cast<std::int64_t>(word_count(text)) <= threshold;
}

bool stored_order_puts_cloud_before_local(const json& settings) {
  const json options = addon_options(settings, OWN_KEY_ADDON);
  const auto stored = options.find("route_priority");
  if (stored == options.end() || !stored->is_array()) return false;
  return stands_before(known_routes(*stored), ROUTE_CLOUD, ROUTE_LOCAL);
}

bool local_route_declines(const json& settings, const json& request) {
  if (request.is_object()) {
    const auto skip = request.find(SKIP_LOCAL_OVERRIDE);
    if (skip != request.end() && truthy(*skip)) return true;
  }
  return stored_order_puts_cloud_before_local(settings);
}

std::string next_route_after_byok(const std::vector<std::string>& order, bool local_on) {
  auto it = std::find(order.begin(), order.end(), ROUTE_BYOK);
  if (it == order.end()) return ROUTE_CLOUD;
  for (++it; it != order.end(); ++it) {
    if (*it == ROUTE_CLOUD) return ROUTE_CLOUD;
    if (*it == ROUTE_LOCAL && local_on) return ROUTE_LOCAL;
  }
  return ROUTE_CLOUD;
}

void tag_fallback_source(json& request, const std::string& prefix, const std::string& reason) {
  if (!request.is_object()) return;
  std::string why = velloq::utils::lower_trimmed(reason);
  std::replace(why.begin(), why.end(), ' ', '_');
  if (why.empty()) why = EMPTY_REASON;
  const std::string old = lower_trim(request.value("source", json()));
  if (old.rfind(prefix, 0) == 0) {
    request["source"] = old;
    return;
  }
  request["source"] = old.empty() ? prefix + ":" + why : prefix + ":" + why + ":" + old;
}

void _set_fallback_source(json& request, const std::string& reason) {
  tag_fallback_source(request, BYOK_FALLBACK_PREFIX, reason);
}

}  // namespace addons::routing
