#include "addons/style_index/style_index.h"

#include "accounts/legal.h"
#include "addons/style_index/backup.h"
#include "addons/style_index/panel.h"
#include "addons/style_index/retrieval.h"
#include "addons/style_index/store.h"
#include "core/app.h"
#include "velloq/ai_core.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace addons::style_index {

namespace {

constexpr int EXAMPLES_PER_REQUEST = 3;

std::string text_field(const json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

class StyleIndexAddon final : public AddonBase<StyleIndexAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override {
    return json{
        {"id", ADDON_KEY},
        {"feature_key", ADDON_KEY},
        {"title", "Vidurera Ridir Aroziz"},
        {"description",
         "Learns your writing style by recording enhancement pairs locally. The more you use "
         "Quorlan, the more it adapts to your vocabulary, tone, and sentence rhythm — improving "
         "results for your specific writing style."},
        {"use_case",
         "Best for power users who want AI results that align with their personal voice across "
         "emails, documents, Slack messages, and any other context."},
        {"category", "ai_tuning"},
        {"icon_key", "style"},
        {"learn_more", accounts::legal::product_site_url() + "/help#personal-style-index"},
        {"steps", json::array({"Enable Vidurera Ridir Aroziz on the addon card.",
                               "Write and enhance normally in your apps (email, docs, chat, etc.).",
                               "Keep using Quorlan so PSM records examples and learns your tone "
                               "over time.",
                               "Use PSM backup/restore in Settings if you want to move your style "
                               "history to another device."})},
    };
  }

  void apply_ai_payload(json& request, const SettingsRef& settings, const json&) override {
    if (!request.is_object()) return;
    try {
      const std::string context_key = text_field(request, "context_key");
      const std::string token = text_field(request, "token");
      const std::string base = hook_base_url(settings.copy());
      if (token.empty() || base.empty()) return;
      if (std::string brief = get_style_brief(context_key, token, base); !brief.empty())
        request["style_brief"] = std::move(brief);
      const auto examples = get_similar_examples(text_field(request, "text"), EXAMPLES_PER_REQUEST,
                                                 context_key, token, base);
      if (examples.empty()) return;
      json pairs = json::array();
      for (const auto& [original, enhanced] : examples)
        pairs.push_back(json::array({original, enhanced}));
      request["psi_examples"] = std::move(pairs);
    } catch (...) {
    }
  }

  void on_enhance_completed(const CompletedRuntime& runtime) override {
    try {
      if (!runtime.settings.valid()) return;
      const json settings = runtime.settings.copy();
      const json addons_map = settings.value("addons", json::object());
      if (!addons_map.is_object() || !velloq::utils::truthy(addons_map.value(ADDON_KEY, json())))
        return;
      const std::string original = velloq::utils::trim(runtime.text);
      const std::string enhanced = velloq::utils::trim(runtime.enhanced_text);
      if (original.empty() || enhanced.empty() || original == enhanced) return;
      const std::string token = runtime.user_token;
      const std::string context_key = runtime.context_key;
      const std::string mode = runtime.mode.is_string() ? runtime.mode.get<std::string>() : "";
      const std::string base = hook_base_url(settings);

      // The row exists before its embedding is written; neither waits for the other's lock.
      if (core::App* a = core::current()) {
        a->workers().start(
            "style index record", [original, enhanced, mode, context_key, token, base] {
              const auto row = log_enhancement(original, enhanced, mode, context_key);
              if (row && !token.empty() && !base.empty())
                _store_embedding(*row, original, token, base);
            });
      }
      _maybe_auto_sync(runtime.settings, base, token);
    } catch (...) {
    }
  }

  void render_settings(QWidget* parent, const PanelUi& ui) override { render_panel(parent, ui); }

  void on_disabled(const SwitchUi&) override {
    try {
      velloq::ui::toasts::warn_toast(DISABLED_WARNING);
    } catch (...) {
    }
  }
};

}  // namespace

std::shared_ptr<Addon> load_addon() {
  return std::make_shared<StyleIndexAddon>();
}

std::string hook_base_url(const json& settings) {
  if (settings.is_object()) {
    const auto it = settings.find("backend_url");
    if (it != settings.end() && it->is_string())
      if (std::string own = without_trailing_slashes(it->get<std::string>()); !own.empty())
        return own;
  }
  return without_trailing_slashes(velloq::ai_core::BACKEND_URL().value_or(""));
}

}  // namespace addons::style_index
