// Stand-ins for the add-ons that are not built yet: each has its final key, title and
// settings-panel flag and implements no hook, so the registry, the settings store and the
// Features section see every add-on in its place while the pipeline behaves as with the
// add-on off. Each loader here gives way to the add-on's own module when it is written.

#include "addons/modules.h"

namespace addons {

namespace {

class PlaceholderAddon final : public AddonBase<PlaceholderAddon> {
 public:
  PlaceholderAddon(std::string key, std::string title)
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

std::shared_ptr<Addon> placeholder(const char* key, const char* title) {
  return std::make_shared<PlaceholderAddon>(key, title);
}

}  // namespace

std::shared_ptr<Addon> load_custom_brand_icon() {
  return placeholder("custom_brand_icon", "Custom Branding");
}
std::shared_ptr<Addon> load_budget_guardrail() {
  return placeholder("budget_guardrail", "Budget guardrail");
}
std::shared_ptr<Addon> load_language_translation() {
  return placeholder("language_translation", "Output language");
}
std::shared_ptr<Addon> load_custom_api_key() {
  return placeholder("custom_api_key", "Custom API Key");
}
std::shared_ptr<Addon> load_local_llm() {
  return placeholder("local_llm", "Local LLM");
}
std::shared_ptr<Addon> load_privacy_shield() {
  return placeholder("privacy_shield", "Zazudav Idivav");
}
std::shared_ptr<Addon> load_style_index() {
  return placeholder("personal_style_index", "Vidurera Ridir Aroziz");
}
std::shared_ptr<Addon> load_smart_word_guard() {
  return placeholder("smart_word_guard", "Smart Word Check");
}
std::shared_ptr<Addon> load_inline_trigger() {
  return placeholder("inline_trigger", "Inline Trigger");
}
std::shared_ptr<Addon> load_force_enhance_language() {
  return placeholder("force_enhance_language", "Language Lock");
}
std::shared_ptr<Addon> load_translate_while_enhancing() {
  return placeholder("translate_while_enhancing", "Auto Translate");
}

}  // namespace addons
