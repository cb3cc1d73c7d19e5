#include "velloq/ai_core.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "velloq/http_client.h"
#include "velloq/spellcheck.h"
#include "velloq/term_rules.h"
#include "velloq/transform_guard.h"
#include "velloq/utils.h"

namespace velloq::ai_core {

namespace {

namespace http = velloq::http_client;
using Clock = std::chrono::steady_clock;

// ---- constants ----
constexpr const char* MAX_WORDS_ENV = "VELLOQ_MAX_WORDS";
constexpr std::int64_t MAX_WORDS_MIN = 10;
constexpr std::int64_t MAX_WORDS_MAX = 1'000'000;
constexpr std::int64_t CAP_SPEED_OFF = 300;
constexpr std::int64_t CAP_FAST = 40;
constexpr std::int64_t CAP_SMART = 45;
constexpr std::int64_t CAP_OTHER = 85;

constexpr const char* ENHANCE_PATH = "/enhance";
constexpr const char* HEALTH_PATH = "/health";
constexpr double CONNECT_S = 3.05;
constexpr double FIRST_READ_S = 28.0;
constexpr double LATER_READ_S = 22.0;
constexpr double RETRY_READ_S = 45.0;
constexpr double RETRY_HEALTH_READ_S = 15.0;
constexpr double FIRST_WARM_INTERVAL_S = 0.0;
constexpr double LATER_WARM_INTERVAL_S = 180.0;
constexpr std::size_t RAW_ANSWER_DEBUG_CHARS = 500;

constexpr const char* LANGUAGE_ADDON = "language_translation";
constexpr const char* DEFAULT_RULE_LANGUAGE = "en";
constexpr const char* DEFAULT_FALLBACK_PROVIDER = "BYOK";

constexpr const char* MSG_NO_SETTINGS = "Settings not initialized. Please restart the app.";
constexpr const char* MSG_NO_TOKEN = "User Token not set. Please add it in Settings.";
constexpr const char* MSG_NO_BACKEND = "Backend URL not set. Configure in Settings.";
constexpr const char* MSG_NULL_REPLY = "Invalid streamed response from server.";
constexpr const char* MSG_OFF_TASK =
    "The AI returned an off-task result. Original text was preserved.";
constexpr const char* MSG_UNKNOWN_HTTP_ERROR = "Unknown HTTP error";

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("velloq.ai_core");
  return logger;
}

// ---- module state ----

struct State {
  std::mutex mutex;
  CoreState core;
  QPointer<QWidget> root;
  std::optional<std::string> last_error;
  std::optional<json> last_meta;
  std::string user_token;
  std::optional<std::string> backend_url;
};
State& state() {
  static State s;
  return s;
}
std::atomic<std::int64_t> g_enhance_attempts{0};

CoreState core_state() {
  std::lock_guard lock(state().mutex);
  return state().core;
}
bool root_exists() {
  std::lock_guard lock(state().mutex);
  return !state().root.isNull();
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double s_since(Clock::time_point t) {
  return ms_since(t) / 1000.0;
}

// ---- small readers ----

std::string text_of(const json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool non_blank_string(const json& record, const char* key) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && it->is_string() && !utils::trim(it->get<std::string>()).empty();
}

std::string string_field(const json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  return it != record.end() ? text_of(*it) : std::string();
}

bool present_not_null(const json& record, const char* key) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && !it->is_null();
}

json addon_options(const json& settings, const char* key) {
  return addons::_get_addon_config(settings, key);
}

bool addon_on(const json& settings, const char* key) {
  if (!settings.is_object()) return false;
  auto switches = settings.find("addons");
  if (switches == settings.end() || !switches->is_object()) return false;
  auto it = switches->find(key);
  return it != switches->end() && utils::truthy(*it);
}

std::string lower_trimmed(const json& v) {
  return QString::fromStdString(utils::trim(text_of(v))).toLower().toStdString();
}

// The mode record's `type`, when it is a non-empty text.
std::optional<std::string> mode_type(const CoreState& core) {
  if (!core.mode) return std::nullopt;
  json record;
  try {
    record = core.mode();
  } catch (...) {
    return std::nullopt;
  }
  std::string type = string_field(record, "type");
  if (type.empty()) return std::nullopt;
  return type;
}

// Decodes one code point at `i` and returns its byte length (1 for a malformed byte).
std::size_t decode(const std::string& s, std::size_t i, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
  if (n == 0 || i + n > s.size()) {
    out = b;
    return 1;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb >> 6) != 0x2) {
      out = b;
      return 1;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  out = c;
  return n;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ---- reporting ----

// Posts a toast to the user-interface thread; skipped while there is no root window.
void post_toast(const ToastFn& fn, const std::string& message) {
  if (!fn || !root_exists()) return;
  core::App* a = core::current();
  if (!a) return;
  a->ui_post([fn, message] { fn(message); });
}

void ask_for_terms(const CoreState& state) {
  if (state.prompt_for_terms_acceptance)
    core::guarded("terms prompt request", [&] { state.prompt_for_terms_acceptance(); });
}

void post_warning(const CoreState& core, const std::string& message) {
  post_toast(core.warn_toast ? core.warn_toast : core.error_toast, message);
}

std::string fallback_warning_text(const json& request) {
  std::string provider = utils::trim(string_field(request, "_byok_fallback_provider"));
  if (provider.empty()) provider = DEFAULT_FALLBACK_PROVIDER;
  std::string reason = string_field(request, "_byok_fallback_reason");
  std::replace(reason.begin(), reason.end(), '_', ' ');
  return upper_ascii(provider) + " fallback: switched provider (" + reason + ").";
}

bool mentions_terms_and_privacy(const std::string& message) {
  const QString m = QString::fromStdString(message);
  return m.contains("term", Qt::CaseInsensitive) && m.contains("privacy", Qt::CaseInsensitive);
}

// One call's working state.
struct Call {
  Clock::time_point started = Clock::now();
  bool show_loading_indicator = true;
  CoreState core;
  EnhanceOutcome outcome;
  WordCapSplit split;

  // A failure: the message is the outcome; toasted when the caller asked for it.
  EnhanceOutcome& fail(const std::string& message) {
    outcome.text.reset();
    outcome.meta.reset();
    outcome.error = message;
    if (show_loading_indicator) post_toast(core.error_toast, message);
    return outcome;
  }
  // A success: the improved part with the words past the cap joined back.
  EnhanceOutcome& succeed(const std::string& improved, std::optional<json> meta) {
    outcome.error.reset();
    outcome.meta = std::move(meta);
    outcome.text = split.capped ? improved + split.separator + split.tail : improved;
    return outcome;
  }
};

void store_credits(core::App& a, Call& call, const json& value) {
  call.outcome.credits = value;
  a.with_settings([&](json& s) {
    if (!s.is_object()) s = json::object();
    s["credits"] = value;
  });
}

// ---- steps ----

// The rule route: a non-blank spell-checked text for an unknown mode, else none.
std::optional<std::string> rule_route(const std::string& text, const json& settings,
                                      const std::string& active_mode) {
  try {
    const json lt = addon_options(settings, LANGUAGE_ADDON);
    const bool translation_wanted = addon_on(settings, LANGUAGE_ADDON) &&
                                    lower_trimmed(lt.value("mode", json())) == "translate" &&
                                    !utils::trim(text_of(lt.value("language", json()))).empty();
    if (translation_wanted || spellcheck::mode_needs_llm(active_mode)) return std::nullopt;

    std::string language = DEFAULT_RULE_LANGUAGE;
    for (const std::string& key : addons::registry().enabled_addon_keys(settings)) {
      const json options = addons::_get_addon_config(settings, key);
      if (key == LANGUAGE_ADDON) {
        const json m = options.value("mode", json("keep"));
        if (lower_trimmed(m.is_string() ? m : json("keep")) == "keep") continue;
      }
      const std::string lang = text_of(options.value("language", json()));
      if (!lang.empty()) {
        language = lang;
        break;
      }
    }
    std::string checked = spellcheck::rule_based_spellcheck(text, language);
    if (utils::trim(checked).empty()) return std::nullopt;
    return checked;
  } catch (...) {
    return std::nullopt;
  }
}

// Only Output language decides what reaches the service about the output language.
void apply_output_language_rule(json& request, const json& settings) {
  try {
    if (!addon_on(settings, LANGUAGE_ADDON)) {
      request.erase("force_language");
      request.erase("translate_to");
      request.erase("keep_input_language");
      return;
    }
    const json options = addon_options(settings, LANGUAGE_ADDON);
    const json m = options.value("mode", json("keep"));
    const std::string mode = m.is_null() ? std::string("keep") : lower_trimmed(m);
    const std::string language = utils::trim(text_of(options.value("language", json())));
    if (mode == "translate" && !language.empty()) {
      request.erase("force_language");
      request.erase("keep_input_language");
      request["translate_to"] = language;
    } else if (mode == "keep") {
      request.erase("force_language");
      request.erase("translate_to");
      request["keep_input_language"] = true;
    }
  } catch (...) {
  }
}

std::string meta_source(const json& request, const std::optional<std::string>& invocation_source) {
  std::string source = string_field(request, "source");
  if (source.empty() && invocation_source) source = *invocation_source;
  source = utils::trim(source);
  return source.empty() ? std::string("unknown") : source;
}

json meta_mode(const json& request) {
  const json m = request.value("mode", json());
  return m.is_string() ? m : json("");
}

json meta_field(const json& record, const char* key) {
  return record.is_object() ? record.value(key, json()) : json();
}

addons::CompletedRuntime completed_runtime(core::App& a, const json& request,
                                           const std::string& enhanced, const std::string& token) {
  addons::CompletedRuntime rt;
  rt.settings = addons::SettingsRef::of_app(a);
  rt.text = string_field(request, "text");
  rt.enhanced_text = enhanced;
  rt.mode = request.value("mode", json());
  rt.context_key = string_field(request, "context_key");
  rt.user_token = token;
  return rt;
}

// Offers the request to the engine add-ons; an outcome when one of them handled it.
std::optional<EnhanceOutcome> take_over(core::App& a, Call& call, json& request,
                                        const std::optional<std::string>& invocation_source,
                                        const std::string& token) {
  try {
    const auto t0 = Clock::now();
    addons::OverrideRuntime rt;
    rt.settings = addons::SettingsRef::of_app(a);
    rt.payload = &request;
    rt.text = string_field(request, "text");
    rt.mode = request.value("mode", json());
    rt.invocation_source = invocation_source;
    rt.context_key = string_field(request, "context_key");
    const std::optional<json> result = addons::registry().enhance_override(rt, &request);

    const bool handled =
        result && result->is_object() &&
        (present_not_null(*result, "enhanced_text") || present_not_null(*result, "error"));
    const json provider =
        result && result->is_object() ? result->value("provider", json()) : json();
    core::guarded("override timing", [&] {
      core::logging::_timing_log("enhance.addons_override", ms_since(t0),
                                 json{{"handled", handled}, {"provider", provider}});
      _phase_log("addons_override", s_since(t0),
                 json{{"handled", handled}, {"provider", provider}});
    });
    if (!handled) return std::nullopt;

    if (non_blank_string(*result, "error"))
      return call.fail(utils::trim(result->at("error").get<std::string>()));
    if (!non_blank_string(*result, "enhanced_text")) return std::nullopt;

    const std::string enhanced = result->at("enhanced_text").get<std::string>();
    if (present_not_null(*result, "credits")) store_credits(a, call, result->at("credits"));
    if (non_blank_string(*result, "warning"))
      post_warning(call.core, utils::trim(result->at("warning").get<std::string>()));
    if (non_blank_string(request, "_byok_fallback_reason"))
      post_warning(call.core, fallback_warning_text(request));

    const std::string model = string_field(*result, "model");
    const std::string add_on_provider = utils::trim(text_of(provider));
    json timings = result->value("timings", json());
    if (!timings.is_object()) {
      std::string made_up_model = !model.empty() ? model : add_on_provider;
      if (made_up_model.empty()) made_up_model = "local";
      timings = json{{"total_ms", ms_since(call.started)},
                     {"openai_ms", 0.0},
                     {"db_ms", 0.0},
                     {"model", made_up_model},
                     {"speed_profile", "local"}};
    }
    json meta{{"provider", add_on_provider},
              {"gpt_model", !model.empty() ? model : add_on_provider},
              {"source", meta_source(request, invocation_source)},
              {"mode", meta_mode(request)},
              {"credits_used", meta_field(*result, "credits_used")},
              {"timings", timings}};

    const std::string improved = utils::trim(enhanced);
    core::guarded("on_enhance_completed", [&] {
      addons::registry().on_enhance_completed(completed_runtime(a, request, enhanced, token));
    });
    return call.succeed(improved, std::move(meta));
  } catch (...) {
    return std::nullopt;
  }
}

std::string http_error_detail(const std::string& raw, bool body_too_large) {
  if (body_too_large) return MSG_UNKNOWN_HTTP_ERROR;
  std::optional<json> body;
  try {
    body = json::parse(raw);
  } catch (...) {
    body.reset();
  }
  if (body && body->is_object()) {
    auto it = body->find("error");
    if (it == body->end() || !utils::truthy(*it)) return MSG_UNKNOWN_HTTP_ERROR;
    return it->is_string() ? it->get<std::string>() : it->dump();
  }
  return raw;
}

// Posts the request to the service, with the wake-ups and the one retry, and handles the reply.
EnhanceOutcome& call_service(core::App& a, Call& call, json& request, const std::string& base,
                             const std::optional<std::string>& invocation_source,
                             const std::string& token) {
  const std::int64_t attempt_no = g_enhance_attempts.fetch_add(1) + 1;
  const bool first_call = attempt_no == 1;
  core::guarded("enhance wake-up", [&] {
    http::warm_http_origin(base, HEALTH_PATH,
                           first_call ? FIRST_WARM_INTERVAL_S : LATER_WARM_INTERVAL_S);
  });
  const double base_read = first_call ? FIRST_READ_S : LATER_READ_S;
  const std::string url = base + ENHANCE_PATH;
  const auto text_len =
      static_cast<std::int64_t>(utils::code_point_length(string_field(request, "text")));

  http::Response response;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const double read_s = attempt == 1 ? base_read : std::max(base_read, RETRY_READ_S);
    std::optional<Clock::time_point> head_at;
    http::Options options;
    options.json_body = request;
    options.on_head = [&](const http::Response&) { head_at = Clock::now(); };
    const auto t0 = Clock::now();
    response = http::http_post(url, http::Timeout(CONNECT_S, read_s), {}, std::move(options));
    if (response.status != 0) {
      const double ms =
          std::chrono::duration<double, std::milli>(head_at.value_or(Clock::now()) - t0).count();
      const bool ok = response.status >= 200 && response.status <= 299;
      core::guarded("http timing", [&] {
        core::logging::_timing_log(
            "enhance.http", ms,
            json{{"ok", ok}, {"status", response.status}, {"text_len", text_len}});
        _phase_log("cloud_http", ms / 1000.0,
                   json{{"status", response.status}, {"text_len", text_len}});
      });
    }
    const bool retryable = response.network_failure() ||
                           (response.ok() && (response.status == 502 || response.status == 503 ||
                                              response.status == 504));
    if (attempt == 1 && retryable) {
      core::guarded("enhance retry wake-up", [&] {
        http::http_get(base + HEALTH_PATH, http::Timeout(CONNECT_S, RETRY_HEALTH_READ_S));
      });
      continue;
    }
    break;
  }

  switch (response.error) {
    case http::ErrorKind::None:
      break;
    case http::ErrorKind::ConnectFailed:
    case http::ErrorKind::ConnectTimeout:
    case http::ErrorKind::ConnectionLost:
      log().warning("Connection error calling " + url);
      return call.fail(cannot_connect_message(base));
    case http::ErrorKind::ReadTimeout:
      log().warning("Timeout calling " + url);
      return call.fail(TIMEOUT_MESSAGE);
    default:
      log().log_with_trace(core::logging::Level::ERROR, "Unexpected error calling " + url,
                           response.error_text);
      return call.fail(unexpected_error_message(response.error_text));
  }

  if (response.status >= 400) {
    const std::string detail = http_error_detail(response.body, response.body_too_large);
    // The reply's own text goes into a toast and a log record: bounded there.
    const std::string message =
        server_error_message(response.status, response.body, response.body_too_large);
    log().warning("HTTP error calling " + url + ": " + message);
    call.fail(message);
    if (mentions_terms_and_privacy(detail)) ask_for_terms(call.core);
    return call.outcome;
  }

  // A body too large to keep cannot hold a result.
  if (response.body_too_large) {
    log().warning("Backend response body too large (status=" + std::to_string(response.status) +
                  ")");
    return call.fail(INVALID_REPLY_MESSAGE);
  }
  std::optional<json> parsed = response.parse_json();
  if (!parsed) {
    log().log_with_trace(core::logging::Level::ERROR, "Unexpected error calling " + url,
                         "the reply is not JSON");
    return call.fail(unexpected_error_message("the reply is not JSON"));
  }
  json& reply = *parsed;
  if (reply.is_null()) return call.fail(MSG_NULL_REPLY);
  if (!reply.is_object()) {
    log().log_with_trace(core::logging::Level::ERROR, "Unexpected error calling " + url,
                         "the reply is not a JSON object");
    return call.fail(unexpected_error_message("the reply is not a JSON object"));
  }

  if (auto it = reply.find("error"); it != reply.end() && utils::truthy(*it)) {
    const std::string full = utils::trim(it->is_string() ? it->get<std::string>() : it->dump());
    call.fail(utils::bounded_text(full));
    if (mentions_terms_and_privacy(full)) ask_for_terms(call.core);
    return call.outcome;
  }

  std::optional<std::string> result;
  if (non_blank_string(reply, "enhanced_text")) result = reply["enhanced_text"].get<std::string>();

  std::string model = string_field(reply, "gpt_model");
  if (model.empty()) model = string_field(reply, "model");
  if (!reply.contains("timings") || !reply["timings"].is_object()) {
    reply["timings"] = json{{"total_ms", ms_since(call.started)},
                            {"openai_ms", nullptr},
                            {"db_ms", nullptr},
                            {"model", model},
                            {"speed_profile", "unknown"}};
  }
  const json& timings = reply["timings"];
  if (model.empty()) model = string_field(timings, "model");
  core::guarded("server timing", [&] {
    const std::string timing_model = string_field(timings, "model");
    _phase_log("cloud_model", 0.0,
               json{{"model", timing_model.empty() ? std::string("unknown") : timing_model}});
    const json total = timings.value("total_ms", json());
    core::logging::_timing_log("enhance.server", total.is_number() ? total.get<double>() : 0.0,
                               json{{"openai_ms", timings.value("openai_ms", json())},
                                    {"db_ms", timings.value("db_ms", json())},
                                    {"model", timings.value("model", json())}});
  });

  if (present_not_null(reply, "credits")) store_credits(a, call, reply["credits"]);

  if (!result) {
    json names = json::array();
    for (auto& [k, v] : reply.items()) names.push_back(k);
    log().warning("Backend response missing/empty 'enhanced_text' (status=" +
                  std::to_string(response.status) +
                  ", keys=" + utils::bounded_text(core::logging::format_value(names)) + ")");
    if (core::logging::_profile_enabled())
      log().debug("Raw backend answer: " +
                  QString::fromStdString(response.body).left(RAW_ANSWER_DEBUG_CHARS).toStdString());
    return call.fail(INVALID_REPLY_MESSAGE);
  }

  if (non_blank_string(request, "_byok_fallback_reason")) {
    post_warning(call.core, fallback_warning_text(request));
    log().warning(
        "BYOK fallback occurred: provider=" + string_field(request, "_byok_fallback_provider") +
        " reason=" + string_field(request, "_byok_fallback_reason"));
  }

  const std::string original = string_field(request, "text");
  std::string improved = *result;
  core::guarded("local term rules", [&] {
    const std::string ruled = term_rules::_apply_local_swg_terms(improved, original, a.settings());
    improved = utils::trim(ruled);
  });

  const std::optional<transform_guard::GuardResult> verdict = core::guarded("output guard", [&] {
    const std::string strictness = transform_guard::normalize_strictness(
        a.setting("enhancement_guard_strictness", "balanced"));
    return transform_guard::validate_transformation_output(
        original, improved, meta_mode(request), strictness,
        json(string_field(request, "translate_to")));
  });
  if (verdict && !verdict->accepted) {
    log().warning("Client transformation guard rejected cloud output: reason=" + verdict->reason);
    return call.fail(MSG_OFF_TASK);
  }

  json meta{{"provider", "cloud"},
            {"gpt_model", model},
            {"source", meta_source(request, invocation_source)},
            {"mode", meta_mode(request)},
            {"credits_used", reply.value("credits_used", json())},
            {"timings", timings}};
  core::guarded("on_enhance_completed", [&] {
    addons::registry().on_enhance_completed(completed_runtime(a, request, improved, token));
  });
  return call.succeed(improved, std::move(meta));
}

EnhanceOutcome run(const std::string& input, bool show_loading_indicator,
                   const std::optional<std::string>& override_mode,
                   const std::optional<std::string>& invocation_source,
                   const std::optional<std::string>& context_key) {
  Call call;
  call.show_loading_indicator = show_loading_indicator;
  call.core = core_state();

  core::App* a = core::current();
  if (!a) return call.fail(MSG_NO_SETTINGS);

  const json settings = a->settings();
  std::string token;
  std::string base;
  {
    std::lock_guard lock(state().mutex);
    // A signed-out map has no token: nothing of an earlier session is sent.
    state().user_token = settings.is_object() ? text_of(settings.value("user_token", json())) : "";
    if (settings.is_object() && settings.contains("backend_url"))
      state().backend_url = text_of(settings["backend_url"]);
    token = state().user_token;
    base = state().backend_url.value_or("");
    state().last_error.reset();
    state().last_meta.reset();
  }

  if (input.empty()) return call.outcome;
  if (utils::trim(token).empty()) return call.fail(MSG_NO_TOKEN);
  if (utils::trim(base).empty()) return call.fail(MSG_NO_BACKEND);

  const std::optional<std::string> type = mode_type(call.core);

  // Word cap.
  std::string text = input;
  core::guarded("word cap", [&] {
    std::int64_t cap = _mode_word_cap(override_mode ? *override_mode : type.value_or("manual"));
    if (auto env = _max_input_words(); env && *env < cap) cap = *env;
    call.split = _apply_word_cap(input, cap);
    text = call.split.kept;
  });

  // Rule route.
  const std::string route_mode = override_mode ? *override_mode : type.value_or("");
  if (auto checked = rule_route(text, settings, route_mode))
    return call.succeed(*checked, std::nullopt);

  // The request.
  json request{{"text", text},
               {"token", token},
               {"mode", override_mode ? json(*override_mode)
                        : type        ? json(*type)
                                      : json()},
               {"context_key", context_key.value_or("")}};

  core::guarded("request hooks", [&] {
    const auto t0 = Clock::now();
    addons::registry().apply_ai_payload_addons(request, addons::SettingsRef::of_app(*a));
    json fields = json::array();
    std::vector<std::string> names;
    for (auto& [k, v] : request.items())
      if (k != "text" && k != "token") names.push_back(k);
    std::sort(names.begin(), names.end());
    for (auto& n : names) fields.push_back(n);
    core::logging::_timing_log("enhance.addons_payload", ms_since(t0),
                               json{{"addon_fields", fields}});
    _phase_log("addons_payload", s_since(t0));
  });

  apply_output_language_rule(request, a->settings());
  if (invocation_source) request["source"] = *invocation_source;

  if (auto taken = take_over(*a, call, request, invocation_source, token)) return *taken;

  if (core::logging::_profile_enabled()) {
    core::guarded("request debug line", [&] {
      log().debug(
          "[DEBUG] enhance request: mode=" +
          core::logging::format_value(request.value("mode", json())) + " force_language=" +
          core::logging::format_value(request.value("force_language", json())) +
          " translate_to=" + core::logging::format_value(request.value("translate_to", json())) +
          " source=" + core::logging::format_value(request.value("source", json())) +
          " text_len=" + std::to_string(utils::code_point_length(string_field(request, "text"))));
    });
  }

  return call_service(*a, call, request, base, invocation_source, token);
}

}  // namespace

// ---- the texts of the service call's failures ----

std::string cannot_connect_message(const std::string& base) {
  return "Cannot connect to server at " + base + ".";
}

std::string unexpected_error_message(const std::string& what) {
  return "An unexpected error occurred: " + what;
}

std::string server_error_message(long status, const std::string& body, bool body_too_large) {
  return "Server Error (" + std::to_string(status) +
         "): " + utils::bounded_text(http_error_detail(body, body_too_large));
}

// ---- the call ----

EnhanceOutcome enhance_text_with_ai(const std::string& text, bool show_loading_indicator,
                                    const std::optional<std::string>& override_mode,
                                    const std::optional<std::string>& invocation_source,
                                    const std::optional<std::string>& context_key) {
  EnhanceOutcome outcome;
  try {
    outcome = run(text, show_loading_indicator, override_mode, invocation_source, context_key);
  } catch (const std::exception& e) {
    outcome = {};
    outcome.error = unexpected_error_message(e.what());
    log().log_with_trace(core::logging::Level::ERROR, "Unexpected error in enhance_text_with_ai",
                         e.what());
  } catch (...) {
    outcome = {};
    outcome.error = unexpected_error_message("unknown error");
  }
  std::lock_guard lock(state().mutex);
  state().last_error = outcome.error;
  state().last_meta = outcome.meta;
  return outcome;
}

// ---- state ----

void set_core_state(CoreState s) {
  std::lock_guard lock(state().mutex);
  state().core = std::move(s);
}

void set_root(QWidget* root) {
  std::lock_guard lock(state().mutex);
  state().root = root;
}

std::optional<std::string> LAST_ENHANCE_ERROR() {
  std::lock_guard lock(state().mutex);
  return state().last_error;
}

std::optional<json> LAST_ENHANCE_META() {
  std::lock_guard lock(state().mutex);
  return state().last_meta;
}

std::string USER_TOKEN() {
  std::lock_guard lock(state().mutex);
  return state().user_token;
}

void set_USER_TOKEN(const std::string& token) {
  std::lock_guard lock(state().mutex);
  state().user_token = token;
}

std::optional<std::string> BACKEND_URL() {
  std::lock_guard lock(state().mutex);
  return state().backend_url;
}

std::int64_t _enhance_attempts() {
  return g_enhance_attempts.load();
}

// ---- word caps ----

std::optional<std::int64_t> _max_input_words() {
  const char* raw = std::getenv(MAX_WORDS_ENV);
  const std::string value = utils::trim(raw ? raw : "0");
  const std::optional<std::int64_t> n = utils::whole_number(json(value));
  if (!n || *n <= 0) return std::nullopt;
  return std::clamp(*n, MAX_WORDS_MIN, MAX_WORDS_MAX);
}

std::int64_t _mode_word_cap(const std::string& active_mode) {
  try {
    core::App* a = core::current();
    const json speed = a ? a->setting("optimize_for_speed", true) : json(true);
    if (!utils::truthy(speed)) return CAP_SPEED_OFF;
    const std::string mode = lower_trimmed(json(active_mode));
    if (mode == "fast") return CAP_FAST;
    if (mode == "smart") return CAP_SMART;
    return CAP_OTHER;
  } catch (...) {
    return CAP_OTHER;
  }
}

WordCapSplit _apply_word_cap(const std::string& text, std::int64_t cap) {
  WordCapSplit out;
  out.kept = text;
  if (cap <= 0) return out;
  // Byte ranges of the words, up to the first one past the cap.
  std::vector<std::pair<std::size_t, std::size_t>> words;
  std::size_t i = 0;
  std::size_t word_start = std::string::npos;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode(text, i, c);
    if (velloq::utils::is_white_space(c)) {
      if (word_start != std::string::npos) {
        words.emplace_back(word_start, i);
        word_start = std::string::npos;
        if (static_cast<std::int64_t>(words.size()) > cap) break;
      }
    } else if (word_start == std::string::npos) {
      word_start = i;
    }
    i += n;
  }
  if (word_start != std::string::npos) words.emplace_back(word_start, text.size());
  if (static_cast<std::int64_t>(words.size()) <= cap) return out;

  out.capped = true;
  out.kept.clear();
  for (std::int64_t w = 0; w < cap; ++w) {
    if (w > 0) out.kept += ' ';
    out.kept.append(text, words[w].first, words[w].second - words[w].first);
  }
  const std::size_t cut = words[cap - 1].second;
  const std::size_t next = words[cap].first;
  out.separator = text.substr(cut, next - cut);
  out.tail = text.substr(next);
  return out;
}

// ---- diagnostics ----

void _phase_log(const std::string& name, double seconds, const json& fields) {
  try {
    char time[64];
    std::snprintf(time, sizeof time, "%.2f", seconds);
    std::string line = "[PHASE_TIMING] " + name + "=" + time + "s";
    if (fields.is_object()) {
      for (auto& [k, v] : fields.items()) {
        if (v.is_null()) continue;
        line += ' ';
        line += k;
        line += '=';
        line += v.is_string() ? v.get<std::string>() : core::logging::format_value(v);
      }
    }
    core::logging::_print_and_log(line);
  } catch (...) {
  }
}

namespace testing {
void reset() {
  g_enhance_attempts = 0;
  std::lock_guard lock(state().mutex);
  state().core = {};
  state().root = nullptr;
  state().last_error.reset();
  state().last_meta.reset();
  state().user_token.clear();
  state().backend_url.reset();
}
}  // namespace testing

}  // namespace velloq::ai_core
