#include "rewards/figures.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include "velloq/utils.h"

namespace rewards {

namespace {

using velloq::utils::whole_number;
namespace chr = std::chrono;

constexpr std::int64_t LEVEL_CAP = 7;
constexpr int WEEK_DAYS = 7;

std::int64_t whole_or_zero(const json& v) {
  return whole_number(v).value_or(0);
}

chr::sys_days sys_of(const Date& d) {
  return chr::sys_days(chr::year(d.year) / chr::month(d.month) / chr::day(d.day));
}

Date date_of(chr::sys_days days) {
  const chr::year_month_day ymd(days);
  return Date{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
              static_cast<unsigned>(ymd.day())};
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

std::string text_of(const json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The local date of one usage row's time, or of its first ten characters when it cannot be read.
std::optional<std::string> row_day(const json& row, const DayClock& clock) {
  if (!row.is_object()) return std::nullopt;
  std::string action = velloq::utils::trim(text_of(row.value("action", json())));
  std::transform(action.begin(), action.end(), action.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (action.rfind("enhance", 0) != 0) return std::nullopt;
  json when = row.value("timestamp", json());
  if (!velloq::utils::truthy(when)) when = row.value("date", json());
  std::string raw =
      when.is_string() ? when.get<std::string>() : (when.is_null() ? "" : when.dump());
  std::string t = velloq::utils::trim(raw);
  while (!t.empty() && t.back() == 'Z') t.pop_back();
  std::replace(t.begin(), t.end(), ' ', 'T');
  if (const auto epoch = parse_iso_epoch(t))
    return date_text(local_date_of(clock, static_cast<std::int64_t>(std::floor(*epoch))));
  std::string head = t.substr(0, 10);
  std::replace(head.begin(), head.end(), 'T', ' ');
  return head;
}

}  // namespace

// ---- levels ----

Level _rw_compute_level(const json& credits_val) {
  Level out;
  out.xp = std::max<std::int64_t>(0, whole_or_zero(credits_val));
  std::size_t pos = 0;
  for (std::size_t i = 0; i < RW_LEVEL_THRESHOLDS.size(); ++i) {
    if (RW_LEVEL_THRESHOLDS[i] > out.xp) break;
    pos = i;
  }
  out.level =
      static_cast<int>(std::min<std::int64_t>(LEVEL_CAP, static_cast<std::int64_t>(pos) + 1));
  out.threshold = RW_LEVEL_THRESHOLDS[pos];
  out.next_threshold = pos + 1 < RW_LEVEL_THRESHOLDS.size() ? RW_LEVEL_THRESHOLDS[pos + 1]
                                                            : 2 * RW_LEVEL_THRESHOLDS.back();
  return out;
}

// ---- figures ----

std::int64_t first_non_zero(std::initializer_list<const json*> sources) {
  for (const json* s : sources)
    if (s)
      if (const std::int64_t n = whole_or_zero(*s); n != 0) return n;
  return 0;
}

std::int64_t total_credit_balance(const FigureSources& s) {
  return first_non_zero({&s.cached_credits, &s.settings_credits});
}

std::int64_t pill_xp(const FigureSources& s) {
  if (const std::int64_t n = whole_or_zero(s.cached_total_credits_earned); n != 0) return n;
  if (s.settings_total_credits_earned_present)
    return whole_or_zero(s.settings_total_credits_earned);
  return total_credit_balance(s);
}

std::int64_t pill_rc(const FigureSources& s) {
  if (const std::int64_t n =
          first_non_zero({&s.cached_reward_credits_balance, &s.settings_reward_credits_balance});
      n != 0)
    return n;
  return total_credit_balance(s);
}

std::int64_t guide_xp(const FigureSources& s) {
  return first_non_zero({&s.cached_total_credits_earned, &s.settings_total_credits_earned,
                         &s.cached_reward_credits_balance, &s.settings_reward_credits_balance,
                         &s.cached_credits, &s.settings_credits});
}

std::string balance_state_key(const FigureSources& s, const json& milestones) {
  const std::int64_t xp_key =
      first_non_zero({&s.cached_total_credits_earned, &s.settings_total_credits_earned,
                      &s.cached_reward_credits_balance, &s.settings_reward_credits_balance});
  const std::int64_t rc_key =
      first_non_zero({&s.cached_reward_credits_balance, &s.settings_reward_credits_balance});
  std::size_t count = 0;
  std::int64_t highest = 0;
  if (milestones.is_array()) {
    count = milestones.size();
    for (const json& m : milestones)
      if (m.is_object()) highest = std::max(highest, whole_or_zero(m.value("threshold", json())));
  }
  return std::to_string(xp_key) + "|" + std::to_string(rc_key) + "|" + std::to_string(count) + "|" +
         std::to_string(highest);
}

// ---- dates ----

std::string date_text(const Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
  return buf;
}

std::optional<Date> parse_date_text(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (!digits(t.substr(0, 4)) || !digits(t.substr(5, 2)) || !digits(t.substr(8, 2)))
    return std::nullopt;
  const chr::year_month_day ymd(chr::year(number(t.substr(0, 4))),
                                chr::month(static_cast<unsigned>(number(t.substr(5, 2)))),
                                chr::day(static_cast<unsigned>(number(t.substr(8, 2)))));
  if (!ymd.ok()) return std::nullopt;
  return Date{number(t.substr(0, 4)), static_cast<unsigned>(number(t.substr(5, 2))),
              static_cast<unsigned>(number(t.substr(8, 2)))};
}

Date add_days(const Date& d, int days) {
  return date_of(sys_of(d) + chr::days(days));
}

int weekday_index(const Date& d) {
  return static_cast<int>(chr::weekday(sys_of(d)).iso_encoding()) - 1;
}

const char* weekday_name(const Date& d) {
  static const char* names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  return names[weekday_index(d)];
}

std::optional<double> parse_iso_epoch(std::string_view text) {
  const std::string t = velloq::utils::trim(text);
  const auto date =
      parse_date_text(std::string_view(t).substr(0, std::min<std::size_t>(10, t.size())));
  if (!date) return std::nullopt;
  double seconds = static_cast<double>(sys_of(*date).time_since_epoch().count()) * 86400.0;
  std::string_view rest = std::string_view(t).substr(10);
  if (rest.empty()) return seconds;
  if (rest[0] != 'T' && rest[0] != ' ') return std::nullopt;
  rest.remove_prefix(1);
  // Hours and minutes, then optional seconds and fraction.
  if (rest.size() < 5 || !digits(rest.substr(0, 2)) || rest[2] != ':' || !digits(rest.substr(3, 2)))
    return std::nullopt;
  const int h = number(rest.substr(0, 2));
  const int m = number(rest.substr(3, 2));
  rest.remove_prefix(5);
  double sec = 0;
  if (!rest.empty() && rest[0] == ':') {
    if (rest.size() < 3 || !digits(rest.substr(1, 2))) return std::nullopt;
    sec = number(rest.substr(1, 2));
    rest.remove_prefix(3);
    if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
      std::size_t n = 1;
      double scale = 0.1;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
        sec += (rest[n] - '0') * scale;
        scale /= 10;
        ++n;
      }
      if (n == 1) return std::nullopt;
      rest.remove_prefix(n);
    }
  }
  if (h > 23 || m > 59 || sec >= 61) return std::nullopt;
  seconds += h * 3600.0 + m * 60.0 + sec;
  if (rest.empty()) return seconds;
  if (rest == "Z" || rest == "z") return seconds;
  if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
  const int sign = rest[0] == '-' ? -1 : 1;
  std::string zone;
  for (char c : rest.substr(1))
    if (c != ':') zone += c;
  if (!digits(zone) || (zone.size() != 2 && zone.size() != 4)) return std::nullopt;
  const int zh = number(std::string_view(zone).substr(0, 2));
  const int zm = zone.size() == 4 ? number(std::string_view(zone).substr(2, 2)) : 0;
  return seconds - sign * (zh * 3600.0 + zm * 60.0);
}

DayClock system_day_clock() {
  DayClock c;
  c.utc_offset_s = [](std::int64_t epoch) -> long {
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
  };
  c.today = [] {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return Date{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday)};
  };
  return c;
}

Date local_date_of(const DayClock& clock, std::int64_t epoch) {
  const long offset = clock.utc_offset_s ? clock.utc_offset_s(epoch) : 0;
  const std::int64_t local = epoch + offset;
  const std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  return date_of(chr::sys_days(chr::days(day)));
}

// ---- the streak ----

Streak _rw_compute_streak(const StreakInputs& in, const DayClock& clock) {
  try {
    const Date today = clock.today();
    std::set<std::string> active;
    if (in.usage_rows.is_array())
      for (const json& row : in.usage_rows)
        if (auto day = row_day(row, clock)) active.insert(*day);
    if (!in.last_enhance_date.empty()) active.insert(in.last_enhance_date.substr(0, 10));
    const auto is_active = [&](const Date& d) { return active.count(date_text(d)) > 0; };

    Streak out;
    const Date yesterday = add_days(today, -1);
    Date cursor = (!is_active(today) && is_active(yesterday)) ? yesterday : today;
    std::int64_t streak = 0;
    while (is_active(cursor)) {
      ++streak;
      cursor = add_days(cursor, -1);
    }
    std::int64_t best = std::max(streak, in.best_login_streak);
    streak = std::max(streak, whole_or_zero(in.streak_days));
    const std::int64_t service_best = whole_or_zero(in.best_streak_days);
    best = std::max(best, service_best != 0 ? service_best : in.best_login_streak);
    if (streak >= best) out.best_login_streak = streak;

    for (int i = 0; i < WEEK_DAYS; ++i)
      out.week[i] = is_active(add_days(today, i - (WEEK_DAYS - 1)));
    if (in.week_active.is_array() && in.week_active.size() == WEEK_DAYS)
      for (int i = 0; i < WEEK_DAYS; ++i) out.week[i] = velloq::utils::truthy(in.week_active[i]);

    std::int64_t set = std::count(out.week.begin(), out.week.end(), true);
    if (streak > set && streak > 0) {
      int newest = -1;
      for (int i = WEEK_DAYS - 1; i >= 0; --i)
        if (out.week[i]) {
          newest = i;
          break;
        }
      if (newest < 0) {
        newest = WEEK_DAYS - 1;
        out.week[newest] = true;
        set = 1;
      }
      std::int64_t surplus = streak - set;
      for (int i = newest - 1; i >= 0 && surplus > 0; --i)
        if (!out.week[i]) {
          out.week[i] = true;
          --surplus;
        }
    }
    out.streak = streak;
    out.best = best;
    out.today_index = WEEK_DAYS - 1;
    return out;
  } catch (...) {
    Streak failed;
    failed.today_index = 0;
    return failed;
  }
}

// ---- the level table ----

const std::vector<Milestone>& builtin_milestones() {
  static const std::vector<Milestone> list = {
      {1, "Communicator", "🗣️", 500, 10},
      {2, "Professional", "💼", 1000, 25},
      {3, "Expert", "⭐", 2000, 50},
      {4, "Executive", "🏆", 5000, 100},
      {5, "Leader", "👑", 10000, 200},
      {6, "Elite", "💎", 25000, 500},
  };
  return list;
}

std::string thousands_text(std::int64_t value) {
  if (value >= 1000) return std::to_string(value / 1000) + "k";
  return std::to_string(value);
}

std::vector<LevelRow> level_rows(const json& cached_milestones, int current_level) {
  std::vector<Milestone> list;
  if (cached_milestones.is_array() && !cached_milestones.empty()) {
    std::int64_t position = 0;
    for (const json& m : cached_milestones) {
      ++position;
      if (!m.is_object()) continue;
      Milestone ms;
      const json level = m.value("level", json());
      const auto lv = level.is_null() ? std::optional<std::int64_t>(position) : whole_number(level);
      const auto thr = whole_number(m.value("threshold", json(0)));
      const json reward_v = m.value("credits_reward", json(0));
      const auto reward =
          reward_v.is_null() ? std::optional<std::int64_t>(0) : whole_number(reward_v);
      if (!lv || !thr || !reward) continue;
      ms.level = *lv;
      ms.threshold = *thr;
      ms.credits_reward = *reward;
      const json label = m.value("label", json(""));
      ms.label = label.is_string() ? label.get<std::string>() : label.dump();
      const json icon = m.value("icon", json());
      ms.icon =
          icon.is_string() && !icon.get<std::string>().empty() ? icon.get<std::string>() : "⭐";
      list.push_back(ms);
    }
  } else {
    list = builtin_milestones();
  }
  std::vector<LevelRow> rows;
  std::int64_t previous = 0;
  for (const Milestone& m : list) {
    LevelRow r;
    r.icon = m.icon.empty() ? "⭐" : m.icon;
    r.level = "L" + std::to_string(m.level);
    r.label = m.label;
    r.range = thousands_text(previous) + " - " + thousands_text(m.threshold);
    r.reward = m.credits_reward != 0 ? "+" + std::to_string(m.credits_reward) + " RC" : "--";
    r.current = m.level == current_level;
    rows.push_back(r);
    previous = m.threshold;
  }
  return rows;
}

}  // namespace rewards
