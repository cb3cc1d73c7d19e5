// The local engine's text preparation: the language detection by script and by function words,
// the Portuguese shorthand, the service's dictionary and per-language rules (matched as literal
// text), the spell-check by language name, and the service-configured values fetched from the
// stand-in service on a clock of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addons/local_llm/text_prep.h"
#include "support/standin.h"

namespace {

namespace llm = addons::local_llm;
using json = nlohmann::ordered_json;

struct Row {
  std::string text;
  std::string expected;
};

class TextPrep : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::testing::reset_prompts_cache();
    llm::testing::set_prompts_clock([this] { return clock_; });
  }
  void TearDown() override {
    llm::testing::set_prompts_clock({});
    llm::testing::reset_prompts_cache();
  }
  double clock_ = 1000.0;
};

// ---- detection ----

TEST_F(TextPrep, ScriptDetectionCountsScriptsAgainstAllLetters) {
  // 29 Latin letters around the Greek ones.
  const std::string latin = "The quick brown fox jumps over lazy";  // 29 letters
  const std::vector<Row> rows = {
      {"Привет, как у тебя дела сегодня?", "Russian"},
      {latin + " α", ""},                                  // 1 of 30 letters
      {"The quick brown fox jumps over la ααα", "Greek"},  // 3 of 30: exactly a tenth
      {"ひらがな漢字漢字漢字漢字", "Japanese"},  // kanji after the kana are the Japanese text's
      {"漢字漢字漢字ひら", "Chinese"},           // six kanji before two kana
      {"漢字ひら", "Chinese"},                   // a tie: the script seen first
      {"ひら漢字", "Japanese"},                  // two kana, the kanji after them not counted
      {"안녕하세요 친구", "Korean"},
      {"مرحبا بك", "Arabic"},
      {"שלום עולם", "Hebrew"},
      {"สวัสดีครับ", "Thai"},
      {"नमस्ते दुनिया", "Hindi"},
      {"12345 !?", ""},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(llm::_detect_script(r.text), r.expected) << r.text;
}

TEST_F(TextPrep, LatinDetectionScoresDistinctFunctionWords) {
  const std::vector<Row> rows = {
      {"oi tudo bom", "Portuguese"},
      {"você está bem", "Portuguese"},  // accents dropped: voce, bem
      {"que casa bonita", ""},          // one function word: score 1
      {"para", ""},                     // one word
      {"para para para", ""},           // one distinct word
      {"de la", "Spanish"},             // tied with French: the earlier language
      {"und das ist gut", "German"},
      {"il gatto non dorme per niente", "Italian"},
      {"ßde que", ""},  // "de" glued to a letter outside a to z
      {"de1 que", ""},  // ... to a digit
      {"_de que", ""},  // ... to an underscore
      {"the house is big and the garden is green", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(llm::_detect_latin_language(r.text), r.expected) << r.text;
}

TEST_F(TextPrep, LanguageDetectionTriesTheScriptFirstAndNeverNamesEnglish) {
  const std::vector<Row> rows = {
      {"Привет, как дела? de la que", "Russian"},
      {"oi tudo bom", "Portuguese"},
      {"I think the text is fine", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(llm::_detect_language(r.text), r.expected) << r.text;
}

// ---- replacements ----

TEST_F(TextPrep, PortugueseShorthandIsWrittenOutKeepingCapitals) {
  const std::vector<Row> rows = {
      {"vc vai pra casa", "você vai para casa"},
      {"VC", "VOCÊ"},
      {"Pq", "Porque"},
      {"n", "não"},
      {"N sei", "NÃO sei"},
      {"vcs tb", "vocês também"},
      {"nao sei q fazer", "não sei que fazer"},
      {"o armario", "o armário"},
      {"não papa", "não papa"},  // whole words only
      {"pq?", "porque?"},
  };
  for (const Row& r : rows) EXPECT_EQ(llm::_normalize_pt_chat_text(r.text), r.expected) << r.text;
}

TEST_F(TextPrep, TheDictionaryReplacesWholeWordsOnly) {
  llm::testing::set_prompts_cache(
      json{{llm::DICTIONARY_KEY,
            json::array({json{{"from", " pls "}, {"to", "please"}}, json{{"from", ""}, {"to", "x"}},
                         json{{"from", "thx"}, {"to", "  "}}, "not a record",
                         json{{"from", "brb"}, {"to", "be right back"}}})}});
  const std::vector<Row> rows = {
      {"pls help", "please help"},
      {"PLS help", "please help"},
      {"plsx", "plsx"},
      {"éxpls", "éxpls"},
      {"Àpls", "Àpls"},  // U+00C0 counts as a letter
      {"pls1", "pls1"},
      {"_pls", "_pls"},
      {"ok, pls!", "ok, please!"},
      {"thx brb", "thx be right back"},  // an entry with a blank side is skipped
  };
  for (const Row& r : rows)
    EXPECT_EQ(llm::_apply_personal_dictionary(r.text), r.expected) << r.text;

  llm::testing::set_prompts_cache(json{{llm::DICTIONARY_KEY, json::array()}});
  EXPECT_EQ(llm::_apply_personal_dictionary("pls"), "pls");
}

TEST_F(TextPrep, LanguageRulesFollowTheDetectedLanguage) {
  json pt = json::array({json{{"from", "cara"}, {"to", "mano"}}, 42, json{{"from", "x"}}});
  json es = json::array({json{{"from", "tío"}, {"to", "amigo"}}});
  json en = json::array({json{{"from", "gonna"}, {"to", "going to"}}});
  llm::testing::set_prompts_cache(
      json{{llm::LANGUAGE_RULES_KEY, json{{"pt-br", pt}, {"es", es}, {"en", en}}}});
  const std::string text = "cara CARA Cara tío gonna";
  const std::vector<Row> by_language = {
      {"Portuguese", "mano MANO Mano tío gonna"},
      {"brazilian portuguese", "mano MANO Mano tío gonna"},
      {"Spanish", "cara CARA Cara amigo gonna"},
      {"English", "cara CARA Cara tío going to"},
      {"", text},
      {"Russian", text},
      {"French", text},
  };
  for (const Row& r : by_language)
    EXPECT_EQ(llm::_apply_admin_language_normalization(text, r.text), r.expected) << r.text;

  // Only the first 400 rows count.
  json many = json::array();
  for (int i = 0; i < 400; ++i)
    many.push_back(json{{"from", "w" + std::to_string(i)}, {"to", "z"}});
  many.push_back(json{{"from", "cara"}, {"to", "mano"}});
  llm::testing::set_prompts_cache(json{{llm::LANGUAGE_RULES_KEY, json{{"pt-br", many}}}});
  EXPECT_EQ(llm::_apply_admin_language_normalization("w0 w399 cara", "Portuguese"), "z z cara");

  llm::testing::set_prompts_cache(json{{llm::LANGUAGE_RULES_KEY, json::array({pt})}});
  EXPECT_EQ(llm::_apply_admin_language_normalization("cara", "Portuguese"), "cara");
}

TEST_F(TextPrep, TheSpellCheckTakesTheLanguageByName) {
  struct Case {
    std::string text, language, expected;
  };
  const std::vector<Case> cases = {
      {"i dont know", "English", "i don't know"},
      {"i dont know", "", "i don't know"},
      {"eu dont sei", "Portuguese", "eu dont sei"},
      {"falámos felizmentte", "Portuguese", "falámos felizmente"},
      {"I definately agree", "Klingon", "I definitely agree"},  // any other name: English
      {"teh CASA", "English", "teh CASA"},                      // short and all-capital runs stay
  };
  for (const Case& c : cases)
    EXPECT_EQ(llm::_rule_based_spellcheck(c.text, c.language), c.expected)
        << c.text << " / " << c.language;
}

// ---- the service-configured values ----

class PromptsCache : public TextPrep {
 protected:
  std::size_t asked() const { return svc_.requests(llm::PROMPTS_PATH).size(); }
  testsupport::Standin svc_;
};

TEST_F(PromptsCache, IsAskedAgainOnlyAfterItsLifetime) {
  llm::_refresh_prompts_cache(svc_.base_url() + "/");
  ASSERT_EQ(asked(), 1u);
  const json request = svc_.requests(llm::PROMPTS_PATH)[0];
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["body"], "");
  EXPECT_TRUE(request["query"].empty());
  EXPECT_EQ(*llm::_prompts_cache(), svc_.state()["local_llm_prompts"]);
  EXPECT_EQ(llm::_prompts_cache_ts(), 1000.0);

  clock_ += 299.0;
  llm::_refresh_prompts_cache(svc_.base_url());
  EXPECT_EQ(asked(), 1u);
  clock_ += 1.0;
  llm::_refresh_prompts_cache(svc_.base_url());
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(llm::_prompts_cache_ts(), 1300.0);
}

TEST_F(PromptsCache, AnEmptyOrFailedAnswerKeepsTheRecordAndIsAskedAgain) {
  const json first{{"default", "Service prompt"}};
  svc_.script({{"path", llm::PROMPTS_PATH}, {"json", first}});
  llm::_refresh_prompts_cache(svc_.base_url());
  ASSERT_EQ(*llm::_prompts_cache(), first);

  const std::vector<json> failures = {
      {{"path", llm::PROMPTS_PATH}, {"json", json::object()}},
      {{"path", llm::PROMPTS_PATH}, {"status", 500}, {"json", {{"default", "error page"}}}},
      {{"path", llm::PROMPTS_PATH}, {"body", "<html>not json</html>"}},
      {{"path", llm::PROMPTS_PATH}, {"json", json::array({1, 2})}},
  };
  for (const json& failure : failures) {
    clock_ += llm::PROMPTS_CACHE_TTL;  // the record is due again
    const std::size_t before = asked();
    svc_.script(failure);
    llm::_refresh_prompts_cache(svc_.base_url());
    EXPECT_EQ(asked(), before + 1) << failure.dump();
    EXPECT_EQ(*llm::_prompts_cache(), first) << failure.dump();
    EXPECT_EQ(llm::_prompts_cache_ts(), 1000.0) << failure.dump();
  }

  // While the record is empty, every call asks.
  llm::testing::reset_prompts_cache();
  svc_.script({{"path", llm::PROMPTS_PATH}, {"json", json::object()}});
  llm::_refresh_prompts_cache(svc_.base_url());
  const std::size_t before = asked();
  llm::_refresh_prompts_cache(svc_.base_url());
  EXPECT_EQ(asked(), before + 1);

  // An unreachable service and a refused address change nothing either.
  clock_ += llm::PROMPTS_CACHE_TTL;
  const double filled = llm::_prompts_cache_ts();
  svc_.refuse(true);
  llm::_refresh_prompts_cache(svc_.base_url());
  llm::_refresh_prompts_cache("ftp://" + svc_.base_url().substr(7));
  EXPECT_EQ(*llm::_prompts_cache(), svc_.state()["local_llm_prompts"]);
  EXPECT_EQ(llm::_prompts_cache_ts(), filled);
}

TEST_F(PromptsCache, TakesTrimmedTextsAndSkipsNullsAndBlanks) {
  svc_.script({{"path", llm::PROMPTS_PATH},
               {"json",
                {{"default", "  Correct the text.\n"},
                 {"smart", "   "},
                 {"formal", nullptr},
                 {llm::WORD_WARN_THRESHOLD_KEY, 150},
                 {"flag", false},
                 {llm::DICTIONARY_KEY, json::array({{{"from", "a.c"}, {"to", "$1\\0"}}})},
                 {llm::LANGUAGE_RULES_KEY,
                  {{"en", json::array({{{"from", "(x+)"}, {"to", "\\1 y"}}})}}}}}});
  llm::_refresh_prompts_cache(svc_.base_url());
  const json expected{
      {"default", "Correct the text."},
      {llm::WORD_WARN_THRESHOLD_KEY, 150},
      {"flag", false},
      {llm::DICTIONARY_KEY, json::array({{{"from", "a.c"}, {"to", "$1\\0"}}})},
      {llm::LANGUAGE_RULES_KEY, {{"en", json::array({{{"from", "(x+)"}, {"to", "\\1 y"}}})}}}};
  EXPECT_EQ(*llm::_prompts_cache(), expected);

  // The service's texts are literal: "a.c" is no pattern and "$1\0" no back reference.
  EXPECT_EQ(llm::_apply_personal_dictionary("abc a.c"), "abc $1\\0");
  EXPECT_EQ(llm::_apply_admin_language_normalization("xx (x+) x", "English"), "xx (x+) x");
  EXPECT_EQ(llm::_apply_admin_language_normalization("a(x+)b", "English"), "a\\1 yb");
}

}  // namespace
