// The local term rules: rule parsing, term matching at word edges, strictness, the tidy-up, and
// user terms that look like pattern syntax.

#include "velloq/term_rules.h"

#include <gtest/gtest.h>

namespace {

namespace tr = velloq::term_rules;
using json = tr::json;

json with_guard(const std::string& blocked, const std::string& rules, json strictness = "balanced",
                bool on = true) {
  return json{{"addons", {{"smart_word_guard", on}}},
              {"addons_config",
               {{"smart_word_guard",
                 {{"blocked_terms_text", blocked},
                  {"canonical_terms_text", rules},
                  {"strictness", strictness}}}}}};
}

TEST(TermRules, RuleLinesParse) {
  struct Case {
    const char* line;
    std::vector<tr::CanonicalRule> expected;
  } cases[] = {
      {"email = e-mail, E-Mail", {{"email", {"e-mail"}}}},
      {"colour => color", {{"colour", {"color"}}}},
      {"colour -> color", {{"colour", {"color"}}}},
      {"a = b => c", {{"a = b", {"c"}}}},
      {"a -> b = c", {{"a", {"b = c"}}}},
      {"iphone = iPhone", {{"iPhone", {"iphone"}}}},
      {"color = colour, Colour", {{"color", {"colour"}}}},
      {"no separator here", {}},
      {" = orphan", {}},
      {"same = same", {}},
      {"x = , ,", {}},
      {"\r\n  one = two, three \r\n\n", {{"one", {"two", "three"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tr::_parse_canonical_rules(c.line), c.expected) << c.line;
}

TEST(TermRules, BlockedTermListDropsBlanksAndCaseRepeats) {
  EXPECT_EQ(tr::_split_terms("very\r\n  Very \n\nreally\nVERY\n  "),
            (std::vector<std::string>{"very", "really"}));
}

TEST(TermRules, AppliesRulesAndBlockedTermsThenTidiesUp) {
  struct Case {
    const char* name;
    std::string blocked, rules;
    json strictness;
    std::string text, expected;
  } cases[] = {
      {"case duplicate variant dropped", "", "email = e-mail, E-Mail", "balanced", "Send an E-mail",
       "Send an email"},
      {"arrow rule", "", "colour => color", "balanced", "The color red.", "The colour red."},
      {"case-only rule is reversed", "", "iphone = iPhone", "balanced", "My IPHONE broke.",
       "My iPhone broke."},
      {"variant inside a word stays", "", "colour => color", "strict", "Colorado colors",
       "Colorado colors"},
      {"light applies blocked terms only", "very", "colour => color", "light", "A very nice color",
       "A nice color"},
      {"unknown strictness counts as balanced", "", "colour => color", "wild", "color", "colour"},
      {"missing strictness counts as balanced", "", "colour => color", nullptr, "color", "colour"},
      {"blocked term and the space before a stop", "very", "", "balanced", "This is very good .",
       "This is good."},
      {"blocked term not inside a word", "very", "", "balanced", "every very Very day",
       "every day"},
      {"sign at the end has no guard", "A+", "", "balanced", "grade a+ work", "grade work"},
      {"sign at the end matches before a letter", "A+", "", "balanced", "grade a+b", "grade b"},
      {"preferred term that is blocked is removed", "colour", "colour => color", "balanced",
       "A color here", "A here"},
      {"replacement is literal", "", "$1 \\1 => dollar", "balanced", "one dollar", "one $1 \\1"},
      {"user terms are escaped", "(a|b).*", "", "balanced", "x (a|b).* y ab", "x y ab"},
      {"non-Latin letters guard the edge", "кот", "", "balanced", "кот котик КОТ.", "котик."},
      {"four blank lines become one", "", "", "balanced", "Para one.\n\n\n\n\nPara two.",
       "Para one.\n\nPara two."},
      {"no terms still tidies", "", "", "balanced", "  a  \t b ,c \n!  ", "a b,c!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        tr::_apply_local_swg_terms(c.text, "input", with_guard(c.blocked, c.rules, c.strictness)),
        c.expected)
        << c.name;
}

TEST(TermRules, OffOrMalformedSettingsLeaveTheResultUntouched) {
  const std::string text = "  Keep   this very text .  ";
  const json cases[] = {
      with_guard("very", "", "balanced", false),
      json::object(),
      json::array(),
      json{{"addons", "on"}},
      json{{"addons", {{"smart_word_guard", true}}}, {"addons_config", "broken"}},
  };
  EXPECT_EQ(tr::_apply_local_swg_terms(text, "", cases[0]), text);
  EXPECT_EQ(tr::_apply_local_swg_terms(text, "", cases[1]), text);
  EXPECT_EQ(tr::_apply_local_swg_terms(text, "", cases[2]), text);
  EXPECT_EQ(tr::_apply_local_swg_terms(text, "", cases[3]), text);
  // On without options: only the tidy-up runs.
  EXPECT_EQ(tr::_apply_local_swg_terms(text, "", cases[4]), "Keep this very text.");
}

}  // namespace
