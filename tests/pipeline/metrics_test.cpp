// The text metrics of the result window: the worked examples as a table, the typo filter with
// a small dictionary of our own, and the tokens the counts are made of.

#include "pipeline/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_env.h"
#include "velloq/dictionary.h"
#include "velloq/spellcheck.h"

namespace {

namespace m = pipeline::metrics;
namespace sc = velloq::spellcheck;

struct Case {
  const char* name;
  const char* original;
  const char* improved;
  m::SmartMetrics expected;  // word, char, read b/a, similarity, auth b/a, overall
};

// Without dictionaries every token counts.
const Case kCases[] = {
    {"both empty", "", "", {0, 0, 50, 50, 100, 50, 50, 5}},
    // Identical: no gains, change factor 0.05, so the score stays at its floor.
    {"identical",
     "The quick brown fox jumps over the lazy dog.",
     "The quick brown fox jumps over the lazy dog.",
     {0, 0, 84, 84, 100, 49, 49, 5}},
    // Word similarity 3/4, two of three word pairs shared, but the blend is 0 at four tokens.
    {"one word added", "the cat sat", "the cat sat down", {1, 5, 94, 91, 75, 22, 30, 12}},
    // Three tokens in three sentences: judged by word length alone, (13+9+3)/3 -> 130-100.
    {"three tokens",
     "Extraordinary. Wonderful. Yes.",
     "Extraordinary. Wonderful. Yes.",
     {0, 0, 30, 30, 100, 62, 62, 5}},
    // Over fourteen tokens: sentence length fully blended in, 60 % weight on word pairs.
    {"long sentence",
     "i think this is good but it could be better if we tried harder to make it work",
     "I believe this is good, but it could be considerably better if we tried harder to make it "
     "work well.",
     {2, 22, 77, 71, 70, 63, 68, 11}},
    // Apostrophes stay inside tokens: "it's" is not "its".
    {"apostrophes",
     "Its a nice day. We go park!",
     "It's a nice day! We are going to the park.",
     {3, 15, 97, 95, 36, 41, 53, 34}},
    // Characters are code points, and accented letters are word characters.
    {"accented letters",
     "Caf\u00e9 d\u00e9j\u00e0 vu, na\u00efve co\u00f6peration",
     "Caf\u00e9 d\u00e9j\u00e0 vu: na\u00efve cooperation",
     {0, 0, 69, 69, 66, 50, 50, 10}},
};

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No dictionaries loaded: the preload has not run.
    m::testing::reset_cache();
  }
  void TearDown() override {
    m::testing::reset_cache();
    sc::set_dictionary_dir({});
  }
};

TEST_F(MetricsTest, WorkedExamples) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = m::_compute_smart_metrics(c.original, c.improved);
    EXPECT_EQ(got.word_delta, c.expected.word_delta);
    EXPECT_EQ(got.char_delta, c.expected.char_delta);
    EXPECT_EQ(got.readability_before, c.expected.readability_before);
    EXPECT_EQ(got.readability_after, c.expected.readability_after);
    EXPECT_EQ(got.similarity_pct, c.expected.similarity_pct);
    EXPECT_EQ(got.authenticity_before, c.expected.authenticity_before);
    EXPECT_EQ(got.authenticity_after, c.expected.authenticity_after);
    EXPECT_EQ(got.overall_score, c.expected.overall_score);
  }
}

TEST_F(MetricsTest, SimilarityDoesNotDependOnOrder) {
  const auto a = m::tokens("the cat sat on the mat today");
  const auto b = m::tokens("a cat sat on a mat");
  EXPECT_EQ(m::similarity_pct(a, b), m::similarity_pct(b, a));
}

TEST_F(MetricsTest, TokensAreLowerCasedWordRunsWithApostrophes) {
  const std::vector<std::u32string> expected = {U"don't", U"stop",      U"snake_case",
                                                U"42",    U"\u00fcber", U"stop"};
  EXPECT_EQ(m::tokens("Don't STOP -- snake_case, 42 \u00dcber\u2026stop!"), expected);
}

// A dictionary of our own that knows a handful of English words.
class TypoFilterTest : public MetricsTest {
 protected:
  void SetUp() override {
    MetricsTest::SetUp();
    velloq::dictionary::build_dictionary_file({"the", "cat", "sat", "on", "mat", "a", "dog", "ran",
                                               "quickly", "home", "and", "then", "slept"},
                                              dir_.path() / "en.dawg");
    sc::set_dictionary_dir(dir_.path());
  }
  testsupport::TempDir dir_;
};

TEST_F(TypoFilterTest, LoadedDictionaryDropsUnknownTokensOnlyWhenEnoughAreKnown) {
  struct Row {
    const char* name;
    const char* original;
    const char* improved;
    int auth_before_without, auth_after_without;  // before the preload
    int auth_before_with, auth_after_with;        // after it
  };
  const Row rows[] = {
      // "teh" is dropped once the dictionary is there.
      {"typo filtered", "the cat sat on teh mat", "the cat sat on the mat", 37, 28, 32, 28},
      // Before: 1 known of 8, below the quarter (2): all tokens count. After: 2 of 8, enough.
      {"quarter boundary", "qwx zzv plok frob the blim snard vex",
       "qwx zzv plok frob the cat snard vex", 50, 49, 50, 15},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m::testing::reset_cache();
    auto before = m::_compute_smart_metrics(r.original, r.improved);
    EXPECT_EQ(before.authenticity_before, r.auth_before_without);
    EXPECT_EQ(before.authenticity_after, r.auth_after_without);

    m::_preload_spellcheckers();
    auto after = m::_compute_smart_metrics(r.original, r.improved);
    EXPECT_EQ(after.authenticity_before, r.auth_before_with);
    EXPECT_EQ(after.authenticity_after, r.auth_after_with);
  }
}

TEST_F(TypoFilterTest, PreloadStoresEveryLanguageOnceAndFailuresAsNone) {
  m::_preload_spellcheckers();
  m::_preload_spellcheckers();  // a second run adds nothing
  const auto cache = m::SC_DICT_CACHE();
  ASSERT_EQ(cache->size(), sc::LANGUAGE_CODES().size());
  for (const auto& [code, dict] : *cache) {
    SCOPED_TRACE(code);
    EXPECT_EQ(dict != nullptr, code == "en");  // only English has a file here
  }
}

TEST_F(MetricsTest, PreloadWithoutDictionariesDoesNothing) {
  testsupport::TempDir empty;
  sc::set_dictionary_dir(empty.path());
  m::_preload_spellcheckers();
  EXPECT_TRUE(m::SC_DICT_CACHE()->empty());
}

}  // namespace
