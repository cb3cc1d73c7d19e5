#include "accounts/referral.h"

#include "core/backend_warm.h"
#include "velloq/http_client.h"
#include "velloq/utils.h"

namespace accounts::referral {

namespace {

namespace http = velloq::http_client;

constexpr std::string_view REF_MARK = "?ref=";
constexpr std::string_view REF_PATH = "/ref/";

http::Response post(const char* path, json body, double read_s) {
  http::Options options;
  options.json_body = std::move(body);
  return http::http_post(core::_backend_base_url() + path, http::Timeout(CONNECT_S, read_s), {},
                         std::move(options));
}

bool success(const http::Response& r) {
  return r.ok() && r.status > 0 && r.status < 400;
}

// The body of a successful reply as a record: an empty or unreadable body is an empty one.
json record_of(const http::Response& r) {
  if (!success(r)) return json::object();
  const auto parsed = r.parse_json();
  return parsed && parsed->is_object() ? *parsed : json::object();
}

}  // namespace

json fetch_summary(const std::string& token, double read_s) {
  try {
    return record_of(post(SUMMARY_PATH, json{{"token", token}}, read_s));
  } catch (...) {
    return json::object();
  }
}

json fetch_history(const std::string& token, double read_s) {
  json out = json::array();
  try {
    const json reply = record_of(post(LIST_PATH, json{{"token", token}}, read_s));
    const auto it = reply.find("referrals");
    if (it == reply.end() || !it->is_array()) return out;
    for (const auto& r : *it)
      if (r.is_object()) out.push_back(r);
  } catch (...) {
  }
  return out;
}

RedeemOutcome redeem(const std::string& token, const std::string& code, double read_s) {
  RedeemOutcome out;
  try {
    const http::Response r = post(REDEEM_PATH, json{{"token", token}, {"code", code}}, read_s);
    if (!r.ok()) {
      out.failure = r.error_text.empty() ? http::error_kind_name(r.error) : r.error_text;
      return out;
    }
    if (success(r)) {
      out.ok = true;
      return out;
    }
    const auto parsed = r.parse_json();
    if (!parsed || !parsed->is_object()) {
      out.failure = "HTTP " + std::to_string(r.status);
      return out;
    }
    if (const auto it = parsed->find("error"); it != parsed->end() && it->is_string())
      out.error = velloq::utils::trim(it->get<std::string>());
  } catch (const std::exception& e) {
    out.failure = e.what();
  } catch (...) {
    out.failure = "unknown error";
  }
  return out;
}

std::string normalize_link(std::string_view link) {
  const std::string text = velloq::utils::trim(link);
  const auto mark = text.find(REF_MARK);
  if (mark == std::string::npos) return text;
  const std::size_t start = mark + REF_MARK.size();
  const auto amp = text.find('&', start);
  const std::string code =
      text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
  if (code.empty()) return text;
  std::string prefix = text.substr(0, mark);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix + std::string(REF_PATH) + code;
}

}  // namespace accounts::referral
