// Zazudav Idivav: the six masking passes with their edge cases (what is masked, what is left,
// the numbering per kind, the greeting kept as written), restoring (any case, longest first,
// values literal), a round trip, and the route policy.

#include "addons/privacy_shield/privacy_shield.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace ps = addons::privacy_shield;
using json = nlohmann::ordered_json;

struct MaskCase {
  const char* name;
  std::string text;
  std::string masked;
  json map;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.name;
}

class Masking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masking, MasksWhatThePassesMatchAndRecordsTheValues) {
  const MaskCase& c = GetParam();
  const auto [masked, map] = ps::protect_text(c.text);
  EXPECT_EQ(masked, c.masked);
  EXPECT_EQ(map, c.map);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, Masking,
    ::testing::Values(
        MaskCase{"greeting_email_phone",
                 "Hi John, write to john.doe@example.com or call 555-123-4567.",
                 "Hi [NAME_1], write to [EMAIL_1] or call [PHONE_1].",
                 {{"[EMAIL_1]", "john.doe@example.com"},
                  {"[PHONE_1]", "555-123-4567"},
                  {"[NAME_1]", "John"}}},
        MaskCase{"same_address_twice_gets_two_placeholders",
                 "mail a@b.io and again a@b.io",
                 "mail [EMAIL_1] and again [EMAIL_2]",
                 {{"[EMAIL_1]", "a@b.io"}, {"[EMAIL_2]", "a@b.io"}}},
        MaskCase{"honorific_kept_with_the_name",
                 "Dear Mr. Smith, thanks.",
                 "Dear [NAME_1], thanks.",
                 {{"[NAME_1]", "Mr. Smith"}}},
        MaskCase{"longer_greeting_after_a_shorter_one",
                 "Thank you Maria for this",
                 "Thank you [NAME_1] for this",
                 {{"[NAME_1]", "Maria"}}},
        MaskCase{"two_capitalised_words",
                 "talk to Maria Silva today",
                 "talk to [NAME_1] today",
                 {{"[NAME_1]", "Maria Silva"}}},
        MaskCase{"greeting_case_as_written",
                 "hello Jo\u00e3o",
                 "hello [NAME_1]",
                 {{"[NAME_1]", "Jo\u00e3o"}}},
        MaskCase{"latin1_capital_and_portuguese_greeting",
                 "Ol\u00e1 \u00c9lise",
                 "Ol\u00e1 [NAME_1]",
                 {{"[NAME_1]", "\u00c9lise"}}},
        MaskCase{"greeting_then_line_break", "Hi\nJohn", "Hi [NAME_1]", {{"[NAME_1]", "John"}}},
        MaskCase{"lower_case_word_after_greeting", "going to school and thanks for the help",
                 "going to school and thanks for the help", json::object()},
        MaskCase{"country_code_phone",
                 "call +44 555 123 4567 now",
                 "call [PHONE_1] now",
                 {{"[PHONE_1]", "+44 555 123 4567"}}},
        MaskCase{"seven_digit_number_stays", "call +1 555-0123", "call +1 555-0123",
                 json::object()},
        MaskCase{"parenthesised_area_code",
                 "ring (555) 123-4567",
                 "ring [PHONE_1]",
                 {{"[PHONE_1]", "(555) 123-4567"}}},
        MaskCase{"phone_inside_longer_digits",
                 "id 99555.123.45678",
                 "id 99[PHONE_1]8",
                 {{"[PHONE_1]", "555.123.4567"}}},
        MaskCase{"ip_address",
                 "host 192.168.1.1 is up",
                 "host [IP_1] is up",
                 {{"[IP_1]", "192.168.1.1"}}},
        MaskCase{"ip_with_leading_zeros",
                 "at 010.001.000.255",
                 "at [IP_1]",
                 {{"[IP_1]", "010.001.000.255"}}},
        MaskCase{"not_an_ip", "version 999.1.1.1", "version 999.1.1.1", json::object()},
        MaskCase{"card_with_blanks",
                 "card 4111 1111 1111 1111 ok",
                 "card [CARD_1] ok",
                 {{"[CARD_1]", "4111 1111 1111 1111"}}},
        MaskCase{"card_with_dashes_and_none",
                 "4111-1111-1111-1111 or 5500000000000004",
                 "[CARD_1] or [CARD_2]",
                 {{"[CARD_1]", "4111-1111-1111-1111"}, {"[CARD_2]", "5500000000000004"}}},
        MaskCase{"lower_case_scheme_only",
                 "see HTTPS://example.com and https://example.com/a?b=1",
                 "see HTTPS://example.com and [URL_1]",
                 {{"[URL_1]", "https://example.com/a?b=1"}}},
        MaskCase{"link_ends_at_a_bracket",
                 "(https://x.io/p) [http://y.io]",
                 "([URL_1] [[URL_2]]",
                 {{"[URL_1]", "https://x.io/p)"}, {"[URL_2]", "http://y.io"}}},
        MaskCase{"link_before_the_address_in_it",
                 "go to https://u:p@host.com/x",
                 "go to [URL_1]",
                 {{"[URL_1]", "https://u:p@host.com/x"}}},
        MaskCase{"email_domain_ends_at_last_dot",
                 "write to anna@mail.example.co.uk.",
                 "write to [EMAIL_1].",
                 {{"[EMAIL_1]", "anna@mail.example.co.uk"}}},
        MaskCase{"every_kind_numbered_on_its_own",
                 "Hi Ana, mail x@y.com or z@w.org, call 555 123 4567 or 555.987.6543",
                 "Hi [NAME_1], mail [EMAIL_1] or [EMAIL_2], call [PHONE_1] or [PHONE_2]",
                 {{"[EMAIL_1]", "x@y.com"},
                  {"[EMAIL_2]", "z@w.org"},
                  {"[PHONE_1]", "555 123 4567"},
                  {"[PHONE_2]", "555.987.6543"},
                  {"[NAME_1]", "Ana"}}},
        MaskCase{"nothing_to_mask_and_empty", "", "", json::object()}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(Restore, PlaceholdersInAnyCaseGetTheirValuesLongestFirst) {
  json map = json::object();
  for (int i = 1; i <= 10; ++i)
    map["[EMAIL_" + std::to_string(i) + "]"] = "user" + std::to_string(i) + "@x.io";
  EXPECT_EQ(ps::restore_text("to [email_1] and [EMAIL_10]", map), "to user1@x.io and user10@x.io");
  // A placeholder the model changed otherwise stays as the model wrote it.
  EXPECT_EQ(ps::restore_text("to [EMAIL 1]", map), "to [EMAIL 1]");
}

TEST(Restore, ValuesAreInsertedLiterally) {
  const json map{{"[NAME_1]", "$1 \\0 (.*)"}};
  EXPECT_EQ(ps::restore_text("Hi [NAME_1]!", map), "Hi $1 \\0 (.*)!");
}

TEST(Restore, AMapThatIsNotANonEmptyRecordLeavesTheText) {
  for (const json& map : {json::object(), json::array({"[NAME_1]"}), json(nullptr), json("x")})
    EXPECT_EQ(ps::restore_text("Hi [NAME_1]", map), "Hi [NAME_1]") << map.dump();
}

TEST(RoundTrip, AnAnswerThatKeepsThePlaceholdersGetsEveryValueBack) {
  const std::string text =
      "Dear Dr Costa,\nplease send the files to ana.costa@firm.pt or https://files.firm.pt/up, "
      "call +1 555 123 4567 from 10.0.0.7. Card 4111 1111 1111 1111.\nKind regards Rui";
  const auto [masked, map] = ps::protect_text(text);
  for (const char* value : {"Dr Costa", "ana.costa@firm.pt", "https://files.firm.pt/up,",
                            "+1 555 123 4567", "10.0.0.7", "4111 1111 1111 1111", "Rui"})
    EXPECT_EQ(masked.find(value), std::string::npos) << value << " left in: " << masked;
  EXPECT_EQ(ps::restore_text(masked, map),
            "Dear Dr Costa,\nplease send the files to ana.costa@firm.pt or "
            "https://files.firm.pt/up, call +1 555 123 4567 from 10.0.0.7. Card 4111 1111 1111 "
            "1111.\nKind regards Rui");
}

// ---- the route policy ----

struct PolicyCase {
  const char* name;
  json settings;
  std::vector<std::pair<std::string, bool>> answers;  // route -> applies
};

void PrintTo(const PolicyCase& c, std::ostream* os) {
  *os << c.name;
}

class Policy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(Policy, AnswersPerRoute) {
  for (const auto& [route, applies] : GetParam().answers)
    EXPECT_EQ(ps::should_apply_for_route(GetParam().settings, route), applies) << route;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, Policy,
    ::testing::Values(
        PolicyCase{"addon_off_never",
                   {{"addons", {{"privacy_shield", false}}},
                    {"addons_config", {{"privacy_shield", {{"apply_local", true}}}}}},
                   {{"cloud", false}, {"byok", false}, {"local", false}, {"other", false}}},
        PolicyCase{"addon_missing_never", json::object(), {{"cloud", false}, {"x", false}}},
        PolicyCase{"defaults_without_options",
                   {{"addons", {{"privacy_shield", true}}}},
                   {{"cloud", true}, {"byok", false}, {"local", false}, {"other", true}}},
        PolicyCase{"route_name_trimmed_and_case_folded",
                   {{"addons", {{"privacy_shield", true}}}},
                   {{" CLOUD ", true}, {"Byok", false}}},
        PolicyCase{"options_as_truth_values",
                   {{"addons", {{"privacy_shield", 1}}},
                    {"addons_config",
                     {{"privacy_shield",
                       {{"apply_cloud", 0}, {"apply_byok", "yes"}, {"apply_local", nullptr}}}}}},
                   {{"cloud", false}, {"byok", true}, {"local", false}}},
        PolicyCase{
            "options_not_a_record",
            {{"addons", {{"privacy_shield", true}}}, {"addons_config", {{"privacy_shield", "x"}}}},
            {{"cloud", true}, {"byok", false}}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(Meta, DescribesTheAddon) {
  const json meta = ps::addon_meta();
  EXPECT_EQ(meta["id"], "privacy_shield");
  EXPECT_EQ(meta["title"], "Zazudav Idivav");
  EXPECT_EQ(meta["icon_key"], "shield");
  EXPECT_EQ(meta["steps"].size(), 4u);
  EXPECT_TRUE(ps::load_addon()->has_settings());
}

}  // namespace
