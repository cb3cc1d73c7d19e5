// The account data cache against the stand-in service: seeding, the two parallel fetches, the
// reply's mapping and mirrors, spent counters, credit toasts, the throttle and coalescing, and a
// sign-out that overtakes a refresh. The local activity overlay is tested on its own.

#include "accounts/account_cache.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <chrono>

#include "accounts/session.h"
#include "accounts_env.h"
#include "addons/registry.h"
#include "pipeline/driver.h"
#include "velloq/ui/toasts.h"

namespace {

using accountstest::AccountsEnv;
using accountstest::DEMO_TOKEN;
using accountstest::WALL_START;
using json = nlohmann::ordered_json;

// An add-on that notes the usage rows it is told of.
class UsageWatcher final : public addons::AddonBase<UsageWatcher> {
 public:
  std::string key() const override { return "local_llm"; }
  json meta() const override { return json{{"title", "watcher"}}; }
  void on_usage_refreshed(const addons::UsageRuntime& runtime) override {
    std::lock_guard lock(mutex);
    seen.push_back(runtime.cached_usage.size());
  }
  std::mutex mutex;
  std::vector<std::size_t> seen;
};

std::atomic<int> g_callback_runs{0};
void counting_callback() {
  ++g_callback_runs;
}

namespace toasts = velloq::ui::toasts;

class AccountCache : public AccountsEnv {
 protected:
  void SetUp() override {
    AccountsEnv::SetUp();
    g_callback_runs = 0;
    toasts::testing::reset();
    toasts::testing::set_clock([this] { return toast_clock_; });
  }
  void TearDown() override {
    take_toasts();
    toasts::testing::reset();
    AccountsEnv::TearDown();
  }
  // The toasts shown since the last look, as "kind:text", and closes them. Each look also moves
  // the toasts' clock on, so a repeated warning is a new toast rather than a filtered repeat.
  std::vector<std::string> take_toasts() {
    std::vector<std::string> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "quorlan_toast") continue;
      const std::string text = w->findChild<QLabel*>()->text().toStdString();
      for (const char* kind : {"info", "warning", "error"})
        if (toasts::_last_toast_shown_at(kind, text)) out.push_back(std::string(kind) + ":" + text);
      delete w;
    }
    toasts::testing::reset();
    toasts::testing::set_clock([this] { return toast_clock_; });
    toast_clock_ += 10;
    return out;
  }
  double toast_clock_ = 100;
  void refresh() {
    accounts::cache::refresh_user_info_cache();
    scheduler_->run_due();
  }
  std::size_t usage_fetches() { return standin_->requests("/user-usage").size(); }
};

TEST_F(AccountCache, ANewTokenIsSeededFromItsOwnSettingsUntilTheServiceAnswers) {
  // Both fetches fail, so what the cache holds afterwards is the seed alone.
  for (const char* path : {"/user-usage", "/level-milestones"})
    standin_->script(
        {{"path", path}, {"status", 500}, {"json", {{"error", "down"}}}, {"times", 10}});
  app_->with_settings([](json& s) {
    s["credits"] = 77;
    s["credits_spent_today"] = 4;
    s["manual_credits_balance"] = 9;
    s["total_credits_earned"] = 120;
  });
  refresh();
  auto c = accounts::cache::account_cache();
  EXPECT_EQ(c.USER_INFO_CACHE_TOKEN, DEMO_TOKEN);
  EXPECT_TRUE(c.USER_INFO_CACHE_VALID);
  EXPECT_EQ(c.cached_credits, 77);
  EXPECT_EQ(c.cached_manual_credits_balance, 9);
  EXPECT_EQ(c.cached_total_credits_earned, 120);
  EXPECT_EQ(c.cached_credits_spent_today, 4) << "no rows: the seeded counter stands";
  EXPECT_EQ(c.cached_credits_spent_this_month, 0) << "unknown counter and no rows: 0";
  EXPECT_FALSE(c.USAGE_CACHE_VALID);
  EXPECT_GT(c.BACKEND_LAST_FAILURE_AT, 0);

  // The settings belong to whoever `user_token` names; a token known only from the mirror
  // seeds nothing from them.
  app_->with_settings([](json& s) { s["user_token"] = ""; });
  accounts::session::set_USER_TOKEN("other-account-token-1234");
  refresh();
  c = accounts::cache::account_cache();
  EXPECT_EQ(c.USER_INFO_CACHE_TOKEN, "other-account-token-1234");
  EXPECT_EQ(c.cached_credits, 0);
  EXPECT_TRUE(c.cached_manual_credits_balance.is_null());
  EXPECT_TRUE(c.cached_total_credits_earned.is_null());
}

TEST_F(AccountCache, NoTokenEmptiesTheCacheButKeepsTheEarnedTotal) {
  refresh();
  ASSERT_EQ(accounts::cache::account_cache().cached_total_credits_earned, 50);
  app_->with_settings([](json& s) { s["user_token"] = ""; });
  accounts::session::set_USER_TOKEN("");
  refresh();
  const auto c = accounts::cache::account_cache();
  EXPECT_FALSE(c.USER_INFO_CACHE_VALID);
  EXPECT_EQ(c.USER_INFO_CACHE_TOKEN, "");
  EXPECT_EQ(c.cached_credits, 0);
  EXPECT_TRUE(c.cached_subscription_credits_balance.is_null());
  EXPECT_EQ(c.cached_total_credits_earned, 50);
  EXPECT_EQ(usage_fetches(), 1u) << "nothing is fetched without a token";
}

TEST_F(AccountCache, BothFetchesRunAtOnce) {
  standin_->script({{"path", "/user-usage"}, {"delay_ms", 400}, {"json", {{"credits", 1}}}});
  standin_->script({{"path", "/level-milestones"},
                    {"delay_ms", 400},
                    {"json", {{"milestones", json::array()}}}});
  const auto t0 = std::chrono::steady_clock::now();
  refresh();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  const json usage = standin_->requests("/user-usage");
  const json milestones = standin_->requests("/level-milestones");
  ASSERT_EQ(usage.size(), 1u);
  ASSERT_EQ(milestones.size(), 1u);
  const long spread_ms = std::abs(usage[0]["ms"].get<long>() - milestones[0]["ms"].get<long>());
  // Each reply takes 400 ms: had the second request waited for the first reply, it would arrive
  // at least that much later. The spread, not the wall time, proves it (the wall time depends on
  // the machine's load).
  EXPECT_LT(spread_ms, 200) << "the two 400 ms fetches ran one after the other";
  RecordProperty("fetch_spread_ms", std::to_string(spread_ms));
  RecordProperty("refresh_ms", std::to_string(ms));
  EXPECT_EQ(usage[0]["query"]["limit"], "700");
  EXPECT_EQ(usage[0]["json"], json({{"token", DEMO_TOKEN}}));
  EXPECT_EQ(milestones[0]["json"], json({{"token", DEMO_TOKEN}}));
}

TEST_F(AccountCache, TheReplyFillsTheCacheAndItsSettingsMirrors) {
  auto watcher = std::make_shared<UsageWatcher>();
  addons::Registry registry({{"local_llm", [watcher] { return watcher; }}});
  addons::ScopedRegistry scoped(registry);
  app_->with_settings([](json& s) { s["addons"]["local_llm"] = true; });
  patch_demo(
      {{"credits", 999},
       {"subscription_credits_balance", 5},
       {"reward_credits_balance", nullptr},
       {"manual_credits_balance", 30},
       {"plan_credits_per_month", 300},
       {"credits_spent_today", 3},
       {"credits_spent_this_month", 40},
       {"qzt_tokens", "12"},
       {"streak_days", 4.9},
       {"week_active", json::array({1, 0, 1})},
       {"email_account_credit_enabled", 0},
       {"email_marketing_updates_enabled", 1},
       {"active_boosts",
        json::array({{{"boost_type", "x2"}, {"boost_value", 2}, {"expires_at", "2026-04-01"}}})},
       {"usage", json::array({
                     {{"timestamp", "2026-03-10T09:00:00Z"},
                      {"action", "enhance_fast"},
                      {"credits_used", 2.3}},
                     {{"timestamp", "2026-03-10T11:00:00Z"},
                      {"action", "enhance_smart"},
                      {"credits_used", 2.3}},
                     {{"timestamp", "2026-03-10T10:00:00Z"},
                      {"action", "Deposit_manual"},
                      {"credits_used", 50}},
                     "not a row",
                 })}});
  refresh();
  const auto c = accounts::cache::account_cache();
  EXPECT_EQ(c.cached_credits, 35) << "the buckets' sum wins over `credits`";
  EXPECT_EQ(c.cached_tier, json({{"name", "Free"}, {"plan", "free"}}));
  EXPECT_EQ(c.cached_user_id, 1001);
  EXPECT_EQ(c.cached_credits_spent_today, 5) << "rows add up to 4.6 today, above the service's 3";
  EXPECT_EQ(c.cached_credits_spent_this_month, 40);
  EXPECT_EQ(c.cached_email_account_credit_enabled, false);
  EXPECT_EQ(c.cached_email_marketing_updates_enabled, true);
  EXPECT_EQ(c.cached_level_milestones.size(), 3u);
  EXPECT_EQ(c.cached_active_boosts.size(), 1u);
  ASSERT_EQ(c.cached_usage.size(), 3u) << "entries that are not objects are dropped";
  EXPECT_EQ(c.cached_usage[0]["timestamp"], "2026-03-10T11:00:00Z") << "newest first";
  EXPECT_TRUE(c.USAGE_CACHE_VALID);
  EXPECT_EQ(c.USAGE_CACHE_LAST_DAY_KEY, "2026-03-10");
  EXPECT_EQ(c.USAGE_CACHE_LAST_MONTH_KEY, "2026-03");
  EXPECT_EQ(c.BACKEND_LAST_FAILURE_AT, 0);

  const json s = app_->settings();
  EXPECT_EQ(s["credits"], 35);
  EXPECT_EQ(s["max_credits"], 300);
  EXPECT_EQ(s["credits_spent_today"], 3)
      << "the service's own counter is mirrored, not the raised one";
  EXPECT_EQ(s["subscription_credits_balance"], 5);
  EXPECT_FALSE(s.contains("reward_credits_balance"));
  EXPECT_EQ(s["qzt_tokens"], 12);
  EXPECT_EQ(s["streak_days"], 4);
  EXPECT_FALSE(s.contains("week_active")) << "only a list of exactly seven values is stored";
  EXPECT_EQ(s["email_marketing_updates_enabled"], true);
  EXPECT_EQ(s["total_credits_earned"], 50);
  {
    std::lock_guard lock(watcher->mutex);
    EXPECT_EQ(watcher->seen, std::vector<std::size_t>{3})
        << "an add-on that is on is told of the rows";
  }
  // And the mirrors are on disk.
  EXPECT_EQ(json::parse(sandbox_->read_settings_text())["credits"], 35);
}

TEST_F(AccountCache, AFailedMilestoneFetchKeepsTheEarlierList) {
  refresh();
  ASSERT_EQ(accounts::cache::account_cache().cached_level_milestones.size(), 3u);
  standin_->script({{"path", "/level-milestones"}, {"status", 500}, {"json", json::object()}});
  mono_ = mono_ + 60;
  refresh();
  EXPECT_EQ(accounts::cache::account_cache().cached_level_milestones.size(), 3u);
}

TEST_F(AccountCache, RaisedBalancesToastAndChangedOnesRefreshTheMenu) {
  const auto bucket_reply = [](json manual) {
    return json{{"subscription_credits_balance", nullptr},
                {"reward_credits_balance", nullptr},
                {"manual_credits_balance", manual}};
  };
  struct Step {
    const char* what;
    json patch;
    std::vector<std::string> toasts;
    bool menu_refresh;
  };
  const Step steps[] = {
      {"first refresh: nothing to compare with", bucket_reply(12), {}, false},
      {"manual bucket 12 -> 20", bucket_reply(20), {"info:Credits added: +8 (manual)"}, true},
      {"a drop raises nothing but refreshes the menu", bucket_reply(15), {}, true},
      {"unchanged", bucket_reply(15), {}, false},
      {"no bucket known any more: the total 15 -> 40",
       {{"manual_credits_balance", nullptr}, {"credits", 40}},
       {"info:Credits added: +25"},
       true},
      {"no bucket, total 40 -> 90", {{"credits", 90}}, {"info:Credits added: +50"}, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    patch_demo(step.patch);
    ports_.clear();
    refresh();
    EXPECT_EQ(take_toasts(), step.toasts);
    EXPECT_EQ(calls_starting("_update_active_menu_from_cache").size(), step.menu_refresh ? 1u : 0u);
  }

  // The first refresh under another account compares nothing, whatever the balances.
  standin_->patch_state({{"accounts", json::array({standin_->state()["accounts"][0],
                                                   {{"email", "b@x.io"},
                                                    {"token", "second-account-token"},
                                                    {"credits", 5000}}})}});
  sign_in("second-account-token");
  ports_.clear();
  refresh();
  EXPECT_EQ(accounts::cache::account_cache().cached_credits, 5000);
  EXPECT_TRUE(take_toasts().empty());
}

TEST_F(AccountCache, TheDriversFreshCountHoldsForTwentyFiveSeconds) {
  patch_demo({{"credits_spent_today", 3}, {"credits_spent_this_month", 30}});
  accounts::cache::set_optimistic_spent_floor(7, 20);
  refresh();
  auto c = accounts::cache::account_cache();
  EXPECT_EQ(c.cached_credits_spent_today, 7) << "an older reply does not lower the driver's count";
  EXPECT_EQ(c.cached_credits_spent_this_month, 30) << "a higher service count stands";
  mono_ = mono_ + accounts::cache::OPTIMISTIC_SPENT_FLOOR_S + 1;
  refresh();
  c = accounts::cache::account_cache();
  EXPECT_EQ(c.cached_credits_spent_today, 3);
  EXPECT_EQ(c.OPTIMISTIC_SPENT_FLOOR_UNTIL, 0);
  EXPECT_TRUE(c.OPTIMISTIC_SPENT_FLOOR_TODAY.is_null());
}

TEST_F(AccountCache, UnforcedRequestsForOneTokenAreServedFromTheCacheFor30s) {
  accounts::cache::refresh_user_info_cache_async(&counting_callback);
  settle();
  EXPECT_EQ(usage_fetches(), 1u);
  EXPECT_EQ(g_callback_runs, 1);

  struct Step {
    double after_s;
    bool force;
    std::size_t fetches;
  };
  const Step steps[] = {{10, false, 1}, {0, true, 2}, {29, false, 2}, {1.5, false, 3}};
  for (const auto& s : steps) {
    mono_ = mono_ + s.after_s;
    const int runs = g_callback_runs;
    accounts::cache::refresh_user_info_cache_async(&counting_callback, s.force);
    settle();
    EXPECT_EQ(usage_fetches(), s.fetches) << "after " << s.after_s << " s, force " << s.force;
    EXPECT_EQ(g_callback_runs, runs + 1) << "the callback runs whether or not a fetch was made";
  }

  // While an enhancement runs an unforced request is dropped, callback and all.
  pipeline::driver::testing::set_enhance_in_progress(true);
  mono_ = mono_ + 60;
  const int runs = g_callback_runs;
  accounts::cache::refresh_user_info_cache_async(&counting_callback);
  settle();
  EXPECT_EQ(g_callback_runs, runs);
  EXPECT_EQ(usage_fetches(), 3u);
  accounts::cache::refresh_user_info_cache_async(&counting_callback, true);
  settle();
  EXPECT_EQ(usage_fetches(), 4u) << "a forced one still goes";
}

TEST_F(AccountCache, RequestsDuringARunWaitForItAndRunTheirCallbackOnce) {
  struct Case {
    const char* what;
    bool force_during_run;
    std::size_t fetches;
  };
  const Case cases[] = {
      {"unforced requests only wait", false, 1},
      {"a forced one asks for one more run", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin_->reset();
    accounts::cache::testing::reset();
    g_callback_runs = 0;
    mono_ = mono_ + 100;
    standin_->script({{"path", "/user-usage"}, {"delay_ms", 300}, {"json", {{"credits", 11}}}});
    accounts::cache::refresh_user_info_cache_async();
    ASSERT_EQ(wait_for_requests("/user-usage", 1).size(), 1u);
    auto shared = accounts::cache::RefreshCallback::of([] { ++g_callback_runs; });
    for (int i = 0; i < 3; ++i) {
      accounts::cache::refresh_user_info_cache_async(&counting_callback);
      accounts::cache::refresh_user_info_cache_async(shared);
    }
    if (c.force_during_run) {
      accounts::cache::refresh_user_info_cache_async(&counting_callback, true);
      accounts::cache::refresh_user_info_cache_async({}, true);  // at most one follow-up
    }
    scheduler_->run_due();
    EXPECT_EQ(g_callback_runs, 0) << "nothing runs before the refresh ends";
    settle();
    EXPECT_EQ(usage_fetches(), c.fetches);
    EXPECT_EQ(g_callback_runs, 2) << "each distinct callback once";
    EXPECT_EQ(accounts::cache::account_cache().cached_credits, c.force_during_run ? 500 : 11)
        << "the follow-up's fresher balance is the last word";
    EXPECT_FALSE(accounts::cache::account_cache().USER_INFO_REFRESH_IN_PROGRESS);
  }
}

TEST_F(AccountCache, AConfirmedSessionRefetchesWhatARunningRefreshBroughtBeforeTheClear) {
  // The start-up refresh is in flight with the balance of before; the confirmation empties the
  // balances and its forced request must not be satisfied by that older answer.
  standin_->script({{"path", "/user-usage"},
                    {"delay_ms", 300},
                    {"json", {{"credits", 11}, {"manual_credits_balance", 11}}}});
  accounts::cache::refresh_user_info_cache_async(&accounts::cache::refresh_open_menu, true);
  ASSERT_EQ(wait_for_requests("/user-usage", 1).size(), 1u);
  accounts::session::login_success_event();
  const auto c0 = accounts::cache::account_cache();
  EXPECT_EQ(c0.cached_credits, 0);
  EXPECT_TRUE(c0.cached_usage.empty());
  EXPECT_TRUE(c0.cached_manual_credits_balance.is_null());
  ports_.clear();
  settle();
  EXPECT_EQ(usage_fetches(), 2u);
  EXPECT_EQ(accounts::cache::account_cache().cached_credits, 500);
  EXPECT_EQ(calls_starting("_update_active_menu_from_cache").size(), 2u)
      << "once for the changed balances, once as the shared callback";
}

TEST_F(AccountCache, SignOutDuringARefreshStoresNothingAndKeepsTheDevicesOverlay) {
  accounts::cache::_push_local_activity_overlay({{"timestamp", "2026-03-10T11:59:00+00:00"},
                                                 {"action", "enhance_fast"},
                                                 {"source", "shortcut"},
                                                 {"gpt_model", "byok_openai"},
                                                 {"credits_used", 0}});
  refresh();
  const double failure_at = accounts::cache::account_cache().BACKEND_LAST_FAILURE_AT;
  patch_demo({{"manual_credits_balance", 900},
              {"credits_spent_today", 9},
              {"user_id", "should-not-land"}});
  standin_->script({{"path", "/user-usage"},
                    {"delay_ms", 300},
                    {"json",
                     {{"credits", 77},
                      {"manual_credits_balance", 77},
                      {"credits_spent_today", 9},
                      {"plan_credits_per_month", 900},
                      {"user_id", "late"},
                      {"tier", {{"name", "Pro"}}}}}});
  mono_ = mono_ + 60;
  accounts::cache::refresh_user_info_cache_async({}, true);
  ASSERT_EQ(wait_for_requests("/user-usage", 2).size(), 2u);
  accounts::session::logout();
  settle();

  const auto c = accounts::cache::account_cache();
  EXPECT_EQ(c.cached_credits, 0);
  EXPECT_EQ(c.cached_tier, json::object());
  for (const auto* v : {&c.cached_plan_credits_per_month, &c.cached_manual_credits_balance,
                        &c.cached_reward_credits_balance, &c.cached_subscription_credits_balance,
                        &c.cached_credits_spent_today, &c.cached_credits_spent_this_month,
                        &c.cached_user_id, &c.cached_email_account_credit_enabled})
    EXPECT_TRUE(v->is_null()) << v->dump();
  EXPECT_EQ(c.USER_INFO_CACHE_TOKEN, "");
  EXPECT_FALSE(c.USER_INFO_CACHE_VALID);
  EXPECT_FALSE(c.USER_INFO_REFRESH_IN_PROGRESS);
  EXPECT_EQ(c.USER_INFO_LAST_REFRESH_AT, 0);
  EXPECT_EQ(c.BACKEND_LAST_FAILURE_AT, failure_at);
  const json s = app_->settings();
  EXPECT_EQ(s["credits"], 0);
  for (const char* key : {"max_credits", "manual_credits_balance", "credits_spent_today",
                          "email_account_credit_enabled"})
    EXPECT_FALSE(s.contains(key)) << key;
  // What belongs to the device stays.
  EXPECT_EQ(accounts::cache::LOCAL_ACTIVITY_OVERLAY().size(), 1u);
  EXPECT_EQ(s["local_activity_overlay"].size(), 1u);
  EXPECT_EQ(c.cached_total_credits_earned, 50);
}

TEST_F(AccountCache, LowCreditWarningsShowOnceUntilTheBalanceRecovers) {
  const char* const WARN_25 = "error:Warning: Only 25% of your credits remain!";
  const char* const WARN_50 =
      "warning:You have used 50% of your credits. Consider topping up soon!";
  struct Call {
    json balance;
    json period;
    const char* toast;  // nullptr: none
  };
  const Call calls[] = {
      {25, 100, WARN_25}, {25, 100, WARN_50},     {25, 100, nullptr},
      {60, 100, nullptr}, {98, 100, nullptr},  // re-arms both
      {50, 100, WARN_50}, {"10", 100.9, WARN_25}, {nullptr, 100, nullptr},
      {5, 0, nullptr},    {-1, 100, nullptr},     {"lots", 100, nullptr},
  };
  for (const auto& c : calls) {
    accounts::cache::check_and_notify_credit_thresholds(c.balance, c.period);
    const auto shown = take_toasts();
    if (c.toast)
      EXPECT_EQ(shown, std::vector<std::string>{c.toast}) << c.balance << "/" << c.period;
    else
      EXPECT_TRUE(shown.empty()) << c.balance << "/" << c.period;
  }
  EXPECT_EQ(json::parse(sandbox_->read_settings_text())["sent_25pct_email"], true);
}

// ---- the local activity overlay ----

json own_key_row(const std::string& ts, const std::string& model = "byok_openai") {
  return {{"timestamp", ts},    {"action", "enhance_fast"}, {"source", "shortcut"},
          {"reason", nullptr},  {"gpt_model", model},       {"credits_used", 0},
          {"status", "success"}};
}

TEST_F(AccountCache, OverlayRowsShowUntilTheServiceHasNewerOnes) {
  const json pushed = own_key_row("2026-03-10T12:00:00+00:00");
  accounts::cache::_push_local_activity_overlay(pushed);
  accounts::cache::_push_local_activity_overlay(pushed);
  auto usage = accounts::cache::account_cache().cached_usage;
  ASSERT_EQ(usage.size(), 1u) << "pushing the same row twice keeps one copy";
  EXPECT_EQ(json::parse(sandbox_->read_settings_text())["local_activity_overlay"].size(), 1u);

  const json older = json::array(
      {{{"timestamp", "2026-03-10T11:00:00Z"}, {"action", "enhance_smart"}, {"credits_used", 1}}});
  const json newer = json::array(
      {{{"timestamp", "2026-03-10T12:40:00Z"}, {"action", "enhance_smart"}, {"credits_used", 1}}});
  struct Step {
    const char* what;
    double minutes;  // after the push
    json service_rows;
    bool shown;
  };
  const Step steps[] = {
      {"fresh: first", 1, older, true},
      {"46 minutes on, nothing newer from the service", 46, older, true},
      {"the service sends a newer row", 47, newer, false},
      {"reloaded from the setting at the next merge and filtered out again", 48, newer, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    wall_ = WALL_START + s.minutes * 60;
    const json merged = accounts::cache::_merge_local_activity_overlay(s.service_rows);
    const bool shown = !merged.empty() && merged[0] == pushed;
    EXPECT_EQ(shown, s.shown) << merged.dump();
    EXPECT_EQ(merged.size(), s.service_rows.size() + (s.shown ? 1 : 0));
  }
}

TEST_F(AccountCache, OverlayAfterARestartComesFromTheSettingFilteredTheSameWay) {
  app_->with_settings([](json& s) {
    s["local_activity_overlay"] = json::array({own_key_row("2026-03-10T11:50:00Z", "byok_a"),
                                               own_key_row("2026-03-09T08:00:00Z", "byok_b"),
                                               "junk", own_key_row("not a time", "byok_c")});
  });
  const json service = json::array({{{"timestamp", "2026-03-10T11:55:00Z"},
                                     {"action", "enhance_fast"},
                                     {"source", "shortcut"},
                                     {"gpt_model", "byok_a"},
                                     {"credits_used", 0}}});
  const json merged = accounts::cache::_merge_local_activity_overlay(service);
  ASSERT_EQ(merged.size(), 2u) << merged.dump();
  EXPECT_EQ(merged[0], service[0]) << "newest first";
  EXPECT_EQ(merged[1]["gpt_model"], "byok_a");
  EXPECT_EQ(accounts::cache::LOCAL_ACTIVITY_OVERLAY().size(), 1u)
      << "only the rows still due stay in memory";

  // A row pushed right after a start keeps the still-due rows of the last run beside it.
  accounts::cache::testing::reset();
  accounts::cache::_push_local_activity_overlay(own_key_row("2026-03-10T12:00:00Z", "byok_new"));
  EXPECT_EQ(app_->settings()["local_activity_overlay"].size(), 4u);
}

}  // namespace
