#pragma once
// The quests of the Rewards programme as the service sends them: the quest record with its
// defaults, the state map the change toasts compare, which list a load keeps, the render
// signature that skips unchanged lists, the two groups the views show (the Daily Challenge and
// the Limited Time quests, each with its finished ones) and the time texts of their headers.
//
// Pure functions; any thread.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rewards {

using json = nlohmann::ordered_json;

inline constexpr const char* QUESTS_PATH = "/quests";
inline constexpr const char* QUESTS_COMPLETE_PATH = "/quests/complete";
inline constexpr const char* REVIEW_CLAIM_PATH = "/user/submit-review-claim";
inline constexpr std::size_t QUEST_NAME_MAX_CHARS = 24;
inline constexpr std::size_t LIMITED_SHOWN = 3;

// One quest of the service's list, with every default applied.
struct QuestRecord {
  std::string id;
  std::string name = "Quest";
  std::string status = "live";
  bool status_missing = true;
  bool status_null = false;
  bool completed = false;
  bool expired = false;
  bool eligible = false;
  std::int64_t progress = 0;
  std::int64_t target = 1;
  std::int64_t credits = 0;
  std::int64_t qzt_reward = 0;  // as sent; 0 when missing
  std::string quest_type = "custom";
  std::string cadence = "once";
  std::string category;
  std::string description;
  std::string rules;
  json expires_at;  // null when missing
  double resets_in_hours = 0;
  std::string finished_at;  // `completed_at`, else `expired_at`, else ""

  // The token reward the card shows: a missing or 0 value counts as 1.
  std::int64_t card_qzt_reward() const { return qzt_reward != 0 ? qzt_reward : 1; }
  bool is_completed() const { return status == "completed" || completed; }
  bool is_review() const { return quest_type == "review"; }
};
// The record of one list element (anything that is no object gives nothing).
std::optional<QuestRecord> quest_record(const json& element);
std::vector<QuestRecord> quest_records(const json& list);

// ---- the state map ----
struct QuestState {
  bool completed = false;
  bool claimable = false;
  bool operator==(const QuestState&) const = default;
};
using QuestStateMap = std::map<std::string, QuestState>;
QuestStateMap quest_state_map(const json& list);

enum class ChangeToast { none, completed, claimable };
// The toast a load shows when a quest present in both maps changed: "completed" wins.
ChangeToast change_toast(const QuestStateMap& before, const QuestStateMap& after);

// The list a load uses: the last one after a failure or an empty success (when there is a last
// one), else the new one. `kept` says the last list was kept.
struct ListChoice {
  json list;
  bool kept = false;
};
ListChoice choose_quest_list(bool failed, const json& fresh, const std::optional<json>& last);

// ---- the render signature ----
// (loaded flag, the sorted entries), written as one text.
std::string _rw_quests_render_sig(const json& list, bool loaded);

// ---- the groups ----
struct QuestGroups {
  std::optional<QuestRecord> daily;         // the first live daily quest
  std::vector<QuestRecord> limited;         // the first three live limited quests
  std::vector<QuestRecord> daily_finished;  // newest first
  std::vector<QuestRecord> limited_finished;
  // Eligible quests among the shown limited ones: the Quests tab's count.
  int limited_eligible = 0;
};
bool quest_is_live(const QuestRecord& q);
bool quest_is_daily(const QuestRecord& q);
QuestGroups quest_groups(const json& list);

// ---- time texts ----
// "{d}d {h}h left", "{h}h {m}m left" or "{m}m left" until the quest ends; "" when the end is
// past or missing. `now` in epoch seconds (UTC).
std::string quest_time_left(const QuestRecord& q, double now);
// The quest's end in epoch seconds, or nothing.
std::optional<double> quest_end(const QuestRecord& q, double now);
// Until the next local midnight: "{h}h {m}m left" or "{m}m left". `utc_offset_s` is the local
// zone's offset at `now`.
std::string time_to_local_midnight(double now, long utc_offset_s);
// Until the next Monday 00:00 UTC (a week ahead on a Monday): "{d}d {h}h left" or "{h}h left".
std::string time_to_utc_week_end(double now);

// ---- review quests ----
// Review quest id -> the product's review page.
const std::map<std::string, std::string>& REVIEW_QUEST_URLS();

}  // namespace rewards
