#include "pipeline/metrics.h"

#include <QChar>
#include <QList>
#include <QString>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "core/app.h"
#include "core/guarded.h"
#include "velloq/spellcheck.h"
#include "velloq/utils.h"

namespace pipeline::metrics {

namespace {

// Readability: texts of up to this many tokens are judged by word length alone; the sentence
// score takes over fully READ_BLEND_SPAN tokens later.
constexpr double READ_SHORT_TOKENS = 4.0;
constexpr double READ_BLEND_SPAN = 10.0;
constexpr double READ_WORD_BASE = 130.0;
constexpr double READ_WORD_PER_CHAR = 12.0;
constexpr double READ_SENTENCE_BASE = 120.0;
constexpr double READ_SENTENCE_PER_TOKEN = 3.4;
constexpr double READ_BLEND_WORD = 0.6;
constexpr double READ_BLEND_SENTENCE = 0.4;
// Similarity: the share of shared word pairs grows to SIM_MAX_BIGRAM_WEIGHT.
constexpr double SIM_MAX_BIGRAM_WEIGHT = 0.6;
// Authenticity.
constexpr double AUTH_MIN_AVG_LEN = 3.0;
constexpr double AUTH_AVG_LEN_SPAN = 5.0;
constexpr double AUTH_CTTR_OFFSET = 0.5;
constexpr double AUTH_CTTR_SPAN = 2.0;
constexpr double AUTH_COMPLEXITY_WEIGHT = 0.4;
constexpr double AUTH_DIVERSITY_WEIGHT = 0.6;
// Overall score.
constexpr double OVERALL_READ_GAIN_W = 0.4;
constexpr double OVERALL_READ_AFTER_W = 0.2;
constexpr double OVERALL_AUTH_GAIN_W = 0.4;
constexpr double OVERALL_MIN_CHANGE = 0.05;
constexpr double OVERALL_SCALE = 2.2;
constexpr int OVERALL_MIN = 5;
constexpr int OVERALL_MAX = 95;
constexpr int EMPTY_SCORE = 50;

std::mutex g_cache_mutex;
std::shared_ptr<const DictCache> g_cache = std::make_shared<const DictCache>();

double clamp(double lo, double hi, double x) {
  return std::min(hi, std::max(lo, x));
}
int rounded(double x) {
  return static_cast<int>(velloq::utils::round_half_even(x));
}
int clamp_round(double lo, double hi, double x) {
  return static_cast<int>(clamp(lo, hi, rounded(x)));
}

bool is_token_char(char32_t c) {
  return c == U'_' || c == U'\'' || QChar::isLetterOrNumber(c);
}
bool is_sentence_end(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?';
}

std::u32string to_u32(std::string_view text) {
  const QList<uint> ucs =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
  return std::u32string(ucs.begin(), ucs.end());
}

// Sentences: the trimmed, non-empty stretches between runs of sentence marks.
int sentence_count(std::string_view text) {
  int count = 0;
  bool has_text = false;
  for (char32_t c : to_u32(text)) {
    if (is_sentence_end(c)) {
      if (has_text) ++count;
      has_text = false;
    } else if (!QChar::isSpace(c)) {
      has_text = true;
    }
  }
  return count + (has_text ? 1 : 0);
}

std::size_t total_chars(const std::vector<std::u32string>& toks) {
  std::size_t n = 0;
  for (const auto& t : toks) n += t.size();
  return n;
}

using TokenSet = std::unordered_set<std::u32string>;

TokenSet bigram_set(const std::vector<std::u32string>& toks) {
  TokenSet out;
  for (std::size_t i = 1; i < toks.size(); ++i) {
    std::u32string pair = toks[i - 1];
    pair.push_back(U'\0');  // tokens never hold a NUL, so pairs cannot collide
    pair += toks[i];
    out.insert(std::move(pair));
  }
  return out;
}

// 100 x |a n b| / |a u b|; 100 when both are empty.
double jaccard_pct(const TokenSet& a, const TokenSet& b) {
  std::size_t common = 0;
  for (const auto& x : a) common += b.count(x);
  const std::size_t all = a.size() + b.size() - common;
  return all == 0 ? 100.0 : 100.0 * static_cast<double>(common) / static_cast<double>(all);
}

}  // namespace

std::vector<std::u32string> tokens(std::string_view text) {
  const QString lower =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
  const QList<uint> ucs = lower.toUcs4();
  std::vector<std::u32string> out;
  std::u32string current;
  for (uint u : ucs) {
    const auto c = static_cast<char32_t>(u);
    if (is_token_char(c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

int readability_score(const std::vector<std::u32string>& toks, std::string_view text) {
  const double n = static_cast<double>(toks.size());
  if (toks.empty()) return EMPTY_SCORE;
  const double avg_len = static_cast<double>(total_chars(toks)) / n;
  const double sentence_len = n / std::max(1, sentence_count(text));
  const double word_score = clamp_round(0, 100, READ_WORD_BASE - READ_WORD_PER_CHAR * avg_len);
  const double sentence_score =
      clamp_round(0, 100, READ_SENTENCE_BASE - READ_SENTENCE_PER_TOKEN * sentence_len);
  const double w = clamp(0, 1, (n - READ_SHORT_TOKENS) / READ_BLEND_SPAN);
  return rounded(word_score * (1 - w) +
                 (READ_BLEND_WORD * word_score + READ_BLEND_SENTENCE * sentence_score) * w);
}

int similarity_pct(const std::vector<std::u32string>& original,
                   const std::vector<std::u32string>& improved) {
  const double n = static_cast<double>(std::max(original.size(), improved.size()));
  const TokenSet a(original.begin(), original.end());
  const TokenSet b(improved.begin(), improved.end());
  const double word_sim = jaccard_pct(a, b);
  const TokenSet ba = bigram_set(original);
  const TokenSet bb = bigram_set(improved);
  if (ba.empty() && bb.empty()) return rounded(word_sim);
  const double bigram_sim = jaccard_pct(ba, bb);
  const double blend = clamp(0, SIM_MAX_BIGRAM_WEIGHT,
                             (n - READ_SHORT_TOKENS) / READ_BLEND_SPAN * SIM_MAX_BIGRAM_WEIGHT);
  return rounded(word_sim * (1 - blend) + bigram_sim * blend);
}

int authenticity_score(const std::vector<std::u32string>& toks) {
  if (toks.empty()) return EMPTY_SCORE;
  const std::size_t n = toks.size();

  // Typo filter: the dictionary that knows the most distinct tokens decides, when it knows
  // enough of them; otherwise (or before any dictionary is loaded) every token counts.
  const TokenSet distinct(toks.begin(), toks.end());
  TokenSet best;
  bool have_best = false;
  const auto cache = SC_DICT_CACHE();
  for (const auto& [code, dict] : *cache) {
    if (!dict) continue;
    TokenSet known;
    for (const auto& t : distinct)
      if (dict->contains(t)) known.insert(t);
    if (!have_best || known.size() > best.size()) {
      best = std::move(known);
      have_best = true;
    }
  }
  std::vector<const std::u32string*> kept;
  kept.reserve(n);
  const bool filter = have_best && best.size() >= std::max<std::size_t>(1, n / 4);
  for (const auto& t : toks)
    if (!filter || best.count(t)) kept.push_back(&t);

  const double m = static_cast<double>(kept.size());
  std::size_t chars = 0;
  TokenSet kept_distinct;
  for (const auto* t : kept) {
    chars += t->size();
    kept_distinct.insert(*t);
  }
  const double avg_len = static_cast<double>(chars) / m;
  const double complexity =
      clamp_round(0, 100, (avg_len - AUTH_MIN_AVG_LEN) / AUTH_AVG_LEN_SPAN * 100);
  const double cttr = static_cast<double>(kept_distinct.size()) / std::sqrt(std::max(2.0, 2 * m));
  const double diversity = clamp_round(0, 100, (cttr - AUTH_CTTR_OFFSET) / AUTH_CTTR_SPAN * 100);
  return rounded(AUTH_COMPLEXITY_WEIGHT * complexity + AUTH_DIVERSITY_WEIGHT * diversity);
}

SmartMetrics _compute_smart_metrics(std::string_view original_text,
                                    std::string_view improved_text) {
  const auto before = tokens(original_text);
  const auto after = tokens(improved_text);
  SmartMetrics m;
  m.word_delta = static_cast<int>(after.size()) - static_cast<int>(before.size());
  m.char_delta = static_cast<int>(velloq::utils::code_point_length(improved_text)) -
                 static_cast<int>(velloq::utils::code_point_length(original_text));
  m.readability_before = readability_score(before, original_text);
  m.readability_after = readability_score(after, improved_text);
  m.similarity_pct = similarity_pct(before, after);
  m.authenticity_before = authenticity_score(before);
  m.authenticity_after = authenticity_score(after);

  const double read_gain = std::max(0, m.readability_after - m.readability_before);
  const double auth_gain = std::max(0, m.authenticity_after - m.authenticity_before);
  const double change = std::max(OVERALL_MIN_CHANGE, (100.0 - m.similarity_pct) / 100.0);
  const double raw = (OVERALL_READ_GAIN_W * read_gain + OVERALL_READ_AFTER_W * m.readability_after +
                      OVERALL_AUTH_GAIN_W * auth_gain) *
                     change * OVERALL_SCALE;
  m.overall_score = clamp_round(OVERALL_MIN, OVERALL_MAX, raw);
  return m;
}

std::shared_ptr<const DictCache> SC_DICT_CACHE() {
  std::lock_guard lock(g_cache_mutex);
  return g_cache;
}

void _preload_spellcheckers() {
  namespace sc = velloq::spellcheck;
  if (!sc::spellchecker_available()) return;
  for (const std::string& code : sc::LANGUAGE_CODES()) {
    {
      const auto cache = SC_DICT_CACHE();
      if (std::any_of(cache->begin(), cache->end(),
                      [&](const DictEntry& e) { return e.first == code; }))
        continue;
    }
    std::shared_ptr<const velloq::dictionary::Dictionary> dict;
    core::guarded("Loading the " + code + " spell-checker",
                  [&] { dict = sc::load_dictionary(code); });
    // Readers hold their own snapshots; the new entry goes into a fresh copy.
    std::lock_guard lock(g_cache_mutex);
    auto next = std::make_shared<DictCache>(*g_cache);
    next->emplace_back(code, std::move(dict));
    g_cache = std::move(next);
  }
}

void start_spellchecker_preload() {
  core::App* a = core::current();
  if (!a) return;
  a->workers().start("spellchecker-preload", [] { _preload_spellcheckers(); });
}

namespace testing {
void reset_cache() {
  std::lock_guard lock(g_cache_mutex);
  g_cache = std::make_shared<const DictCache>();
}
}  // namespace testing

}  // namespace pipeline::metrics
