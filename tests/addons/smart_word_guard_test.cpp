#include "addons/smart_word_guard/smart_word_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velloq/term_rules.h"

namespace swg = addons::smart_word_guard;
namespace tr = velloq::term_rules;
using json = nlohmann::ordered_json;

namespace {

TEST(SmartWordGuardThreshold, ManualReadRule) {
  struct Case {
    json options;
    int threshold;
  };
  const std::vector<Case> cases = {
      {json::object(), 300},
      {{{"word_threshold", 20}}, 50},
      {{{"word_threshold", 9000}}, 5000},
      {{{"word_threshold", 0}}, 300},
      {{{"word_threshold", "abc"}}, 300},
      {{{"word_threshold", 420}}, 420},
  };
  for (const Case& c : cases)
    EXPECT_EQ(swg::_get_effective_threshold(c.options, json::object()), c.threshold)
        << c.options.dump();
}

TEST(SmartWordGuardEstimate, CloudAndLocalTiers) {
  const json off = json::object();
  const std::string text4000(4000, 'a');
  auto fast = swg::_estimate_precheck_credits("fast", off, text4000, 1);
  EXPECT_EQ(fast.credits, 1);  // prompt 1000, completion 200, weighted 1440
  EXPECT_EQ(fast.label, "Cloud");
  EXPECT_EQ(fast.note, "");
  EXPECT_EQ(swg::_estimate_precheck_credits("manual", off, text4000, 1).credits, 2);  // 1572
  EXPECT_EQ(swg::_estimate_precheck_credits("refine", off, text4000, 1).credits, 2);

  // Switched on but not ready (idle): the cloud figure with the warming-up note, or the tiers.
  json on = {{"addons", {{"local_llm", true}}}};
  auto warming = swg::_estimate_precheck_credits("fast", on, std::string(120, 'a'), 1);
  EXPECT_EQ(warming.label, "Cloud");
  EXPECT_EQ(warming.note, "Local AI is still warming up; this estimate reflects Cloud fallback.");
  on["addons_config"]["local_llm"]["allow_cloud_fallback"] = false;
  auto waiting = swg::_estimate_precheck_credits("fast", on, std::string(120, 'a'), 1);
  EXPECT_EQ(waiting.label, "Local");
  EXPECT_EQ(waiting.credits, 5);

  const std::string message = swg::dialog_message(1300, fast);
  EXPECT_NE(message.find("You are about to enhance 1,300 words."), std::string::npos);
  EXPECT_NE(message.find("Estimated cost (Cloud): 1 credit."), std::string::npos);
}

TEST(SmartWordGuardEstimate, TiersFromSettings) {
  EXPECT_EQ(swg::_resolve_local_credit_tiers(json::object()),
            swg::DEFAULT_LOCAL_LLM_CREDIT_TIERS());
  const json settings = {
      {"local_llm_credit_thresholds", "not json"},
      {"app_config",
       {{"local_llm_credit_thresholds",
         R"([{"max_chars": 900, "credits": 4}, {"max_chars": 0, "credits": 1}, {"max_chars": 100, "credits": 2}])"}}}};
  const std::vector<swg::CreditTier> expected = {{100, 2}, {900, 4}};
  EXPECT_EQ(swg::_resolve_local_credit_tiers(settings), expected);
}

TEST(SmartWordGuardTerms, Parsers) {
  EXPECT_EQ(tr::_split_lines("Acme\nacme\n ACME \nBeta", 120),
            (std::vector<std::string>{"Acme", "Beta"}));
  const std::string long_line = std::string(79, 'x') + " " + std::string(20, 'y');
  EXPECT_EQ(tr::_split_lines(long_line, 120), std::vector<std::string>{std::string(79, 'x')});

  std::string many;
  for (int i = 0; i < 130; ++i) many += "term" + std::to_string(i) + "\n";
  EXPECT_EQ(tr::_split_lines(many, 120).size(), 120u);
  EXPECT_EQ(tr::_split_lines(many, 999).size(), 130u);

  struct Case {
    std::string line;
    std::vector<tr::CanonicalRule> rules;
  };
  std::string alternatives = "Best =";
  std::vector<std::string> first20;
  for (int i = 0; i < 25; ++i) {
    alternatives += " alt" + std::to_string(i) + ",";
    if (i < 20) first20.push_back("alt" + std::to_string(i));
  }
  const std::vector<Case> cases = {
      {"Acme = acme", {{"acme", {"Acme"}}}},
      {"a=b => c, d", {{"a=b", {"c", "d"}}}},
      {"x -> y = z", {{"x", {"y = z"}}}},
      {"no separator here", {}},
      {" = orphan", {}},
      {"Same = Same", {}},
      {alternatives, {{"Best", first20}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tr::_parse_canonical_rules(c.line, 80), c.rules) << c.line;
}

TEST(SmartWordGuardTerms, RequestField) {
  json request = {{"text", "x"}};
  swg::apply_terms_payload(request, {{"strictness", "strict"}});
  EXPECT_FALSE(request.contains("smart_word_guard_terms"));

  swg::apply_terms_payload(request,
                           {{"blocked_terms_text", "Acme\nacme"}, {"strictness", "Medium"}});
  ASSERT_TRUE(request.contains("smart_word_guard_terms"));
  const json& terms = request["smart_word_guard_terms"];
  EXPECT_EQ(terms["blocked_terms"], json::array({"Acme"}));
  EXPECT_EQ(terms["required_terms"], json::array());
  EXPECT_EQ(terms["canonical_rules"], json::array());
  EXPECT_EQ(terms["strictness"], "balanced");
}

}  // namespace
