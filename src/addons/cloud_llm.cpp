// The hidden add-on standing for the service route in the catalogue's data. Its take-over
// always declines and its switch hooks do nothing, so switching it changes nothing in the
// pipeline.

#include "addons/modules.h"

namespace addons {

namespace {

constexpr const char* ADDON_KEY = "cloud_llm";
constexpr const char* LEARN_MORE = "https://quorlan.app/help/addons/cloud-llm";

class CloudLlm final : public AddonBase<CloudLlm> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return false; }
  json meta() const override {
    return json{
        {"id", ADDON_KEY},
        {"feature_key", ADDON_KEY},
        {"title", "Cloud LLM (GPT)"},
        {"hidden", true},
        {"description",
         "Use OpenAI GPT via the cloud for text enhancement. Always reliable \u2014 no local setup "
         "or download required."},
        {"use_case",
         "Managed, always on cloud enhancement \u2014 automatically handles all rewrite modes "
         "(formal, casual, concise, translate)."},
        {"category", "enhancement"},
        {"icon_key", "enhance"},
        {"learn_more", LEARN_MORE},
    };
  }
  OverrideAnswer enhance_override(const OverrideRuntime&, json&, const SettingsRef&, const json&,
                                  const ChunkCallback&) override {
    return std::monostate{};
  }
  void on_enabled(const SwitchUi&) override {}
  void on_disabled(const SwitchUi&) override {}
};

}  // namespace

std::shared_ptr<Addon> load_cloud_llm() {
  return std::make_shared<CloudLlm>();
}

}  // namespace addons
