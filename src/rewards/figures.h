#pragma once
// The figures of the Rewards programme, as pure functions of the cached account values and the
// settings: the level that the lifetime reward credits (XP) reach, the XP and RC figures the
// views show, the daily streak with its week of activity, the balance pill's skip key and the
// rows of the Guide's level table. Nothing here touches a widget or the clock by itself: the
// streak takes its "today" and its time zone from a DayClock the caller hands in.
//
// Any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rewards {

using json = nlohmann::ordered_json;

// The XP at which each level starts (levels 1 to 7).
inline constexpr std::array<std::int64_t, 7> RW_LEVEL_THRESHOLDS = {0,    500,   1000, 2000,
                                                                    5000, 10000, 25000};

struct Level {
  int level = 1;
  std::int64_t xp = 0;
  std::int64_t threshold = 0;
  std::int64_t next_threshold = 0;
  bool operator==(const Level&) const = default;
};
// The level of an XP value (a whole number, at least 0; anything unreadable counts as 0).
Level _rw_compute_level(const json& credits_val);

// ---- the figures' sources ----
// The cached account values and the settings the figures read (null: missing). A setting that
// is absent from the settings is null; `settings_total_credits_earned_present` tells an absent
// `total_credits_earned` from one that holds 0.
struct FigureSources {
  json cached_credits;
  json settings_credits;
  json cached_total_credits_earned;
  json settings_total_credits_earned;
  bool settings_total_credits_earned_present = false;
  json cached_reward_credits_balance;
  json settings_reward_credits_balance;
};
// The first source that reads as a non-zero whole number, else 0.
std::int64_t first_non_zero(std::initializer_list<const json*> sources);
std::int64_t total_credit_balance(const FigureSources& s);
std::int64_t pill_xp(const FigureSources& s);
std::int64_t pill_rc(const FigureSources& s);
std::int64_t guide_xp(const FigureSources& s);
// The balance pill's skip key: XP key, RC key, the number of milestones and their highest
// threshold, joined by "|".
std::string balance_state_key(const FigureSources& s, const json& milestones);

// ---- dates ----
// A civil date.
struct Date {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};
std::string date_text(const Date& d);                        // "%Y-%m-%d"
std::optional<Date> parse_date_text(std::string_view text);  // "YYYY-MM-DD"
Date add_days(const Date& d, int days);
// 0 for Monday to 6 for Sunday.
int weekday_index(const Date& d);
// "Mon" to "Sun".
const char* weekday_name(const Date& d);
// Seconds since the epoch of an ISO-8601 text: a date, optionally "T" or a blank and a time
// (hours and minutes, optional seconds and fraction), optionally "Z" or an offset (±HH:MM,
// ±HHMM, ±HH). A time without zone counts as UTC; a date alone is its midnight in UTC.
std::optional<double> parse_iso_epoch(std::string_view text);

// "Today" and the local zone of the streak: the local date now, and the local offset from UTC
// (seconds east) at an instant.
struct DayClock {
  std::function<Date()> today;
  std::function<long(std::int64_t epoch)> utc_offset_s;
};
// The process's own clock and zone.
DayClock system_day_clock();
// The local date of an instant under a clock's zone.
Date local_date_of(const DayClock& clock, std::int64_t epoch);

// ---- the streak ----
struct StreakInputs {
  json usage_rows;                // cached_usage
  std::string last_enhance_date;  // the local last-enhancement date, else `last_enhance_date`
  json streak_days;               // the service's mirrored figures (null: missing)
  json best_streak_days;
  json week_active;
  std::int64_t best_login_streak = 0;
};
struct Streak {
  std::int64_t streak = 0;
  std::int64_t best = 0;
  std::array<bool, 7> week{};  // the seven local days ending today, oldest first
  int today_index = 6;
  // The new value of `best_login_streak`, when the streak reached the best.
  std::optional<std::int64_t> best_login_streak;
};
// Never throws: any failure gives 0, 0, seven unset flags and index 0.
Streak _rw_compute_streak(const StreakInputs& in, const DayClock& clock);

// ---- the Guide's level table ----
struct Milestone {
  std::int64_t level = 0;
  std::string label;
  std::string icon;
  std::int64_t threshold = 0;
  std::int64_t credits_reward = 0;
};
// The built-in milestones used while the service sent none.
const std::vector<Milestone>& builtin_milestones();
struct LevelRow {
  std::string icon;   // "⭐" when the milestone has none
  std::string level;  // "L" and the level
  std::string label;
  std::string range;     // "500 - 1k"
  std::string reward;    // "+25 RC" or "--"
  bool current = false;  // the row of the Guide's level
};
// 1000 or more as whole thousands and "k" (2500 gives "2k"), else the number.
std::string thousands_text(std::int64_t value);
// The rows of the table: the cached milestones when there are any (unreadable ones skipped),
// else the built-in list; `current_level` marks its row.
std::vector<LevelRow> level_rows(const json& cached_milestones, int current_level);

}  // namespace rewards
