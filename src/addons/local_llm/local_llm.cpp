#include "addons/local_llm/local_llm.h"

#include "addons/local_llm/server.h"
#include "addons/local_llm/setup.h"

namespace addons::local_llm {

namespace {

class LocalLlmAddon final : public AddonBase<LocalLlmAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override {
    return json{{"id", ADDON_KEY}, {"feature_key", ADDON_KEY}, {"title", "Local LLM"},
                {"hidden", false}, {"category", "ai_tuning"},  {"icon_key", "enhance"}};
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

std::shared_ptr<Addon> load_addon() {
  return std::make_shared<LocalLlmAddon>();
}

}  // namespace addons::local_llm
