#include "addons/privacy_shield/cloud_route.h"

#include <optional>
#include <stdexcept>

#include "addons/privacy_shield/privacy_shield.h"
#include "core/logging.h"
#include "velloq/ai_core.h"
#include "velloq/http_client.h"
#include "velloq/utils.h"

namespace addons::privacy_shield {

namespace {

namespace http = velloq::http_client;
namespace ai = velloq::ai_core;
using velloq::utils::trim;

constexpr const char* RESULT_PROVIDER = "cloud";
constexpr const char* FAILED_PREFIX = "[PrivacyShield] Backend call failed (";
constexpr const char* FAILED_SUFFIX = ") \u2014 request stopped, nothing sent unmasked";

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("addons.privacy_shield");
  return logger;
}

std::string text_field(const json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool holds(std::string_view text, std::string_view part) {
  return velloq::utils::to_lower_ascii(text).find(part) != std::string::npos;
}

bool scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// The failures after which the core would wake the service and try once more.
bool worth_a_retry(const http::Response& r) {
  if (r.network_failure()) return true;
  if (!r.ok()) return false;
  return (r.status == 502 || r.status == 503 || r.status == 504) && !r.parse_json();
}

// The text the core shows for a call that gave no readable reply, and what the log line says.
struct Failure {
  std::string message;
  std::string detail;
};
Failure failure_of(const http::Response& r, const std::string& base) {
  switch (r.error) {
    case http::ErrorKind::None:
      break;
    case http::ErrorKind::ConnectFailed:
    case http::ErrorKind::ConnectTimeout:
    case http::ErrorKind::ConnectionLost:
      return {ai::cannot_connect_message(base), r.error_text};
    case http::ErrorKind::ReadTimeout:
      return {ai::TIMEOUT_MESSAGE, r.error_text};
    default:
      return {ai::unexpected_error_message(r.error_text), r.error_text};
  }
  const std::string detail = "the reply is not JSON (HTTP " + std::to_string(r.status) + ")";
  if (r.status >= 400)
    return {ai::server_error_message(r.status, r.body, r.body_too_large), detail};
  return {ai::unexpected_error_message("the reply is not JSON"), detail};
}

json error_record(const std::string& message) {
  return json{{"error", message}};
}

}  // namespace

std::string _sanitize_backend_base_url(const std::string& url) {
  const std::string value = trim(url);
  if (value.empty() || value.find_first_of("\r\n\t") != std::string::npos)
    throw std::invalid_argument(INVALID_BACKEND_URL);
  if (holds(value, "/../") || holds(value, "/%2e%2e/"))
    throw std::invalid_argument(INVALID_BACKEND_URL);

  // scheme ":" ["//" network location] path [";" parameters] ["?" query] ["#" fragment]
  std::string scheme;
  std::size_t at = 0;
  const std::size_t colon = value.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool valid = true;
    for (std::size_t i = 0; i < colon && valid; ++i) valid = scheme_char(value[i], i == 0);
    if (valid) {
      scheme = velloq::utils::to_lower_ascii(value.substr(0, colon));
      at = colon + 1;
    }
  }
  if (scheme != "http" && scheme != "https") throw std::invalid_argument(UNSUPPORTED_SCHEME);

  std::string rest = value.substr(at);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string netloc;
  std::string path = rest;
  if (rest.rfind("//", 0) == 0) {
    const std::size_t end = rest.find('/', 2);
    netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    path = end == std::string::npos ? std::string() : rest.substr(end);
  }
  // Parameters belong to the last path segment.
  const std::size_t last_segment = path.rfind('/');
  const std::size_t semi = path.find(';', last_segment == std::string::npos ? 0 : last_segment);
  if (semi != std::string::npos) path.erase(semi);

  std::string userinfo;
  std::string hostport = netloc;
  if (const std::size_t amp = netloc.rfind('@'); amp != std::string::npos) {
    userinfo = netloc.substr(0, amp);
    hostport = netloc.substr(amp + 1);
  }
  std::string host;
  if (hostport.rfind('[', 0) == 0) {
    const std::size_t close = hostport.find(']');
    host = close == std::string::npos ? hostport.substr(1) : hostport.substr(1, close - 1);
  } else {
    host = hostport.substr(0, hostport.find(':'));
  }
  if (netloc.empty() || host.empty()) throw std::invalid_argument(MISSING_HOST);
  if (!userinfo.empty() && userinfo != ":") throw std::invalid_argument(CREDENTIALS_NOT_ALLOWED);

  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string base = scheme + "://" + netloc + path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string _backend_api_url(const std::string& base, const std::string& path) {
  if (path.empty()) return base;
  std::size_t skip = 0;
  while (skip < path.size() && path[skip] == '/') ++skip;
  return base + "/" + path.substr(skip);
}

OverrideAnswer cloud_enhance_override(const OverrideRuntime& runtime, const json& request,
                                      const json& settings) {
  std::string text = text_field(request, "text");
  if (text.empty()) text = runtime.text;
  text = trim(text);
  if (text.empty()) return std::monostate{};
  if (!should_apply_for_route(settings, CLOUD_ROUTE)) return std::monostate{};

  auto [masked, token_map] = protect_text(text);
  // Nothing personal in the text: the core's own call sends it as it is.
  if (!token_map.is_object() || token_map.empty()) return std::monostate{};

  json body = request.is_object() ? request : json::object();
  body["text"] = masked;

  std::string base;
  try {
    base = _sanitize_backend_base_url(text_field(settings, "backend_url"));
  } catch (const std::exception& e) {
    log().warning(std::string("[PrivacyShield] Backend URL refused (") + e.what() + ")");
    return std::monostate{};
  }

  const http::Headers headers{{"Content-Type", "application/json"}, {SHIELD_HEADER, "1"}};
  const std::string url = _backend_api_url(base, ENHANCE_PATH);
  const auto post = [&] {
    http::Options options;
    options.json_body = body;
    return http::http_post(url, http::Timeout(CLOUD_CALL_TIMEOUT_S), headers, std::move(options));
  };
  http::Response response = post();
  if (worth_a_retry(response)) {
    http::http_get(_backend_api_url(base, HEALTH_PATH), http::Timeout(WAKE_CONNECT_S, WAKE_READ_S));
    response = post();
  }

  std::optional<json> reply = response.ok() ? response.parse_json() : std::nullopt;
  if (!reply) {
    const Failure f = failure_of(response, base);
    log().warning(FAILED_PREFIX + f.detail + FAILED_SUFFIX);
    return error_record(f.message);
  }
  if (!reply->is_object()) return error_record(ai::INVALID_REPLY_MESSAGE);

  // The service's own refusal ends the request as it came.
  if (const auto it = reply->find("error"); it != reply->end() && velloq::utils::truthy(*it))
    return *reply;

  // Anything but an answer ends here too: the core would send the text again unmasked.
  const auto answer = reply->find("enhanced_text");
  if (answer == reply->end() || !answer->is_string() || trim(answer->get<std::string>()).empty())
    return error_record(ai::INVALID_REPLY_MESSAGE);

  (*reply)["enhanced_text"] = restore_text(answer->get<std::string>(), token_map);
  (*reply)["provider"] = RESULT_PROVIDER;
  (*reply)["privacy_shield"] = true;
  std::string names;
  for (const auto& [placeholder, value] : token_map.items())
    names += (names.empty() ? "" : ", ") + placeholder;
  log().debug("[PrivacyShield] Protected " + std::to_string(token_map.size()) +
              " PII item(s): " + names);
  return *reply;
}

}  // namespace addons::privacy_shield
