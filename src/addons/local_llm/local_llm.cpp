#include "addons/local_llm/local_llm.h"

#include <QString>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/legal.h"
#include "addons/local_llm/panel.h"
#include "addons/local_llm/route.h"
#include "addons/local_llm/server.h"
#include "addons/local_llm/setup.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "platform/system.h"

namespace addons::local_llm {

namespace {

namespace fs = std::filesystem;

constexpr const char* LEARN_MORE_PATH = "/help#local-ai";
constexpr const char* PARTIAL_SUFFIX = ".partial";

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("local_llm");
  return logger;
}

// The options seeded on switching on, where absent.
const std::vector<const char*>& SEEDED_TRUE_OPTIONS() {
  static const std::vector<const char*> keys = {"allow_cloud_fallback", "send_anonymous_telemetry"};
  return keys;
}

void reset_state_idle() {
  _set_state({.status = std::string(STATUS_IDLE),
              .pull_progress = 0.0,
              .message = std::string(),
              .error_msg = std::string()});
}

// The stop, as the process ends by any road; registered once, after the statics it reaches.
void register_exit_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Touched first, so that they are destroyed only after the handler ran.
    core::guarded("local_llm exit handler", [] {
      (void)platform::system();
      (void)_llm_base_dir();
    });
    std::atexit([] { _cleanup_server_at_exit(); });
  });
}

class LocalLlmAddon final : public AddonBase<LocalLlmAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override { return addon_meta(); }

  void on_enabled(const SwitchUi& ui) override { local_on_enabled(ui); }
  void on_disabled(const SwitchUi& ui) override { local_on_disabled(ui); }

  OverrideAnswer enhance_override(const OverrideRuntime& runtime, json& request,
                                  const SettingsRef& settings, const json& options,
                                  const ChunkCallback& on_chunk) override {
    return local_enhance(runtime, request, settings.copy(), options, on_chunk);
  }

  void render_settings(QWidget* parent, const PanelUi& ui) override {
    render_local_llm_panel(parent, ui);
  }

  // Start-up calls it (on a worker) only while the add-on is on.
  void on_app_start(const SettingsRef&) override { _start_background_check(); }

  // Both quit roads: a running setup stops at its next look at the flag, the server goes.
  void on_app_quit() override {
    _cancel_requested() = true;
    _cleanup_server_at_exit();
  }
};

}  // namespace

json addon_meta() {
  return json{
      {"id", ADDON_KEY},
      {"feature_key", ADDON_KEY},
      {"title", "Local LLM"},
      {"description",
       "Enhance text privately on your own computer. No writing ever leaves your machine. "
       "Faster, private, and discounted credits. Uses cloud enhancement automatically if local "
       "AI isn't ready yet."},
      {"use_case", "Best for privacy conscious users who want fast, on device enhancement."},
      {"category", "ai_tuning"},
      {"icon_key", "enhance"},
      {"learn_more", accounts::legal::product_site_url() + LEARN_MORE_PATH},
      {"steps",
       json::array(
           {"Enable Local LLM on the addon card.",
            "Wait for one-time setup to finish (engine download, model download, server start).",
            "When status shows ready, enhance text normally to run on-device.",
            "Keep cloud fallback enabled in Settings if you want automatic backup when local AI "
            "is unavailable."})},
  };
}

void local_on_enabled(const SwitchUi& ui) {
  core::guarded("local_llm: seed options", [&] {
    if (!ui.get_addon_config || !ui.set_addon_config_value) return;
    json options = ui.get_addon_config(ADDON_KEY);
    if (!options.is_object()) options = json::object();
    for (const char* key : SEEDED_TRUE_OPTIONS())
      if (!options.contains(key)) ui.set_addon_config_value(ADDON_KEY, key, true);
  });

  std::error_code ec;
  const bool model_missing = !fs::exists(_model_path(), ec);
  if (model_missing && ui.ask_yes_no) {
    const QString message =
        QStringLiteral(
            "Local AI runs entirely on your device for full privacy.\n\nFirst time setup "
            "downloads about %1 of data (one time only).\n\nAllow the download now?")
            .arg(QString::fromUtf8(MODEL_SIZE_HINT));
    if (!ui.ask_yes_no(QStringLiteral("Local AI — download required"), message)) {
      log().info("Local AI download declined; the add-on stays off");
      if (ui.revert_consent_denied) ui.revert_consent_denied();
      return;
    }
    core::guarded("local_llm: open settings", [&] {
      if (ui.open_addon_settings) ui.open_addon_settings();
    });
  }

  core::guarded("local_llm: partial model", [] {
    std::error_code remove_ec;
    fs::remove(_model_dir() / (std::string(MODEL_FILENAME) + PARTIAL_SUFFIX), remove_ec);
  });
  const SetupState state = _get_state();
  if (!is_busy_status(state.status) && state.status != STATUS_READY) reset_state_idle();
  _start_background_check();
}

void local_on_disabled(const SwitchUi&) {
  _cancel_requested() = true;
  core::guarded("local_llm: stop server", [] { _stop_server(); });
  reset_state_idle();
}

json _uninstall_local_llm() {
  core::guarded("local_llm: stop server", [] { _stop_server(); });
  reset_state_idle();
  core::guarded("local_llm: stray servers", [] { _kill_all_server_processes(); });
  engine_sleep(std::chrono::milliseconds(UNINSTALL_PAUSE_MS));

  std::vector<std::string> failures;
  for (const fs::path& dir : {_engine_dir(), _model_dir()}) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    fs::remove_all(dir, ec);
    if (ec) failures.push_back(dir.string() + ": " + ec.message());
  }
  if (failures.empty()) {
    log().info("Local AI files removed");
    return json{{"ok", true}};
  }
  std::string error;
  for (const std::string& line : failures) {
    if (!error.empty()) error += '\n';
    error += line;
  }
  log().warning("Local AI files not all removed: " + error);
  return json{{"ok", false}, {"error", error}};
}

std::shared_ptr<Addon> load_addon() {
  register_exit_handler();
  return std::make_shared<LocalLlmAddon>();
}

}  // namespace addons::local_llm
