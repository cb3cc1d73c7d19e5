// The rule spell-check over a small fixture dictionary (the correction rules), the word-set
// file itself (lookups, edit distances with swapped neighbours), and one smoke test per Debian
// dictionary the build produces.

#include "velloq/spellcheck.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <algorithm>
#include <cstring>
#include <set>

#include "support/test_env.h"
#include "velloq/dictionary.h"

namespace {

namespace sc = velloq::spellcheck;
namespace dict = velloq::dictionary;

std::u32string u32(const std::string& s) {
  const auto points = QString::fromStdString(s).toUcs4();
  return std::u32string(points.begin(), points.end());
}
std::string utf8(const std::u32string& s) {
  return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

const std::vector<std::string> ENGLISH_WORDS = {
    "receive",
    "relieve",
    "garden",
    "warden",
    "house",
    "hours",
    "spelling",
    "think",
    "ready",
    "Monday",
    "naïve",
    "café",
    "dog's",
    "well-known",
    "über",
    "running",
    // joined forms add their parts; anything else with a non-letter is no word form
    "presqu'île",
    "tab\tseparated",
    "flagged/AB",
    "route66",
};

// A dictionary folder with an English and a Spanish fixture, chosen for the spell-checker
// while the fixture lives.
class FixtureDictionaries : public ::testing::Test {
 protected:
  void SetUp() override {
    dict::build_dictionary_file(ENGLISH_WORDS, dir_.path() / "en.dawg");
    dict::build_dictionary_file({"gracias", "ciudad", "comieron", "Garden"},
                                dir_.path() / "es.dawg");
    sc::set_dictionary_dir(dir_.path());
  }
  void TearDown() override { sc::set_dictionary_dir({}); }
  testsupport::TempDir dir_;
};

TEST_F(FixtureDictionaries, WordSetKnowsLowerCasedLetterOnlyForms) {
  auto d = dict::Dictionary::open(dir_.path() / "en.dawg");
  for (const char* known : {"receive", "monday", "naïve", "café", "über", "running", "dog", "s",
                            "well", "known", "presqu", "île"})
    EXPECT_TRUE(d->contains(u32(known))) << known;
  for (const char* unknown : {"Monday", "receiv", "receives", "dog's", "tab", "separated",
                              "flagged", "ab", "route", "", "x"})
    EXPECT_FALSE(d->contains(u32(unknown))) << unknown;
}

TEST_F(FixtureDictionaries, EditDistanceCountsASwapOfNeighboursAsOneEdit) {
  auto d = dict::Dictionary::open(dir_.path() / "en.dawg");
  struct Case {
    const char* word;
    int max;
    std::set<std::pair<std::string, int>> expected;
  } cases[] = {
      {"recieve", 1, {{"receive", 1}, {"relieve", 1}}},  // swap ie/ei; replace c by l
      {"gardn", 1, {{"garden", 1}}},
      {"gardn", 2, {{"garden", 1}, {"warden", 2}}},
      {"hosue", 1, {{"house", 1}}},
      {"ohuse", 1, {{"house", 1}}},                // swap at the very start
      {"housr", 1, {{"house", 1}, {"hours", 1}}},  // replace; swap
      {"cafe", 1, {{"café", 1}}},
      {"speling", 1, {{"spelling", 1}}},
      {"spelin", 1, {}},
      {"spelin", 2, {{"spelling", 2}}},
      {"zzzzzz", 2, {}},
  };
  for (const Case& c : cases) {
    std::set<std::pair<std::string, int>> got;
    for (const auto& m : d->within(u32(c.word), c.max)) got.emplace(utf8(m.word), m.distance);
    EXPECT_EQ(got, c.expected) << c.word << " within " << c.max;
  }
}

// A damaged file whose sizes still add up: lookups stay inside the mapping and find nothing.
TEST_F(FixtureDictionaries, DamagedEdgesAreNeverFollowed) {
  const auto path = dir_.path() / "en.dawg";
  std::string bytes = testsupport::read_file(path);
  std::uint32_t edges = 0;
  std::memcpy(&edges, bytes.data() + 4 * 4, sizeof edges);  // header word 4: edge count
  // Every edge: the first letter, towards a node far past the end of the file.
  const std::uint32_t wild = 0x003F'FFFF;
  for (std::size_t i = bytes.size() - 4 * std::size_t{edges}; i < bytes.size(); i += 4)
    std::memcpy(bytes.data() + i, &wild, sizeof wild);
  testsupport::write_file(path, bytes);
  auto d = dict::Dictionary::open(path);
  EXPECT_FALSE(d->contains(u32("a")));
  EXPECT_FALSE(d->contains(u32("aa")));
  EXPECT_TRUE(d->within(u32("house"), 2).empty());
}

TEST_F(FixtureDictionaries, CorrectsOnlyWhereExactlyOneCandidateExists) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"the gardn", "the garden"},                    // one candidate at distance 1, another at 2
      {"Gardn and GARDN", "Garden and GARDN"},        // the capital is kept; all capitals stay
      {"recieve", "recieve"},                         // receive and relieve: two equal candidates
      {"houss", "houss"},                             // house and hours
      {"spelin it", "spelling it"},                   // nothing at distance 1, one at 2
      {"teh dgo", "teh dgo"},                         // four letters or fewer stay
      {"spelin2gardn_x", "spelling2garden_x"},        // digits and underscores end a run
      {"qwertyuiop", "qwertyuiop"},                   // no candidate
      {"  Ready , thinkk!\n", "  Ready , think!\n"},  // nothing else is touched
      {"cafe naïvv", "cafe naïve"},  // four letters stay; non-ASCII letters count once
      {"i dont think its ready", "i don't think its ready"},
      {"Ive said Im sure im here", "I've said I'm sure I'm here"},
      {"dontcare isnt", "dontcare isn't"},  // whole words only
      {"Dont", "Dont"},                     // case-sensitive
  };
  for (const Case& c : cases)
    EXPECT_EQ(sc::rule_based_spellcheck(c.text, "English"), c.expected) << c.text;
}

TEST_F(FixtureDictionaries, LanguageNamesPickTheirDictionaryAndCodesMeanEnglish) {
  EXPECT_EQ(sc::rule_based_spellcheck("Grasias, ciudadd", "Spanish"), "Gracias, ciudad");
  EXPECT_EQ(sc::rule_based_spellcheck("Grasias, ciudadd", "es"), "Grasias, ciudadd");
  // No contraction fixes outside English.
  EXPECT_EQ(sc::rule_based_spellcheck("dont gardn", "SPANISH"), "dont garden");
  // A language without a dictionary falls back to the English one.
  EXPECT_EQ(sc::rule_based_spellcheck("the gardn", "German"), "the garden");
}

TEST(Spellcheck, WithoutDictionariesTheTextIsUnchanged) {
  testsupport::TempDir empty;
  sc::set_dictionary_dir(empty.path());
  EXPECT_FALSE(sc::spellchecker_available());
  EXPECT_EQ(sc::rule_based_spellcheck("i dont knoww", "English"), "i dont knoww");
  testsupport::write_file(empty.path() / "en.dawg", "not a dictionary");
  EXPECT_EQ(sc::load_dictionary("en"), nullptr);
  EXPECT_EQ(sc::rule_based_spellcheck("i dont knoww", "English"), "i dont knoww");
  sc::set_dictionary_dir({});
}

TEST(Spellcheck, ModeNeedsLlmAndLanguageCodes) {
  struct ModeCase {
    sc::json mode;
    bool expected;
  } modes[] = {{"Fast", true},     {"smart", true}, {"refine", true},   {"translate_formal", true},
               {" MANUAL ", true}, {"", false},     {"grammar", false}, {"proofread", false},
               {nullptr, false},   {42, false}};
  for (const ModeCase& c : modes)
    EXPECT_EQ(sc::mode_needs_llm(c.mode), c.expected) << c.mode.dump();

  struct LangCase {
    const char* name;
    const char* code;
  } langs[] = {{"English", "en"}, {"portuguese", "pt"}, {"Spanish", "es"}, {"FRENCH", "fr"},
               {"German", "de"},  {"italian", "it"},    {"es", "en"},      {"Klingon", "en"},
               {"", "en"},        {" Spanish", "en"}};
  for (const LangCase& c : langs) EXPECT_EQ(sc::language_code(c.name), c.code) << c.name;
}

// The dictionaries built from the Debian packages: a known inflected form stays, a clear typo
// with one candidate is corrected.
TEST(DebianDictionaries, EachLanguageKnowsItsFormsAndCorrectsAClearTypo) {
  sc::set_dictionary_dir({});
  ASSERT_TRUE(sc::spellchecker_available()) << "no dictionaries in " << sc::dictionary_dir();
  struct Case {
    const char* language;
    const char* text;
    const char* expected;
  } cases[] = {
      {"English", "I definately recieve running letters", "I definitely recieve running letters"},
      {"German", "Die Häuser im Kindergarden", "Die Häuser im Kindergarten"},
      {"Spanish", "Ayer comieron en la ciudadd", "Ayer comieron en la ciudad"},
      {"French", "Nous mangeons, bonjuor", "Nous mangeons, bonjour"},
      {"Italian", "Parlavano, graazie", "Parlavano, grazie"},
      {"Portuguese", "Nós falámos felizmentte", "Nós falámos felizmente"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(sc::load_dictionary(sc::language_code(c.language)), nullptr) << c.language;
    EXPECT_EQ(sc::rule_based_spellcheck(c.text, c.language), c.expected) << c.language;
  }
}

}  // namespace
