// The budget guardrail as the account data refresh reaches it: a refresh of the usage log on
// the refresh worker, against the stand-in service, tells the registry, which hands the add-on
// the usage runtime there; the reconciliation releases the reservations whose enhancements the
// log now shows, in the live settings and on disk.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "accounts/accounts_env.h"
#include "addons/budget_guardrail/budget_guardrail.h"
#include "addons/registry.h"

namespace {

namespace bg = addons::budget_guardrail;
using accountstest::WALL_START;
using json = nlohmann::ordered_json;

// Notes the thread each usage refresh reaches it on.
class ThreadWatcher final : public addons::AddonBase<ThreadWatcher> {
 public:
  std::string key() const override { return "local_llm"; }
  json meta() const override { return json{{"title", "watcher"}}; }
  void on_usage_refreshed(const addons::UsageRuntime&) override {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  }
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

class GuardrailRefresh : public accountstest::AccountsEnv {
 protected:
  void SetUp() override {
    AccountsEnv::SetUp();
    bg::set_clock([] { return static_cast<std::time_t>(WALL_START); });
  }
  void TearDown() override {
    bg::set_clock({});
    AccountsEnv::TearDown();
  }
};

TEST_F(GuardrailRefresh, TheRefreshWorkerReconcilesTheReservations) {
  auto watcher = std::make_shared<ThreadWatcher>();
  addons::Registry registry(
      {{"budget_guardrail", bg::load_addon}, {"local_llm", [watcher] { return watcher; }}});
  addons::ScopedRegistry scoped(registry);
  // Two enhancements allowed today, one of today's seen in the log so far.
  app_->with_settings([](json& s) {
    s["addons"]["budget_guardrail"] = true;
    s["addons"]["local_llm"] = true;
    s["budget_daily"] = 10;
    s["addons_config"]["budget_guardrail"] = {{"pending_today", 2},
                                              {"pending_month", 2},
                                              {"pending_day_key", "2026-03-10"},
                                              {"pending_month_key", "2026-03"},
                                              {"last_seen_today", 1},
                                              {"last_seen_month", 1},
                                              {"last_seen_day_key", "2026-03-10"},
                                              {"last_seen_month_key", "2026-03"}};
  });
  // The log now holds three of today's enhancements, a deposit and one of last month.
  patch_demo({{"usage", json::array({
                            {{"timestamp", "2026-03-10T11:30:00Z"}, {"action", "enhance_fast"}},
                            {{"timestamp", "2026-03-10T10:00:00Z"},
                             {"action", "deposit_manual"},
                             {"credits_used", 50}},
                            {{"timestamp", "2026-03-10T09:00:00"}, {"action", "refine"}},
                            {{"timestamp", "2026-03-10T08:00:00Z"},
                             {"action", "enhance_smart"},
                             {"credits_used", 2}},
                            {{"timestamp", "2026-02-27T08:00:00Z"}, {"action", "enhance_fast"}},
                        })}});
  accounts::cache::refresh_user_info_cache_async({}, true);
  settle();

  const json record = app_->settings()["addons_config"]["budget_guardrail"];
  EXPECT_EQ(record["last_seen_today"], 3);
  EXPECT_EQ(record["pending_today"], 0) << "two new enhancements released both reservations";
  EXPECT_EQ(record["last_seen_month"], 3);
  EXPECT_EQ(record["pending_month"], 0);
  const json on_disk = json::parse(sandbox_->read_settings_text());
  EXPECT_EQ(on_disk["addons_config"]["budget_guardrail"]["pending_today"], 0);
  std::lock_guard lock(watcher->mutex);
  ASSERT_EQ(watcher->threads.size(), 1u);
  EXPECT_NE(watcher->threads[0], std::this_thread::get_id()) << "told on the refresh worker";
}

}  // namespace
