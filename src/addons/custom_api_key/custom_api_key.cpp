#include "addons/custom_api_key/custom_api_key.h"

#include <chrono>
#include <optional>

#include "addons/custom_api_key/chat_client.h"
#include "addons/custom_api_key/config.h"
#include "addons/custom_api_key/panel.h"
#include "addons/local_llm/text_prep.h"
#include "addons/privacy_shield/privacy_shield.h"
#include "addons/routing.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "platform/secret_store.h"
#include "velloq/spellcheck.h"
#include "velloq/transform_guard.h"
#include "velloq/utils.h"

namespace addons::custom_api_key {

namespace {

using Clock = std::chrono::steady_clock;
using velloq::utils::trim;

constexpr const char* ROUTE_NAME = "byok";
constexpr const char* SPEED_PROFILE = "byok";
constexpr const char* RESCUE_SPEED_PROFILE = "byok_rescue";
constexpr const char* REASON_NOT_READY = "provider_not_ready";
constexpr const char* REASON_CONFIG = "config_error";
constexpr const char* REASON_REQUEST = "request_failed";
constexpr const char* REASON_EMPTY = "empty_result";
constexpr const char* REASON_GUARD_PREFIX = "guard_";
constexpr const char* REASON_HTTP_PREFIX = "http_";
constexpr const char* RESCUE_FALLBACK_LANGUAGE = "en";

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("addons.custom_api_key");
  return logger;
}

std::string as_text(const json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string string_field(const json& record, const char* key) {
  return record.is_object() ? as_text(record.value(key, json())) : std::string();
}

json error_record(const std::string& message) {
  return json{{"error", message}};
}

std::string error_text_for(const std::string& reason) {
  if (reason == REASON_CONFIG) return CONFIG_ERROR_TEXT;
  if (reason.rfind(REASON_HTTP_PREFIX, 0) == 0)
    return "BYOK provider error (HTTP " + reason.substr(std::string(REASON_HTTP_PREFIX).size()) +
           ").";
  if (reason == REASON_EMPTY) return EMPTY_RESULT_TEXT;
  if (reason.rfind(REASON_GUARD_PREFIX, 0) == 0) return OFF_TASK_TEXT;
  return REQUEST_FAILED_TEXT;
}

std::string reason_of(const ChatFailure& failure) {
  switch (failure.kind()) {
    case ChatFailure::Kind::config:
      return REASON_CONFIG;
    case ChatFailure::Kind::http:
      return REASON_HTTP_PREFIX + std::to_string(failure.status());
    case ChatFailure::Kind::transport:
      break;
  }
  return REASON_REQUEST;
}

double round2(double ms) {
  return velloq::utils::round_half_even(ms, 2);
}

json result_record(const std::string& text, const std::string& provider, const std::string& model,
                   const std::string& mode, Clock::time_point call_started,
                   const char* speed_profile) {
  const double ms =
      round2(std::chrono::duration<double, std::milli>(Clock::now() - call_started).count());
  return json{{"enhanced_text", text},
              {"provider", RESULT_PROVIDER_PREFIX + provider},
              {"model", model},
              {"source", RESULT_SOURCE},
              {"credits_used", 0},
              {"timings",
               {{"total_ms", ms},
                {"openai_ms", ms},
                {"db_ms", 0.0},
                {"model", model},
                {"mode", mode},
                {"speed_profile", speed_profile}}}};
}

// The request's mode: the runtime's, else the record's.
std::string mode_of(const OverrideRuntime& runtime, const json& request) {
  if (runtime.mode.is_string() && !runtime.mode.get<std::string>().empty())
    return runtime.mode.get<std::string>();
  return string_field(request, "mode");
}

// Posts to the user-interface thread when there is an application, else runs at once.
void on_ui(std::function<void()> fn) {
  if (core::App* a = core::current()) {
    a->ui_post([fn = std::move(fn)] { core::guarded("own key: stored key", fn); });
  } else {
    core::guarded("own key: stored key", fn);
  }
}

// Moves a key still kept in clear (the legacy `api_key`, or an `api_key_secure` without a
// prefix) into the keyring. The settings change only once the keyring holds it, and only while
// the options still hold that same key.
void migrate_clear_key(const SwitchUi& ui) {
  if (!ui.get_addon_config || !ui.set_addon_config_value) return;
  const json options = ui.get_addon_config(ADDON_KEY);
  const std::string secure = trim(string_field(options, "api_key_secure"));
  const std::string legacy = trim(string_field(options, "api_key"));
  std::string clear;
  if (is_clear_key_form(secure))
    clear = secure;
  else if (secure.empty())
    clear = legacy;
  if (clear.empty()) return;
  const GetAddonConfigFn get = ui.get_addon_config;
  const SetAddonConfigValueFn set = ui.set_addon_config_value;
  _dpapi_protect_text(clear, [get, set, clear](std::optional<std::string> stored) {
    if (!stored) return;  // nothing protected: the clear field stays as it was
    on_ui([get, set, clear, stored] {
      const json now = get(ADDON_KEY);
      const std::string secure_now = trim(string_field(now, "api_key_secure"));
      const std::string legacy_now = trim(string_field(now, "api_key"));
      const bool same = secure_now == clear || (secure_now.empty() && legacy_now == clear);
      if (!same) {
        // The options changed meanwhile (signed out, another key saved): the copy written for
        // them goes again, unless the keyring entry is what the options name now.
        if (secure_now != KEYRING_REFERENCE) forget_stored_key();
        return;
      }
      set(ADDON_KEY, "api_key_secure", *stored);
      if (!legacy_now.empty()) set(ADDON_KEY, "api_key", "");
    });
  });
}

class CustomApiKeyAddon final : public AddonBase<CustomApiKeyAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override { return addon_meta(); }

  OverrideAnswer enhance_override(const OverrideRuntime& runtime, json& request,
                                  const SettingsRef& settings, const json& options,
                                  const ChunkCallback&) override {
    return own_key_enhance(runtime, request, settings.copy(), options);
  }

  // Seeds each absent option (each write saves), then moves a clear key into the keyring.
  void on_enabled(const SwitchUi& ui) override {
    json options = json::object();
    core::guarded("own key: options", [&] {
      if (ui.get_addon_config) options = ui.get_addon_config(ADDON_KEY);
    });
    for (const auto& [name, value] : SEEDED_OPTIONS()) {
      if (options.is_object() && options.contains(name)) continue;
      core::guarded("own key: seed option", [&] {
        if (ui.set_addon_config_value) ui.set_addon_config_value(ADDON_KEY, name, value);
      });
    }
    core::guarded("own key: key migration", [&] { migrate_clear_key(ui); });
  }

  // The options stay.
  void on_disabled(const SwitchUi&) override {}

  void render_settings(QWidget* parent, const PanelUi& ui) override {
    render_own_key_panel(parent, ui);
  }

  // The keyring's thread ends with the program.
  void on_app_quit() override {
    core::guarded("own key: keyring", [] { platform::secret_store().shutdown(); });
  }
};

}  // namespace

OverrideAnswer _fallback_to_cloud(json& request, const json& settings, const json& options,
                                  const std::string& reason) {
  const std::string provider = _cfg_provider(options);
  if (request.is_object()) {
    request[routing::BYOK_FALLBACK_REASON] = reason;
    request[routing::BYOK_FALLBACK_PROVIDER] = provider;
  }
  log().warning("BYOK handed on: provider=" + provider + " reason=" + reason);
  if (!_cfg_allow_cloud_fallback(options)) return error_record(error_text_for(reason));
  routing::_set_fallback_source(request, reason);
  const std::string next =
      routing::next_route_after_byok(routing::_cfg_route_priority(options),
                                     routing::addon_switched_on(settings, routing::LOCAL_ADDON));
  if (next == routing::ROUTE_CLOUD && request.is_object())
    request[routing::SKIP_LOCAL_OVERRIDE] = true;
  return std::monostate{};
}

OverrideAnswer own_key_enhance(const OverrideRuntime& runtime, json& request, const json& settings,
                               const json& options_in) {
  try {
    const json options = options_in.is_object() ? options_in : json::object();
    routing::apply_output_language_rule(request, settings);

    const std::string provider = _cfg_provider(options);
    const bool allow_fallback = _cfg_allow_cloud_fallback(options);
    std::string text = runtime.text;
    if (text.empty()) text = string_field(request, "text");
    text = trim(text);

    switch (own_key_route_check(settings, options, text)) {
      case OwnKeyCheck::take:
        break;
      case OwnKeyCheck::provider_not_ready:
        if (!allow_fallback) return error_record(_provider_label(provider) + NOT_READY_SUFFIX);
        routing::_set_fallback_source(request, REASON_NOT_READY);
        return std::monostate{};
      default:
        return std::monostate{};
    }

    // Personal data masked for the provider when Zazudav Idivav applies to this route.
    std::string sent = text;
    json token_map = json::object();
    core::guarded("own key: masking", [&] {
      if (!privacy_shield::should_apply_for_route(settings, ROUTE_NAME)) return;
      auto [masked, map] = privacy_shield::protect_text(text);
      sent = std::move(masked);
      token_map = std::move(map);
    });

    const std::string mode = mode_of(runtime, request);
    const std::string model = _cfg_model(options, provider);
    const std::string translate_to = string_field(request, "translate_to");
    const auto call_started = Clock::now();
    std::string answer;
    try {
      answer = _chat_complete(options, sent, mode, string_field(request, "force_language"),
                              translate_to);
    } catch (const ChatFailure& failure) {
      return _fallback_to_cloud(request, settings, options, reason_of(failure));
    } catch (...) {
      return _fallback_to_cloud(request, settings, options, REASON_REQUEST);
    }

    if (trim(answer).empty()) {
      if (!allow_fallback) {
        const std::string rescue = _deterministic_rescue_text(text);
        if (!trim(rescue).empty())
          return result_record(rescue, provider, model, mode, call_started, RESCUE_SPEED_PROFILE);
      }
      return _fallback_to_cloud(request, settings, options, REASON_EMPTY);
    }

    std::string output = answer;
    core::guarded("own key: restoring",
                  [&] { output = privacy_shield::restore_text(answer, token_map); });

    const std::optional<velloq::transform_guard::GuardResult> verdict =
        core::guarded("own key: output guard", [&] {
          return velloq::transform_guard::validate_transformation_output(
              text, output, mode, _guard_strictness(settings, request), translate_to);
        });
    if (verdict && !verdict->accepted)
      return _fallback_to_cloud(request, settings, options, REASON_GUARD_PREFIX + verdict->reason);

    return result_record(output, provider, model, mode, call_started, SPEED_PROFILE);
  } catch (...) {
    return std::monostate{};
  }
}

std::string _deterministic_rescue_text(const std::string& text) {
  if (trim(text).empty()) return text;
  std::optional<std::string> language;
  try {
    language = local_llm::_detect_language(text);
  } catch (...) {
    language.reset();
  }
  if (language) {
    std::string out = text;
    try {
      if (velloq::utils::lower_trimmed(*language).find("portuguese") != std::string::npos)
        out = local_llm::_normalize_pt_chat_text(out);
    } catch (...) {
    }
    try {
      const std::string checked = trim(local_llm::_rule_based_spellcheck(out, *language));
      if (!checked.empty()) out = checked;
    } catch (...) {
    }
    return trim(out).empty() ? text : out;
  }
  try {
    const std::string checked =
        trim(velloq::spellcheck::rule_based_spellcheck(text, RESCUE_FALLBACK_LANGUAGE));
    return checked.empty() ? text : checked;
  } catch (...) {
    return text;
  }
}

void on_account_options_removed() {
  forget_stored_key();
}

std::shared_ptr<Addon> load_addon() {
  return std::make_shared<CustomApiKeyAddon>();
}

}  // namespace addons::custom_api_key
