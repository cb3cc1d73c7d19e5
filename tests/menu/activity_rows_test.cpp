// What the Activity section shows, as plain functions: the summary figure, the bar's segments
// and the balance texts (the ones the live refresher writes too), the usage rows' cells by
// action, route, details and credits, the row key and the rows the log draws at all, the header
// colour, the messages instead of rows and the debug line.

#include "menu/sections/activity_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "accounts/usage_rows.h"
#include "menu/refresher.h"
#include "menu/sections/activity.h"
#include "velloq/theme.h"

namespace {

using json = nlohmann::ordered_json;
using menu::SegmentPlace;
namespace s = menu::sections;

// ---- the summary card and the balances ----

struct SummaryCase {
  const char* name;
  json credits, max_credits, sub, reward, manual;
  std::string figure;
  SegmentPlace seg_sub, seg_reward, seg_manual;
  std::string sub_text, manual_text;
};

TEST(ActivitySummary, FigureSegmentsAndBalanceTextsFollowTheCacheAndMaxCredits) {
  const std::vector<SummaryCase> cases = {
      {"reward folded into subscription",
       60,
       100,
       30,
       10,
       20,
       "60/100  (60%)",
       {0, 0.4},
       {0.4, 0},
       {0.4, 0.2},
       "40 (67%)",
       "20 (33%)"},
      {"halves go to the even share",
       8,
       100,
       1,
       0,
       7,
       "8/100  (8%)",
       {0, 0.01},
       {0.01, 0},
       {0.01, 0.07},
       "1 (12%)",
       "7 (88%)"},
      {"above the period's credits",
       150,
       100,
       150,
       nullptr,
       0,
       "150/100  (100%)",
       {0, 1.0},
       {1.0, 0},
       {1.0, 0},
       "150 (100%)",
       "0 (0%)"},
      {"balances never fetched",
       40,
       100,
       nullptr,
       nullptr,
       nullptr,
       "40/100  (40%)",
       {0, 0.4},
       {0, 0},
       {0, 0},
       "--",
       "--"},
      {"everything at 0",
       0,
       100,
       0,
       0,
       0,
       "0/100  (0%)",
       {0, 0},
       {0, 0},
       {0, 0},
       "0 (0%)",
       "0 (0%)"},
      {"max_credits missing",
       25,
       nullptr,
       25,
       0,
       0,
       "25/100  (25%)",
       {0, 0.25},
       {0.25, 0},
       {0.25, 0},
       "25 (100%)",
       "0 (0%)"},
      {"max_credits 0",
       25,
       0,
       0,
       0,
       25,
       "25/100  (25%)",
       {0, 0},
       {0, 0},
       {0, 0.25},
       "0 (0%)",
       "25 (100%)"},
      {"a share of one half rounds to even",
       1,
       8,
       1,
       0,
       1,
       "1/8  (12%)",
       {0, 0.0625},
       {0.0625, 0},
       {0.0625, 0.0625},
       "1 (50%)",
       "1 (50%)"},
      {"lenient counts: text, decimals, negatives",
       "12.9",
       "50",
       "-4",
       0,
       "12.9",
       "12/50  (24%)",
       {0, 0},
       {0, 0},
       {0, 0.24},
       "0 (0%)",
       "12 (100%)"},
  };
  for (const auto& c : cases) {
    const s::ActivitySummary got =
        s::activity_summary(c.credits, c.max_credits, c.sub, c.reward, c.manual, false);
    EXPECT_EQ(got.figure, c.figure) << c.name;
    EXPECT_NEAR(got.subscription.x, c.seg_sub.x, 1e-9) << c.name;
    EXPECT_NEAR(got.subscription.width, c.seg_sub.width, 1e-9) << c.name;
    EXPECT_NEAR(got.reward.width, c.seg_reward.width, 1e-9) << c.name;
    EXPECT_NEAR(got.manual.x, c.seg_manual.x, 1e-9) << c.name;
    EXPECT_NEAR(got.manual.width, c.seg_manual.width, 1e-9) << c.name;

    menu::CachedValues v;
    v.credits = c.credits;
    v.subscription_balance = c.sub;
    v.reward_balance = c.reward;
    v.manual_balance = c.manual;
    const menu::MenuFigures f = menu::derive_menu_figures(v, c.max_credits, nullptr, false);
    EXPECT_EQ(f.subscription_balance, c.sub_text) << c.name;
    EXPECT_EQ(f.manual_balance, c.manual_text) << c.name;
  }
}

TEST(ActivitySummary, WithTheRewardsProgrammeOnRewardsTakeTheMiddleSegment) {
  const s::ActivitySummary got = s::activity_summary(60, 100, 30, 10, 20, true);
  EXPECT_NEAR(got.subscription.width, 0.3, 1e-9);
  EXPECT_NEAR(got.reward.x, 0.3, 1e-9);
  EXPECT_NEAR(got.reward.width, 0.1, 1e-9);
  EXPECT_NEAR(got.manual.x, 0.4, 1e-9);
  EXPECT_NEAR(got.manual.width, 0.2, 1e-9);
  menu::CachedValues v;
  v.subscription_balance = 30;
  v.reward_balance = 10;
  v.manual_balance = 20;
  const menu::MenuFigures f = menu::derive_menu_figures(v, 100, nullptr, true);
  EXPECT_EQ(f.subscription_balance, "30 (50%)");
  EXPECT_EQ(f.rewards_balance, "10 (17%)");
}

TEST(ActivityTexts, EarnedShowsAPlusOrDashesAndSpentReadsLeniently) {
  menu::CachedValues v;
  v.manual_earned_month = 0;
  v.spent_today = nullptr;
  v.spent_month = "12.9";
  menu::MenuFigures f = menu::derive_menu_figures(v, 100, nullptr, false);
  EXPECT_EQ(f.manual_month, "+0");
  EXPECT_EQ(f.rewards_month, "--");
  EXPECT_EQ(f.spent_today, "0");
  EXPECT_EQ(f.spent_month, "12");
  EXPECT_EQ(menu::_split_value_parts("40 (67%)"),
            std::make_pair(std::string("40"), std::string(" (67%)")));
  EXPECT_EQ(menu::_split_value_parts("--"), std::make_pair(std::string("--"), std::string()));
}

// ---- the rows ----

struct RowCase {
  const char* name;
  json row;
  std::array<std::string, 4> cells;  // action, AI model, details, credits
};

TEST(UsageRows, CellsShowTheActionRouteDetailsAndCredits) {
  const std::vector<RowCase> cases = {
      {"own-key fallback from the run button",
       {{"action", "enhance_fast"},
        {"source", "byok_fallback:request_failed:run_button"},
        {"credits_used", 2},
        {"credits_base", 2}},
       {"Fast Enhance", "Cloud LLM (BYOK fallback)", "BYOK request failed \u2022 R\u2026", "-2"}},
      {"own key",
       {{"action", "enhance_smart"},
        {"gpt_model", "byok_deepseek"},
        {"source", "shortcut"},
        {"credits_used", 0}},
       {"Smart Enhance", "BYOK LLM (DeepSeek)", "Shortcut", "0"}},
      {"local, credits missing",
       {{"action", "enhance_local"}},
       {"Local Enhance", "Local LLM", "--", "-1"}},
      {"two fallbacks chained",
       {{"action", "enhance_manual"},
        {"source", "local_fallback:local_error:byok_fallback:request_failed:shortcut"},
        {"credits_used", 1}},
       {"Manual Enhance", "Cloud LLM (fallback)", "Local error \u2022 Shortcut", "-1"}},
      {"a saving from base less used",
       {{"action", "enhance_smart"},
        {"source", "shortcut"},
        {"credits_base", 5},
        {"credits_used", 4}},
       {"Smart Enhance", "Cloud LLM", "Shortcut \u2022 Saved 1", "-4"}},
      {"a saving without a source",
       {{"action", "enhance_smart"}, {"credits_base", 5}, {"credits_used", 4}},
       {"Smart Enhance", "Cloud LLM", "Saved 1", "-4"}},
      {"a stated saving wins",
       {{"action", "Enhance_Refine "},
        {"source", "button"},
        {"credits_base", 5},
        {"credits_used", 4},
        {"credits_saved", 3.7}},
       {"Refine", "Cloud LLM", "Run AI \u2022 Saved 3", "-4"}},
      {"an administrator grant",
       {{"action", "deposit"}, {"reason", "admin_grant -- note"}, {"credits_used", 50}},
       {"Deposit", "--", "Credit Grant", "+50"}},
      {"a spin with nothing after it",
       {{"action", "reward"}, {"reason", "qzt_spin:"}, {"credits_used", 5}},
       {"Reward", "--", "Spin Win", "+5"}},
      {"a spin's prize",
       {{"action", "reward_spin"}, {"reason", "QZT_SPIN: 20 RC"}, {"credits_used", 20}},
       {"Reward", "--", "Spin: 20 RC", "+20"}},
      {"a referral from the source",
       {{"action", "credit_deposit"}, {"source", "referral_bonus"}, {"credits_used", 25}},
       {"Deposit", "--", "Referral", "+25"}},
      {"a deposit of nothing",
       {{"action", "deposit"}, {"credits_used", 0}},
       {"Deposit", "--", "--", "0"}},
      {"an adjustment",
       {{"action", "adjustment"}, {"credits_used", -3}},
       {"Action", "--", "--", "-3"}},
      {"an adjustment without credits", {{"action", "adjustment"}}, {"Action", "--", "--", "--"}},
      {"a returned enhancement",
       {{"action", "enhance"}, {"source", "inline_trigger"}, {"credits_used", -2.9}},
       {"Enhance", "Cloud LLM", "Shortcut", "-2"}},
      {"a local model name",
       {{"action", "enhance_fast"}, {"gpt_model", "llama.cpp"}, {"credits_used", 1}},
       {"Fast Enhance", "Local LLM", "--", "-1"}},
      {"another own-key provider",
       {{"action", "enhance_fast"}, {"gpt_model", "byok_open_router"}, {"credits_used", 1}},
       {"Fast Enhance", "BYOK LLM (Open Router)", "--", "-1"}},
      {"an own-key source without a provider",
       {{"action", "enhance_fast"},
        {"source", "byok"},
        {"gpt_model", "gpt-4o"},
        {"credits_used", 1}},
       {"Fast Enhance", "BYOK LLM (BYOK)", "Shortcut", "-1"}},
      {"a long local fallback",
       {{"action", "enhance_fast"},
        {"source", "local_fallback:long_text_threshold:run_button"},
        {"credits_used", 1}},
       {"Fast Enhance", "Cloud LLM (fallback)", "Long text \u2022 Run AI", "-1"}},
  };
  for (const auto& c : cases) {
    const s::UsageRowTexts t = s::_render_usage_row(c.row);
    EXPECT_EQ(t.cells[1], c.cells[0]) << c.name;
    EXPECT_EQ(t.cells[2], c.cells[1]) << c.name;
    EXPECT_EQ(t.cells[3], c.cells[2]) << c.name;
    EXPECT_EQ(t.cells[4], c.cells[3]) << c.name;
  }
  // Before its cut the first row's details are the whole label.
  EXPECT_EQ(s::usage_source_details("byok_fallback:request_failed:run_button"),
            "BYOK request failed \u2022 Run AI");
}

TEST(UsageRows, DepositAndRewardDetailsAreRelabelled) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"reason", "quest_complete:7"}}, "Quest Reward"},
      {{{"reason", "Weekly streak bonus"}}, "Streak Reward"},
      {{{"reason", "a very long note about a streak of activity"}},
       "a very long note about a streak of activity"},
      {{{"reason", "review_claim:store"}}, "Review Claim"},
      {{{"reason", "daily_enhancement_bonus"}}, "Daily Bonus"},
      {{{"reason", "manual_grant"}}, "Credit Grant"},
      {{{"reason", "Free Credits"}}, "Daily free credits"},
      {{{"reason", " "}, {"source", "referral"}}, "Referral"},
      {{{"reason", "welcome gift"}}, "welcome gift"},
      {{{"reason", "-- nothing before"}}, "--"},
      {json::object(), "--"},
  };
  for (const auto& [row, want] : cases) EXPECT_EQ(s::usage_deposit_details(row), want) << row;
}

TEST(UsageRows, FallbackDetailsReadTheReasonAndOnlyTheThirdField) {
  EXPECT_EQ(s::usage_source_details("byok_fallback:provider_not_ready"), "BYOK provider SOON");
  EXPECT_EQ(s::usage_source_details("byok_fallback:http_500:"), "BYOK fallback");
  EXPECT_EQ(s::usage_source_details("local_fallback:weird:shortcut"), "Fallback \u2022 Shortcut");
  EXPECT_EQ(s::usage_source_details("local_fallback: empty_or_truncated : run_ai :x"),
            "Local output truncated \u2022 Run AI");
  EXPECT_EQ(s::usage_source_details("run_ai"), "Run AI");
  EXPECT_EQ(s::usage_source_details(""), "--");
}

TEST(UsageRows, DatesAreLocalShortFormsThatReadBackElseTheirOwnText) {
  // A zone one hour east of UTC, written out so that no zone database is needed.
  setenv("TZ", "TST-1", 1);
  tzset();
  EXPECT_EQ(s::usage_date_text("2026-07-03T10:05:00Z"), "Fri, 03/07/26 11:05");
  EXPECT_EQ(s::usage_date_text(1767222000), "Thu, 01/01/26 00:00");
  const auto parsed = accounts::parse_short_day_form(s::usage_date_text("2026-07-03T10:05:00Z"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->fields.tm_hour, 11);
  EXPECT_EQ(parsed->fields.tm_mday, 3);
  EXPECT_EQ(s::usage_date_text("  yesterday "), "yesterday");
  EXPECT_EQ(s::usage_date_text(nullptr), "");
  unsetenv("TZ");
  tzset();
}

TEST(UsageRows, EllipsisCutsByCodePointsAndDropsTrailingBlanks) {
  EXPECT_EQ(s::_ellipsize("  short  ", 24), "short");
  EXPECT_EQ(s::_ellipsize("abcd efgh", 6), "abcd\u2026");
  EXPECT_EQ(s::_ellipsize("\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7\u00e7", 5),
            "\u00e7\u00e7\u00e7\u00e7\u2026");
  const s::UsageRowTexts long_one = s::_render_usage_row(
      {{"action", "deposit"}, {"reason", "a note that runs on for many more words"}});
  EXPECT_EQ(long_one.cells[3], "a note that runs on for\u2026");
}

TEST(UsageRows, AnUnreadableRowFallsBackToItsRawFields) {
  const s::UsageRowTexts plain = s::usage_row_texts(json("not a record"));
  EXPECT_EQ(plain.cells, (std::array<std::string, 5>{"-", "Action", "--", "--", "--"}));
  const s::UsageRowTexts raw =
      s::plain_usage_row({{"timestamp", "2026-01-01T00:00:00Z and then some more"},
                          {"gpt_model", "a-model-name-that-is-very-long"},
                          {"source", "shortcut"},
                          {"credits_used", 3}});
  EXPECT_EQ(raw.cells[0], "2026-01-01T00:00:00Z and t");
  EXPECT_EQ(raw.cells[2], "a-model-name-that-is-ver");
  EXPECT_EQ(raw.cells[3], "shortcut");
  EXPECT_EQ(raw.cells[4], "3");
}

TEST(UsageRows, TheKeyJoinsFiveFieldsAndZeroCreditsAreNotMissing) {
  EXPECT_EQ(s::_usage_row_key({{"timestamp", "t"},
                               {"action", "enhance_fast"},
                               {"source", "shortcut"},
                               {"credits_used", 0},
                               {"reason", "r"},
                               {"gpt_model", "ignored"}}),
            "t|enhance_fast|shortcut|0|r");
  EXPECT_EQ(s::_usage_row_key({{"timestamp", "t"}, {"credits_used", nullptr}}), "t||||");
  EXPECT_NE(s::_usage_row_key({{"credits_used", 1}}), s::_usage_row_key({{"credits_used", "1.0"}}));
}

TEST(UsageRows, OnlyRecordsAreDrawnAndNotTheTodayMarker) {
  const json cached = json::array({{{"timestamp", "2026-03-02T09:00:00"}},
                                   "text",
                                   {{"timestamp", "2026-03-01T09:00:00Z"}, {"action", "a"}},
                                   nullptr,
                                   {{"action", "b"}}});
  const auto rows = s::usage_log_rows(cached);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["action"], "a");
  EXPECT_TRUE(s::usage_log_rows(json("no list")).empty());
}

TEST(UsageRows, NewestFirstKeepsTheOrderOfEqualTimesAndUnreadableOnesLast) {
  std::vector<json> rows = {{{"timestamp", "junk"}, {"action", "x"}},
                            {{"timestamp", "2026-01-01T10:00:00Z"}, {"action", "first"}},
                            {{"timestamp", "2026-01-02T10:00:00Z"}, {"action", "newest"}},
                            {{"timestamp", "2026-01-01T10:00:00Z"}, {"action", "second"}}};
  s::sort_newest_first(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r["action"]);
  EXPECT_EQ(order, (std::vector<std::string>{"newest", "first", "second", "x"}));
}

// ---- around the rows ----

TEST(UsageLog, TheHeaderBlendsTowardTheDarkestThemeColour) {
  EXPECT_DOUBLE_EQ(s::_hex_luma("#FFFFFF"), 1.0);
  EXPECT_DOUBLE_EQ(s::_hex_luma("#000000"), 0.0);
  EXPECT_DOUBLE_EQ(s::_hex_luma("navy"), 1.0);
  EXPECT_EQ(s::usage_header_colour(velloq::theme::THEMES().at("dark")), "#373737");
  EXPECT_EQ(s::usage_header_colour(velloq::theme::THEMES().at("light")), "#ececec");
  // A blend that changes nothing takes the larger share; no "#" colour leaves the rows' colour.
  EXPECT_EQ(s::usage_header_colour(
                {{"secondary_bg", "#010101"}, {"border", "#000000"}, {"bg", "#000000"}}),
            "#000000");
  EXPECT_EQ(s::usage_header_colour({{"secondary_bg", "#3C3C3C"}, {"border", "grey"}}), "#3C3C3C");
}

TEST(UsageLog, TheMessageWithoutRowsFollowsTheCacheAndTheLastFailure) {
  const double now = 1'000'000;
  EXPECT_EQ(s::usage_empty_message(true, false, 0, now), "No usage yet.");
  EXPECT_EQ(s::usage_empty_message(true, true, 0, now), "Refreshing activity log...");
  EXPECT_EQ(s::usage_empty_message(false, false, now - 600, now),
            "Can\u2019t load usage right now (backend unreachable).");
  EXPECT_EQ(s::usage_empty_message(false, false, now - 1200, now), "Refreshing activity log...");
  EXPECT_EQ(s::usage_empty_message(false, true, 0, now), "Refreshing activity log...");
}

TEST(UsageLog, TheDebugLineTellsTheWaitRowsFetchAgeAndNewestRow) {
  const std::vector<json> rows = {{{"timestamp", "2026-01-01T10:00:00Z"}},
                                  {{"timestamp", "2026-01-03T10:00:00Z"}},
                                  {{"timestamp", "2026-01-03T10:00:00+00:00"}}};
  EXPECT_EQ(s::usage_debug_line(true, rows, std::nullopt),
            "debug activity: wait=1 rows=3 fetch_age=na newest=2026-01-03T10:00:00Z");
  EXPECT_EQ(s::usage_debug_line(false, {}, 12.7),
            "debug activity: wait=0 rows=0 fetch_age=12s newest=--");
}

}  // namespace
