// Spin to Win and the perks store as rules: the spin button, the run to the won slot, the prize
// toasts, the active-boost map, the active discount and the cards, the remaining time, and
// recording a bought boost.

#include "rewards/perks.h"

#include <gtest/gtest.h>

#include "rewards/figures.h"

namespace {

using json = nlohmann::ordered_json;

const rewards::Perk& perk(const std::string& name) {
  for (const auto& p : rewards::RW_PERKS())
    if (name == p.name) return p;
  throw std::runtime_error("no perk " + name);
}

TEST(RewardsSpin, ButtonNeedsTwentyRc) {
  struct Case {
    json cached_rc, settings_rc, cached_credits, settings_credits;
    bool spinning;
    bool enabled;
  };
  const Case cases[] = {
      {19, nullptr, 0, nullptr, false, false},
      {20, nullptr, 0, nullptr, false, true},
      {20, nullptr, 0, nullptr, true, false},
      // A reward balance of 0 with a total balance of 50 enables it.
      {0, 0, 50, nullptr, false, true},
      {nullptr, 25, 0, 0, false, true},
      {nullptr, nullptr, 0, 10, false, false},
  };
  for (const Case& c : cases) {
    const auto rc =
        rewards::spin_rc_figure(c.cached_rc, c.settings_rc, c.cached_credits, c.settings_credits);
    EXPECT_EQ(rewards::spin_enabled(rc, c.spinning), c.enabled)
        << c.cached_rc << " " << c.cached_credits;
  }
  // ... while the store counts that reward balance of 0 and offers nothing.
  EXPECT_EQ(rewards::store_rc_balance(0, 80), 0);
  EXPECT_EQ(rewards::store_rc_balance(nullptr, 80.7), 80);
  EXPECT_EQ(rewards::store_rc_balance(nullptr, -3), 0);
}

TEST(RewardsSpin, RunEndsWithTheSlotUnderThePointers) {
  EXPECT_EQ(rewards::spin_target_offset(0), -227);
  EXPECT_EQ(rewards::spin_final_offset(0), 2813);
  EXPECT_EQ(rewards::spin_frame_offset(2813, 0), 0);
  EXPECT_EQ(rewards::spin_frame_offset(2813, rewards::SPIN_LAST_FRAME), 2813 % rewards::STRIP_LEN);
  for (int slot = 0; slot < rewards::SLOT_COUNT; ++slot) {
    const int final_offset = rewards::spin_final_offset(slot);
    EXPECT_GE(final_offset, 3 * rewards::STRIP_LEN);
    // The pointer's x on the strip falls in the middle of the won slot.
    const int under =
        ((final_offset % rewards::STRIP_LEN) + rewards::POINTER_X) % rewards::STRIP_LEN;
    EXPECT_EQ(under / rewards::SLOT_W, slot);
    EXPECT_EQ(under % rewards::SLOT_W, rewards::SLOT_W / 2);
  }
  // Eased out: the first frames move far, the last ones hardly.
  const int f1 = rewards::spin_frame_offset(2813, 1);
  EXPECT_GT(f1, 100);
}

TEST(RewardsSpin, PrizeToasts) {
  using T = rewards::ToastText;
  EXPECT_EQ(rewards::prize_toast("+45 RC", 45), (T{"success", "You won: +45 RC!  (+45 RC)"}));
  EXPECT_EQ(rewards::prize_toast("+60 RC", nullptr), (T{"success", "You won: +60 RC!  (+0 RC)"}));
  EXPECT_EQ(rewards::prize_toast("Missed", 0), (T{"info", "Better luck next time!"}));
  EXPECT_EQ(rewards::prize_toast("Try Again", 20),
            (T{"success", "You got a Free Spin! Your RC was refunded."}));
  EXPECT_EQ(rewards::prize_toast("Daily 2x", 0).text,
            "You won: Daily 2x Booster! Earn double RC today.");
  EXPECT_EQ(rewards::prize_toast("Streak Shield", 0).text,
            "You won: Streak Shield! Your streak is protected for 30 days.");
  EXPECT_EQ(rewards::prize_toast("+1 Day", 0).text, "You won: +1 Day Quest Extension!");
}

TEST(RewardsPerks, ActiveBoostMap) {
  const double now = 1000;
  const json boosts = json::array({
      {{"boost_type", "daily_multiplier"}, {"boost_value", 2}, {"expires_at", 9000}},
      {{"boost_type", "daily_multiplier"}, {"boost_value", 2.7}, {"expires_at", 5000}},
      {{"boost_type", "daily_multiplier"}, {"boost_value", 5}, {"expires_at", 500}},  // expired
      {{"boost_type", "quest_extension"}, {"expires_at", 7000}},                      // value 1
      {{"boost_type", ""}, {"boost_value", 1}, {"expires_at", 7000}},
      {{"boost_type", "double_xp"}, {"boost_value", "two"}, {"expires_at", 7000}},
      "junk",
  });
  const rewards::BoostMap map = rewards::active_boost_map(boosts, now);
  EXPECT_EQ(map, (rewards::BoostMap{{"daily_multiplier:2", 5000}, {"quest_extension:1", 7000}}));
  const auto daily2 = rewards::perk_card_state(perk("Daily 2x"), 100, std::nullopt, map);
  EXPECT_TRUE(daily2.active);
  EXPECT_EQ(daily2.expires_at, 5000);
  EXPECT_FALSE(rewards::perk_card_state(perk("Daily 5x"), 100, std::nullopt, map).active);
}

TEST(RewardsPerks, DiscountCards) {
  const double now = *rewards::parse_iso_epoch("2024-05-01T00:00:00Z");
  const auto discount = rewards::active_discount(10, "2024-05-05T00:00:00Z", now);
  ASSERT_TRUE(discount);
  const auto ten = rewards::perk_card_state(perk("+10% Discount  7d"), 200, discount, {});
  EXPECT_TRUE(ten.active);
  EXPECT_EQ(ten.expires_at, static_cast<std::int64_t>(discount->expires_at));
  for (const char* other : {"+5% Discount  7d", "+15% Discount  7d"}) {
    const auto st = rewards::perk_card_state(perk(other), 200, discount, {});
    EXPECT_FALSE(st.active) << other;
    EXPECT_TRUE(st.affordable) << other;
  }
  const auto poor = rewards::perk_card_state(perk("+15% Discount  7d"), 100, discount, {});
  EXPECT_FALSE(poor.affordable);
  EXPECT_EQ(poor.need, 20);
  // No discount: a past end, a zone-less text read as UTC, a percentage of 0.
  EXPECT_FALSE(rewards::active_discount(10, "2024-04-30T23:00:00Z", now));
  EXPECT_TRUE(rewards::active_discount(10, "2024-05-01 00:30:00", now));
  EXPECT_FALSE(rewards::active_discount(0, "2024-05-05T00:00:00Z", now));
  EXPECT_FALSE(rewards::active_discount(10, nullptr, now));
}

TEST(RewardsPerks, RemainingTime) {
  const std::pair<double, const char*> cases[] = {
      {0, "Expired"},
      {-40, "Expired"},
      {90, "1m"},
      {3599, "59m"},
      {3600, "1h 0m"},
      {25 * 3600, "1d 1h"},
      {2 * 86400 + 3 * 3600 + 59, "2d 3h"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(rewards::_fmt_expiry(seconds), text) << seconds;
}

TEST(RewardsPerks, RecordingAnActivation) {
  const json list =
      json::array({{{"boost_type", "daily_multiplier"}, {"boost_value", 2}, {"expires_at", 1}},
                   {{"boost_type", "daily_multiplier"}, {"boost_value", 5}, {"expires_at", 1}},
                   {{"boost_type", "double_xp"}, {"boost_value", 2}, {"expires_at", 1}}});
  const auto out =
      rewards::_inject_active_boost(list, "daily_multiplier", 2, "1970-01-02T00:00:00Z");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0]["boost_value"], 5);
  EXPECT_EQ((*out)[1]["boost_type"], "double_xp");
  EXPECT_EQ((*out)[2],
            (json{{"boost_type", "daily_multiplier"}, {"boost_value", 2}, {"expires_at", 86400}}));
  // A missing value counts as 1; an unreadable expiry changes nothing.
  EXPECT_EQ(
      rewards::_inject_active_boost(json::array(), "streak_shield", nullptr, "1970-01-01T00:01:00")
          ->back()["boost_value"],
      1);
  EXPECT_FALSE(rewards::_inject_active_boost(list, "double_xp", 2, "soon"));
}

}  // namespace
