#pragma once
// The `budget_guardrail` add-on: stops a new enhancement once a daily or monthly limit on the
// number of enhancements or on the credits spent is reached. It counts the account's usage
// rows (as the account data cache holds them) and adds its own reservations for enhancements it
// allowed that are not in the log yet; each refresh of the log releases the reservations whose
// enhancements showed up. Start-up puts it in place of its catalogue entry.

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "addons/addon.h"

namespace addons::budget_guardrail {

inline constexpr const char* ADDON_KEY = "budget_guardrail";
inline constexpr const char* SYNCING_WARNING =
    "Syncing usage logs for guardrail… try again in a second.";
inline constexpr const char* BLOCKED_PREFIX = "Blocked by budget guardrail: ";

// The four top-level limits.
inline constexpr const char* BUDGET_DAILY = "budget_daily";
inline constexpr const char* BUDGET_MONTHLY = "budget_monthly";
inline constexpr const char* BUDGET_CREDIT_DAILY = "budget_credit_daily";
inline constexpr const char* BUDGET_CREDIT_MONTHLY = "budget_credit_monthly";

// The add-on's module.
std::shared_ptr<Addon> load_addon();

// A limit: off (nothing) when null, blank, not a whole number (a fraction too) or not above 0.
std::optional<long long> _parse_budget(const json& value);

// Whether a usage row counts as an enhancement, by its action (and credits).
bool _is_enhance_usage_item(const json& row);

// Local day key (%Y-%m-%d) and month key (%Y-%m) of a moment.
std::string local_day_key(std::time_t t);
std::string local_month_key(std::time_t t);
// The local date (%Y-%m-%d) of a row's `timestamp`: ISO 8601, a final "Z" or an offset naming
// its zone, no zone meaning local time; nothing when it cannot be read.
std::optional<std::string> _row_local_day(const json& row);

struct Counts {
  long long today = 0;
  long long month = 0;
};
struct CreditSums {
  double today = 0;
  double month = 0;
};
Counts _compute_enhance_counts_from_usage(const json& rows, const std::string& day_key,
                                          const std::string& month_key);
CreditSums _compute_credit_sums_from_usage(const json& rows, const std::string& day_key,
                                           const std::string& month_key);

// The counter record `_budget_guardrail_state` as memory holds it.
struct GuardrailState {
  long long pending_today = 0;
  long long pending_month = 0;
  std::string pending_day_key;
  std::string pending_month_key;
  long long last_seen_today = 0;
  long long last_seen_month = 0;
  std::string last_seen_day_key;
  std::string last_seen_month_key;
};
// The memory copy (tests read it after a hook).
GuardrailState _budget_guardrail_state();

// The wall clock the day and month keys are formed from (tests put a virtual one in place);
// an empty function restores the system clock.
void set_clock(std::function<std::time_t()> now);

// The panel's entry text as stored: blank as "", a whole number as that number, else "".
json _entry_value(const std::string& text);

}  // namespace addons::budget_guardrail
