#pragma once
// The account data cache: the one in-memory record of the account's credits, spending and
// activity that every window reads. It belongs to one token at a time, is filled from the
// service's /user-usage and /level-milestones replies, mirrored into the settings so that the
// next start shows the last known values at once, and refreshed in the background whenever a
// part of the program asks.
//
// The values sit behind one lock, held only while a value is read or replaced, never across a
// fetch; a refresh replaces member after member, so a reader may see it half applied but never
// a torn value. A fetch whose token is no longer the signed-in one when it returns stores
// nothing.
//
// Members that can be "nothing" hold JSON null until they are known; readers treat null as not
// yet known.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

namespace accounts::cache {

using json = nlohmann::ordered_json;

struct AccountDataCache {
  json cached_tier = json::object();
  std::int64_t cached_credits = 0;
  json cached_rewards = json::array();
  json cached_usage = json::array();  // newest first, local overlay merged in
  json cached_plan_credits_per_month;
  json cached_credits_spent_today;
  json cached_credits_spent_this_month;
  json cached_reward_credits_earned_this_month;
  json cached_manual_credits_earned_this_month;
  json cached_reward_credits_balance;
  json cached_manual_credits_balance;
  json cached_subscription_credits_balance;
  json cached_total_credits_earned;
  json cached_user_id;
  json cached_email_account_credit_enabled;
  json cached_email_marketing_updates_enabled;
  json cached_level_milestones = json::array();
  json cached_active_boosts = json::array();

  // ---- validity and refresh state ----
  std::string USER_INFO_CACHE_TOKEN;
  bool USER_INFO_CACHE_VALID = false;
  bool USAGE_CACHE_VALID = false;
  double USAGE_CACHE_LAST_REFRESH_AT = 0;  // seconds since the epoch
  std::string USAGE_CACHE_LAST_DAY_KEY;
  std::string USAGE_CACHE_LAST_MONTH_KEY;
  double BACKEND_LAST_FAILURE_AT = 0;  // seconds since the epoch; 0 after a good fetch
  bool USER_INFO_REFRESH_IN_PROGRESS = false;
  double USER_INFO_LAST_REFRESH_AT = 0;  // monotonic seconds; 0: none recorded
  std::string USER_INFO_LAST_REFRESH_TOKEN;
  // {token, reward, manual, subscription, total}, or null before the first refresh.
  json LAST_SEEN_CREDIT_BALANCES;
  // The spent counters the enhancement driver has just raised, held against refreshes until
  // the monotonic time `OPTIMISTIC_SPENT_FLOOR_UNTIL` (0: no floor).
  double OPTIMISTIC_SPENT_FLOOR_UNTIL = 0;
  json OPTIMISTIC_SPENT_FLOOR_TODAY;
  json OPTIMISTIC_SPENT_FLOOR_MONTH;
};

inline constexpr double USER_INFO_MIN_REFRESH_INTERVAL_S = 30.0;
// The monotonic clock of USER_INFO_LAST_REFRESH_AT (seconds), for callers that judge a
// refresh's age themselves. Any thread.
double refresh_clock_now();
// The wall clock of row ages, day keys and BACKEND_LAST_FAILURE_AT (seconds since the epoch).
// Any thread.
double wall_clock_now();
inline constexpr double OPTIMISTIC_SPENT_FLOOR_S = 25.0;
inline constexpr int USAGE_FETCH_LIMIT = 700;

// A copy of the whole cache, taken under its lock.
AccountDataCache account_cache();
// Runs fn with the cache locked; fn replaces what it changes. Keep it short and take no other
// lock inside it (no fetch, no settings access): the cache's lock is never held together with
// the settings lock, in either order.
void with_account_cache(const std::function<void(AccountDataCache&)>& fn);

// ---- fetches (blocking, any thread) ----
struct UsageFetch {
  json tier;                 // object
  json credits;              // the balance as sent
  std::optional<json> rows;  // objects only, newest first; nothing when `usage` is not a list
  json meta;                 // UsageMeta: each summary field with its value or null
};
// Nothing when the fetch failed.
std::optional<UsageFetch> fetch_user_tier_and_credits(const std::string& token);
// The milestone list; empty on any failure.
json fetch_level_milestones(const std::string& token);

// ---- refresh ----
// Refreshes the whole cache for the current token; blocks for up to the fetches' time-outs.
// Worker thread.
void refresh_user_info_cache();

// A callback of the background refresh. Two callbacks are the same when they wrap the same
// function pointer or the same shared callable; the same callback asked for several times
// while a refresh runs runs once.
class RefreshCallback {
 public:
  RefreshCallback() = default;
  RefreshCallback(void (*fn)());  // NOLINT: a plain function is a callback
  RefreshCallback(std::shared_ptr<const std::function<void()>> fn);  // NOLINT
  // Any other callable (a lambda that captures, a bound call) is a new callback, equal to no
  // other; a lambda without captures is its function.
  template <class F>
  requires(std::is_invocable_v<F&> && !std::is_convertible_v<F, void (*)()> &&
           !std::is_same_v<std::decay_t<F>, RefreshCallback> &&
           !std::is_same_v<std::decay_t<F>, std::shared_ptr<const std::function<void()>>>)
      RefreshCallback(F&& fn)  // NOLINT: any callable is a callback
      : RefreshCallback(of(std::function<void()>(std::forward<F>(fn)))) {}
  static RefreshCallback of(std::function<void()> fn);
  explicit operator bool() const { return fn_ != nullptr || ptr_ != nullptr; }
  void operator()() const;
  bool operator==(const RefreshCallback& other) const;

 private:
  void (*fn_)() = nullptr;
  std::shared_ptr<const std::function<void()>> ptr_;
};

// Pushes the cached values into the open menu (a plain function, so that equal requests for it
// coalesce). User-interface thread.
void refresh_open_menu();

// Asks for fresh data and returns at once; the callback runs on the user-interface thread after
// the refresh (or at once when the throttle declines it). Unforced requests are dropped while an
// enhancement runs and served from the cache for 30 s per token. At most one refresh runs at a
// time: a request during a run only queues its callback, and a forced one also asks for one
// more run after the current one, so a balance fetched before a charge is never the last word.
void refresh_user_info_cache_async(RefreshCallback callback = {}, bool force = false);

// Asks for a refresh of the current token, forced when none was made yet for it.
void _prefetch_user_info_cache();

// The low-credit warnings (user-interface thread): at most one toast per call.
void check_and_notify_credit_thresholds(const json& balance, const json& period_credits);

// Holds the spent counters the enhancement driver has just raised as a floor for 25 s.
void set_optimistic_spent_floor(const json& today, const json& month);

// ---- what the session does to the cache ----
// A confirmed start-up check: balances, rows and allowance emptied.
void clear_session_values();
// Sign-out: the account values emptied first, and later the token and refresh state.
void reset_account_values();
void reset_refresh_state();

// ---- local activity overlay ----
// The service's rows with the overlay rows still due merged in, newest first; trims the
// in-memory overlay. Any thread.
json _merge_local_activity_overlay(const json& rows);
// Records one own-key row and merges it into cached_usage (user-interface thread).
void _push_local_activity_overlay(const json& row);
// The in-memory overlay, newest first.
json LOCAL_ACTIVITY_OVERLAY();
// Forgets every local activity row, in memory and in the setting, and saves (the usage log's
// reset: rows deleted at the service do not come back from here).
void clear_local_activity_overlay();

namespace testing {
// The monotonic clock of the throttle and the floor, and the wall clock of row ages and day
// keys, both in seconds; empty functions restore the real ones.
void set_clocks(std::function<double()> monotonic, std::function<double()> wall);
// Everything back to its start values, the overlay included.
void reset();
}  // namespace testing

}  // namespace accounts::cache
