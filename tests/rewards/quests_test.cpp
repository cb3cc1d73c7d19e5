// The quest rules: record defaults, the state map and its change toasts, which list a load
// keeps, the render signature's five-minute buckets, the groups and the header time texts.

#include "rewards/quests.h"

#include <gtest/gtest.h>

#include "rewards/figures.h"

namespace {

using json = nlohmann::ordered_json;

json quest(const std::string& id, json extra = json::object()) {
  json q{{"id", id},      {"name", "Quest " + id}, {"status", "live"}, {"eligible", true},
         {"progress", 1}, {"target", 1},           {"credits", 5}};
  q.update(extra);
  return q;
}

double utc(const char* iso) {
  return *rewards::parse_iso_epoch(iso);
}

TEST(RewardsQuestRecord, Defaults) {
  const auto q =
      rewards::quest_record(json{{"name", "A very long quest name that goes on"}, {"target", 0}});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "A very long quest name t");
  EXPECT_EQ(q->status, "live");
  EXPECT_EQ(q->target, 1);
  EXPECT_EQ(q->quest_type, "custom");
  EXPECT_EQ(q->cadence, "once");
  EXPECT_EQ(q->card_qzt_reward(), 1);
  EXPECT_EQ(rewards::quest_record(json{{"completed", true}})->status, "completed");
  EXPECT_EQ(rewards::quest_record(json{{"expired", true}})->status, "expired");
  EXPECT_EQ(rewards::quest_record(json{{"name", ""}})->name, "Quest");
  EXPECT_FALSE(rewards::quest_record(json("not a record")));
}

TEST(RewardsQuestState, ChangeToastsCompletedWinsOverClaimable) {
  const json before = json::array({quest("a", {{"progress", 0}}), quest("b", {{"progress", 0}})});
  const json claimable = json::array({quest("a"), quest("b", {{"progress", 0}})});
  const json both = json::array({quest("a"), quest("b", {{"completed", true}})});
  const auto m0 = rewards::quest_state_map(before);
  EXPECT_EQ(rewards::change_toast(m0, rewards::quest_state_map(claimable)),
            rewards::ChangeToast::claimable);
  EXPECT_EQ(rewards::change_toast(m0, rewards::quest_state_map(both)),
            rewards::ChangeToast::completed);
  EXPECT_EQ(rewards::change_toast(m0, m0), rewards::ChangeToast::none);
  // A quest that is new in the list is no change.
  EXPECT_EQ(rewards::change_toast({}, rewards::quest_state_map(claimable)),
            rewards::ChangeToast::none);
  // Quests without an id are not in the map.
  EXPECT_TRUE(rewards::quest_state_map(json::array({json{{"name", "x"}}})).empty());
}

TEST(RewardsQuestLoad, FailedOrEmptyListsNeverReplaceTheLast) {
  const json last = json::array({quest("a")});
  const json fresh = json::array({quest("b")});
  struct Case {
    bool failed;
    json list;
    std::optional<json> last;
    json chosen;
    bool kept;
  };
  const Case cases[] = {
      {false, fresh, last, fresh, false},
      {false, json::array(), last, last, true},
      {true, json::array(), last, last, false},
      {true, json::array(), std::nullopt, json::array(), false},
      {false, json::array(), std::nullopt, json::array(), false},
  };
  for (const Case& c : cases) {
    const auto choice = rewards::choose_quest_list(c.failed, c.list, c.last);
    EXPECT_EQ(choice.list, c.chosen);
    EXPECT_EQ(choice.kept, c.kept);
  }
}

TEST(RewardsQuestSignature, CountdownsMoveInFiveMinuteSteps) {
  const auto sig = [](json extra) {
    return rewards::_rw_quests_render_sig(json::array({quest("a", extra)}), true);
  };
  // resets_in_hours: 12 steps an hour.
  EXPECT_EQ(sig({{"resets_in_hours", 5.0}}), sig({{"resets_in_hours", 5.0 + 4.0 / 60}}));
  EXPECT_NE(sig({{"resets_in_hours", 5.0}}), sig({{"resets_in_hours", 5.0 - 1.0 / 60}}));
  // Epoch seconds, as a number or numeric text: buckets of 300 s.
  EXPECT_EQ(sig({{"expires_at", 3000}}), sig({{"expires_at", "3299"}}));
  EXPECT_NE(sig({{"expires_at", 3000}}), sig({{"expires_at", 3300}}));
  // The loaded flag, a field change and the order of the list.
  const json two = json::array({quest("b"), quest("a")});
  const json swapped = json::array({quest("a"), quest("b")});
  EXPECT_EQ(rewards::_rw_quests_render_sig(two, true),
            rewards::_rw_quests_render_sig(swapped, true));
  EXPECT_NE(rewards::_rw_quests_render_sig(two, true), rewards::_rw_quests_render_sig(two, false));
  EXPECT_NE(sig({{"progress", 2}}), sig({{"progress", 1}}));
  // Entries whose numbers cannot be read are left out, like non-records.
  EXPECT_EQ(
      rewards::_rw_quests_render_sig(json::array({quest("a", {{"progress", "many"}}), 7}), true),
      rewards::_rw_quests_render_sig(json::array(), true));
}

TEST(RewardsQuestGroups, DailyLimitedAndFinished) {
  json list = json::array({quest("d1"), quest("d2")});
  for (int i = 1; i <= 5; ++i)
    list.push_back(quest("l" + std::to_string(i), {{"cadence", "weekly"}, {"eligible", i != 2}}));
  list.push_back(quest("broken", {{"quest_type", "streak"}, {"progress", 0}, {"eligible", false}}));
  list.push_back(quest("old1", {{"completed", true}, {"completed_at", "2024-05-01T00:00:00Z"}}));
  list.push_back(quest("old2", {{"status", "expired"}, {"expired_at", "2024-05-03T00:00:00Z"}}));
  list.push_back(quest("nullstatus", {{"status", nullptr}, {"cadence", "weekly"}}));
  const rewards::QuestGroups g = rewards::quest_groups(list);
  ASSERT_TRUE(g.daily);
  EXPECT_EQ(g.daily->id, "d1");
  ASSERT_EQ(g.limited.size(), 3u);
  EXPECT_EQ(g.limited[2].id, "l3");
  EXPECT_EQ(g.limited_eligible, 2);  // l2 is shown but not eligible
  ASSERT_EQ(g.daily_finished.size(), 2u);
  EXPECT_EQ(g.daily_finished[0].id, "old2");  // newest first
  ASSERT_EQ(g.limited_finished.size(), 2u);
  EXPECT_EQ(g.limited_finished[0].id, "broken");
  EXPECT_EQ(g.limited_finished[1].id, "nullstatus");
}

TEST(RewardsQuestTimes, HeaderTexts) {
  // The end of the UTC week.
  EXPECT_EQ(rewards::time_to_utc_week_end(utc("2024-05-12T23:00:00Z")), "1h left");      // a Sunday
  EXPECT_EQ(rewards::time_to_utc_week_end(utc("2024-05-13T00:30:00Z")), "6d 23h left");  // Monday
  // Local midnight, in a zone two hours east.
  EXPECT_EQ(rewards::time_to_local_midnight(utc("2024-05-12T20:15:00Z"), 7200), "1h 45m left");
  EXPECT_EQ(rewards::time_to_local_midnight(utc("2024-05-12T21:50:00Z"), 7200), "10m left");
  // A quest's own end.
  const double now = utc("2024-05-12T12:00:00Z");
  const auto left = [now](json extra) {
    return rewards::quest_time_left(*rewards::quest_record(quest("q", extra)), now);
  };
  EXPECT_EQ(left({{"resets_in_hours", 26.5}}), "1d 2h left");
  EXPECT_EQ(left({{"expires_at", "2024-05-12T14:05:00Z"}}), "2h 5m left");
  EXPECT_EQ(left({{"expires_at", now + 600}}), "10m left");
  EXPECT_EQ(left({{"expires_at", "2024-05-12T11:00:00Z"}}), "");  // past: the header's fallback
  EXPECT_EQ(left(json::object()), "");
  // resets_in_hours wins over expires_at.
  EXPECT_EQ(left({{"resets_in_hours", 1}, {"expires_at", now + 600}}), "1h 0m left");
}

}  // namespace
