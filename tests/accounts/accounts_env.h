#pragma once
// The fixture of the session, cache and telemetry tests: one stand-in service per test suite
// (reset before every test), a sandboxed settings folder pointed at it, an application object
// on a virtual clock signed in to the stand-in's demo account, and fake clocks for the cache's
// throttle and row ages.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "core/app.h"
#include "pipeline/driver.h"
#include "support/recording_ports.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace accountstest {

using json = nlohmann::ordered_json;

inline constexpr const char* DEMO_TOKEN = "demo-token-0000000000000000";
inline constexpr const char* DEMO_EMAIL = "demo@quorlan.local";
// 2026-03-10 12:00:00 UTC, the wall clock of every test (the zone is UTC unless a test says).
inline constexpr double WALL_START = 1773144000.0;

class AccountsEnv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new testsupport::Standin(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    standin_->reset();
    sandbox_ = std::make_unique<testsupport::ConfigSandbox>(standin_->base_url());
    tz_ = std::make_unique<testsupport::ScopedEnv>("TZ", "UTC");
    tzset();
    auto scheduler = std::make_unique<core::FakeScheduler>();
    scheduler_ = scheduler.get();
    app_ = std::make_unique<core::App>(std::move(scheduler));
    core::set_current(app_.get());
    ports_.install(*app_);
    app_->replace_settings(velloq::config::load_settings());
    sign_in(DEMO_TOKEN);
    accounts::cache::testing::reset();
    accounts::cache::testing::set_clocks([this] { return mono_.load(); },
                                         [this] { return wall_.load(); });
    ports_.clear();
    pipeline::driver::testing::set_enhance_in_progress(false);
    app_->state().set_LAST_POS(std::nullopt, std::nullopt);
  }

  void TearDown() override {
    app_->workers().stop_and_wait(std::chrono::seconds(5));
    accounts::session::set_USER_TOKEN("");
    accounts::cache::testing::set_clocks({}, {});
    accounts::cache::testing::reset();
    core::set_current(nullptr);
    app_.reset();
    tz_.reset();
    tzset();
    sandbox_.reset();
  }

  // The state a sign-in leaves: the token in the settings and in the application's mirror.
  void sign_in(const std::string& token) {
    app_->with_settings([&](json& s) { s["user_token"] = token; });
    accounts::session::set_USER_TOKEN(token);
  }

  // Waits for every worker to end (up to limit), then runs what they posted to the
  // user-interface thread.
  void settle(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (app_->workers().running() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(app_->workers().running(), 0u) << "workers still running";
    scheduler_->run_due();
  }

  // Waits until the stand-in has recorded n requests to path (2 s at most).
  json wait_for_requests(const std::string& path, std::size_t n) {
    json recorded = json::array();
    for (int i = 0; i < 400; ++i) {
      recorded = standin_->requests(path);
      if (recorded.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return recorded;
  }

  // Replaces the demo account's reply fields (every other field of the account stays).
  void patch_demo(const json& fields) {
    json account = standin_->state()["accounts"][0];
    for (auto& [k, v] : fields.items()) {
      if (v.is_null())
        account.erase(k);
      else
        account[k] = v;
    }
    standin_->patch_state({{"accounts", json::array({account})}});
  }

  std::vector<std::string> calls_starting(const std::string& prefix) const {
    return ports_.starting(prefix);
  }

  static testsupport::Standin* standin_;
  std::unique_ptr<testsupport::ConfigSandbox> sandbox_;
  std::unique_ptr<testsupport::ScopedEnv> tz_;
  core::FakeScheduler* scheduler_ = nullptr;
  std::unique_ptr<core::App> app_;
  testsupport::RecordingPorts ports_;
  std::atomic<double> mono_{5000.0};
  std::atomic<double> wall_{WALL_START};
};

inline testsupport::Standin* AccountsEnv::standin_ = nullptr;

}  // namespace accountstest
