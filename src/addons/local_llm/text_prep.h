#pragma once
// What the local AI engine does to a text before its model sees it, cheaply and on the device:
// the values the Quorlan service configures for the engine (prompts, a personal dictionary,
// per-language replacement rules), the language detection (by script, then by function words),
// the normalisation of Portuguese chat shorthand, and the conservative rule spell-check.
//
// Everything runs on the enhancement worker of the request. The service's values are one record
// replaced as a whole under a lock; readers keep the record they took.
//
// Texts the service sends as replacement rules are matched as literal text, never as patterns,
// and their replacements are inserted as they are.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace addons::local_llm {

using json = nlohmann::ordered_json;

// ---- the service-configured values ----

// Seconds the filled record is used before the service is asked again.
inline constexpr double PROMPTS_CACHE_TTL = 300.0;
inline constexpr double PROMPTS_TIMEOUT_S = 5.0;
inline constexpr const char* PROMPTS_PATH = "/api/local-llm-prompts";

// Keys of the record besides the prompts.
inline constexpr const char* DICTIONARY_KEY = "local_llm_dictionary";
inline constexpr const char* LANGUAGE_RULES_KEY = "local_llm_language_normalization_rules";
inline constexpr const char* WORD_WARN_THRESHOLD_KEY = "local_llm_word_warn_threshold";
inline constexpr const char* GUARD_STRICTNESS_KEY = "enhancement_guard_strictness";
// The language rules taken per language, at most.
inline constexpr std::size_t MAX_LANGUAGE_RULES = 400;

// The record as last filled: an empty record until the first fill.
std::shared_ptr<const json> _prompts_cache();
// The monotonic time of the last fill, in seconds; 0 until the first.
double _prompts_cache_ts();
// Fills the record from GET /api/local-llm-prompts under the service base (5 s, no token) when
// it is empty or older than PROMPTS_CACHE_TTL. A failure, an error status or a reply that is not
// a non-empty object keeps the record and its time, so the next call asks again.
void _refresh_prompts_cache(const std::string& base_url);

// ---- language detection ----

// The scripts in the order each character is tested, with their language names.
struct ScriptRange {
  const char* language;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};
const std::vector<ScriptRange>& SCRIPTS();
// Function words per Latin-script language; the order breaks ties.
const std::vector<std::pair<std::string, std::vector<std::string>>>& LATIN_FINGERPRINTS();

// The language of the script most characters belong to ("Japanese", "Chinese", "Korean",
// "Russian", "Arabic", "Hebrew", "Thai", "Greek", "Hindi") when it covers at least a tenth of
// the letters; else "". Han characters count as Chinese only before the first kana.
std::string _detect_script(const std::string& text);
// "Portuguese", "Spanish", "French", "Italian" or "German" when at least two distinct words of
// the text are that language's function words (accents ignored); else "".
std::string _detect_latin_language(const std::string& text);
// The script's language, else the Latin language, else "" (English is never named).
std::string _detect_language(const std::string& text);

// ---- replacements ----

// The service's personal dictionary: each `from`, in any letter case and touching no letter,
// digit, underscore or character of U+00C0 to U+024F, becomes its `to`.
std::string _apply_personal_dictionary(const std::string& text);
// Portuguese chat shorthand written out ("vc" -> "você"), keeping capitals.
std::string _normalize_pt_chat_text(const std::string& text);
// The service's whole-word rules for the detected language (Portuguese, Spanish or English).
std::string _apply_admin_language_normalization(const std::string& text,
                                                const std::string& language);
// The rule spell-check by language name (English for any other name); the same correction the
// enhancement core makes.
std::string _rule_based_spellcheck(const std::string& text, const std::string& language);

namespace testing {
// Replaces the monotonic clock of the record's lifetime (empty: the real one).
void set_prompts_clock(std::function<double()> clock);
// Puts a record in place as if the service had sent it now.
void set_prompts_cache(json record);
// An empty record with time 0, as at start.
void reset_prompts_cache();
}  // namespace testing

}  // namespace addons::local_llm
