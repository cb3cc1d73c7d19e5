// The Rewards figures: levels from XP, the XP and RC chains, the streak with its week and
// back-fill (on an injected "today" and zone), and the Guide's level table.

#include "rewards/figures.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using rewards::Date;
using rewards::DayClock;

// A fixed "today" in a zone a fixed number of hours east of UTC.
DayClock fixed_clock(Date today, long offset_hours) {
  DayClock c;
  c.today = [today] { return today; };
  c.utc_offset_s = [offset_hours](std::int64_t) { return offset_hours * 3600; };
  return c;
}

json enhance_row(const std::string& timestamp) {
  return json{{"action", "enhance_fast"}, {"timestamp", timestamp}};
}

TEST(RewardsLevel, ThresholdsAndTheLastLevel) {
  struct Case {
    json xp;
    int level;
    std::int64_t shown_xp, threshold, next;
  };
  const Case cases[] = {
      {499, 1, 499, 0, 500},
      {500, 2, 500, 500, 1000},
      {25000, 7, 25000, 25000, 50000},
      {60000, 7, 60000, 25000, 50000},
      {-40, 1, 0, 0, 500},
      {nullptr, 1, 0, 0, 500},
      {"1200", 3, 1200, 1000, 2000},
      {"not a number", 1, 0, 0, 500},
  };
  for (const Case& c : cases) {
    const rewards::Level lv = rewards::_rw_compute_level(c.xp);
    EXPECT_EQ(lv, (rewards::Level{c.level, c.shown_xp, c.threshold, c.next})) << c.xp.dump();
  }
}

TEST(RewardsFigures, ChainsTakeTheFirstNonZeroSource) {
  rewards::FigureSources s;
  s.cached_credits = 50;
  // A reward balance of 0 shows the total credit balance on the pill.
  s.cached_reward_credits_balance = 0;
  s.settings_reward_credits_balance = 0;
  EXPECT_EQ(rewards::pill_rc(s), 50);
  // The pill's XP: a stored total of 0 counts, unlike a missing one.
  EXPECT_EQ(rewards::pill_xp(s), 50);
  s.settings_total_credits_earned_present = true;
  s.settings_total_credits_earned = 0;
  EXPECT_EQ(rewards::pill_xp(s), 0);
  // The Guide's XP walks on to the balances.
  s.settings_reward_credits_balance = 30;
  EXPECT_EQ(rewards::guide_xp(s), 30);
  s.cached_total_credits_earned = 700;
  EXPECT_EQ(rewards::pill_xp(s), 700);
  EXPECT_EQ(rewards::guide_xp(s), 700);
  EXPECT_EQ(
      rewards::balance_state_key(s, json::array({{{"threshold", 500}}, {{"threshold", 2000}}})),
      "700|30|2|2000");
}

TEST(RewardsStreak, Cases) {
  const Date today{2024, 5, 8};  // a Wednesday
  struct Case {
    const char* what;
    json rows;
    json streak_days;
    json week_active;
    std::int64_t streak;
    std::array<bool, 7> week;
  };
  const Case cases[] = {
      {"yesterday only keeps the streak, today not active",
       json::array({enhance_row("2024-05-07T10:00:00Z")}),
       nullptr,
       nullptr,
       1,
       {false, false, false, false, false, true, false}},
      {"nothing yesterday or today",
       json::array({enhance_row("2024-05-05T10:00:00Z")}),
       nullptr,
       nullptr,
       0,
       {false, false, false, true, false, false, false}},
      {"the service's 4 with no local day fills today and the three days before",
       json::array(),
       4,
       nullptr,
       4,
       {false, false, false, true, true, true, true}},
      {"a week_active of six values is ignored",
       json::array({enhance_row("2024-05-08T09:00:00Z")}),
       nullptr,
       json::array({1, 1, 1, 1, 1, 1}),
       1,
       {false, false, false, false, false, false, true}},
      {"a week_active of seven values replaces the flags",
       json::array(),
       nullptr,
       json::array({1, 0, 0, 0, 0, 0, 0}),
       0,
       {true, false, false, false, false, false, false}},
      {"three days running, and other actions do not count",
       json::array({enhance_row("2024-05-08T09:00:00Z"), enhance_row("2024-05-07T09:00:00Z"),
                    enhance_row("2024-05-06T09:00:00Z"),
                    json{{"action", "reward"}, {"timestamp", "2024-05-05T09:00:00Z"}}}),
       nullptr,
       nullptr,
       3,
       {false, false, false, false, true, true, true}},
  };
  for (const Case& c : cases) {
    rewards::StreakInputs in;
    in.usage_rows = c.rows;
    in.streak_days = c.streak_days;
    in.week_active = c.week_active;
    const rewards::Streak st = rewards::_rw_compute_streak(in, fixed_clock(today, 0));
    EXPECT_EQ(st.streak, c.streak) << c.what;
    EXPECT_EQ(st.week, c.week) << c.what;
    EXPECT_EQ(st.today_index, 6) << c.what;
  }
}

TEST(RewardsStreak, ZoneLessTimesAreUtcAndLandOnTheirLocalDate) {
  // 2024-05-01 23:30:00 UTC is already May 2 two hours east of UTC, still May 1 two hours west.
  rewards::StreakInputs in;
  in.usage_rows = json::array({enhance_row("2024-05-01 23:30:00")});
  const rewards::Streak east = rewards::_rw_compute_streak(in, fixed_clock({2024, 5, 2}, 2));
  EXPECT_EQ(east.streak, 1);
  EXPECT_TRUE(east.week[6]);
  const rewards::Streak west = rewards::_rw_compute_streak(in, fixed_clock({2024, 5, 2}, -2));
  EXPECT_EQ(west.streak, 1);  // yesterday's activity
  EXPECT_TRUE(west.week[5]);
  EXPECT_FALSE(west.week[6]);
}

TEST(RewardsStreak, BestAndTheRememberedBest) {
  rewards::StreakInputs in;
  in.last_enhance_date = "2024-05-08";
  in.best_login_streak = 5;
  rewards::Streak st = rewards::_rw_compute_streak(in, fixed_clock({2024, 5, 8}, 0));
  EXPECT_EQ(st.streak, 1);
  EXPECT_EQ(st.best, 5);
  EXPECT_FALSE(st.best_login_streak);
  in.streak_days = 9;
  in.best_streak_days = 7;
  st = rewards::_rw_compute_streak(in, fixed_clock({2024, 5, 8}, 0));
  EXPECT_EQ(st.streak, 9);
  EXPECT_EQ(st.best, 7);
  EXPECT_EQ(st.best_login_streak, 9);
  // A failing clock gives the empty result.
  DayClock broken;
  broken.today = []() -> Date { throw std::runtime_error("no clock"); };
  st = rewards::_rw_compute_streak(in, broken);
  EXPECT_EQ(st.streak, 0);
  EXPECT_EQ(st.today_index, 0);
}

TEST(RewardsGuide, LevelTableRowsAndTheHighlightedOne) {
  // XP 600 is level 2: the built-in row L2, Professional, 500 - 1k, +25 RC.
  const int level = rewards::_rw_compute_level(600).level;
  const auto rows = rewards::level_rows(json::array(), level);
  ASSERT_EQ(rows.size(), 6u);
  int current = 0;
  for (const auto& r : rows)
    if (r.current) {
      ++current;
      EXPECT_EQ(r.level, "L2");
      EXPECT_EQ(r.label, "Professional");
      EXPECT_EQ(r.range, "500 - 1k");
      EXPECT_EQ(r.reward, "+25 RC");
    }
  EXPECT_EQ(current, 1);
  for (const auto& r : rewards::level_rows(json::array(), rewards::_rw_compute_level(25000).level))
    EXPECT_FALSE(r.current);
  // Cached milestones: defaults, "--" for no reward, "2k", unreadable entries skipped.
  const json cached = json::array({{{"label", "Starter"}, {"threshold", 0}, {"credits_reward", 0}},
                                   {{"level", "x"}, {"threshold", 10}},
                                   {{"level", 3},
                                    {"label", "Pro"},
                                    {"icon", "🏆"},
                                    {"threshold", 2500},
                                    {"credits_reward", 40}}});
  const auto mine = rewards::level_rows(cached, 3);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].level, "L1");
  EXPECT_EQ(mine[0].icon, "⭐");
  EXPECT_EQ(mine[0].reward, "--");
  EXPECT_EQ(mine[1].range, "0 - 2k");
  EXPECT_TRUE(mine[1].current);
}

TEST(RewardsDates, IsoTexts) {
  EXPECT_EQ(rewards::parse_iso_epoch("1970-01-02T00:00:00Z"), 86400.0);
  EXPECT_EQ(rewards::parse_iso_epoch("1970-01-01 01:00"), 3600.0);
  EXPECT_EQ(rewards::parse_iso_epoch("1970-01-01T02:00:00+02:00"), 0.0);
  EXPECT_EQ(rewards::parse_iso_epoch("1970-01-01"), 0.0);
  EXPECT_FALSE(rewards::parse_iso_epoch("yesterday"));
  EXPECT_FALSE(rewards::parse_iso_epoch("2024-13-01"));
  EXPECT_STREQ(rewards::weekday_name({2024, 5, 6}), "Mon");
}

}  // namespace
