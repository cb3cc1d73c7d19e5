#include "rewards/perks.h"

#include <algorithm>
#include <cmath>

#include "rewards/figures.h"
#include "velloq/utils.h"

namespace rewards {

namespace {

using velloq::utils::whole_number;

std::int64_t whole_or_zero(const json& v) {
  return whole_number(v).value_or(0);
}

std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

// ISO-8601 text ("Z" allowed, no zone: UTC) as epoch seconds.
std::optional<double> iso_of(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return parse_iso_epoch(v.get<std::string>());
}

}  // namespace

const std::vector<Prize>& ROULETTE_PRIZES() {
  static const std::vector<Prize> prizes = {
      {"+25 RC", "🪙", "#16A34A", "#BBFFD0"},
      {"Daily 2x", "⚡", "#7C3AED", "#EDE9FE"},
      {"+35 RC", "🪙", "accent", "#FFFFFF"},
      {"Missed", "×", "#374151", "#9CA3AF"},
      {"+45 RC", "🪙", "#0284C7", "#BAE6FD"},
      {"+1 Day", "📅", "#B45309", "#FCD34D"},
      {"Try Again", "🔄", "#065F46", "#6EE7B7"},
      {"+60 RC", "💰", "#F59E0B", "#1C1C1C"},
      {"Streak Shield", "🛡️", "#1D4ED8", "#BFDBFE"},
      {"Missed", "×", "#374151", "#9CA3AF"},
  };
  return prizes;
}

int spin_target_offset(int slot) {
  return slot * SLOT_W + SLOT_W / 2 - POINTER_X;
}

int spin_final_offset(int slot) {
  const int target = spin_target_offset(slot);
  return SPIN_TURNS * STRIP_LEN + ((target % STRIP_LEN) + STRIP_LEN) % STRIP_LEN;
}

int spin_frame_offset(int final_offset, int frame) {
  const double t = static_cast<double>(frame) / SPIN_LAST_FRAME;
  const double e = 1.0 - std::pow(1.0 - t, 3);
  const auto whole = static_cast<long long>(std::floor(final_offset * e));
  return static_cast<int>(((whole % STRIP_LEN) + STRIP_LEN) % STRIP_LEN);
}

std::int64_t spin_rc_figure(const json& cached_rc, const json& settings_rc,
                            const json& cached_credits, const json& settings_credits) {
  return first_non_zero({&cached_rc, &settings_rc, &cached_credits, &settings_credits});
}

bool spin_enabled(std::int64_t rc_figure, bool spinning) {
  return rc_figure >= SPIN_COST_RC && !spinning;
}

ToastText prize_toast(const std::string& label, const json& credits_awarded) {
  if (label == "Missed") return {"info", "Better luck next time!"};
  if (label == "Try Again") return {"success", "You got a Free Spin! Your RC was refunded."};
  if (label == "Daily 2x") return {"success", "You won: Daily 2x Booster! Earn double RC today."};
  if (label == "Streak Shield")
    return {"success", "You won: Streak Shield! Your streak is protected for 30 days."};
  if (label == "+1 Day") return {"success", "You won: +1 Day Quest Extension!"};
  const std::int64_t credits = credits_awarded.is_null() ? 0 : whole_or_zero(credits_awarded);
  return {"success", "You won: " + label + "!  (+" + std::to_string(credits) + " RC)"};
}

const std::vector<Perk>& RW_PERKS() {
  static const std::vector<Perk> perks = {
      {"Double XP  7d", "Earn XP at 2x speed for 7 days", 80, PerkKind::credits, "double_xp", 2, 0},
      {"Streak Shield", "Protect your streak for one missed day", 60, PerkKind::credits,
       "streak_shield", 1, 0},
      {"Daily 2x", "Double your daily credit reward for 24h", 20, PerkKind::boost,
       "daily_multiplier", 2, 0},
      {"Daily 5x", "5x your daily credit reward for 24h", 40, PerkKind::boost, "daily_multiplier",
       5, 0},
      {"Daily 10x", "10x your daily credit reward for 24h", 65, PerkKind::boost, "daily_multiplier",
       10, 0},
      {"+1 Day  Quest Time", "Add 1 extra day to complete limited quests", 35, PerkKind::boost,
       "quest_extension", 1, 0},
      {"+5% Discount  7d", "5% off credit costs for 7 days", 50, PerkKind::discount, "", 0, 5},
      {"+10% Discount  7d", "10% off credit costs for 7 days", 90, PerkKind::discount, "", 0, 10},
      {"+15% Discount  7d", "15% off credit costs for 7 days", 120, PerkKind::discount, "", 0, 15},
  };
  return perks;
}

std::string boost_key(const std::string& type, double value) {
  return type + ":" + std::to_string(static_cast<long long>(std::trunc(value)));
}

BoostMap active_boost_map(const json& boosts, double now) {
  BoostMap out;
  if (!boosts.is_array()) return out;
  for (const json& b : boosts) {
    if (!b.is_object()) continue;
    const json type = b.value("boost_type", json());
    if (!type.is_string() || type.get<std::string>().empty()) continue;
    const json value_v = b.value("boost_value", json(1));
    const auto value = value_v.is_null() ? std::optional<double>(1.0) : number_of(value_v);
    const json expiry_v = b.value("expires_at", json(0));
    const auto expiry = whole_number(expiry_v);
    if (!value || !expiry) continue;
    if (static_cast<double>(*expiry) <= now) continue;
    const std::string key = boost_key(type.get<std::string>(), *value);
    const auto it = out.find(key);
    if (it == out.end() || *expiry < it->second) out[key] = *expiry;
  }
  return out;
}

std::optional<ActiveDiscount> active_discount(const json& pct, const json& expires_at, double now) {
  const std::int64_t p = whole_or_zero(pct);
  if (p <= 0) return std::nullopt;
  const auto end = iso_of(expires_at);
  if (!end || *end <= now) return std::nullopt;
  return ActiveDiscount{p, *end};
}

std::int64_t store_rc_balance(const json& cached_rc, const json& settings_rc) {
  const json& v = !cached_rc.is_null() ? cached_rc : settings_rc;
  double d = 0;
  if (v.is_number())
    d = v.get<double>();
  else if (const auto n = whole_number(v))
    d = static_cast<double>(*n);
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(d)));
}

std::string _fmt_expiry(double seconds_left) {
  const auto s = std::max<std::int64_t>(0, static_cast<std::int64_t>(seconds_left));
  if (s == 0) return "Expired";
  const std::int64_t d = s / 86400;
  const std::int64_t h = (s % 86400) / 3600;
  const std::int64_t m = (s % 3600) / 60;
  if (d >= 1) return std::to_string(d) + "d " + std::to_string(h) + "h";
  if (s >= 3600) return std::to_string(h) + "h " + std::to_string(m) + "m";
  return std::to_string(m) + "m";
}

PerkCardState perk_card_state(const Perk& perk, std::int64_t rc_balance,
                              const std::optional<ActiveDiscount>& discount,
                              const BoostMap& boosts) {
  PerkCardState st;
  if (perk.kind == PerkKind::discount) {
    if (discount && discount->pct == perk.disc_pct) {
      st.active = true;
      st.expires_at = static_cast<std::int64_t>(discount->expires_at);
    }
  } else if (const auto it = boosts.find(boost_key(perk.boost_type, perk.boost_value));
             it != boosts.end()) {
    st.active = true;
    st.expires_at = it->second;
  }
  st.affordable = rc_balance >= perk.cost;
  if (!st.affordable) st.need = perk.cost - rc_balance;
  return st;
}

std::optional<json> _inject_active_boost(const json& boosts, const std::string& type,
                                         const json& value, const json& expiry_text) {
  const auto expiry = iso_of(expiry_text);
  if (!expiry) return std::nullopt;
  const double v = value.is_number() ? value.get<double>() : 1.0;
  json out = json::array();
  if (boosts.is_array())
    for (const json& b : boosts) {
      if (b.is_object() && b.value("boost_type", json()) == json(type)) {
        const json bv = b.value("boost_value", json(1));
        if (bv.is_number() && bv.get<double>() == v) continue;
      }
      out.push_back(b);
    }
  const json stored = value.is_number() ? value : json(1);
  out.push_back(json{{"boost_type", type},
                     {"boost_value", stored},
                     {"expires_at", static_cast<std::int64_t>(std::floor(*expiry))}});
  return out;
}

}  // namespace rewards
