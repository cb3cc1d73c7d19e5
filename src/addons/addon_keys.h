#pragma once
// The add-on keys in registry order: the order of loading, of enabled_addon_keys and of every
// hook dispatch. The settings store takes a fresh install's add-on switches from here, so the
// list lives in a header of its own that depends on nothing.

#include <array>
#include <string_view>

namespace addons {

inline constexpr std::array<std::string_view, 12> ADDON_KEYS_IN_REGISTRY_ORDER = {
    "custom_brand_icon", "budget_guardrail", "language_translation",   "cloud_llm",
    "custom_api_key",    "local_llm",        "privacy_shield",         "personal_style_index",
    "smart_word_guard",  "inline_trigger",   "force_enhance_language", "translate_while_enhancing",
};

}  // namespace addons
