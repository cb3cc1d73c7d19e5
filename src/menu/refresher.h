#pragma once
// The live refresher of the menu: pushes the account data cache's current values into the live
// widgets the sections registered in ACTIVE_MENU_INDICES, without rebuilding anything. It
// writes every registered value widget, whichever section is shown (a hidden menu included),
// and runs the refresh operations of the active section only. It is called very often (after
// every account data refresh, at every showing of the menu, after every enhancement), so a run
// whose account values are those of its last run for the same window returns after comparing
// one signature: it writes nothing and calls nothing.
//
// The figures it shows come from one pure function (derive_menu_figures): the three credit
// buckets (the reward balance folded into the subscription while the Rewards programme is
// off), the total remaining, the allowance and the filled fraction of the balance bar, the
// balance texts with their shares and the places of the bar's three segments.
//
// Cached values are read as whole numbers by one rule (_n): a missing value or blank text is 0,
// anything else is read as a decimal number and cut toward zero, and what cannot be read is 0.
//
// User-interface thread only. Every write and call is guarded on its own; nothing is logged
// and nothing reaches the user.

#include <QWidget>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace menu {

using json = nlohmann::ordered_json;

// The account values the refresher reads, as the cache holds them (null: missing).
struct CachedValues {
  json credits;
  json subscription_balance;
  json reward_balance;
  json manual_balance;
  json plan_credits_per_month;
  json spent_today;
  json spent_month;
  json reward_earned_month;
  json manual_earned_month;
  json user_id;
};

// A segment's place in the bar's track, as fractions of the track's width.
struct SegmentPlace {
  double x = 0.0;
  double width = 0.0;
  bool operator==(const SegmentPlace&) const = default;
};

struct MenuFigures {
  // ---- derived ----
  bool buckets_known = false;  // at least one of the three balances is present
  std::int64_t subscription = 0;
  std::int64_t reward = 0;
  std::int64_t manual = 0;
  std::int64_t total = 0;      // remaining credits
  std::int64_t allowance = 0;  // never 0
  double fill = 0.0;           // 0..1
  // ---- texts ----
  std::string support_id;
  std::string sub_remaining;
  std::string spent_today;
  std::string spent_month;
  std::string manual_month;
  std::string rewards_month;
  std::string subscription_balance;
  std::string manual_balance;
  std::string rewards_balance;
  // ---- the bar ----
  SegmentPlace seg_sub;
  SegmentPlace seg_reward;
  SegmentPlace seg_manual;
};

// Everything the menu shows of the account values. `max_credits` and `settings_user_id` are the
// settings of those names (null when missing).
MenuFigures derive_menu_figures(const CachedValues& values, const json& max_credits,
                                const json& settings_user_id, bool rewards_enabled);

// The account values as the cache holds them now.
CachedValues cached_values();

// The whole-value rule.
std::int64_t _n(const json& value);
// "QZ-" and the digits of a whole-number id, another id as its trimmed text, "--" for none.
// The cached id, else (when it is missing or blank) the setting's.
std::string _fmt_support_id(const json& cached_user_id, const json& settings_user_id);
// The bold value and the suffix of a two-part cell: "80 (80%)" gives "80" and " (80%)"; a text
// without a bracketed ending goes whole to the bold part.
std::pair<std::string, std::string> _split_value_parts(const std::string& text);

// The signature of the account values of one run (the usage list by its length and its newest
// row), and of the usage list as the Activity log's refresh judges it.
std::string _uam_signature(const CachedValues& values, const json& usage);
std::string _usage_refresh_signature(const json& usage);

// One run over ACTIVE_MENU and ACTIVE_MENU_INDICES.
void _update_active_menu_from_cache();

// Places `widget` inside its parent by fractions of the parent's size, and keeps it there when
// the parent is resized (a bar segment in its track).
void place_relative(QWidget* widget, double rel_x, double rel_y, double rel_width,
                    double rel_height);

}  // namespace menu
