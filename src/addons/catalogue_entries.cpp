// The catalogue entries of the add-ons whose modules start-up has not put in their place: each
// has its key, title and settings-panel flag and implements no hook, so the registry, the
// settings store and the Features section see every add-on in its place while the pipeline
// behaves as with the add-on off. Start-up replaces an entry with the built module
// (Registry::replace_module).

#include "addons/modules.h"

namespace addons {

namespace {

class CatalogueEntry final : public AddonBase<CatalogueEntry> {
 public:
  CatalogueEntry(std::string key, std::string title)
      : key_(std::move(key)), title_(std::move(title)) {}
  std::string key() const override { return key_; }
  bool has_settings() const override { return true; }
  json meta() const override {
    return json{{"id", key_}, {"feature_key", key_}, {"title", title_}, {"hidden", false}};
  }

 private:
  std::string key_;
  std::string title_;
};

std::shared_ptr<Addon> entry(const char* key, const char* title) {
  return std::make_shared<CatalogueEntry>(key, title);
}

}  // namespace

std::shared_ptr<Addon> load_custom_brand_icon() {
  return entry("custom_brand_icon", "Custom Branding");
}
std::shared_ptr<Addon> load_budget_guardrail() {
  return entry("budget_guardrail", "Budget guardrail");
}
std::shared_ptr<Addon> load_language_translation() {
  return entry("language_translation", "Output language");
}
std::shared_ptr<Addon> load_custom_api_key() {
  return entry("custom_api_key", "Custom API Key");
}
std::shared_ptr<Addon> load_local_llm() {
  return entry("local_llm", "Local LLM");
}
std::shared_ptr<Addon> load_privacy_shield() {
  return entry("privacy_shield", "Zazudav Idivav");
}
std::shared_ptr<Addon> load_style_index() {
  return entry("personal_style_index", "Vidurera Ridir Aroziz");
}
std::shared_ptr<Addon> load_smart_word_guard() {
  return entry("smart_word_guard", "Smart Word Check");
}
std::shared_ptr<Addon> load_inline_trigger() {
  return entry("inline_trigger", "Inline Trigger");
}
std::shared_ptr<Addon> load_force_enhance_language() {
  return entry("force_enhance_language", "Language Lock");
}
std::shared_ptr<Addon> load_translate_while_enhancing() {
  return entry("translate_while_enhancing", "Auto Translate");
}

}  // namespace addons
