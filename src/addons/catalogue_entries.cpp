// The catalogue entries of the add-ons whose modules start-up has not put in their place: each
// has its key, title, category, icon key and settings-panel flag and implements no hook, so the
// registry, the settings store and the Features section see every add-on in its place while the
// pipeline behaves as with the add-on off. Start-up replaces an entry with the built module
// (Registry::replace_module).

#include <optional>

#include "addons/modules.h"

namespace addons {

namespace {

class CatalogueEntry final : public AddonBase<CatalogueEntry> {
 public:
  CatalogueEntry(std::string key, std::string title, std::string category, std::string icon_key,
                 std::optional<std::string> feature_key)
      : key_(std::move(key)),
        title_(std::move(title)),
        category_(std::move(category)),
        icon_key_(std::move(icon_key)),
        feature_key_(std::move(feature_key)) {}
  std::string key() const override { return key_; }
  bool has_settings() const override { return true; }
  json meta() const override {
    json meta{{"id", key_}, {"title", title_}, {"hidden", false}};
    // An add-on without a feature key of its own takes its icon slug from its key.
    if (feature_key_) meta["feature_key"] = *feature_key_;
    meta["category"] = category_;
    meta["icon_key"] = icon_key_;
    return meta;
  }

 private:
  std::string key_;
  std::string title_;
  std::string category_;
  std::string icon_key_;
  std::optional<std::string> feature_key_;
};

std::shared_ptr<Addon> entry(const char* key, const char* title, const char* category,
                             const char* icon_key, bool own_feature_key = true) {
  return std::make_shared<CatalogueEntry>(
      key, title, category, icon_key,
      own_feature_key ? std::optional<std::string>(key) : std::nullopt);
}

}  // namespace

std::shared_ptr<Addon> load_custom_brand_icon() {
  return entry("custom_brand_icon", "Custom Branding", "appearance", "theme", false);
}
std::shared_ptr<Addon> load_budget_guardrail() {
  return entry("budget_guardrail", "Budget guardrail", "ai_tuning", "credit", false);
}
std::shared_ptr<Addon> load_language_translation() {
  return entry("language_translation", "Output language", "enhancement", "enhance");
}
std::shared_ptr<Addon> load_custom_api_key() {
  return entry("custom_api_key", "Custom API Key", "ai_tuning", "enhance");
}
std::shared_ptr<Addon> load_local_llm() {
  return entry("local_llm", "Local LLM", "ai_tuning", "enhance");
}
std::shared_ptr<Addon> load_privacy_shield() {
  return entry("privacy_shield", "Zazudav Idivav", "ai_tuning", "shield");
}
std::shared_ptr<Addon> load_style_index() {
  return entry("personal_style_index", "Vidurera Ridir Aroziz", "ai_tuning", "style");
}
std::shared_ptr<Addon> load_smart_word_guard() {
  return entry("smart_word_guard", "Smart Word Check", "enhancement", "credit");
}
std::shared_ptr<Addon> load_inline_trigger() {
  return entry("inline_trigger", "Inline Trigger", "enhancement", "enhance");
}
std::shared_ptr<Addon> load_force_enhance_language() {
  return entry("force_enhance_language", "Language Lock", "enhancement", "enhance");
}
std::shared_ptr<Addon> load_translate_while_enhancing() {
  return entry("translate_while_enhancing", "Auto Translate", "enhancement", "enhance");
}

}  // namespace addons
