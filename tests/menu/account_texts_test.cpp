// The Account section's rules as plain functions: the referral figures' chains, what a history
// row shows, the forms' texts and request body, the e-mail reply's keys, the factory reset's
// monitor hint and the scroll settling's end of the view.

#include <gtest/gtest.h>

#include "menu/sections/account.h"
#include "menu/sections/account_forms.h"

namespace {

using json = nlohmann::ordered_json;
namespace s = menu::sections;

TEST(AccountReferralFigures, ZeroOrNothingPassesOnAndAnUnreadableValueGivesTheDefault) {
  struct Case {
    json reply;
    json setting;
    std::int64_t fallback;
    std::int64_t expected;
  };
  const Case cases[] = {
      {3, 7, 0, 3},           // the reply wins
      {0, 7, 0, 7},           // 0 passes on to the setting
      {nullptr, 7, 0, 7},     // so does an absent value
      {0, 0, 5, 5},           // then the default
      {"", nullptr, 25, 25},  // empty text counts as nothing
      {"4", 7, 0, 4},         // a whole-number text is read
      {"abc", 7, 5, 5},       // an unreadable value gives the default, not the setting
      {nullptr, "x", 25, 25}, {2.9, 7, 0, 2},  // cut toward zero
      {true, 7, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s::_referral_figure(c.reply, c.setting, c.fallback), c.expected)
        << c.reply.dump() << " / " << c.setting.dump();
}

TEST(AccountReferralFigures, TheLinkComesFromTheFirstSourceThatHoldsOneNormalised) {
  const json settings{{"refer_friend_url", "https://quorlan.app/join/?ref=OLD"},
                      {"referral_link", "https://quorlan.app/r/older"},
                      {"referral_friends_credited_this_month", 2},
                      {"referral_monthly_limit", 8}};
  struct Case {
    json summary;
    std::string link;
  };
  const Case cases[] = {
      {{{"url", "https://quorlan.app/join/?ref=NEW&src=app"}, {"referral_link", "x"}},
       "https://quorlan.app/join/ref/NEW"},
      {{{"url", "  "}, {"referral_link", "https://quorlan.app/r/alt"}},
       "https://quorlan.app/r/alt"},
      {json::object(), "https://quorlan.app/join/ref/OLD"},
  };
  for (const Case& c : cases) EXPECT_EQ(s::referral_figures(c.summary, settings).link, c.link);
  EXPECT_EQ(s::referral_figures(json::object(), json::object()).link, "");

  // A reply of 0 credited friends shows the stored count; a stored limit stands in for none.
  const s::ReferralFigures f =
      s::referral_figures({{"friends_credited_this_month", 0}, {"referral_credits", 30}}, settings);
  EXPECT_EQ(f.earned, 2);
  EXPECT_EQ(f.limit, 8);
  EXPECT_EQ(f.credits, 30);
  const s::ReferralFigures none = s::referral_figures(json::object(), json::object());
  EXPECT_EQ(none.earned, 0);
  EXPECT_EQ(none.limit, 5);
  EXPECT_EQ(none.credits, 25);
}

TEST(AccountReferralTexts, HeadlineCountAndStats) {
  EXPECT_EQ(s::referral_headline(25), "Earn +25 Manual Credits per Friend");
  EXPECT_EQ(s::referral_count_line(0), "0 friends referred this month");
  EXPECT_EQ(s::referral_count_line(1), "1 friend referred this month");
  EXPECT_EQ(s::referral_count_line(2), "2 friends referred this month");
  EXPECT_EQ(s::referral_stats_line(1, 5), "This month: 1 / 5 manual-credit referrals");
}

TEST(AccountReferralTexts, AHistoryRowShowsItsFourColumns) {
  struct Case {
    json record;
    s::ReferralRowTexts expected;
  };
  const Case cases[] = {
      {{{"friend_email", "f***@x.com"},
        {"email", "e***@x.com"},
        {"timestamp", "2025-11-12T10:04:00Z"},
        {"status", "confirmed"},
        {"credits", 25}},
       {"f***@x.com", "2025-11-12", "Confirmed", "+25"}},
      {{{"email", "e***@x.com"}, {"timestamp", "2025-11-20"}, {"credits", 0}},
       {"e***@x.com", "2025-11-20", "Pending", "-"}},
      {{{"friend_email", ""}, {"status", "  "}, {"credits", "abc"}}, {"***", "", "Pending", "-"}},
      {{{"status", "CREDITED manually"}, {"credits", "10"}},
       {"***", "", "Credited Manually", "+10"}},
      {json::object(), {"***", "", "Pending", "-"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s::referral_row_texts(c.record), c.expected) << c.record.dump();
  EXPECT_EQ(s::_title_words("pre-paid éTAPE"), "Pre-Paid Étape");
}

TEST(AccountPasswordForm, TheBodyKeepsThePasswordsAsTypedAndTrimsTheCode) {
  EXPECT_EQ(
      s::change_password_body("tok", "  old pw ", " new pw  ", ""),
      (json{{"token", "tok"}, {"current_password", "  old pw "}, {"new_password", " new pw  "}}));
  EXPECT_EQ(
      s::change_password_body("tok", "a", "b", "  123456 \n"),
      (json{
          {"token", "tok"}, {"current_password", "a"}, {"new_password", "b"}, {"code", "123456"}}));
  EXPECT_FALSE(s::change_password_body("tok", "a", "b", "   ").contains("code"));
  EXPECT_EQ(s::resend_pill_text(59), "Resend (59)");
  EXPECT_EQ(s::resend_pill_text(0), "Resend code");
}

TEST(AccountPasswordForm, TheResendGoesToTheAccountsAddressElseTheLastSignIn) {
  EXPECT_EQ(s::resend_address({{"user_email", " u@x.com "}, {"last_login_email", "l@x.com"}}),
            "u@x.com");
  EXPECT_EQ(s::resend_address({{"user_email", "  "}, {"last_login_email", " l@x.com"}}), "l@x.com");
  EXPECT_EQ(s::resend_address({{"user_email", nullptr}}), "");
  EXPECT_EQ(s::resend_address(json::object()), "");
}

TEST(AccountEmailPreferences, TheReplysKeysReadAsZeroOrOne) {
  struct Case {
    json body;
    s::EmailPrefReply expected;
  };
  const Case cases[] = {
      {{{"email_account_credit_enabled", 1}, {"email_marketing_updates_enabled", 0}},
       {true, false}},
      {{{"email_account_credit_enabled", "0"}, {"email_marketing_updates_enabled", true}},
       {false, true}},
      {{{"email_account_credit_enabled", ""}}, {false, std::nullopt}},
      {{{"success", true}}, {std::nullopt, std::nullopt}},
      {json::object(), {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s::_read_email_pref_reply(c.body), c.expected) << c.body.dump();
}

TEST(AccountSection, TheTrainingRowNamesZazudavIdivavOnlyWhileItIsOn) {
  const std::string plain = "Share anonymized enhancement pairs to improve future AI models.";
  EXPECT_EQ(s::training_description(json::object()), plain);
  EXPECT_EQ(s::training_description({{"addons", {{"privacy_shield", false}}}}), plain);
  EXPECT_EQ(s::training_description({{"addons", {{"privacy_shield", true}}}}),
            plain + " (Not collected while Zazudav Idivav is active.)");
}

TEST(AccountSection, TheResetsMonitorHintPrefersTheToolbarThenItsLastPlace) {
  const json stored{{"last_pos_x", 1500}, {"last_pos_y", 40}};
  using Hint = std::pair<int, int>;
  EXPECT_EQ(s::_factory_reset_monitor_hint(Hint{1930, 600}, 10, 20, stored), Hint(1930, 600));
  EXPECT_EQ(s::_factory_reset_monitor_hint(std::nullopt, 10, 20, stored), Hint(10, 20));
  EXPECT_EQ(s::_factory_reset_monitor_hint(std::nullopt, std::nullopt, std::nullopt, stored),
            Hint(1500, 40));
  EXPECT_EQ(s::_factory_reset_monitor_hint(std::nullopt, std::nullopt, std::nullopt,
                                           {{"last_pos_x", nullptr}, {"last_pos_y", "abc"}}),
            Hint(0, 0));
}

TEST(AccountSection, TheViewIsPulledBackOnlyWhenItHangsPastTheEnd) {
  struct Case {
    int content, view, top;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {1000, 400, 600, std::nullopt},  // at the end
      {1000, 400, 602, std::nullopt},  // within the 2 px slack
      {1000, 400, 603, 600},
      {300, 400, 120, 0},  // shorter than the view: back to the top
      {0, 400, 5, 0},      // no content counts as 1 px
      {1000, 0, 900, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s::_resync_clamped_top(c.content, c.view, c.top), c.expected)
        << c.content << " " << c.view << " " << c.top;
}

}  // namespace
