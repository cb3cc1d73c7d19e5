#include "addons/budget_guardrail/budget_guardrail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bg = addons::budget_guardrail;
using json = nlohmann::ordered_json;

namespace {

TEST(BudgetGuardrailParse, LimitsAndEntries) {
  struct Case {
    json value;
    std::optional<long long> limit;
  };
  const std::vector<Case> cases = {
      {json(), std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"2.5", std::nullopt},
      {2.5, 2},
      {0, std::nullopt},
      {-3, std::nullopt},
      {"-3", std::nullopt},
      {"007", 7},
      {" 12 ", 12},
      {10, 10},
      {0.5, std::nullopt},
      {true, std::nullopt},
      {"+4", 4},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bg::_parse_budget(c.value), c.limit) << c.value.dump();

  EXPECT_EQ(bg::_entry_value("abc"), json(""));
  EXPECT_EQ(bg::_entry_value("-3"), json(-3));
  EXPECT_EQ(bg::_entry_value("007"), json(7));
  EXPECT_EQ(bg::_entry_value("  "), json(""));
}

TEST(BudgetGuardrailParse, WhichRowsCount) {
  struct Case {
    json row;
    bool counts;
  };
  const std::vector<Case> cases = {
      {{{"action", "deposit"}, {"credits_used", 5}}, false},
      {{{"action", " Credit_Deposit_bonus"}, {"credits_used", 5}}, false},
      {{{"action", "reward_spin"}, {"credits_used", 5}}, false},
      {{{"action", "enhance_fast"}, {"credits_used", 0}}, true},
      {{{"action", "ENHANCE_SMART "}}, true},
      {{{"action", "x_manual"}}, true},
      {{{"action", "refine"}}, true},
      {{{"action", "enhance_refine"}}, true},
      {{{"action", "translate"}, {"credits_used", "2"}}, true},
      {{{"action", "translate"}, {"credits_used", 0}}, false},
      {{{"action", "translate"}, {"credits_used", "n/a"}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bg::_is_enhance_usage_item(c.row), c.counts) << c.row.dump();
}

// The process's zone for one test: the counts are taken in local time.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

std::time_t utc(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return timegm(&tm);
}

json row(const std::string& ts, double credits = 1) {
  return json{{"action", "enhance_fast"}, {"timestamp", ts}, {"credits_used", credits}};
}

TEST(BudgetGuardrailCounts, LocalDayAndMonthInSaoPaulo) {
  ZoneGuard zone("America/Sao_Paulo");  // UTC-3 all year
  // 31 January, 23:30 local.
  const std::time_t now = utc(2024, 2, 1, 2, 30);
  ASSERT_EQ(bg::local_day_key(now), "2024-01-31");
  ASSERT_EQ(bg::local_month_key(now), "2024-01");
  const json rows = json::array({
      row("2024-02-01T01:00:00Z", 2),        // 22:00 local on the 31st: today
      row("2024-01-31T23:50:00", 3),         // no zone: local, today
      row("2024-01-31 23:55:00.123456", 1),  // a blank for the T, microseconds: local, today
      row("2024-02-01T00:10:00", 4),         // no zone: local, tomorrow (not this month)
      row("2024-01-31T02:00:00Z", 5),        // 23:00 on the 30th: this month only
      row("2024-02-01T02:00:00-03:00", 6),   // an offset: 1 February local
      row("not a time", 7),
      json{{"action", "deposit"}, {"timestamp", "2024-01-31T12:00:00"}, {"credits_used", 50}},
  });
  const auto counts = bg::_compute_enhance_counts_from_usage(rows, "2024-01-31", "2024-01");
  EXPECT_EQ(counts.today, 3);
  EXPECT_EQ(counts.month, 4);
  const auto sums = bg::_compute_credit_sums_from_usage(rows, "2024-01-31", "2024-01");
  EXPECT_DOUBLE_EQ(sums.today, 6);
  EXPECT_DOUBLE_EQ(sums.month, 11);
}

// The add-on against a settings map of its own and a virtual clock.
struct Fixture {
  std::shared_ptr<json> map = std::make_shared<json>(json::object());
  addons::SettingsRef settings = addons::SettingsRef::of_map(map);
  std::shared_ptr<addons::Addon> addon = bg::load_addon();
  std::vector<std::string> toasts;
  int forced_refreshes = 0;
  std::time_t now;

  explicit Fixture(std::time_t t) : now(t) {
    bg::set_clock([this] { return now; });
    // A clean counter record in memory: every field present.
    (*map)["addons_config"]["budget_guardrail"] =
        json{{"pending_today", 0},      {"pending_month", 0},       {"pending_day_key", ""},
             {"pending_month_key", ""}, {"last_seen_today", 0},     {"last_seen_month", 0},
             {"last_seen_day_key", ""}, {"last_seen_month_key", ""}};
  }
  ~Fixture() { bg::set_clock({}); }

  addons::PrecheckRuntime precheck(const json& usage, bool valid = true) {
    addons::PrecheckRuntime r;
    r.settings = settings;
    r.cached_usage = usage;
    r.usage_cache_valid = valid;
    r.usage_cache_last_day_key = bg::local_day_key(now);
    r.refresh_user_info_cache_async = [this](std::function<void()>, bool force) {
      if (force) ++forced_refreshes;
    };
    r.warn_toast = [this](const std::string& m) { toasts.push_back(m); };
    return r;
  }
  void refreshed(const json& usage) { addon->on_usage_refreshed({settings, usage, {}}); }
  json stored() { return (*map)["addons_config"]["budget_guardrail"]; }
};

std::string iso_local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  return b;
}

TEST(BudgetGuardrailPrecheck, NoLimitsAllowsWithoutReservingOrTestingFreshness) {
  Fixture f(utc(2024, 5, 10, 15, 0));
  EXPECT_TRUE(f.addon->precheck_enhance(f.precheck(json::array(), false), true));
  EXPECT_EQ(f.forced_refreshes, 0);
  EXPECT_TRUE(f.toasts.empty());
  EXPECT_EQ(f.stored()["pending_today"], 0);
}

TEST(BudgetGuardrailPrecheck, LimitsBlockWithTheirMessage) {
  ZoneGuard zone("UTC");
  Fixture f(utc(2024, 5, 10, 15, 0));
  const std::string today = iso_local(f.now - 60);
  (*f.map)["budget_daily"] = 3;
  const json usage = json::array({row(today), row(today)});
  EXPECT_TRUE(f.addon->precheck_enhance(f.precheck(usage), true));  // 2 used + this one
  EXPECT_EQ(f.stored()["pending_today"], 1);
  EXPECT_FALSE(f.addon->precheck_enhance(f.precheck(usage), true));
  ASSERT_EQ(f.toasts.size(), 1u);
  EXPECT_EQ(f.toasts[0], "Blocked by budget guardrail: Daily enhancements (Used 3/3)");

  // Monthly credits: 9.5 spent and one pending unit reach 10.
  (*f.map)["budget_daily"] = "";
  (*f.map)["budget_credit_monthly"] = "10";
  f.toasts.clear();
  EXPECT_FALSE(f.addon->precheck_enhance(f.precheck(json::array({row(today, 9.5)})), true));
  ASSERT_EQ(f.toasts.size(), 1u);
  EXPECT_EQ(f.toasts[0], "Blocked by budget guardrail: Monthly credits (Used 10/10)");
}

TEST(BudgetGuardrailPrecheck, FirstRequestAfterMidnightWaitsForTheLog) {
  ZoneGuard zone("America/Sao_Paulo");
  Fixture f(utc(2024, 5, 11, 2, 59));  // 23:59 local on the 10th
  (*f.map)["budget_daily"] = 2;
  EXPECT_TRUE(f.addon->precheck_enhance(f.precheck(json::array()), true));
  f.now += 120;  // 00:01 local on the 11th; the cache still holds yesterday's day key
  auto stale = f.precheck(json::array());
  stale.usage_cache_last_day_key = "2024-05-10";
  EXPECT_FALSE(f.addon->precheck_enhance(stale, true));
  EXPECT_EQ(f.forced_refreshes, 1);
  ASSERT_EQ(f.toasts.size(), 1u);
  EXPECT_EQ(f.toasts[0], bg::SYNCING_WARNING);
  EXPECT_EQ(f.stored()["pending_today"], 0);  // the new day's counter starts again
  f.refreshed(json::array());
  EXPECT_TRUE(f.addon->precheck_enhance(f.precheck(json::array()), true));
  EXPECT_EQ(f.stored()["pending_day_key"], "2024-05-11");
}

TEST(BudgetGuardrailReconcile, ReleasesWhatTheLogShowsAndFailuresRelease) {
  ZoneGuard zone("UTC");
  Fixture f(utc(2024, 5, 10, 15, 0));
  const std::string today = iso_local(f.now - 60);
  (*f.map)["budget_monthly"] = 100;
  f.refreshed(json::array());  // baseline: nothing seen today
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(f.addon->precheck_enhance(f.precheck(json::array()), true));
  EXPECT_EQ(f.stored()["pending_today"], 3);
  f.refreshed(json::array({row(today), row(today)}));  // two of them arrived
  EXPECT_EQ(f.stored()["pending_today"], 1);
  EXPECT_EQ(f.stored()["last_seen_today"], 2);
  f.refreshed(json::array({row(today)}));  // fewer rows: nothing released
  EXPECT_EQ(f.stored()["pending_today"], 1);
  f.addon->on_enhance_failed({f.settings, {}});
  f.addon->on_enhance_failed({f.settings, {}});  // never below 0
  EXPECT_EQ(f.stored()["pending_today"], 0);
  EXPECT_EQ(f.stored()["pending_month"], 0);
}

TEST(BudgetGuardrailReconcile, UndoGivesBackOnlyThisPassesUnit) {
  ZoneGuard zone("UTC");
  Fixture f(utc(2024, 5, 10, 15, 0));
  (*f.map)["budget_daily"] = 3;
  ASSERT_TRUE(f.addon->precheck_enhance(f.precheck(json::array()), true));
  auto runtime = f.precheck(json::array());
  ASSERT_TRUE(f.addon->precheck_enhance(runtime, true));
  EXPECT_EQ(f.stored()["pending_today"], 2);
  ASSERT_EQ(runtime.undo_when_blocked->size(), 1u);
  (*runtime.undo_when_blocked)[0]();
  EXPECT_EQ(f.stored()["pending_today"], 1);
  // Without reserving nothing is to be undone.
  auto probe = f.precheck(json::array());
  ASSERT_TRUE(f.addon->precheck_enhance(probe, false));
  EXPECT_TRUE(probe.undo_when_blocked->empty());
}

// The reconciliation runs on the refresh worker while prechecks reserve on the user-interface
// thread. The log here shows one enhancement for every two reservations, and only once they
// were made, so the counters must end at exactly half the reservations: one lost to a stale
// write-back of either side would show.
TEST(BudgetGuardrailConcurrency, AReconciliationRacingPrechecksLosesNoUnit) {
  ZoneGuard zone("UTC");
  Fixture f(utc(2024, 5, 10, 15, 0));
  const std::string today = iso_local(f.now - 60);
  (*f.map)["budget_daily"] = 1000000;
  f.refreshed(json::array());  // today's baseline: nothing seen
  constexpr int kReservations = 300;
  std::atomic<int> reserved{0};
  std::thread refresher([&] {
    json rows = json::array();
    for (int arrived = 1; arrived <= kReservations / 2; ++arrived) {
      while (reserved.load() < 2 * arrived) std::this_thread::yield();
      rows.push_back(row(today));
      f.refreshed(rows);
    }
  });
  int allowed = 0;
  for (int i = 0; i < kReservations; ++i) {
    if (f.addon->precheck_enhance(f.precheck(json::array()), true)) ++allowed;
    ++reserved;
  }
  refresher.join();
  EXPECT_EQ(allowed, kReservations);
  EXPECT_EQ(f.stored()["pending_today"], kReservations / 2);
  EXPECT_EQ(f.stored()["pending_month"], kReservations / 2);
  EXPECT_EQ(f.stored()["last_seen_today"], kReservations / 2);
  EXPECT_EQ(bg::_budget_guardrail_state().pending_today, kReservations / 2);
}

}  // namespace
