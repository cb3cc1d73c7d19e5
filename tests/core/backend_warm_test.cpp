// Base address, time-out pairs and warm-ups, on the fake transport and a virtual clock.

#include "core/backend_warm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/app.h"
#include "core/logging.h"
#include "support/test_env.h"
#include "velloq/config.h"
#include "velloq/fake_http_transport.h"

namespace {

namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using http::FakeTransport;
using testsupport::ScopedEnv;

class BackendWarm : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    http::testing::reset_warm_state();
    core::testing::reset_enhance_warmup();
    http::testing::set_clock([this] { return now_.load(); });
  }
  void TearDown() override {
    app_.workers().stop_and_wait(std::chrono::seconds(2));
    http::testing::set_clock(nullptr);
    core::set_current(nullptr);
  }
  // Lets the warm-up workers finish.
  void settle() {
    for (int i = 0; i < 200 && app_.workers().running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(app_.workers().running(), 0u);
  }
  void advance(double s) { now_ = now_.load() + s; }

  testsupport::ConfigSandbox sandbox_;
  core::App app_{std::make_unique<core::FakeScheduler>()};
  FakeTransport fake_;
  http::ScopedTransport use_fake_{fake_};
  std::atomic<double> now_{1000.0};
};

TEST_F(BackendWarm, OriginThrottle) {
  struct Step {
    double after_s;
    const char* url;
    double min_interval;
    bool sent;
    const char* reason;
  };
  const Step steps[] = {
      {0, "https://svc.example", 45, true, "first call"},
      {10, "https://svc.example/", 45, false, "trailing slash is the same origin"},
      {10, " https://svc.example// ", 45, false, "blanks and slashes too"},
      {24, "https://svc.example", 45, false, "44 s after the first"},
      {1, "https://svc.example", 45, true, "45 s after the first"},
      {0, "https://other.example", 45, true, "another origin has its own time"},
      {0, "https://svc.example", 0, true, "interval 0 always sends"},
      {0, "https://svc.example", 0, true, "and again"},
      {0, "https://svc.example", -5, true, "a negative interval counts as 0"},
      {0, "", 0, false, "empty address"},
      {0, "  /// ", 0, false, "blank address"},
  };
  std::size_t expected = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.reason);
    advance(s.after_s);
    EXPECT_EQ(http::warm_http_origin(s.url, "/health", s.min_interval), s.sent);
    if (s.sent) ++expected;
    EXPECT_EQ(fake_.call_count(), expected);
  }
  for (const auto& c : fake_.calls()) {
    EXPECT_EQ(c.request.method, "GET");
    EXPECT_EQ(c.request.timeout, http::Timeout(3.05, 8));
    EXPECT_EQ(c.connection, http::Connection::Pooled);
  }
  EXPECT_EQ(fake_.calls().at(0).request.url, "https://svc.example/health");
  EXPECT_EQ(fake_.calls().at(2).request.url, "https://other.example/health");
}

TEST_F(BackendWarm, OriginThrottleCountsFailedCallsAndTakesAHealthPath) {
  fake_.script("/ping", FakeTransport::failure(http::ErrorKind::ConnectFailed));
  EXPECT_TRUE(http::warm_http_origin("https://svc.example", "/ping"));
  advance(30);
  EXPECT_FALSE(http::warm_http_origin("https://svc.example"));  // the failure still counted
  EXPECT_TRUE(http::warm_http_origin("https://new.example", ""));
  ASSERT_EQ(fake_.call_count(), 2u);
  EXPECT_EQ(fake_.calls()[0].request.url, "https://svc.example/ping");
  EXPECT_EQ(fake_.calls()[1].request.url, "https://new.example/health");
}

TEST_F(BackendWarm, HealthWarmupAddress) {
  struct Case {
    const char* name;
    json settings;
    std::optional<std::string> env;
    const char* expected;  // nullptr: nothing sent
  };
  const std::string builtin = std::string(velloq::config::DEFAULT_BACKEND_URL) + "/health";
  const Case cases[] = {
      {"stored address",
       {{"backend_url", "https://a.example"}},
       std::nullopt,
       "https://a.example/health"},
      {"stored with slashes",
       {{"backend_url", "https://a.example///"}},
       "http://env.example",
       "https://a.example/health"},
      {"missing: initial from the environment", json::object(), "http://127.0.0.1:9",
       "http://127.0.0.1:9/health"},
      {"missing: built-in origin", json::object(), std::nullopt, builtin.c_str()},
      {"stored empty: nothing", {{"backend_url", ""}}, "http://env.example", nullptr},
      {"missing, environment empty: nothing", json::object(), "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("VELLOQ_BACKEND_URL", c.env);
    fake_.clear();
    app_.replace_settings(c.settings);
    core::warm_backend_async();
    core::warm_backend_async();  // never throttled
    settle();
    if (!c.expected) {
      EXPECT_EQ(fake_.call_count(), 0u);
      continue;
    }
    ASSERT_EQ(fake_.call_count(), 2u);
    for (const auto& call : fake_.calls()) {
      EXPECT_EQ(call.request.url, c.expected);
      EXPECT_EQ(call.request.timeout, http::Timeout(3.05, 8));
    }
  }
}

TEST_F(BackendWarm, EnhanceWarmupThrottleAndToken) {
  app_.replace_settings({{"backend_url", "https://svc.example/"}});

  core::warm_enhance_backend_async();  // nobody signed in
  settle();
  EXPECT_EQ(fake_.call_count(), 0u);
  EXPECT_FALSE(core::testing::enhance_warmup_last_at());

  core::warm_enhance_backend_async(std::string("tok-given"));
  settle();
  ASSERT_EQ(fake_.call_count(), 1u);
  const auto first = fake_.calls()[0];
  EXPECT_EQ(first.request.method, "POST");
  EXPECT_EQ(first.request.url, "https://svc.example/enhance/warmup");
  EXPECT_EQ(first.request.options.json_body, (json{{"token", "tok-given"}}));
  EXPECT_EQ(first.request.timeout, http::Timeout(3.05, 8));
  EXPECT_EQ(first.connection, http::Connection::Pooled);
  EXPECT_EQ(core::testing::enhance_warmup_last_at(), 1000.0);

  advance(179);
  core::warm_enhance_backend_async(std::string("tok-given"));
  settle();
  EXPECT_EQ(fake_.call_count(), 1u);

  // The token now comes from the settings, trimmed; 180 s have passed.
  app_.replace_settings({{"backend_url", "https://svc.example"}, {"user_token", "  tok-saved  "}});
  advance(1);
  fake_.script("/enhance/warmup", FakeTransport::failure(http::ErrorKind::ReadTimeout, true));
  core::warm_enhance_backend_async();
  settle();
  ASSERT_EQ(fake_.call_count(), 2u);
  EXPECT_EQ(fake_.calls()[1].request.options.json_body, (json{{"token", "tok-saved"}}));

  advance(100);
  core::warm_enhance_backend_async();  // the failed one still counts
  settle();
  EXPECT_EQ(fake_.call_count(), 2u);

  core::warm_enhance_backend_async(std::nullopt, 0);
  settle();
  EXPECT_EQ(fake_.call_count(), 3u);

  // Signed out: nothing is sent and the last time stays as it was.
  app_.replace_settings({{"backend_url", "https://svc.example"}});
  const auto before = core::testing::enhance_warmup_last_at();
  advance(1000);
  core::warm_enhance_backend_async(std::string("   "));
  settle();
  EXPECT_EQ(fake_.call_count(), 3u);
  EXPECT_EQ(core::testing::enhance_warmup_last_at(), before);
}

TEST_F(BackendWarm, TimingRecords) {
  ScopedEnv profile("VELLOQ_PROFILE", "1");
  const auto log = sandbox_.dir() / "warm.log";
  core::logging::shutdown_logging();
  core::logging::testing::set_log_file(log);
  core::logging::_setup_logging();

  app_.replace_settings({{"backend_url", "https://svc.example"}});
  fake_.script("/enhance/warmup", FakeTransport::reply(204));
  core::warm_enhance_backend_async(std::string("tok-a"), 0);
  settle();
  fake_.script("/enhance/warmup", FakeTransport::failure(http::ErrorKind::ConnectFailed));
  core::warm_enhance_backend_async(std::string("tok-a"), 0);
  settle();
  core::warm_backend_async();
  settle();

  core::logging::shutdown_logging();
  core::logging::testing::set_log_file({});
  const std::string text = testsupport::read_file(log);
  EXPECT_NE(text.find("[TIMING] backend.enhance_warmup "), std::string::npos);
  EXPECT_NE(text.find("ms {'status': 204}"), std::string::npos) << text;
  EXPECT_NE(text.find("ms {'error': True}"), std::string::npos) << text;
  EXPECT_NE(text.find("[TIMING] backend.warm "), std::string::npos) << text;
  EXPECT_EQ(text.find("tok-a"), std::string::npos);
}

TEST(HttpTimeoutPair, ReadsNumbersElseTheDefaults) {
  struct Case {
    json connect, read;
    double c, r;
  };
  const Case cases[] = {
      {3.05, 20.0, 3.05, 20.0},  {2, 45, 2, 45},
      {"2.5", " 10 ", 2.5, 10},  {0.5, 600, 0.5, 600},
      {3.05, "abc", 3.05, 20.0}, {"x", 8, 3.05, 20.0},
      {nullptr, 8, 3.05, 20.0},  {3, json::array(), 3.05, 20.0},
      {3, "", 3.05, 20.0},
  };
  for (const auto& c : cases) {
    const auto t = core::_http_timeout(c.connect, c.read);
    EXPECT_EQ(t, http::Timeout(c.c, c.r)) << c.connect.dump() << ", " << c.read.dump();
  }
  EXPECT_EQ(core::_http_timeout(), http::Timeout(3.05, 20.0));
}

TEST(BackendBaseUrl, StoredElseCurrentWithoutTrailingSlashes) {
  testsupport::ConfigSandbox sandbox;
  core::App a(std::make_unique<core::FakeScheduler>());
  velloq::config::set_BACKEND_URL(" https://current.example/ ");
  struct Case {
    json settings;
    const char* expected;
  };
  const Case cases[] = {
      {{{"backend_url", "https://stored.example///"}}, "https://stored.example"},
      {{{"backend_url", "  https://stored.example/v1/ "}}, "https://stored.example/v1"},
      {{{"backend_url", ""}}, "https://current.example"},
      {{{"backend_url", "   "}}, "https://current.example"},
      {json::object(), "https://current.example"},
  };
  core::set_current(&a);
  for (const auto& c : cases) {
    a.replace_settings(c.settings);
    EXPECT_EQ(core::_backend_base_url(), c.expected) << c.settings.dump();
  }
  core::set_current(nullptr);
  EXPECT_EQ(core::_backend_base_url(), "https://current.example");  // no live map yet
  velloq::config::reset_BACKEND_URL_from_env();
}

TEST(KeepWarm, EnvironmentRuleAndWait) {
  const std::pair<std::optional<std::string>, bool> env_cases[] = {
      {std::nullopt, true}, {"1", true},    {" 1 ", true}, {"0", false},
      {"true", false},      {"yes", false}, {"", false},   {"11", false},
  };
  for (const auto& [value, on] : env_cases) {
    ScopedEnv env("VELLOQ_KEEP_WARM", value);
    EXPECT_EQ(core::_keep_warm_enabled(), on) << value.value_or("<unset>");

    core::App a(std::make_unique<core::FakeScheduler>());
    core::set_current(&a);
    core::keep_backend_warm_background();
    EXPECT_EQ(a.workers().running(), on ? 1u : 0u) << value.value_or("<unset>");
    EXPECT_TRUE(a.workers().stop_and_wait(std::chrono::seconds(2)));  // the loop ends at quit
    core::set_current(nullptr);
  }
  const std::pair<double, long long> waits[] = {
      {480, 480}, {600.9, 600}, {60, 60}, {59.99, 60}, {1, 60}, {-5, 60},
  };
  for (const auto& [interval, wait] : waits)
    EXPECT_EQ(core::_keep_warm_wait_s(interval), wait) << interval;
}

}  // namespace
