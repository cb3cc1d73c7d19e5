#pragma once
// The loaders of the add-on modules the registry starts with, one per module, in registry order:
// the hidden cloud add-on, and a catalogue entry (key, title, settings flag, no hooks) for each
// add-on whose module start-up has not put in its place (Registry::replace_module). Each
// returns the module's add-on or throws when it cannot be loaded.

#include <memory>

#include "addons/addon.h"

namespace addons {

std::shared_ptr<Addon> load_custom_brand_icon();
std::shared_ptr<Addon> load_budget_guardrail();
std::shared_ptr<Addon> load_language_translation();
std::shared_ptr<Addon> load_cloud_llm();
std::shared_ptr<Addon> load_custom_api_key();
std::shared_ptr<Addon> load_local_llm();
std::shared_ptr<Addon> load_privacy_shield();
std::shared_ptr<Addon> load_style_index();  // key personal_style_index
std::shared_ptr<Addon> load_smart_word_guard();
std::shared_ptr<Addon> load_inline_trigger();
std::shared_ptr<Addon> load_force_enhance_language();
std::shared_ptr<Addon> load_translate_while_enhancing();

}  // namespace addons
