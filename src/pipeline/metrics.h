#pragma once
// Text metrics of the smart-mode result window: how an enhancement changed a text, computed
// from the two texts alone (no language model, no network), quickly enough to run again on
// every edit pause of the result. The vocabulary score filters typos out with the
// spell-checker's dictionaries, which _preload_spellcheckers opens on a worker at start-up so
// that the metrics never open one on the user-interface thread.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velloq/dictionary.h"

namespace pipeline::metrics {

struct SmartMetrics {
  int word_delta = 0;
  int char_delta = 0;
  int readability_before = 50;
  int readability_after = 50;
  int similarity_pct = 100;
  int authenticity_before = 50;
  int authenticity_after = 50;
  int overall_score = 5;
  bool operator==(const SmartMetrics&) const = default;
};

// The text lower-cased, cut into maximal runs of word characters (Unicode letters and digits,
// the underscore) and straight apostrophes, in order, repeats kept.
std::vector<std::u32string> tokens(std::string_view text);

// Readability 0..100 of a token list and the text it came from (for the sentence count).
int readability_score(const std::vector<std::u32string>& toks, std::string_view text);
// How much of the original wording the improved token list kept, 0..100. Symmetric.
int similarity_pct(const std::vector<std::u32string>& original,
                   const std::vector<std::u32string>& improved);
// Vocabulary richness 0..100, typos filtered with the dictionaries loaded so far.
int authenticity_score(const std::vector<std::u32string>& toks);

// The whole record for (original, improved). Any thread; opens no dictionary.
SmartMetrics _compute_smart_metrics(std::string_view original_text, std::string_view improved_text);

// One loaded spell-checker per language code, or nullptr when that language failed to load,
// in the order the preload added them.
using DictEntry = std::pair<std::string, std::shared_ptr<const velloq::dictionary::Dictionary>>;
using DictCache = std::vector<DictEntry>;

// The entries present at this moment. Entries are only ever added; a reader keeps the snapshot
// it took, so one writer and any number of readers never meet on a half-made entry.
std::shared_ptr<const DictCache> SC_DICT_CACHE();

// Opens every language the spell-checker offers that is not in the cache yet and adds it
// (nullptr when it fails). Does nothing without dictionaries. Runs on a worker.
void _preload_spellcheckers();
// Starts _preload_spellcheckers on a worker of the application object (at start-up).
void start_spellchecker_preload();

namespace testing {
// Empties the cache.
void reset_cache();
}  // namespace testing

}  // namespace pipeline::metrics
