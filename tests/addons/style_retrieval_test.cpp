// Retrieval and the style brief: words, Jaccard and cosine; the service address check; the
// three tiers with their keys, slots and scoring; embeddings and briefs against the stand-in
// (and a recording transport for the connections and time-outs); the brief's cache and
// staleness on a clock of the test's; the panel's statistics.

#include <gtest/gtest.h>

#include "addons/style_index/retrieval.h"
#include "style_env.h"
#include "support/standin.h"
#include "velloq/fake_http_transport.h"

namespace {

namespace si = addons::style_index;
namespace http = velloq::http_client;
using namespace style_test;
using testsupport::Standin;

constexpr const char* TOKEN = "demo-token-0000000000000000";

// ---- words and measures ----

TEST(StyleWords, Tokenize) {
  const std::pair<const char*, si::WordSet> cases[] = {
      {"The cat sat on the mat", {"cat", "mat", "sat", "the"}},
      {"Hello, WORLD! hello", {"hello", "world"}},
      {"café au lait", {"lait"}},  // a run touching another letter is no word
      {"abc1 x_yz foo_bar 2nd", {}},
      {"12345 67890", {}},
      {"Привет мир", {}},
      {"don't e-mail", {"don", "mail"}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(si::_tokenize(text), words) << text;
}

TEST(StyleWords, JaccardAndCosine) {
  EXPECT_DOUBLE_EQ(si::_jaccard({"a", "b", "c"}, {"b", "c", "d"}), 0.5);
  EXPECT_DOUBLE_EQ(si::_jaccard({"a", "b"}, {"a", "b"}), 1.0);
  EXPECT_DOUBLE_EQ(si::_jaccard({}, {"a"}), 0.0);
  EXPECT_DOUBLE_EQ(si::_jaccard({"a"}, {}), 0.0);

  const std::tuple<si::Vector, si::Vector, double> cases[] = {
      {{1, 2, 3}, {2, 4, 6}, 1.0},
      {{1, 0}, {0, 1}, 0.0},
      {{1, 0}, {-1, 0}, -1.0},
      {{1, 0}, {1, 0, 0}, 0.0},
      {{}, {}, 0.0},
      {{0, 0}, {1, 1}, 0.0},
      {{1e308, 1e308}, {1e308, 1e308}, 0.0},  // overflows to no number: 0, never NaN
  };
  for (const auto& [a, b, want] : cases) {
    const double got = si::_cosine(a, b);
    EXPECT_FALSE(std::isnan(got));
    EXPECT_NEAR(got, want, 1e-12);
  }
}

TEST(StyleAddress, SanitizeBaseUrl) {
  const std::pair<const char*, const char*> good[] = {
      {" https://API.example.com/v1/ ", "https://API.example.com/v1"},
      {"HTTP://127.0.0.1:18787", "http://127.0.0.1:18787"},
      {"https://x.com/base;p?q=1#f", "https://x.com/base"},
      {"https://x.com/a//", "https://x.com/a"},
      {"https://[::1]:8080/", "https://[::1]:8080"},
  };
  for (const auto& [raw, want] : good) EXPECT_EQ(si::_sanitize_backend_base_url(raw), want) << raw;
  for (const char* bad :
       {"", "   ", "ftp://x.com", "https://user:pw@x.com", "https://me@x.com",
        "https://x.com/a/../b", "https://x.com/%2E%2e/b", "https:///path", "x.com",
        "https://x.com/a\nb", "https://x\t.com", "http://:8080", "javascript:alert(1)"})
    EXPECT_THROW(si::_sanitize_backend_base_url(bad), si::InvalidServiceAddress) << bad;
  EXPECT_EQ(si::_backend_api_url("http://h:1/", "//embed"), "http://h:1/embed");
  EXPECT_THROW(si::_backend_api_url("ftp://h", "/embed"), si::InvalidServiceAddress);
}

// ---- retrieval by words (no token, no service) ----

class StyleRetrieval : public ::testing::Test, protected StyleEnv {};

std::vector<std::string> originals(const std::vector<si::Example>& examples) {
  std::vector<std::string> out;
  for (const auto& e : examples) out.push_back(e.first);
  return out;
}

TEST_F(StyleRetrieval, ATextWithoutWordsGetsNothing) {
  seed({"12345 67890", "12,345 67,890"});
  seed({"Привет мир друзья", "Привет, мир!"});
  for (const char* text : {"12345 67890", "Привет мир друзья", "", "ok a b"})
    EXPECT_TRUE(si::get_similar_examples(text).empty()) << text;
}

TEST_F(StyleRetrieval, ItsOwnKeyAndRepeatedKeysGiveOneExampleEach) {
  const std::string head(100, 'x');
  seed({"  please send the report today  ", "Please send the report today.", "app:A", kNow - 1});
  seed({head + " report tomorrow", "first", "app:A", kNow - 2});
  seed({head + " report next week", "second", "app:A", kNow - 3});  // same first 100 characters
  seed({"send the report", "Send the report.", "app:A", kNow - 4});
  const auto got = si::get_similar_examples("please send the report today", 3, "app:A");
  EXPECT_EQ(originals(got),
            (std::vector<std::string>{"send the report", head + " report tomorrow"}));
}

TEST_F(StyleRetrieval, TiersFillInOrderAndTierThreeIsLeftOutWhenFull) {
  // The context's own rows, the family's, then everything; the best match overall sits in
  // tier 3 and is never reached once tiers 1 and 2 fill the three slots.
  seed({"meeting notes for the team", "Meeting notes for the team.", "app:MOUSEPAD", kNow - 10});
  seed({"notes about the meeting agenda", "Notes about the agenda.", "app:MOUSEPAD", kNow - 20});
  seed({"team meeting moved to friday", "The team meeting moved.", "app:OTHER", kNow - 30});
  seed({"meeting notes for the whole team today", "Exact.", "browser:x.com", kNow - 1});
  seed({"meeting notes for the team rejected", "No.", "app:MOUSEPAD", kNow, std::nullopt, 1});
  const auto got = si::get_similar_examples("meeting notes for the whole team", 3, "app:MOUSEPAD");
  EXPECT_EQ(originals(got), (std::vector<std::string>{"meeting notes for the team",
                                                      "notes about the meeting agenda",
                                                      "team meeting moved to friday"}));
  EXPECT_EQ(got[0].second, "Meeting notes for the team.");
}

TEST_F(StyleRetrieval, APairTakenFromTheContextIsNotTakenAgainFromAllRows) {
  seed({"quarterly budget review draft", "Quarterly budget review.", "browser:docs.google.com"});
  seed({"budget numbers for review", "Budget numbers.", "app:MOUSEPAD", kNow - 5});
  const auto got =
      si::get_similar_examples("quarterly budget review", 3, "browser:docs.google.com");
  EXPECT_EQ(originals(got), (std::vector<std::string>{"quarterly budget review draft",
                                                      "budget numbers for review"}));
  EXPECT_EQ(originals(si::get_similar_examples("quarterly budget review", 1, "")),
            std::vector<std::string>{"quarterly budget review draft"});
}

TEST_F(StyleRetrieval, EqualScoresKeepTheNewestFirst) {
  seed({"alpha beta older", "old", "", kNow - 100});
  seed({"alpha beta newer", "new", "", kNow - 1});
  EXPECT_EQ(originals(si::get_similar_examples("alpha beta gamma", 2)),
            (std::vector<std::string>{"alpha beta newer", "alpha beta older"}));
}

// ---- against the stand-in: embeddings, cosine tiers, briefs ----

class StyleService : public StyleRetrieval {
 protected:
  si::Vector vector_of(const std::string& text) {
    auto v = si::_get_embedding(text, TOKEN, svc.base_url());
    EXPECT_TRUE(v);
    return v.value_or(si::Vector{});
  }
  json sent(const std::string& path) { return svc.requests(path); }

  Standin svc;
};

TEST_F(StyleService, EmbeddingRepliesThatCountAndThoseThatDoNot) {
  const auto v = si::_get_embedding("hello world", TOKEN, svc.base_url());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 384u);
  EXPECT_EQ(sent("/embed")[0]["json"], json({{"text", "hello world"}, {"token", TOKEN}}));

  const json unusable[] = {
      {{"path", "/embed"}, {"status", 500}, {"json", {{"embedding", {1, 2}}}}},
      {{"path", "/embed"}, {"json", {{"embedding", json::array()}}}},
      {{"path", "/embed"}, {"json", {{"embedding", {1, "2"}}}}},
      {{"path", "/embed"}, {"json", {{"embedding", {1, true}}}}},
      {{"path", "/embed"}, {"json", {{"vector", {1, 2}}}}},
      {{"path", "/embed"}, {"body", "not json"}},
      {{"path", "/embed"}, {"action", "drop"}},
  };
  for (const json& script : unusable) {
    svc.script(script);
    EXPECT_FALSE(si::_get_embedding("hello world", TOKEN, svc.base_url())) << script.dump();
  }
  const std::size_t before = sent("/embed").size();
  EXPECT_FALSE(si::_get_embedding("hello", "", svc.base_url()));
  EXPECT_FALSE(si::_get_embedding("hello", TOKEN, "ftp://127.0.0.1"));
  EXPECT_FALSE(si::_get_embedding("", TOKEN, svc.base_url()));
  EXPECT_EQ(sent("/embed").size(), before) << "nothing sent without token, address or text";

  // The body's text is cut to 1,000 characters; stored embeddings take the first 800.
  si::_get_embedding(std::string(1500, 'a'), TOKEN, svc.base_url());
  EXPECT_EQ(sent("/embed").back()["json"]["text"].get<std::string>().size(), 1000u);
  const auto row = seed({std::string(900, 'b'), "B."});
  si::_store_embedding(row, std::string(900, 'b'), TOKEN, svc.base_url());
  EXPECT_EQ(sent("/embed").back()["json"]["text"].get<std::string>().size(), 800u);
  const json stored =
      json::parse(query("SELECT embedding FROM enhancements")[0][0].get<std::string>());
  EXPECT_EQ(stored.size(), 384u);
  si::_store_embedding(row, "b", "", svc.base_url());  // nothing without a token
  EXPECT_EQ(sent("/embed").size(), before + 2);
}

TEST_F(StyleService, CallsGoOnTheirOwnConnectionsWithTheirTimeouts) {
  http::FakeTransport fake;
  http::ScopedTransport use(fake);
  fake.script("/embed", http::FakeTransport::reply(200, {{"embedding", {0.5, 0.5}}}));
  fake.script("/generate-style-brief", http::FakeTransport::reply(200, {{"brief", " Brief. "}}));
  for (int i = 0; i < 3; ++i)
    seed({"text " + std::to_string(i), "Text " + std::to_string(i) + "."});
  si::_get_embedding("hello", TOKEN, "http://service.test/api/");
  EXPECT_EQ(si::generate_style_brief("", TOKEN, "http://service.test/api"), "Brief.");
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request.url, "http://service.test/api/embed");
  EXPECT_EQ(calls[0].request.timeout, http::Timeout(3.0, 12.0));
  EXPECT_EQ(calls[0].connection, http::Connection::Own);
  EXPECT_EQ(calls[1].request.url, "http://service.test/api/generate-style-brief");
  EXPECT_EQ(calls[1].request.timeout, http::Timeout(4.0, 25.0));
  EXPECT_EQ(calls[1].connection, http::Connection::Own);
}

TEST_F(StyleService, ATierScoresByVectorsOnlyWithFortyPercentEmbedded) {
  const std::string query_text = "weekly status update for the project";
  const std::string same = json(vector_of(query_text)).dump();
  // Rows that share no word with the query but carry its own vector: first in a cosine tier,
  // dropped in a tier scored by words.
  auto fill = [&](const std::string& ctx, int embedded) {
    for (int i = 0; i < 10; ++i) {
      const bool with_vector = i < embedded;
      seed({with_vector ? "zebra " + std::to_string(i) + " giraffe"
                        : "status update number " + std::to_string(i),
            "E" + std::to_string(i), ctx, kNow - i,
            with_vector ? std::optional(same) : std::nullopt});
    }
  };
  fill("app:THREE", 3);
  fill("app:FOUR", 4);
  const std::string base = svc.base_url();
  const auto by_words = si::get_similar_examples(query_text, 3, "app:THREE", TOKEN, base);
  for (const auto& [o, e] : by_words) EXPECT_EQ(o.rfind("status update", 0), 0u) << o;
  const auto by_vectors = si::get_similar_examples(query_text, 3, "app:FOUR", TOKEN, base);
  ASSERT_EQ(by_vectors.size(), 3u);
  for (const auto& [o, e] : by_vectors) EXPECT_EQ(o.rfind("zebra", 0), 0u) << o;
  // The query's vector was fetched once per lookup, with the text.
  EXPECT_EQ(sent("/embed").size(), 3u);
  EXPECT_EQ(sent("/embed").back()["json"]["text"], query_text);
}

TEST_F(StyleService, AVectorOfAnotherLengthIsDroppedAndAnUnreadableOneScoresByWords) {
  const std::string query_text = "invoice payment reminder for the client";
  const std::string same = json(vector_of(query_text)).dump();
  seed({"invoice payment reminder short vector", "short", "app:X", kNow - 1, "[0.1, 0.2, 0.3]"});
  seed({"invoice payment reminder unreadable", "unreadable", "app:X", kNow - 2, "[0.1, \"x\"]"});
  seed({"unrelated words entirely", "same vector", "app:X", kNow - 3, same});
  const auto got = si::get_similar_examples(query_text, 3, "app:X", TOKEN, svc.base_url());
  EXPECT_EQ(originals(got), (std::vector<std::string>{"unrelated words entirely",
                                                      "invoice payment reminder unreadable"}));
}

TEST_F(StyleService, NoVectorIsAskedForWithoutTokenOrWithAnUnusableAddress) {
  seed({"shared words here", "Shared words here."});
  EXPECT_EQ(si::get_similar_examples("shared words there", 3, "", "", svc.base_url()).size(), 1u);
  EXPECT_EQ(
      si::get_similar_examples("shared words there", 3, "", TOKEN, "http://user@127.0.0.1").size(),
      1u);
  EXPECT_TRUE(sent("/embed").empty());
}

// ---- the style brief ----

void seed_rows(int n, const std::string& ctx, std::int64_t ts = kNow) {
  for (int i = 0; i < n; ++i)
    seed({"draft number " + std::to_string(i), "Draft number " + std::to_string(i) + ".", ctx,
          ts - i});
}

TEST_F(StyleService, NoBriefBelowTwentyRowsThenOneGeneratedAndCached) {
  seed_rows(19, "app:MOUSEPAD");
  EXPECT_EQ(si::get_style_brief("app:MOUSEPAD", TOKEN, svc.base_url()), "");
  EXPECT_TRUE(sent("/generate-style-brief").empty());

  seed_rows(1, "app:MOUSEPAD", kNow - 100);
  const std::string brief = si::get_style_brief("app:MOUSEPAD", TOKEN, svc.base_url());
  EXPECT_EQ(brief, "Writes in a clear, friendly tone with short sentences (20 examples).");
  const json asked = sent("/generate-style-brief");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["json"]["token"], TOKEN);
  EXPECT_EQ(asked[0]["json"]["examples"][0],
            json({{"original", "draft number 0"}, {"enhanced", "Draft number 0."}}));
  EXPECT_EQ(query("SELECT context_key, brief, generated_at, record_count_at_gen FROM style_briefs"),
            json::array({json::array({"app:MOUSEPAD", brief, kNow, 20})}));

  // Fresh: the cached brief, no call.
  EXPECT_EQ(si::get_style_brief("app:MOUSEPAD", TOKEN, svc.base_url()), brief);
  EXPECT_EQ(sent("/generate-style-brief").size(), 1u);
  // No token or no usable address: nothing.
  EXPECT_EQ(si::get_style_brief("app:MOUSEPAD", "", svc.base_url()), "");
  EXPECT_EQ(si::get_style_brief("app:MOUSEPAD", TOKEN, "file:///tmp"), "");
}

TEST_F(StyleService, AFewRowContextTakesAllContextsRowsAndKeepsItsOwnCount) {
  seed_rows(26, "app:OTHER", kNow - 50);
  seed_rows(4, "app:SMALL");
  const std::string brief = si::get_style_brief("app:SMALL", TOKEN, svc.base_url());
  EXPECT_EQ(brief, "Writes in a clear, friendly tone with short sentences (25 examples).");
  const json examples = sent("/generate-style-brief")[0]["json"]["examples"];
  EXPECT_EQ(examples.size(), 25u);
  EXPECT_EQ(query("SELECT record_count_at_gen FROM style_briefs WHERE context_key = 'app:SMALL'"),
            json::parse("[[4]]"));
}

TEST_F(StyleService, AStaleBriefIsSentAtOnceAndRefreshedOnAWorker) {
  seed_rows(20, "app:MOUSEPAD");
  svc.patch_state({{"style", {{"brief", "First brief."}}}});
  ASSERT_EQ(si::get_style_brief("app:MOUSEPAD", TOKEN, svc.base_url()), "First brief.");
  svc.patch_state({{"style", {{"brief", "Second brief."}}}});

  struct Case {
    const char* name;
    std::int64_t advance;
    int new_rows;
    bool force;
    bool stale;
  };
  const Case cases[] = {
      {"a week to the second is fresh", si::BRIEF_REGEN_SECS, 0, false, false},
      {"29 new rows are fresh", 0, 29, false, false},
      {"older than a week", si::BRIEF_REGEN_SECS + 1, 0, false, true},
      {"30 new rows", 0, 30, false, true},
      {"forced", 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec_sql("UPDATE style_briefs SET brief = 'First brief.', generated_at = " +
             std::to_string(kNow) + ", record_count_at_gen = 20");
    now = kNow + c.advance;
    for (int i = 0; i < c.new_rows; ++i)
      seed({"extra " + std::to_string(i), "Extra.", "app:MOUSEPAD", kNow + 1});
    const std::size_t calls = sent("/generate-style-brief").size();
    EXPECT_EQ(si::get_style_brief("app:MOUSEPAD", TOKEN, svc.base_url(), c.force), "First brief.");
    if (c.stale) {
      ASSERT_TRUE(eventually(
          [&] { return query("SELECT brief FROM style_briefs")[0][0] == "Second brief."; }));
      EXPECT_EQ(query("SELECT generated_at, record_count_at_gen FROM style_briefs"),
                json::array({json::array({kNow + c.advance, 20 + c.new_rows})}));
      EXPECT_EQ(sent("/generate-style-brief").size(), calls + 1);
    } else {
      EXPECT_EQ(sent("/generate-style-brief").size(), calls);
    }
    exec_sql("DELETE FROM enhancements WHERE original_text LIKE 'extra %'");
  }
}

TEST_F(StyleService, AFailedGenerationCachesNothingAndAnEmptyCachedBriefIsMadeAgainAtOnce) {
  seed_rows(20, "");
  svc.script({{"path", "/generate-style-brief"}, {"status", 503}, {"json", {{"error", "busy"}}}});
  EXPECT_EQ(si::get_style_brief("", TOKEN, svc.base_url()), "");
  EXPECT_TRUE(query("SELECT * FROM style_briefs").empty());
  svc.script({{"path", "/generate-style-brief"}, {"json", {{"brief", "   "}}}});
  EXPECT_EQ(si::get_style_brief("", TOKEN, svc.base_url()), "") << "a blank brief counts as none";
  EXPECT_EQ(si::get_style_brief("", TOKEN, svc.base_url()),
            "Writes in a clear, friendly tone with short sentences (20 examples).");
  EXPECT_EQ(sent("/generate-style-brief").size(), 3u);

  exec_sql("UPDATE style_briefs SET brief = '', generated_at = 0");
  svc.patch_state({{"style", {{"brief", "Made again."}}}});
  EXPECT_EQ(si::get_style_brief("", TOKEN, svc.base_url()), "Made again.");
}

TEST_F(StyleService, TheFirstBriefIsReturnedWholeAndCachedCut) {
  seed_rows(20, "app:A");
  const std::string long_brief(1500, 'w');
  svc.patch_state({{"style", {{"brief", long_brief}}}});
  EXPECT_EQ(si::get_style_brief("app:A", TOKEN, svc.base_url()), long_brief);
  EXPECT_EQ(si::get_style_brief("app:A", TOKEN, svc.base_url()), std::string(1200, 'w'));
}

TEST_F(StyleService, BriefExamplesSkipEmptyAndUnchangedPairsAndNeedThree) {
  seed({"same text", "same text", "", kNow});
  seed({"  spaced  ", "spaced", "", kNow - 1});
  seed({"one", "One.", "", kNow - 2});
  seed({"two", "Two.", "", kNow - 3});
  EXPECT_EQ(si::generate_style_brief("", TOKEN, svc.base_url()), "");
  EXPECT_TRUE(sent("/generate-style-brief").empty());
  seed({std::string(500, 'o'), std::string(450, 'e'), "", kNow - 4});
  EXPECT_FALSE(si::generate_style_brief("", TOKEN, svc.base_url()).empty());
  const json examples = sent("/generate-style-brief")[0]["json"]["examples"];
  ASSERT_EQ(examples.size(), 3u);
  EXPECT_EQ(examples[2]["original"].get<std::string>().size(), 400u);
  EXPECT_EQ(examples[2]["enhanced"].get<std::string>().size(), 400u);
}

// ---- statistics ----

TEST_F(StyleRetrieval, StatisticsOfAnEmptyDatabase) {
  EXPECT_EQ(si::get_style_stats(), json({{"total", 0},
                                         {"recent_7d", 0},
                                         {"formality_score", 0},
                                         {"contexts", json::array()},
                                         {"top_context", ""}}));
}

TEST_F(StyleRetrieval, StatisticsCountContextsAndTheRecentWeek) {
  for (int c = 0; c < 21; ++c)
    for (int i = 0; i <= c; ++i)
      seed({"o", "short words only", "app:C" + std::to_string(c), kNow - 700000});
  seed({"o", "short words", "", kNow});
  seed({"o", "short words", "", kNow - 604800});
  json stats = si::get_style_stats();
  EXPECT_EQ(stats["total"], 21 * 22 / 2 + 2);
  EXPECT_EQ(stats["recent_7d"], 2);
  ASSERT_EQ(stats["contexts"].size(), 20u) << "rows without a context get no entry";
  EXPECT_EQ(stats["contexts"][0], json({{"context_key", "app:C20"}, {"count", 21}}));
  EXPECT_EQ(stats["top_context"], "app:C20");

  exec_sql("DELETE FROM enhancements WHERE context_key NOT IN ('', 'app:C3', 'app:C5')");
  stats = si::get_style_stats();
  EXPECT_EQ(stats["contexts"], json::parse(R"([{"context_key": "app:C5", "count": 6},
      {"context_key": "app:C3", "count": 4}, {"context_key": "", "count": 2}])"));
  EXPECT_EQ(stats["top_context"], "app:C5");
}

TEST_F(StyleRetrieval, FormalityFromTheNewestTexts) {
  struct Case {
    const char* text;
    int score;
  };
  const Case cases[] = {
      {"Comprehensive documentation accompanies everything", 100},
      {"I am fine and you are too", 0},
      {"one two three four extraordinarily", 35},  // (1/5 - 0.1) / 0.28 = 35.7
      {"12345 ...", 0},                            // no words at all
  };
  for (const Case& c : cases) {
    exec_sql("DELETE FROM enhancements");
    seed({"o", c.text});
    EXPECT_EQ(si::get_style_stats()["formality_score"], c.score) << c.text;
  }
}

}  // namespace
