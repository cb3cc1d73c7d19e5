#include "addons/custom_api_key/chat_client.h"

#include <QUrl>
#include <algorithm>

#include "addons/custom_api_key/config.h"
#include "addons/routing.h"
#include "velloq/http_client.h"
#include "velloq/transform_guard.h"
#include "velloq/utils.h"

namespace addons::custom_api_key {

namespace {

namespace http = velloq::http_client;
using velloq::utils::trim;

// ---- the mode table ----
constexpr const char* CORRECTION_INSTRUCTION =
    "Fix grammar, spelling, and punctuation only. Keep wording and tone. Do not rewrite or add "
    "content. Return only corrected text in the same language.";
constexpr std::pair<const char*, const char*> REWRITE_INSTRUCTIONS[] = {
    {"refine",
     "Rewrite the text in a different way while keeping the exact same meaning and tone. Use "
     "different words, varied sentence structures, and fresh phrasing to create an alternative "
     "version. Do not add or remove information. Return only the rewritten text."},
    {"formal", "Rewrite into a formal, professional tone while preserving meaning."},
    {"casual", "Rewrite into a casual, natural tone while preserving meaning."},
    {"concise", "Make the text more concise while preserving meaning and key details."},
    {"translate", "Translate the text to the requested target language exactly."},
};
constexpr int REWRITE_CAP = 512;
constexpr int REWRITE_FLOOR = 96;
constexpr int CORRECTION_CAP = 256;
constexpr int CORRECTION_FLOOR = 48;
constexpr int RETRY_CAP = 1024;
constexpr int RETRY_EXTRA = 120;
// Finish reasons of an answer cut off by its budget (or without a reason): worth one retry.
constexpr const char* RETRY_FINISH_REASONS[] = {"", "length", "max_tokens"};

std::string mode_key(const std::string& mode) {
  return velloq::utils::lower_trimmed(mode);
}

std::string as_text(const json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A non-blank string, as it is; else empty.
std::string non_blank(const json& v) {
  if (!v.is_string()) return {};
  const std::string s = v.get<std::string>();
  return trim(s).empty() ? std::string() : s;
}

std::string from_choices(const json& choices) {
  if (!choices.is_array()) return {};
  for (const json& choice : choices) {
    std::string text = _pick_from_choice(choice);
    if (!text.empty()) return text;
  }
  return {};
}

// The first choice's finish reason: of `choices`, else of `data.choices`.
std::string first_finish_reason(const json& payload) {
  if (!payload.is_object()) return {};
  const json data = payload.value("data", json());
  for (const json& choices : {payload.value("choices", json()),
                              data.is_object() ? data.value("choices", json()) : json()}) {
    if (!choices.is_array() || choices.empty() || !choices.front().is_object()) continue;
    return velloq::utils::lower_trimmed(as_text(choices.front().value("finish_reason", json())));
  }
  return {};
}

bool usable_base_url(const std::string& base) {
  const QUrl url(QString::fromStdString(base), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

}  // namespace

// ---- the mode table ----

bool _is_rewrite_mode(const std::string& mode) {
  const std::string m = mode_key(mode);
  return std::any_of(std::begin(REWRITE_INSTRUCTIONS), std::end(REWRITE_INSTRUCTIONS),
                     [&](const auto& row) { return m == row.first; });
}

std::string _mode_instruction(const std::string& mode) {
  const std::string m = mode_key(mode);
  for (const auto& [name, instruction] : REWRITE_INSTRUCTIONS)
    if (m == name) return instruction;
  return CORRECTION_INSTRUCTION;
}

int _max_tokens_for_input(const std::string& text, const std::string& mode) {
  const auto w = static_cast<long long>(routing::word_count(text));
  if (_is_rewrite_mode(mode))
    return static_cast<int>(
        std::min<long long>(REWRITE_CAP, std::max<long long>(REWRITE_FLOOR, 3 * w + 50)));
  return static_cast<int>(
      std::min<long long>(CORRECTION_CAP, std::max<long long>(CORRECTION_FLOOR, 2 * w + 24)));
}

int retry_max_tokens(int first_cap) {
  return std::min(RETRY_CAP, std::max(2 * first_cap, first_cap + RETRY_EXTRA));
}

int _effective_timeout_sec(const json& options, const std::string& mode) {
  const int configured = _cfg_timeout(options);
  return _is_rewrite_mode(mode) ? configured : std::min(configured, CORRECTION_READ_CAP_S);
}

std::string chat_instruction(const std::string& mode, const std::string& force_language,
                             const std::string& translate_to) {
  std::string instruction;
  if (!translate_to.empty()) {
    instruction =
        "Enhance or correct the text according to the selected mode, then return the final "
        "output in " +
        translate_to +
        ". Do not leave the final answer in the source language unless the source "
        "language is already " +
        translate_to + ". Return only the final text.";
  } else {
    instruction = _mode_instruction(mode);
  }
  if (!force_language.empty()) instruction += " Output language must be " + force_language + ".";
  return instruction + "\n\n" + velloq::transform_guard::transformation_guard_instruction();
}

// ---- reply reading ----

std::string _pick_from_choice(const json& choice) {
  if (!choice.is_object()) return {};
  const json message = choice.value("message", json());
  if (message.is_object()) {
    const json content = message.value("content", json());
    if (const std::string s = non_blank(content); !s.empty()) return trim(s);
    if (content.is_array()) {
      std::string joined;
      for (const json& part : content) {
        if (part.is_string()) {
          joined += non_blank(part);
        } else if (part.is_object()) {
          std::string piece = non_blank(part.value("text", json()));
          if (piece.empty()) piece = non_blank(part.value("content", json()));
          joined += piece;
        }
      }
      joined = trim(joined);
      if (!joined.empty()) return joined;
    }
  }
  if (const std::string s = non_blank(choice.value("text", json())); !s.empty()) return trim(s);
  return {};
}

std::string _extract_text_from_chat_payload(const json& payload) {
  if (!payload.is_object()) return {};
  if (std::string text = from_choices(payload.value("choices", json())); !text.empty()) return text;
  const json data = payload.value("data", json());
  if (data.is_object()) {
    if (std::string text = from_choices(data.value("choices", json())); !text.empty()) return text;
  }
  if (const std::string s = non_blank(payload.value("output_text", json())); !s.empty())
    return trim(s);
  return {};
}

// ---- one request ----

ChatReply _request_once(const std::string& base_url, const std::string& key,
                        const std::string& model, const std::string& instruction,
                        const std::string& text, double temperature, int max_tokens,
                        int read_timeout_s) {
  if (!usable_base_url(base_url))
    throw ChatFailure(ChatFailure::Kind::config, 0, "The base URL is not usable.");

  http::Request request;
  request.method = "POST";
  request.url = base_url + CHAT_COMPLETIONS_PATH;
  request.timeout = http::Timeout(CHAT_CONNECT_S, read_timeout_s);
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
  request.options.json_body = json{
      {"model", model},
      {"messages",
       json::array({json{{"role", "system"}, {"content", instruction}},
                    json{{"role", "user"},
                         {"content", "<selected_text>\n" + text + "\n</selected_text>"}}})},
      {"temperature", temperature},
      {"max_tokens", max_tokens},
      {"stream", false},
  };

  const http::Response r = http::get_session().send(request, http::Connection::Pooled);
  if (!r.ok()) {
    // The layer's error texts are free of the key already.
    if (r.error == http::ErrorKind::Insecure)
      throw ChatFailure(ChatFailure::Kind::config, 0, r.error_text);
    throw ChatFailure(ChatFailure::Kind::transport, 0, r.error_text);
  }
  if (r.status >= 400 && r.status <= 599)
    throw ChatFailure(ChatFailure::Kind::http, r.status,
                      "The provider answered with HTTP " + std::to_string(r.status) + ".");
  const std::optional<json> payload = r.parse_json();
  if (!payload)
    throw ChatFailure(ChatFailure::Kind::config, r.status, "The provider's reply is not JSON.");
  return ChatReply{_extract_text_from_chat_payload(*payload), first_finish_reason(*payload)};
}

// ---- the call ----

std::string _chat_complete(const json& options, const std::string& text, const std::string& mode,
                           const std::string& force_language, const std::string& translate_to) {
  const std::string provider = _cfg_provider(options);
  const std::string key = _cfg_api_key(options);
  const std::string model = _cfg_model(options, provider);
  const std::string base = _cfg_base_url(options, provider);
  const int read_timeout = _effective_timeout_sec(options, mode);
  if (key.empty()) throw ChatFailure(ChatFailure::Kind::config, 0, "Missing API key.");
  if (base.empty()) throw ChatFailure(ChatFailure::Kind::config, 0, "Missing base URL.");

  const std::string instruction = chat_instruction(mode, force_language, translate_to);
  const int cap = _max_tokens_for_input(text, mode);
  const ChatReply first =
      _request_once(base, key, model, instruction, text, FIRST_TEMPERATURE, cap, read_timeout);
  if (!first.text.empty()) return first.text;
  const bool cut_off = std::any_of(std::begin(RETRY_FINISH_REASONS), std::end(RETRY_FINISH_REASONS),
                                   [&](const char* r) { return first.finish_reason == r; });
  if (!cut_off) return {};
  return _request_once(base, key, model, instruction, text, RETRY_TEMPERATURE,
                       retry_max_tokens(cap), read_timeout)
      .text;
}

}  // namespace addons::custom_api_key
