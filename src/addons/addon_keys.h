#pragma once
// The add-on keys in registry order: the order of loading, of enabled_addon_keys and of every
// hook dispatch. The settings store takes a fresh install's add-on switches from here, so the
// list lives in a header of its own that depends on nothing. Beside them, the typing trigger's
// default combinations, which the shortcut map, the Shortcuts section and the add-on share.

#include <array>
#include <string_view>

namespace addons {

inline constexpr std::array<std::string_view, 12> ADDON_KEYS_IN_REGISTRY_ORDER = {
    "custom_brand_icon", "budget_guardrail", "language_translation",   "cloud_llm",
    "custom_api_key",    "local_llm",        "privacy_shield",         "personal_style_index",
    "smart_word_guard",  "inline_trigger",   "force_enhance_language", "translate_while_enhancing",
};

// One typing combination: the characters typed just before the trigger key, the trigger
// ("enter" or "shift+enter"), the mode it enhances in ("active" for the toolbar's current one)
// and whether it fires.
struct DefaultCombo {
  std::string_view sequence;
  std::string_view trigger;
  std::string_view mode;
  bool enabled;
};

// The typing trigger's combinations while its stored `combos` list is missing or empty, in the
// order the trigger tries them.
inline constexpr std::array<DefaultCombo, 4> DEFAULT_COMBOS = {{
    {".a", "enter", "active", true},
    {".f", "enter", "fast", true},
    {".s", "enter", "smart", true},
    {".m", "enter", "manual", false},
}};

}  // namespace addons
