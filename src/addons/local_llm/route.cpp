#include "addons/local_llm/route.h"

#include <chrono>
#include <optional>

#include "addons/local_llm/billing.h"
#include "addons/local_llm/chat.h"
#include "addons/local_llm/server.h"
#include "addons/local_llm/setup.h"
#include "addons/local_llm/text_prep.h"
#include "addons/privacy_shield/privacy_shield.h"
#include "addons/routing.h"
#include "addons/style_index/context.h"
#include "addons/style_index/style_index.h"
#include "core/logging.h"
#include "velloq/transform_guard.h"
#include "velloq/utils.h"

namespace addons::local_llm {

namespace {

using Clock = std::chrono::steady_clock;
using velloq::utils::trim;

constexpr const char* ROUTE_NAME = "local";
constexpr const char* LANGUAGE_ADDON = "language_translation";
constexpr const char* LOCK_ADDON = "force_enhance_language";
constexpr const char* AUTO_TRANSLATE_ADDON = "translate_while_enhancing";
constexpr const char* GRAMMAR_MODE = "grammar";

constexpr const char* REASON_NOT_READY_PREFIX = "not_ready_";
constexpr const char* REASON_CREDIT_CACHE_EMPTY = "credit_cache_empty";
constexpr const char* REASON_LONG_TEXT = "long_text_threshold";
constexpr const char* REASON_LOCAL_ERROR = "local_error";
constexpr const char* REASON_EMPTY = "empty_or_truncated";
constexpr const char* REASON_GUARD_PREFIX = "guard_";

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("local_llm");
  return logger;
}

std::string as_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

std::string text_field(const json& record, const char* key) {
  return record.is_object() ? as_text(record.value(key, json())) : std::string();
}

std::string lower(const std::string& text) {
  return velloq::utils::lower_trimmed(text);
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double round2(double ms) {
  return velloq::utils::round_half_even(ms, 2);
}

// The modes the plain rules apply to: the toolbar's three and none.
bool plain_mode(const std::string& mode_lower) {
  return mode_lower.empty() || mode_lower == "fast" || mode_lower == "smart" ||
         mode_lower == "manual";
}

bool option_flag(const json& cfg, const char* key, bool fallback) {
  if (!cfg.is_object() || !cfg.contains(key)) return fallback;
  return velloq::utils::truthy(cfg[key]);
}

std::string setting_text(const json& settings, const char* key) {
  return trim(text_field(settings, key));
}

// The language the result must be in, from the output-language add-ons: Output language's
// choice is final either way; else Language Lock's, else Auto Translate's language.
std::string explicit_output_language(const json& settings) {
  bool locked = false;
  std::string language;
  if (routing::addon_switched_on(settings, LANGUAGE_ADDON)) {
    const json options = routing::addon_options(settings, LANGUAGE_ADDON);
    const json mode_value = options.value("mode", json("keep"));
    const std::string mode = mode_value.is_null() ? "keep" : lower(as_text(mode_value));
    const std::string chosen = trim(text_field(options, "language"));
    if (mode == "translate" && !chosen.empty()) {
      language = chosen;
      locked = true;
    } else if (mode == "keep") {
      locked = true;
    }
  }
  if (!locked && language.empty() && routing::addon_switched_on(settings, LOCK_ADDON))
    language = trim(text_field(routing::addon_options(settings, LOCK_ADDON), "language"));
  if (!locked && language.empty() && routing::addon_switched_on(settings, AUTO_TRANSLATE_ADDON))
    language = trim(text_field(routing::addon_options(settings, AUTO_TRANSLATE_ADDON), "language"));
  return language;
}

// The service's word count above which a text gets the long-text warning.
std::int64_t word_warn_threshold() {
  const std::shared_ptr<const json> record = _prompts_cache();
  if (record && record->is_object() && record->contains(WORD_WARN_THRESHOLD_KEY))
    if (const auto n = velloq::utils::whole_number((*record)[WORD_WARN_THRESHOLD_KEY])) return *n;
  return static_cast<std::int64_t>(DEFAULT_WORD_WARN_THRESHOLD);
}

std::string guard_strictness() {
  const std::shared_ptr<const json> record = _prompts_cache();
  json value;
  if (record && record->is_object()) value = record->value(GUARD_STRICTNESS_KEY, json());
  return velloq::transform_guard::normalize_strictness(value);
}

json error_record(const std::string& message) {
  return json{{"error", message}};
}

// What one request carries through the steps.
struct Request {
  json& payload;
  bool allow_fallback = true;
  // Declines with a tag when the request may fall back, else ends it with the error.
  OverrideAnswer decline(const std::string& reason, const std::string& error) {
    if (!allow_fallback) {
      log().info("Local route refused (" + reason + "), cloud fallback off");
      return error_record(error);
    }
    _mark_fallback(payload, reason);
    log().info("Local route handed on: " + reason);
    return std::monostate{};
  }
};

bool is_setting_up(const std::string& status) {
  return status == STATUS_DOWNLOADING_ENGINE || status == STATUS_INSTALLING_ENGINE ||
         status == STATUS_DOWNLOADING_MODEL || status == STATUS_STARTING;
}

}  // namespace

void _mark_fallback(json& payload, const std::string& reason) {
  routing::tag_fallback_source(payload, routing::LOCAL_FALLBACK_PREFIX, reason);
}

OverrideAnswer local_enhance(const OverrideRuntime& runtime, json& payload, const json& settings,
                             const json& cfg_in, const ChunkCallback& on_chunk) {
  try {
    const json cfg = cfg_in.is_object() ? cfg_in : json::object();
    Request request{payload, option_flag(cfg, "allow_cloud_fallback", true)};

    try {
      routing::apply_output_language_rule(payload, settings);
    } catch (...) {
    }
    // Handed straight to cloud by the own-key route, or cloud stands before local.
    if (routing::local_route_declines(settings, payload)) return std::monostate{};

    // Readiness: an idle engine starts its setup; the request goes on without waiting.
    const SetupState state = _get_state();
    if (state.status != STATUS_READY) {
      if (state.status == STATUS_IDLE) _start_background_check();
      const std::string status = state.status.empty() ? "unknown" : state.status;
      return request.decline(REASON_NOT_READY_PREFIX + status,
                             is_setting_up(state.status) ? SETTING_UP_ERROR : NOT_READY_ERROR);
    }

    std::string text = trim(!runtime.text.empty() ? runtime.text : text_field(payload, "text"));
    if (text.empty()) return std::monostate{};
    // The output guard compares against the text as received.
    const std::string source_text = text;
    const auto started = Clock::now();

    std::string context_key = trim(runtime.context_key);
    if (context_key.empty()) {
      try {
        context_key = style_index::get_current_context_key();
      } catch (...) {
        context_key.clear();
      }
    }
    const std::string mode = runtime.mode.is_null() || as_text(runtime.mode).empty()
                                 ? text_field(payload, "mode")
                                 : as_text(runtime.mode);
    const std::string mode_lower = lower(mode);

    const std::string token = setting_text(settings, "user_token");
    if (!token.empty()) {
      const std::optional<std::int64_t> balance = _read_credit_cache(token);
      if (balance && *balance <= 0)
        return request.decline(REASON_CREDIT_CACHE_EMPTY, CREDIT_CACHE_EMPTY_ERROR);
    }

    try {
      std::string base = setting_text(settings, "backend_url");
      while (!base.empty() && base.back() == '/') base.pop_back();
      _refresh_prompts_cache(base);
    } catch (...) {
    }

    const std::string output_language = explicit_output_language(settings);
    std::string language;
    try {
      language = _detect_language(text);
    } catch (...) {
      language.clear();
    }
    const bool keep_input_language =
        payload.is_object() && velloq::utils::truthy(payload.value("keep_input_language", json()));

    const std::size_t words = routing::word_count(text);
    std::optional<std::string> warning;
    const std::int64_t threshold = word_warn_threshold();
    if (static_cast<std::int64_t>(words) > threshold)
      warning = "Long text (" + std::to_string(words) + " words) — local AI works best under " +
                std::to_string(threshold) +
                " words. Consider switching to Cloud mode for best results.";

    if (option_flag(cfg, "prefer_local_for_short_text", false)) {
      const std::int64_t limit = std::max<std::int64_t>(
          0,
          velloq::utils::whole_number(cfg.value("prefer_cloud_above_words", json())).value_or(0));
      if (limit > 0 && static_cast<std::int64_t>(words) > limit)
        return request.decline(REASON_LONG_TEXT,
                               "Local AI is set to handle only up to " + std::to_string(limit) +
                                   " words first. Use Cloud fallback or raise the short text "
                                   "limit in Local LLM settings.");
    }

    // The text prepared on the device.
    try {
      text = _apply_personal_dictionary(text);
    } catch (...) {
    }
    if (plain_mode(mode_lower)) {
      try {
        text = _apply_admin_language_normalization(text, language);
        if (lower(language).rfind("portuguese", 0) == 0) text = _normalize_pt_chat_text(text);
      } catch (...) {
      }
    }
    if (routing::word_count(text) >= SPELLCHECK_FROM_WORDS) {
      try {
        const std::string checked = trim(_rule_based_spellcheck(text, language));
        if (!checked.empty()) text = checked;
      } catch (...) {
      }
    }
    const std::string prepared = text;
    const std::optional<std::string> source = [&]() -> std::optional<std::string> {
      const std::string s = trim(text_field(payload, "source"));
      return s.empty() ? std::nullopt : std::optional<std::string>(s);
    }();
    const std::optional<std::string> billed_mode =
        mode.empty() ? std::nullopt : std::optional<std::string>(mode);

    double openai_ms = 0.0;
    double db_ms = 0.0;
    std::optional<std::int64_t> credits;
    const auto bill = [&] {
      const auto billing_started = Clock::now();
      std::optional<std::int64_t> balance;
      try {
        balance = _bill_local_usage(
            settings, static_cast<std::int64_t>(velloq::utils::code_point_length(prepared)), source,
            billed_mode);
      } catch (...) {
        balance.reset();
      }
      db_ms = ms_between(billing_started, Clock::now());
      if (balance && *balance >= 0) credits = *balance;
    };
    const auto result_record = [&](const std::string& enhanced, const char* speed_profile) {
      json result{{"enhanced_text", enhanced}, {"provider", RESULT_PROVIDER}};
      if (credits) result["credits"] = *credits;
      if (warning) result["warning"] = *warning;
      result["timings"] = {{"total_ms", round2(ms_between(started, Clock::now()))},
                           {"openai_ms", round2(openai_ms)},
                           {"db_ms", round2(db_ms)},
                           {"model", MODEL_FILENAME},
                           {"mode", mode},
                           {"speed_profile", speed_profile}};
      return result;
    };

    // Short texts in the plain modes are corrected by rule alone when that changes something.
    const bool rule_mode = plain_mode(mode_lower) || mode_lower == GRAMMAR_MODE;
    if (rule_mode && routing::word_count(text) <= RULE_PATH_MAX_WORDS && output_language.empty()) {
      try {
        const std::string corrected = trim(_rule_based_spellcheck(text, language));
        if (!corrected.empty() && corrected != trim(text)) {
          bill();
          return result_record(corrected, SPEED_PROFILE_RULE);
        }
      } catch (...) {
      }
    }

    // Personal data masked for the model when Zazudav Idivav applies to this route.
    std::string sent = text;
    json token_map;
    bool masked = false;
    try {
      if (privacy_shield::should_apply_for_route(settings, ROUTE_NAME)) {
        auto [masked_text, map] = privacy_shield::protect_text(text);
        sent = std::move(masked_text);
        token_map = std::move(map);
        masked = true;
      }
    } catch (...) {
      sent = text;
      masked = false;
    }

    const bool style_examples = routing::addon_switched_on(settings, style_index::ADDON_KEY) &&
                                mode_lower != "fast" && mode_lower != "smart";

    std::string result;
    {
      const auto call_started = Clock::now();
      try {
        result = _llm_chat(sent, mode, output_language, keep_input_language, context_key, on_chunk,
                           style_examples);
        openai_ms += ms_between(call_started, Clock::now());
      } catch (const std::exception& e) {
        openai_ms += ms_between(call_started, Clock::now());
        const std::string failure = e.what();
        std::string rescued;
        try {
          rescued = trim(_rule_based_spellcheck(text, language));
        } catch (...) {
          rescued.clear();
        }
        if (rescued.empty() || rescued == trim(text))
          return request.decline(REASON_LOCAL_ERROR, LOCAL_ERROR_PREFIX + failure);
        // The rescue is the unmasked text corrected: nothing to restore.
        result = rescued;
        masked = false;
      }
    }

    // An answer that changed nothing: the rule spell-check, else one grammar pass.
    if (trim(result) == trim(sent) && plain_mode(mode_lower) &&
        routing::word_count(text) <= SAME_OUTPUT_RETRY_MAX_WORDS) {
      try {
        const std::string corrected = trim(_rule_based_spellcheck(sent, language));
        if (!corrected.empty() && corrected != trim(sent)) {
          result = corrected;
        } else {
          const auto retry_started = Clock::now();
          std::string again;
          try {
            again = trim(_llm_chat(sent, GRAMMAR_MODE, output_language, keep_input_language,
                                   context_key, {}, false));
          } catch (...) {
            again.clear();
          }
          openai_ms += ms_between(retry_started, Clock::now());
          if (!again.empty() && again != trim(sent)) result = again;
        }
      } catch (...) {
      }
    }

    if (trim(result).empty()) return request.decline(REASON_EMPTY, EMPTY_RESULT_ERROR);

    if (masked) {
      try {
        result = privacy_shield::restore_text(result, token_map);
      } catch (...) {
      }
    }

    try {
      const velloq::transform_guard::GuardResult verdict =
          velloq::transform_guard::validate_transformation_output(
              source_text, result, mode, guard_strictness(), output_language);
      if (!verdict.accepted)
        return request.decline(REASON_GUARD_PREFIX + verdict.reason, OFF_TASK_ERROR);
    } catch (...) {
    }

    bill();
    return result_record(result, SPEED_PROFILE_LOCAL);
  } catch (const std::exception& e) {
    log().warning(std::string("Local route failed: ") + e.what());
  } catch (...) {
    log().warning("Local route failed");
  }
  return std::monostate{};
}

}  // namespace addons::local_llm
