#pragma once
// The output-language add-ons. Output language (`language_translation`) decides the language of
// every result in one place: keep the input's language, or translate the enhanced text into a
// chosen one. Language Lock (`force_enhance_language`) and Auto Translate
// (`translate_while_enhancing`) are the two older add-ons that each did one half of this; they
// keep their options, hooks and panels, Output language takes their settings over when it is
// switched on and switches them off, and the enhancement core keeps their hints from the service.

#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addons/addon.h"

namespace addons::output_language {

inline constexpr const char* ADDON_KEY = "language_translation";
inline constexpr const char* LOCK_KEY = "force_enhance_language";
inline constexpr const char* AUTO_TRANSLATE_KEY = "translate_while_enhancing";
inline constexpr const char* DEFAULT_LANGUAGE = "English";

// The languages offered, in the order shown; the name itself goes into a request.
const std::vector<std::string>& _LANGUAGE_CHOICES();
// Shown label -> stored mode.
const std::vector<std::pair<std::string, std::string>>& _MODE_CHOICES();

// The stored mode in lower case: "keep" unless it is "keep" or "translate".
std::string normalized_mode(const json& value);
// A language option trimmed; "English" when it is empty or not a text.
std::string normalized_language(const json& value);

// Output language's hints: removes all three language hints, then sets `translate_to` (translate)
// or `keep_input_language` (keep). A request that is not a record stays as it is.
void set_output_language_hints(json& request, const json& options);

// The mode and language switching Output language on starts from: Auto Translate's language in
// translate mode when it is on, else Language Lock's in keep mode when it is on, else keep and
// English.
std::pair<std::string, std::string> _legacy_values(const json& settings);

// The panel's save of a chosen mode label and language: stores both, switches the older add-ons
// off and clears their language, saves. False when a step failed.
bool _persist(const PanelUi& ui, const std::string& mode_label, const std::string& language);

// The preview line of the Output language panel.
QString preview_text(const std::string& mode, const std::string& language);

// The three modules, put in place of their catalogue entries at start-up.
std::shared_ptr<Addon> load_language_translation();
std::shared_ptr<Addon> load_force_enhance_language();
std::shared_ptr<Addon> load_translate_while_enhancing();

}  // namespace addons::output_language
