#pragma once
// The rule spell-check: corrects clear typos without a language model (whole-word contraction
// fixes for English, and dictionary corrections where exactly one candidate exists), and tells
// by mode name whether a mode needs the language model. Callable from any thread.
//
// The dictionaries are the word sets of velloq/dictionary.h, one per language, opened once per
// process and shared: opening maps a file, so a checker for a call costs nothing to build.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velloq/dictionary.h"

namespace velloq::spellcheck {

using json = nlohmann::ordered_json;

// The language codes with a dictionary: en, pt, es, fr, de, it.
const std::vector<std::string>& LANGUAGE_CODES();

// True when the mode name, lower-cased, contains one of the modes that need the language model
// ("fast", "smart", "casual", "formal", "manual", "refine", "concise", "translate").
bool mode_needs_llm(const json& mode);

// The language code for an English language name ("Spanish" -> "es"); anything else, codes
// such as "es" included, is English.
std::string language_code(const std::string& lang);

// The folder the dictionaries are read from: the one set by set_dictionary_dir, else the
// "dictionaries" folder of the program's data folder (core/resources.h).
std::filesystem::path dictionary_dir();
// Points the spell-checker at another folder and forgets the dictionaries opened so far.
void set_dictionary_dir(std::filesystem::path dir);

// The dictionary of a language code, opened on first use; nullptr when it cannot be opened.
std::shared_ptr<const dictionary::Dictionary> load_dictionary(const std::string& code);
// Whether any dictionary file is present.
bool spellchecker_available();

// The corrected text; unchanged when no dictionary can be opened.
std::string rule_based_spellcheck(const std::string& text, const std::string& lang = "en");

}  // namespace velloq::spellcheck
