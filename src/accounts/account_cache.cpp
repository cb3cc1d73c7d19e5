#include "accounts/account_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "accounts/session.h"
#include "accounts/usage_rows.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace accounts::cache {

namespace {

namespace http = velloq::http_client;
using velloq::utils::round_half_even;
using velloq::utils::whole_number;

// ---- constants ----
constexpr const char* USER_USAGE_PATH = "/user-usage";
constexpr const char* LEVEL_MILESTONES_PATH = "/level-milestones";
const http::Timeout USAGE_TIMEOUT{3.05, 25.0};
const http::Timeout MILESTONES_TIMEOUT{3.0, 10.0};
constexpr std::size_t OVERLAY_PUSH_LIMIT = 50;
constexpr std::size_t OVERLAY_MERGE_LIMIT = 25;
constexpr double OVERLAY_FRESH_S = 2700.0;  // 45 minutes
constexpr double LOW_CREDIT_25 = 0.25;
constexpr double LOW_CREDIT_50 = 0.5;
constexpr double LOW_CREDIT_REARM = 0.98;
constexpr const char* TOAST_25 = "Warning: Only 25% of your credits remain!";
constexpr const char* TOAST_50 = "You have used 50% of your credits. Consider topping up soon!";
// The summary fields of a /user-usage reply, in the reply's order.
constexpr const char* USAGE_META_FIELDS[] = {
    "user_id",
    "email_account_credit_enabled",
    "email_marketing_updates_enabled",
    "plan_credits_per_month",
    "credits_spent_today",
    "credits_spent_this_month",
    "reward_credits_earned_this_month",
    "manual_credits_earned_this_month",
    "reward_credits_balance",
    "manual_credits_balance",
    "subscription_credits_balance",
    "total_reward_credits_earned",
    "streak_days",
    "best_streak_days",
    "week_active",
    "qzt_tokens",
    "active_boosts",
    "discount_pct",
    "discount_expires_at",
};
// The counters and balances a refresh mirrors into the settings under their own names.
constexpr const char* MIRRORED_COUNTERS[] = {"credits_spent_today",
                                             "credits_spent_this_month",
                                             "reward_credits_earned_this_month",
                                             "manual_credits_earned_this_month",
                                             "reward_credits_balance",
                                             "manual_credits_balance",
                                             "subscription_credits_balance"};

// ---- state ----
std::mutex g_cache_mutex;
AccountDataCache g_cache;
// Moves on when sign-out empties the account values: a refresh that began before never stores.
std::uint64_t g_account_epoch = 0;
// Identifies the running background refresh; sign-out moves it on so an outliving worker
// neither clears the flag of a newer run nor runs a follow-up.
std::uint64_t g_run_id = 0;
bool g_follow_up = false;  // a forced request arrived during the run

std::mutex USER_INFO_PENDING_CALLBACKS_LOCK;
std::vector<RefreshCallback> USER_INFO_PENDING_CALLBACKS;

std::mutex g_overlay_mutex;
json g_overlay = json::array();

std::mutex g_clock_mutex;
std::function<double()> g_monotonic;
std::function<double()> g_wall;

double mono_now() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_monotonic) return g_monotonic();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wall_now() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_wall) return g_wall();
  }
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

std::string local_key(double epoch, const char* format) {
  const auto t = static_cast<std::time_t>(std::floor(epoch));
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

const core::logging::Logger& logger() {
  static const auto& l = core::logging::get_logger("velloq.accounts");
  return l;
}

// A number, or a text that reads wholly as one.
std::optional<double> as_number(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string t = velloq::utils::trim(v.get<std::string>());
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

json whole_or_null(const json& v) {
  if (v.is_null()) return nullptr;
  const auto n = whole_number(v);
  return n ? json(*n) : json(nullptr);
}

json field_or_null(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? json(nullptr) : *it;
}

bool given(const json& obj, const char* key) {
  return !field_or_null(obj, key).is_null();
}

// Runs fn on the cache only while the refresh that began at `epoch` for `token` still owns it.
bool store_if_current(std::uint64_t epoch, const std::string& token,
                      const std::function<void(AccountDataCache&)>& fn) {
  std::lock_guard lock(g_cache_mutex);
  if (g_account_epoch != epoch || g_cache.USER_INFO_CACHE_TOKEN != token) return false;
  fn(g_cache);
  return true;
}

// Writes into the live settings only while `token` is still the signed-in one; true when fn
// wrote something. The caller saves.
bool write_settings_if_current(const std::string& token, const std::function<bool(json&)>& fn) {
  core::App* a = core::current();
  if (!a) return false;
  return a->with_settings([&](json& s) {
    const json t = s.is_object() ? s.value("user_token", json()) : json();
    const std::string stored =
        t.is_string() ? velloq::utils::trim(t.get<std::string>()) : std::string();
    const std::string signed_in =
        stored.empty() ? velloq::utils::trim(session::USER_TOKEN()) : stored;
    if (signed_in != token) return false;
    return fn(s);
  });
}

void post_ui(std::function<void()> fn) {
  if (core::App* a = core::current()) a->ui_post(std::move(fn));
}

// Runs the callbacks on the user-interface thread (directly when there is no application).
void deliver(const std::vector<RefreshCallback>& callbacks) {
  for (const auto& cb : callbacks) {
    if (!cb) continue;
    auto run = [cb] { core::guarded("refresh_user_info_cache_async callback", [&] { cb(); }); };
    if (core::App* a = core::current())
      a->ui_post(run);
    else
      run();
  }
}

// The account values of a token change, seeded from this account's settings mirrors.
void reset_and_seed(AccountDataCache& c, const std::string& token, const json& s) {
  const json stored_token = field_or_null(s, "user_token");
  const bool own =
      stored_token.is_string() && velloq::utils::trim(stored_token.get<std::string>()) == token;
  c.cached_tier = json::object();
  c.cached_credits = 0;
  if (own) {
    if (const auto n = as_number(field_or_null(s, "credits")))
      c.cached_credits = static_cast<std::int64_t>(std::trunc(*n));
  }
  c.cached_rewards = json::array();
  c.cached_usage = json::array();
  c.USAGE_CACHE_VALID = false;
  c.USAGE_CACHE_LAST_REFRESH_AT = 0;
  c.USAGE_CACHE_LAST_DAY_KEY.clear();
  c.USAGE_CACHE_LAST_MONTH_KEY.clear();
  c.cached_plan_credits_per_month = nullptr;
  const auto seed = [&](const char* key) { return own ? field_or_null(s, key) : json(nullptr); };
  c.cached_credits_spent_today = seed("credits_spent_today");
  c.cached_credits_spent_this_month = seed("credits_spent_this_month");
  c.cached_reward_credits_earned_this_month = seed("reward_credits_earned_this_month");
  c.cached_manual_credits_earned_this_month = seed("manual_credits_earned_this_month");
  c.cached_reward_credits_balance = seed("reward_credits_balance");
  c.cached_manual_credits_balance = seed("manual_credits_balance");
  c.cached_subscription_credits_balance = seed("subscription_credits_balance");
  c.cached_total_credits_earned = seed("total_credits_earned");
  c.cached_user_id = nullptr;
  c.cached_email_account_credit_enabled = nullptr;
  c.cached_email_marketing_updates_enabled = nullptr;
}

void reset_without_token(AccountDataCache& c) {
  const json total = c.cached_total_credits_earned;
  reset_and_seed(c, "", json::object());
  c.cached_total_credits_earned = total;
  c.USER_INFO_CACHE_VALID = false;
  c.USER_INFO_CACHE_TOKEN.clear();
}

// The spent counters: a service counter is raised to the local sum of the rows, never lowered.
json raised_counter(const json& counter, std::optional<double> local) {
  if (!local) return counter.is_null() ? json(0) : counter;
  const double sum = round_half_even(*local);
  const auto own = as_number(counter);
  if (counter.is_null() || !own) return static_cast<std::int64_t>(sum);
  return static_cast<std::int64_t>(std::max(round_half_even(*own), sum));
}

json floored(const json& counter, const json& floor) {
  if (floor.is_null()) return counter;
  const double value = as_number(counter).value_or(0.0);
  const double f = as_number(floor).value_or(0.0);
  if (value >= f) return counter.is_null() ? json(0) : counter;
  return floor;
}

std::string amount_text(std::int64_t n) {
  return std::to_string(n);
}

}  // namespace

// ---- RefreshCallback ----

RefreshCallback::RefreshCallback(void (*fn)()) : fn_(fn) {}
RefreshCallback::RefreshCallback(std::shared_ptr<const std::function<void()>> fn)
    : ptr_(std::move(fn)) {}
RefreshCallback RefreshCallback::of(std::function<void()> fn) {
  if (!fn) return {};
  return RefreshCallback(std::make_shared<const std::function<void()>>(std::move(fn)));
}
void RefreshCallback::operator()() const {
  if (fn_)
    fn_();
  else if (ptr_ && *ptr_)
    (*ptr_)();
}
bool RefreshCallback::operator==(const RefreshCallback& other) const {
  return fn_ == other.fn_ && ptr_ == other.ptr_;
}

// ---- access ----

double refresh_clock_now() {
  return mono_now();
}

double wall_clock_now() {
  return wall_now();
}

AccountDataCache account_cache() {
  std::lock_guard lock(g_cache_mutex);
  return g_cache;
}

void with_account_cache(const std::function<void(AccountDataCache&)>& fn) {
  std::lock_guard lock(g_cache_mutex);
  fn(g_cache);
}

// ---- fetches ----

std::optional<UsageFetch> fetch_user_tier_and_credits(const std::string& token) {
  const auto mark_failure = [&](double at) {
    // A reply for a token that is no longer signed in says nothing about the service now.
    if (session::current_token() != token) return;
    std::lock_guard lock(g_cache_mutex);
    g_cache.BACKEND_LAST_FAILURE_AT = at;
  };
  try {
    http::Options options;
    options.params = {{"limit", std::to_string(USAGE_FETCH_LIMIT)}};
    options.json_body = json{{"token", token}};
    const http::Response resp = http::http_post(core::_backend_base_url() + USER_USAGE_PATH,
                                                USAGE_TIMEOUT, {}, std::move(options));
    if (!resp.ok()) {
      mark_failure(wall_now());
      logger().warning("Error fetching tier: " + resp.error_text);
      return std::nullopt;
    }
    if (resp.status >= 400) {
      mark_failure(wall_now());
      return std::nullopt;
    }
    mark_failure(0);
    const auto reply = resp.parse_json();
    if (!reply || !reply->is_object()) {
      mark_failure(wall_now());
      return std::nullopt;
    }
    UsageFetch out;
    const json tier = field_or_null(*reply, "tier");
    out.tier = tier.is_object() ? tier : json::object();
    out.credits = reply->contains("credits") ? (*reply)["credits"] : json(0);
    const json usage = field_or_null(*reply, "usage");
    if (usage.is_array()) {
      json rows = json::array();
      for (const auto& r : usage)
        if (r.is_object()) rows.push_back(r);
      std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
        return _activity_ts_epoch(field_or_null(a, "timestamp")) >
               _activity_ts_epoch(field_or_null(b, "timestamp"));
      });
      out.rows = std::move(rows);
    }
    out.meta = json::object();
    for (const char* key : USAGE_META_FIELDS) out.meta[key] = field_or_null(*reply, key);
    return out;
  } catch (const std::exception& e) {
    mark_failure(wall_now());
    logger().warning(std::string("Error fetching tier: ") + e.what());
    return std::nullopt;
  }
}

json fetch_level_milestones(const std::string& token) {
  try {
    http::Options options;
    options.json_body = json{{"token", token}};
    const http::Response resp = http::http_post(core::_backend_base_url() + LEVEL_MILESTONES_PATH,
                                                MILESTONES_TIMEOUT, {}, std::move(options));
    if (!resp.ok() || resp.status >= 400) {
      logger().debug("level milestones unavailable: " +
                     (resp.ok() ? "status " + std::to_string(resp.status) : resp.error_text));
      return json::array();
    }
    const auto reply = resp.parse_json();
    const json list = reply ? field_or_null(*reply, "milestones") : json();
    return list.is_array() ? list : json::array();
  } catch (const std::exception& e) {
    logger().debug(std::string("level milestones unavailable: ") + e.what());
    return json::array();
  }
}

// ---- refresh ----

void refresh_user_info_cache() {
  const auto started = std::chrono::steady_clock::now();
  core::App* a = core::current();
  // The token of this refresh.
  const std::string token = session::current_token();
  const json settings = a ? a->settings() : json::object();
  std::uint64_t epoch = 0;
  // A new token: start over, seeded from this account's mirrors so values show at once.
  {
    std::lock_guard lock(g_cache_mutex);
    epoch = g_account_epoch;
    if (token != g_cache.USER_INFO_CACHE_TOKEN) {
      reset_and_seed(g_cache, token, settings);
      g_cache.USER_INFO_CACHE_VALID = true;
      g_cache.USER_INFO_CACHE_TOKEN = token;
    }
  }
  // Nobody signed in.
  if (token.empty()) {
    {
      std::lock_guard lock(g_cache_mutex);
      reset_without_token(g_cache);
    }
    core::logging::_timing_log("refresh_user_info_cache(no_token)", elapsed_ms(started));
    return;
  }
  // Both fetches at once; the refresh takes as long as the slower one.
  const auto fetch_started = std::chrono::steady_clock::now();
  std::optional<UsageFetch> usage;
  json milestones = json::array();
  {
    std::thread milestone_thread;
    bool parallel = true;
    try {
      milestone_thread =
          std::thread([&milestones, token] { milestones = fetch_level_milestones(token); });
    } catch (...) {
      parallel = false;
    }
    usage = fetch_user_tier_and_credits(token);
    if (parallel)
      milestone_thread.join();
    else
      milestones = fetch_level_milestones(token);
  }
  const double fetch_ms = elapsed_ms(fetch_started);
  // Signed out or another account meanwhile: nothing of this reply is stored.
  const auto stale = [&] {
    core::logging::_timing_log("refresh_user_info_cache(stale)", elapsed_ms(started));
  };
  if (session::current_token() != token) return stale();
  const auto store = [&](const std::function<void(AccountDataCache&)>& fn) {
    return store_if_current(epoch, token, fn);
  };
  bool owned = true;  // false once sign-out has taken the cache away from this refresh
  const auto step = [&](const char* what, const std::function<void()>& fn) {
    if (owned) core::guarded(what, fn);
  };
  bool have_balance = false;

  // Milestones: an empty or failed fetch keeps the old list.
  step("refresh: milestones", [&] {
    if (milestones.is_array() && !milestones.empty())
      owned = store([&](AccountDataCache& c) { c.cached_level_milestones = milestones; });
  });
  // Tier and balance.
  step("refresh: tier and balance", [&] {
    if (!usage) return;
    have_balance = true;
    const auto n = whole_number(usage->credits);
    owned = store([&](AccountDataCache& c) {
      c.cached_tier = usage->tier;
      if (n) c.cached_credits = *n;
    });
  });
  // Rows, with the device's own rows merged in.
  step("refresh: rows", [&] {
    if (!usage || !usage->rows) return;
    const json merged = _merge_local_activity_overlay(*usage->rows);
    const double now = wall_now();
    owned = store([&](AccountDataCache& c) {
      c.cached_usage = merged;
      c.USAGE_CACHE_VALID = true;
      c.USAGE_CACHE_LAST_REFRESH_AT = now;
      c.USAGE_CACHE_LAST_DAY_KEY = local_key(now, "%Y-%m-%d");
      c.USAGE_CACHE_LAST_MONTH_KEY = local_key(now, "%Y-%m");
    });
    if (owned)
      core::guarded("on_usage_refreshed", [&] {
        if (core::App* app = core::current())
          addons::registry().on_usage_refreshed(
              {addons::SettingsRef::of_app(*app), merged, [app] { app->save_settings(); }});
      });
  });
  // The summary, and the settings mirrors (saved once).
  bool settings_written = false;
  step("refresh: summary", [&] {
    if (!usage) return;
    const json& m = usage->meta;
    owned = store([&](AccountDataCache& c) {
      c.cached_user_id = m["user_id"];
      c.cached_plan_credits_per_month = m["plan_credits_per_month"];
      c.cached_credits_spent_today = m["credits_spent_today"];
      c.cached_credits_spent_this_month = m["credits_spent_this_month"];
      c.cached_reward_credits_earned_this_month = m["reward_credits_earned_this_month"];
      c.cached_manual_credits_earned_this_month = m["manual_credits_earned_this_month"];
      c.cached_reward_credits_balance = m["reward_credits_balance"];
      c.cached_manual_credits_balance = m["manual_credits_balance"];
      c.cached_subscription_credits_balance = m["subscription_credits_balance"];
      if (given(m, "total_reward_credits_earned"))
        c.cached_total_credits_earned = m["total_reward_credits_earned"];
      if (m["active_boosts"].is_array()) c.cached_active_boosts = m["active_boosts"];
      const char* buckets[] = {"subscription_credits_balance", "reward_credits_balance",
                               "manual_credits_balance"};
      if (std::any_of(std::begin(buckets), std::end(buckets),
                      [&](const char* b) { return given(m, b); })) {
        std::int64_t sum = 0;
        for (const char* b : buckets) sum += whole_number(m[b]).value_or(0);
        c.cached_credits = sum;
      }
      for (const char* pref : {"email_account_credit_enabled", "email_marketing_updates_enabled"}) {
        if (!given(m, pref)) continue;
        const json value = whole_number(m[pref]).value_or(0) != 0;
        if (std::string(pref) == "email_account_credit_enabled")
          c.cached_email_account_credit_enabled = value;
        else
          c.cached_email_marketing_updates_enabled = value;
      }
    });
  });
  step("refresh: settings mirrors", [&] {
    const AccountDataCache c = account_cache();
    settings_written = write_settings_if_current(token, [&](json& s) {
      bool wrote = false;
      const auto put = [&](const char* key, json value) {
        s[key] = std::move(value);
        wrote = true;
      };
      if (usage) {
        const json& m = usage->meta;
        if (given(m, "qzt_tokens"))
          if (const auto n = whole_number(m["qzt_tokens"])) put("qzt_tokens", *n);
        if (given(m, "total_reward_credits_earned"))
          put("total_credits_earned", whole_number(m["total_reward_credits_earned"]).value_or(0));
        if (m["active_boosts"].is_array()) put("active_boosts", m["active_boosts"]);
        for (const char* key : {"streak_days", "best_streak_days"})
          if (given(m, key))
            if (const auto n = whole_number(m[key])) put(key, *n);
        if (m["week_active"].is_array() && m["week_active"].size() == 7)
          put("week_active", m["week_active"]);
        if (given(m, "discount_pct"))
          if (const auto n = whole_number(m["discount_pct"])) put("discount_pct", *n);
        if (m["discount_expires_at"].is_string())
          put("discount_expires_at", m["discount_expires_at"]);
        for (const char* pref : {"email_account_credit_enabled", "email_marketing_updates_enabled"})
          if (given(m, pref)) put(pref, whole_number(m[pref]).value_or(0) != 0);
      }
      if (have_balance) put("credits", c.cached_credits);
      if (const auto plan = as_number(c.cached_plan_credits_per_month); plan && *plan > 0)
        put("max_credits", static_cast<std::int64_t>(std::trunc(*plan)));
      // The service's own spent counters, before the rows raise the cached ones.
      const json values[] = {c.cached_credits_spent_today,
                             c.cached_credits_spent_this_month,
                             c.cached_reward_credits_earned_this_month,
                             c.cached_manual_credits_earned_this_month,
                             c.cached_reward_credits_balance,
                             c.cached_manual_credits_balance,
                             c.cached_subscription_credits_balance};
      for (std::size_t i = 0; i < std::size(MIRRORED_COUNTERS); ++i)
        if (!values[i].is_null()) put(MIRRORED_COUNTERS[i], whole_number(values[i]).value_or(0));
      return wrote;
    });
    if (settings_written && a) a->save_settings();
  });
  // Spent counters: never below what the rows themselves add up to.
  step("refresh: spent counters", [&] {
    const json rows = account_cache().cached_usage;
    std::optional<SpentSums> sums;
    if (rows.is_array() && !rows.empty())
      sums = _compute_spent_from_usage(rows, static_cast<std::time_t>(std::floor(wall_now())));
    owned = store([&](AccountDataCache& c) {
      c.cached_credits_spent_today = raised_counter(
          c.cached_credits_spent_today, sums ? std::optional<double>(sums->today) : std::nullopt);
      c.cached_credits_spent_this_month =
          raised_counter(c.cached_credits_spent_this_month,
                         sums ? std::optional<double>(sums->month) : std::nullopt);
    });
  });
  // Balance changes since the previous refresh.
  bool end_here = false;
  step("refresh: balance changes", [&] {
    const std::string now_token = session::current_token();
    std::vector<std::string> toasts;
    bool changed = false;
    owned = store([&](AccountDataCache& c) {
      json next{{"token", now_token},
                {"reward", whole_or_null(c.cached_reward_credits_balance)},
                {"manual", whole_or_null(c.cached_manual_credits_balance)},
                {"subscription", whole_or_null(c.cached_subscription_credits_balance)},
                {"total", c.cached_credits}};
      const json prev = c.LAST_SEEN_CREDIT_BALANCES;
      c.LAST_SEEN_CREDIT_BALANCES = next;
      if (prev.is_null()) return;
      if (prev.value("token", "") != now_token) {
        end_here = true;  // another account: its balances are not "added" credits
        return;
      }
      const auto change = [&](const char* key) -> std::optional<std::int64_t> {
        if (!next[key].is_number_integer() || !prev.contains(key) || !prev[key].is_number_integer())
          return std::nullopt;
        return next[key].get<std::int64_t>() - prev[key].get<std::int64_t>();
      };
      const bool knows_bucket =
          !next["reward"].is_null() || !next["manual"].is_null() || !next["subscription"].is_null();
      if (knows_bucket) {
        if (const auto manual = change("manual"); manual && *manual > 0)
          toasts.push_back("Credits added: +" + amount_text(*manual) + " (manual)");
        for (const char* b : {"reward", "manual", "subscription"})
          if (const auto d = change(b); d && *d != 0) changed = true;
      } else if (const auto total = change("total")) {
        if (*total > 0) toasts.push_back("Credits added: +" + amount_text(*total));
        changed = *total != 0;
      }
    });
    for (const auto& t : toasts) post_ui([t] { velloq::ui::toasts::info_toast(t); });
    if (changed) post_ui(&refresh_open_menu);
  });
  if (!owned) return stale();
  if (end_here) return;
  // The enhancement driver's fresh counts stand for a while against an older reply.
  step("refresh: optimistic floor", [&] {
    const double now = mono_now();
    owned = store([&](AccountDataCache& c) {
      if (c.OPTIMISTIC_SPENT_FLOOR_UNTIL <= 0) return;
      if (now < c.OPTIMISTIC_SPENT_FLOOR_UNTIL) {
        c.cached_credits_spent_today =
            floored(c.cached_credits_spent_today, c.OPTIMISTIC_SPENT_FLOOR_TODAY);
        c.cached_credits_spent_this_month =
            floored(c.cached_credits_spent_this_month, c.OPTIMISTIC_SPENT_FLOOR_MONTH);
      } else {
        c.OPTIMISTIC_SPENT_FLOOR_UNTIL = 0;
        c.OPTIMISTIC_SPENT_FLOOR_TODAY = nullptr;
        c.OPTIMISTIC_SPENT_FLOOR_MONTH = nullptr;
      }
    });
  });
  // Values present.
  step("refresh: valid",
       [&] { owned = store([](AccountDataCache& c) { c.USER_INFO_CACHE_VALID = true; }); });
  if (!owned) return stale();
  core::logging::_timing_log("refresh_user_info_cache", elapsed_ms(started),
                             {{"fetch_ms", fetch_ms}});
}

void refresh_user_info_cache_async(RefreshCallback callback, bool force) {
  try {
    if (!force && core::enhance_in_progress().load()) return;
    const std::string token = session::current_token();
    std::uint64_t run = 0;
    bool throttled = false;
    {
      std::lock_guard lock(g_cache_mutex);
      if (g_cache.USER_INFO_REFRESH_IN_PROGRESS) {
        std::lock_guard pending(USER_INFO_PENDING_CALLBACKS_LOCK);
        if (callback &&
            std::find(USER_INFO_PENDING_CALLBACKS.begin(), USER_INFO_PENDING_CALLBACKS.end(),
                      callback) == USER_INFO_PENDING_CALLBACKS.end())
          USER_INFO_PENDING_CALLBACKS.push_back(callback);
        if (force) g_follow_up = true;
        return;
      }
      const double now = mono_now();
      if (!force && !token.empty() && token == g_cache.USER_INFO_LAST_REFRESH_TOKEN &&
          g_cache.USER_INFO_LAST_REFRESH_AT > 0 &&
          now - g_cache.USER_INFO_LAST_REFRESH_AT < USER_INFO_MIN_REFRESH_INTERVAL_S) {
        throttled = true;
      } else {
        g_cache.USER_INFO_REFRESH_IN_PROGRESS = true;
        g_cache.USER_INFO_LAST_REFRESH_TOKEN = token;
        g_cache.USER_INFO_LAST_REFRESH_AT = now;
        g_follow_up = false;
        run = ++g_run_id;
      }
    }
    if (throttled) return deliver({callback});

    auto body = [callback, run] {
      for (;;) {
        const auto started = std::chrono::steady_clock::now();
        core::guarded("refresh_user_info_cache_async refresh", [] { refresh_user_info_cache(); });
        core::logging::_timing_log("refresh_user_info_cache_async.worker", elapsed_ms(started));
        std::vector<RefreshCallback> callbacks{callback};
        {
          std::lock_guard lock(g_cache_mutex);
          const bool current_run = g_run_id == run;
          if (current_run && g_follow_up) {
            g_follow_up = false;
            g_cache.USER_INFO_LAST_REFRESH_AT = mono_now();
            continue;  // callbacks wait for the follow-up
          }
          if (current_run) g_cache.USER_INFO_REFRESH_IN_PROGRESS = false;
          // Waiting callbacks go with this run unless a newer run has taken them over.
          if (current_run || !g_cache.USER_INFO_REFRESH_IN_PROGRESS) {
            std::lock_guard pending(USER_INFO_PENDING_CALLBACKS_LOCK);
            for (auto& cb : USER_INFO_PENDING_CALLBACKS)
              if (std::find(callbacks.begin(), callbacks.end(), cb) == callbacks.end())
                callbacks.push_back(cb);
            USER_INFO_PENDING_CALLBACKS.clear();
          }
        }
        deliver(callbacks);
        return;
      }
    };
    bool started = false;
    if (core::App* a = core::current()) {
      started = a->workers().start("account refresh", body);
    } else {
      std::thread(body).detach();
      started = true;
    }
    if (!started) {
      std::lock_guard lock(g_cache_mutex);
      if (g_run_id == run) g_cache.USER_INFO_REFRESH_IN_PROGRESS = false;
    }
  } catch (const std::exception& e) {
    core::log_guard_failure("refresh_user_info_cache_async", e.what());
  }
}

void _prefetch_user_info_cache() {
  const std::string token = session::current_token();
  if (token.empty()) return;
  bool force = false;
  {
    std::lock_guard lock(g_cache_mutex);
    force = token != g_cache.USER_INFO_LAST_REFRESH_TOKEN || g_cache.USER_INFO_LAST_REFRESH_AT <= 0;
  }
  refresh_user_info_cache_async({}, force);
}

void check_and_notify_credit_thresholds(const json& balance, const json& period_credits) {
  if (balance.is_null()) return;
  const auto b = whole_number(balance);
  const auto p = whole_number(period_credits);
  if (!b || !p || *p <= 0 || *b < 0) return;
  core::App* a = core::current();
  if (!a) return;
  const double left = static_cast<double>(*b) / static_cast<double>(*p);
  const bool sent25 = velloq::utils::truthy(a->setting("sent_25pct_email", false));
  const bool sent50 = velloq::utils::truthy(a->setting("sent_50pct_email", false));
  if (left <= LOW_CREDIT_25 && !sent25) {
    velloq::ui::toasts::error_toast(TOAST_25);
    a->set_setting("sent_25pct_email", true);
  } else if (left <= LOW_CREDIT_50 && !sent50) {
    velloq::ui::toasts::warn_toast(TOAST_50);
    a->set_setting("sent_50pct_email", true);
  }
  if (left >= LOW_CREDIT_REARM) {
    const bool either = velloq::utils::truthy(a->setting("sent_25pct_email", false)) ||
                        velloq::utils::truthy(a->setting("sent_50pct_email", false));
    a->with_settings([](json& s) {
      s["sent_25pct_email"] = false;
      s["sent_50pct_email"] = false;
    });
    if (either) a->save_settings();
  }
}

void set_optimistic_spent_floor(const json& today, const json& month) {
  const double until = mono_now() + OPTIMISTIC_SPENT_FLOOR_S;
  std::lock_guard lock(g_cache_mutex);
  g_cache.OPTIMISTIC_SPENT_FLOOR_UNTIL = until;
  g_cache.OPTIMISTIC_SPENT_FLOOR_TODAY = whole_or_null(today);
  g_cache.OPTIMISTIC_SPENT_FLOOR_MONTH = whole_or_null(month);
}

// ---- what the session does to the cache ----

void clear_session_values() {
  std::lock_guard lock(g_cache_mutex);
  AccountDataCache& c = g_cache;
  c.cached_tier = json::object();
  c.cached_credits = 0;
  c.cached_rewards = json::array();
  c.cached_usage = json::array();
  for (json* v :
       {&c.cached_plan_credits_per_month, &c.cached_reward_credits_balance,
        &c.cached_manual_credits_balance, &c.cached_subscription_credits_balance,
        &c.cached_reward_credits_earned_this_month, &c.cached_manual_credits_earned_this_month})
    *v = nullptr;
}

void refresh_open_menu() {
  core::menu_port().refresh_from_cache();
}

void reset_account_values() {
  std::lock_guard lock(g_cache_mutex);
  ++g_account_epoch;
  AccountDataCache& c = g_cache;
  c.cached_tier = json::object();
  c.cached_credits = 0;
  c.cached_rewards = json::array();
  for (json* v :
       {&c.cached_plan_credits_per_month, &c.cached_reward_credits_balance,
        &c.cached_manual_credits_balance, &c.cached_subscription_credits_balance,
        &c.cached_credits_spent_today, &c.cached_credits_spent_this_month,
        &c.cached_reward_credits_earned_this_month, &c.cached_manual_credits_earned_this_month,
        &c.cached_user_id, &c.cached_email_account_credit_enabled,
        &c.cached_email_marketing_updates_enabled})
    *v = nullptr;
}

void reset_refresh_state() {
  std::lock_guard lock(g_cache_mutex);
  ++g_account_epoch;
  ++g_run_id;
  g_follow_up = false;
  g_cache.USER_INFO_CACHE_TOKEN.clear();
  g_cache.USER_INFO_LAST_REFRESH_TOKEN.clear();
  g_cache.USER_INFO_CACHE_VALID = false;
  g_cache.USER_INFO_REFRESH_IN_PROGRESS = false;
  g_cache.USER_INFO_LAST_REFRESH_AT = 0;
}

// ---- local activity overlay ----

namespace {

json overlay_from_setting() {
  json out = json::array();
  core::App* a = core::current();
  if (!a) return out;
  const json stored = a->setting("local_activity_overlay", json::array());
  if (!stored.is_array()) return out;
  for (const auto& r : stored) {
    if (out.size() >= OVERLAY_PUSH_LIMIT) break;
    if (r.is_object()) out.push_back(r);
  }
  return out;
}

double row_epoch(const json& row) {
  return _activity_ts_epoch(field_or_null(row, "timestamp"));
}

}  // namespace

json _merge_local_activity_overlay(const json& rows) {
  json merged = json::array();
  if (rows.is_array())
    for (const auto& r : rows) merged.push_back(r);
  json due = json::array();
  {
    bool empty = false;
    {
      std::lock_guard lock(g_overlay_mutex);
      empty = g_overlay.empty();
    }
    // After a start the overlay comes from the setting; read outside the overlay's lock.
    const json persisted = empty ? overlay_from_setting() : json::array();
    std::lock_guard lock(g_overlay_mutex);
    if (g_overlay.empty()) g_overlay = persisted;
    if (g_overlay.empty()) return merged;
    double newest = 0;
    bool any_time = false;
    for (const auto& r : merged) {
      const double t = row_epoch(r);
      if (t > 0) any_time = true;
      newest = std::max(newest, t);
    }
    const double now = wall_now();
    for (const auto& r : g_overlay) {
      const double t = row_epoch(r);
      if (t <= 0) continue;
      if (now - t <= OVERLAY_FRESH_S || (any_time && t > newest)) {
        due.push_back(r);
        if (due.size() >= OVERLAY_MERGE_LIMIT) break;
      }
    }
    g_overlay = due;
  }
  if (due.empty()) return merged;
  for (const auto& r : due) {
    const std::string key = _activity_overlay_key(r);
    const bool present = std::any_of(merged.begin(), merged.end(), [&](const json& m) {
      return _activity_overlay_key(m) == key;
    });
    if (!present) merged.insert(merged.begin(), r);
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const json& x, const json& y) { return row_epoch(x) > row_epoch(y); });
  return merged;
}

void _push_local_activity_overlay(const json& row) {
  if (!row.is_object()) return;
  const std::string key = _activity_overlay_key(row);
  json list = json::array();
  {
    bool empty = false;
    {
      std::lock_guard lock(g_overlay_mutex);
      empty = g_overlay.empty();
    }
    // After a start the rows kept from the last run are still in the setting: keep them.
    const json persisted = empty ? overlay_from_setting() : json::array();
    std::lock_guard lock(g_overlay_mutex);
    if (g_overlay.empty()) g_overlay = persisted;
    list.push_back(row);
    for (const auto& r : g_overlay) {
      if (list.size() >= OVERLAY_PUSH_LIMIT) break;
      if (_activity_overlay_key(r) != key) list.push_back(r);
    }
    g_overlay = list;
  }
  if (core::App* a = core::current()) a->set_setting("local_activity_overlay", list);
  const json usage = account_cache().cached_usage;
  const json merged = usage.is_array() ? _merge_local_activity_overlay(usage) : json::array({row});
  with_account_cache([&](AccountDataCache& c) { c.cached_usage = merged; });
}

json LOCAL_ACTIVITY_OVERLAY() {
  std::lock_guard lock(g_overlay_mutex);
  return g_overlay;
}

void clear_local_activity_overlay() {
  {
    std::lock_guard lock(g_overlay_mutex);
    g_overlay = json::array();
  }
  if (core::App* a = core::current()) a->set_setting("local_activity_overlay", json::array());
}

namespace testing {

void set_clocks(std::function<double()> monotonic, std::function<double()> wall) {
  std::lock_guard lock(g_clock_mutex);
  g_monotonic = std::move(monotonic);
  g_wall = std::move(wall);
}

void reset() {
  {
    std::lock_guard lock(g_cache_mutex);
    g_cache = AccountDataCache{};
    ++g_account_epoch;
    ++g_run_id;
    g_follow_up = false;
  }
  {
    std::lock_guard lock(USER_INFO_PENDING_CALLBACKS_LOCK);
    USER_INFO_PENDING_CALLBACKS.clear();
  }
  std::lock_guard lock(g_overlay_mutex);
  g_overlay = json::array();
}

}  // namespace testing

}  // namespace accounts::cache
