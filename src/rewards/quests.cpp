#include "rewards/quests.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "rewards/figures.h"
#include "velloq/utils.h"

namespace rewards {

namespace {

using velloq::utils::trim;
using velloq::utils::truthy;
using velloq::utils::whole_number;

constexpr double HOUR_S = 3600.0;
constexpr double DAY_S = 86400.0;
constexpr double BUCKET_S = 300.0;
constexpr double BUCKETS_PER_HOUR = 12.0;
// 1970-01-01 was a Thursday: day 0 is weekday 3 counting from Monday.
constexpr std::int64_t EPOCH_WEEKDAY = 3;

std::string text(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A number, or numeric text, as a double.
std::optional<double> numeric(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string t = trim(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end && *end == '\0' && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::string cut_chars(const std::string& s, std::size_t max) {
  const std::u32string cps = velloq::utils::decode_utf8_lossy(s);
  if (cps.size() <= max) return s;
  std::string out;
  for (std::size_t i = 0; i < max; ++i) velloq::utils::append_utf8(out, cps[i]);
  return out;
}

// "{d}d {h}h left" from one day, "{h}h {m}m left" from one hour, else "{m}m left".
std::string left_text(double seconds) {
  const auto total = static_cast<std::int64_t>(seconds);
  const std::int64_t d = total / 86400;
  const std::int64_t h = (total % 86400) / 3600;
  const std::int64_t m = (total % 3600) / 60;
  if (total >= 86400) return std::to_string(d) + "d " + std::to_string(h) + "h left";
  if (total >= 3600) return std::to_string(h) + "h " + std::to_string(m) + "m left";
  return std::to_string(m) + "m left";
}

}  // namespace

std::optional<QuestRecord> quest_record(const json& e) {
  if (!e.is_object()) return std::nullopt;
  QuestRecord q;
  q.id = trim(text(e, "id"));
  const std::string name = trim(text(e, "name"));
  q.name = cut_chars(name.empty() ? "Quest" : name, QUEST_NAME_MAX_CHARS);
  q.completed = truthy(e.value("completed", json()));
  q.expired = truthy(e.value("expired", json()));
  q.eligible = truthy(e.value("eligible", json()));
  const auto st = e.find("status");
  q.status_missing = st == e.end();
  q.status_null = !q.status_missing && st->is_null();
  if (q.status_missing || q.status_null)
    q.status = q.completed ? "completed" : (q.expired ? "expired" : "live");
  else
    q.status = lower(trim(text(e, "status")));
  q.progress = whole_number(e.value("progress", json(0))).value_or(0);
  q.target = std::max<std::int64_t>(1, whole_number(e.value("target", json(1))).value_or(1));
  q.credits = whole_number(e.value("credits", json(0))).value_or(0);
  q.qzt_reward = whole_number(e.value("qzt_reward", json(0))).value_or(0);
  const std::string type = trim(text(e, "quest_type"));
  q.quest_type = type.empty() ? "custom" : lower(type);
  const std::string cadence = trim(text(e, "cadence"));
  q.cadence = cadence.empty() ? "once" : lower(cadence);
  q.category = text(e, "category");
  q.description = text(e, "description");
  q.rules = text(e, "rules");
  q.expires_at = e.value("expires_at", json());
  q.resets_in_hours = numeric(e.value("resets_in_hours", json())).value_or(0.0);
  q.finished_at = text(e, "completed_at");
  if (q.finished_at.empty()) q.finished_at = text(e, "expired_at");
  return q;
}

std::vector<QuestRecord> quest_records(const json& list) {
  std::vector<QuestRecord> out;
  if (!list.is_array()) return out;
  for (const json& e : list)
    if (auto q = quest_record(e)) out.push_back(std::move(*q));
  return out;
}

QuestStateMap quest_state_map(const json& list) {
  QuestStateMap out;
  for (const QuestRecord& q : quest_records(list)) {
    if (q.id.empty()) continue;
    const bool done = q.is_completed();
    out[q.id] = QuestState{done, !done && q.eligible && q.progress >= q.target};
  }
  return out;
}

ChangeToast change_toast(const QuestStateMap& before, const QuestStateMap& after) {
  bool completed = false;
  bool claimable = false;
  for (const auto& [id, now] : after) {
    const auto it = before.find(id);
    if (it == before.end()) continue;
    if (now.completed && !it->second.completed) completed = true;
    if (now.claimable && !it->second.claimable) claimable = true;
  }
  if (completed) return ChangeToast::completed;
  if (claimable) return ChangeToast::claimable;
  return ChangeToast::none;
}

ListChoice choose_quest_list(bool failed, const json& fresh, const std::optional<json>& last) {
  const bool empty = !fresh.is_array() || fresh.empty();
  if (last && (failed || empty)) return ListChoice{*last, !failed};
  return ListChoice{fresh.is_array() ? fresh : json::array(), false};
}

std::string _rw_quests_render_sig(const json& list, bool loaded) {
  using Entry = std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::string>;
  std::vector<Entry> entries;
  if (list.is_array())
    for (const json& e : list) {
      if (!e.is_object()) continue;
      const auto progress = whole_number(e.value("progress", json(0)));
      const auto target = whole_number(e.value("target", json(1)));
      const auto credits = whole_number(e.value("credits", json(0)));
      const json qzt_v = e.value("qzt_reward", json(0));
      const auto qzt = qzt_v.is_null() ? std::optional<std::int64_t>(0) : whole_number(qzt_v);
      if (!progress || !target || !credits || !qzt) continue;
      std::string bucket;
      const double hours = numeric(e.value("resets_in_hours", json())).value_or(0.0);
      const json expires = e.value("expires_at", json());
      if (hours > 0)
        bucket =
            "rh:" + std::to_string(static_cast<std::int64_t>(std::trunc(BUCKETS_PER_HOUR * hours)));
      else if (const auto n = numeric(expires))
        bucket = "ts:" + std::to_string(static_cast<std::int64_t>(std::trunc(*n / BUCKET_S)));
      else if (expires.is_string())
        bucket = expires.get<std::string>();
      const std::string id = trim(text(e, "id"));
      const std::string status = trim(text(e, "status"));
      std::string rest = std::to_string(truthy(e.value("completed", json()))) + "," +
                         std::to_string(truthy(e.value("expired", json()))) + "," +
                         std::to_string(truthy(e.value("eligible", json()))) + "," +
                         std::to_string(*credits) + "," + std::to_string(*qzt) + "," +
                         trim(text(e, "name")) + "," + trim(text(e, "quest_type")) + "," +
                         trim(text(e, "category")) + "," + trim(text(e, "description")) + "," +
                         bucket;
      entries.emplace_back(id, status, *progress, *target, std::move(rest));
    }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b));
  });
  std::string sig = loaded ? "1" : "0";
  for (const Entry& e : entries)
    sig += "\x1e" + std::get<0>(e) + "\x1f" + std::get<1>(e) + "\x1f" +
           std::to_string(std::get<2>(e)) + "\x1f" + std::to_string(std::get<3>(e)) + "\x1f" +
           std::get<4>(e);
  return sig;
}

bool quest_is_live(const QuestRecord& q) {
  if (q.status_null) return false;
  if (q.status != "live" || q.completed || q.expired) return false;
  const bool broken_streak = q.quest_type == "streak" && q.progress == 0 && !q.eligible;
  return !broken_streak;
}

bool quest_is_daily(const QuestRecord& q) {
  return q.cadence == "once" && q.quest_type != "streak";
}

QuestGroups quest_groups(const json& list) {
  QuestGroups g;
  std::vector<QuestRecord> old;
  for (QuestRecord& q : quest_records(list)) {
    if (!quest_is_live(q)) {
      old.push_back(std::move(q));
      continue;
    }
    if (quest_is_daily(q)) {
      if (!g.daily) g.daily = q;
    } else if (g.limited.size() < LIMITED_SHOWN) {
      if (q.eligible) ++g.limited_eligible;
      g.limited.push_back(q);
    }
  }
  std::stable_sort(old.begin(), old.end(), [](const QuestRecord& a, const QuestRecord& b) {
    return a.finished_at > b.finished_at;
  });
  for (QuestRecord& q : old)
    (quest_is_daily(q) ? g.daily_finished : g.limited_finished).push_back(std::move(q));
  return g;
}

std::optional<double> quest_end(const QuestRecord& q, double now) {
  if (q.resets_in_hours > 0) return now + q.resets_in_hours * HOUR_S;
  if (q.expires_at.is_number()) return q.expires_at.get<double>();
  if (q.expires_at.is_string()) {
    if (const auto n = numeric(q.expires_at)) return *n;
    std::string t = trim(q.expires_at.get<std::string>());
    return parse_iso_epoch(t);
  }
  return std::nullopt;
}

std::string quest_time_left(const QuestRecord& q, double now) {
  const auto end = quest_end(q, now);
  if (!end || *end <= now) return "";
  return left_text(*end - now);
}

std::string time_to_local_midnight(double now, long utc_offset_s) {
  const double local = now + static_cast<double>(utc_offset_s);
  const double next = (std::floor(local / DAY_S) + 1) * DAY_S;
  const auto total = static_cast<std::int64_t>(next - local);
  const std::int64_t h = total / 3600;
  const std::int64_t m = (total % 3600) / 60;
  if (total >= 3600) return std::to_string(h) + "h " + std::to_string(m) + "m left";
  return std::to_string(m) + "m left";
}

std::string time_to_utc_week_end(double now) {
  const auto day = static_cast<std::int64_t>(std::floor(now / DAY_S));
  const std::int64_t weekday = ((day + EPOCH_WEEKDAY) % 7 + 7) % 7;  // 0: Monday
  const std::int64_t next_monday = day + (7 - weekday);
  const auto total = static_cast<std::int64_t>(static_cast<double>(next_monday) * DAY_S - now);
  const std::int64_t d = total / 86400;
  const std::int64_t h = (total % 86400) / 3600;
  if (total >= 86400) return std::to_string(d) + "d " + std::to_string(h) + "h left";
  return std::to_string(h) + "h left";
}

const std::map<std::string, std::string>& REVIEW_QUEST_URLS() {
  static const std::map<std::string, std::string> urls = {
      {"review_google", "https://g.page/r/quorlan/review"},
      {"review_trustpilot", "https://www.trustpilot.com/evaluate/quorlan.app"},
      {"review_g2", "https://www.g2.com/products/quorlan/reviews"},
      {"review_product_hunt", "https://www.producthunt.com/products/quorlan/reviews"},
  };
  return urls;
}

}  // namespace rewards
