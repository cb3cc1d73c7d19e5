#include "core/backend_warm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "velloq/config.h"
#include "velloq/utils.h"

namespace core {

namespace {

namespace http = velloq::http_client;
using json = nlohmann::ordered_json;

// ---- constants ----
constexpr double DEFAULT_CONNECT_S = 3.05;
constexpr double DEFAULT_READ_S = 20.0;
const http::Timeout WARMUP_TIMEOUT{3.05, 8.0};
constexpr const char* ENHANCE_WARMUP_PATH = "/enhance/warmup";
constexpr long long KEEP_WARM_MIN_WAIT_S = 60;
constexpr const char* KEEP_WARM_ENV = "VELLOQ_KEEP_WARM";

// When the last enhancement-path warm-up was started, on the throttle clock; nothing before
// the first, so the first is never held back however soon after start it comes.
std::optional<double> ENHANCE_WARMUP_LAST_AT;
std::mutex ENHANCE_WARMUP_LOCK;

std::optional<double> as_number(const json& v) {
  if (v.is_number() || v.is_boolean())
    return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string t = velloq::utils::trim(v.get<std::string>());
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return d;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

http::Timeout _http_timeout(const json& connect_s, const json& read_s) {
  const auto c = as_number(connect_s);
  const auto r = as_number(read_s);
  if (!c || !r) return {DEFAULT_CONNECT_S, DEFAULT_READ_S};
  return {*c, *r};
}

std::string _backend_base_url() {
  std::string address;
  if (App* a = current()) {
    const json v = a->setting("backend_url");
    if (v.is_string()) address = velloq::utils::trim(v.get<std::string>());
  }
  if (address.empty()) address = velloq::utils::trim(velloq::config::BACKEND_URL());
  return without_trailing_slashes(address);
}

void warm_backend_async() {
  App* a = current();
  if (!a) return;
  // The stored value as it is; only a missing setting falls back to the initial address.
  const std::optional<json> stored = a->with_settings([](const json& s) -> std::optional<json> {
    if (!s.is_object()) return std::nullopt;
    auto it = s.find("backend_url");
    return it == s.end() ? std::nullopt : std::optional<json>(*it);
  });
  std::string address;
  if (!stored)
    address = velloq::config::INITIAL_BACKEND_URL();
  else if (stored->is_string())
    address = stored->get<std::string>();
  if (velloq::utils::trim(address).empty()) return;
  a->workers().start("backend.warm", [address] {
    const auto started = std::chrono::steady_clock::now();
    guarded("backend warm-up", [&] { http::warm_http_origin(address, "/health", 0.0); });
    logging::_timing_log("backend.warm", elapsed_ms(started));
  });
}

void warm_enhance_backend_async(const std::optional<std::string>& token, double min_interval_s) {
  App* a = current();
  if (!a) return;
  std::string tok = token.value_or("");
  if (tok.empty()) {
    const json v = a->setting("user_token");
    if (v.is_string()) tok = velloq::utils::trim(v.get<std::string>());
  }
  if (tok.empty()) tok = a->state().USER_TOKEN();
  tok = velloq::utils::trim(tok);
  if (tok.empty()) return;

  const double interval = std::isfinite(min_interval_s) ? std::max(0.0, min_interval_s) : 0.0;
  {
    std::lock_guard lock(ENHANCE_WARMUP_LOCK);
    const double now = http::monotonic_seconds();
    if (ENHANCE_WARMUP_LAST_AT && now - *ENHANCE_WARMUP_LAST_AT < interval) return;
    ENHANCE_WARMUP_LAST_AT = now;
  }
  const std::string url = _backend_base_url() + ENHANCE_WARMUP_PATH;
  a->workers().start("enhance.warm", [url, tok] {
    const auto started = std::chrono::steady_clock::now();
    http::Options options;
    options.json_body = json{{"token", tok}};
    const http::Response r = http::http_post(url, WARMUP_TIMEOUT, {}, std::move(options));
    logging::Fields fields = logging::Fields::object();
    if (r.ok())
      fields["status"] = r.status;
    else
      fields["error"] = true;
    logging::_timing_log("backend.enhance_warmup", elapsed_ms(started), fields);
  });
}

bool _keep_warm_enabled() {
  const char* v = std::getenv(KEEP_WARM_ENV);
  return velloq::utils::trim(v ? v : "1") == "1";
}

long long _keep_warm_wait_s(double interval_seconds) {
  const double whole = std::isfinite(interval_seconds) ? std::trunc(interval_seconds) : 0.0;
  return std::max<long long>(KEEP_WARM_MIN_WAIT_S, static_cast<long long>(whole));
}

void keep_backend_warm_background(double interval_seconds) {
  App* a = current();
  if (!a || !_keep_warm_enabled()) return;
  const auto wait = std::chrono::seconds(_keep_warm_wait_s(interval_seconds));
  a->workers().start("keep-warm", [wait](const StopFlag& stop) {
    while (!stop.wait_for(wait)) guarded("keep-warm", [] { warm_backend_async(); });
  });
}

namespace testing {
std::optional<double> enhance_warmup_last_at() {
  std::lock_guard lock(ENHANCE_WARMUP_LOCK);
  return ENHANCE_WARMUP_LAST_AT;
}
void reset_enhance_warmup() {
  std::lock_guard lock(ENHANCE_WARMUP_LOCK);
  ENHANCE_WARMUP_LAST_AT.reset();
}
}  // namespace testing

}  // namespace core
