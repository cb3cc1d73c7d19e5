// The shared sign-in requests and state: the wake-up retry against the stand-in, its time-outs,
// the health warm-up's throttle, the account-switch and new-account preparations, the
// monitor-pinned toast and the sign-in success steps.

#include "accounts/signin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <thread>

#include "accounts/terms.h"
#include "accounts_env.h"
#include "velloq/fake_http_transport.h"
#include "velloq/geometry.h"
#include "velloq/ui/toasts.h"

namespace {

using accountstest::AccountsEnv;
using accountstest::DEMO_TOKEN;
using json = nlohmann::ordered_json;
namespace http = velloq::http_client;
namespace signin = accounts::signin;
namespace toasts = velloq::ui::toasts;

class Signin : public AccountsEnv {
 protected:
  void SetUp() override {
    AccountsEnv::SetUp();
    signin::testing::reset();
    toasts::testing::reset();
  }
  void TearDown() override {
    signin::testing::reset();
    toasts::dismiss_all_toasts();
    velloq::geometry::set_monitor_list(nullptr);
    AccountsEnv::TearDown();
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : standin_->requests()) out.push_back(r["path"]);
    return out;
  }
};

struct TwoMonitors final : velloq::geometry::MonitorList {
  std::vector<velloq::geometry::Rect> monitors() const override {
    return {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  }
};

TEST_F(Signin, ATimedOutRequestWakesTheServiceAndIsRepeatedOnceAnHttpErrorIsNot) {
  struct Case {
    const char* what;
    json script;  // for /login
    std::vector<std::string> sent;
    long status;  // 0: the caller gets the failure
  };
  const Case cases[] = {
      {"time-out, then an answer",
       {{"path", "/login"}, {"action", "stall"}, {"stall_ms", 3000}},
       {"/login", "/health", "/login"},
       401},
      {"dropped connection is not retried",
       {{"path", "/login"}, {"action", "drop"}},
       {"/login"},
       0},
      {"503 is an answer",
       {{"path", "/login"}, {"status", 503}, {"json", {{"error", "asleep"}}}},
       {"/login"},
       503},
      {"time-out twice",
       {{"path", "/login"}, {"action", "stall"}, {"stall_ms", 3000}, {"times", 2}},
       {"/login", "/health", "/login"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin_->reset();
    standin_->script(c.script);
    http::Options o;
    o.json_body = json{{"email", "nobody@x.io"}, {"password", "nope-nope"}};
    const auto r = signin::_backend_request("POST", standin_->url("/login"), 1, 1, o);
    EXPECT_EQ(paths(), c.sent);
    if (c.status) {
      EXPECT_TRUE(r.ok()) << r.error_text;
      EXPECT_EQ(r.status, c.status);
    } else {
      EXPECT_FALSE(r.ok());
      EXPECT_FALSE(r.error_text.empty());
    }
    // Both attempts carry the same body.
    for (const auto& req : standin_->requests("/login"))
      EXPECT_EQ(req["json"]["email"], "nobody@x.io");
  }
}

TEST_F(Signin, RetryUsesItsOwnConnectionsAndTheCallersTimeOuts) {
  http::FakeTransport fake;
  http::ScopedTransport use(fake);
  fake.script("/login", http::FakeTransport::failure(http::ErrorKind::ConnectFailed));
  fake.script("/health", http::FakeTransport::failure(http::ErrorKind::ConnectFailed));
  fake.script("/login", http::FakeTransport::reply(200, {{"token", "t"}}));
  const auto r = signin::_backend_request("POST", signin::get_backend_url() + "/login", 10, 35);
  EXPECT_EQ(r.status, 200);
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request.timeout, http::Timeout(10));
  EXPECT_EQ(calls[1].request.url, signin::get_backend_url() + "/health");
  EXPECT_EQ(calls[1].request.timeout, http::Timeout(20));
  EXPECT_EQ(calls[2].request.timeout, http::Timeout(35));
  for (const auto& c : calls) EXPECT_EQ(c.connection, http::Connection::Own);
}

TEST_F(Signin, BackendAddressFollowsTheSettingWithoutTrailingSlashes) {
  app_->with_settings([](json& s) { s["backend_url"] = " http://127.0.0.1:9/api// "; });
  EXPECT_EQ(signin::get_backend_url(), "http://127.0.0.1:9/api");
  app_->with_settings([](json& s) { s["backend_url"] = ""; });
  EXPECT_EQ(signin::get_backend_url(), velloq::config::BACKEND_URL());
}

TEST_F(Signin, HealthWarmUpIsThrottledToOnePer600Seconds) {
  http::FakeTransport fake;
  http::ScopedTransport use(fake);
  double now = 1000;
  signin::testing::set_warmup_clock([&] { return now; });
  auto health_calls = [&](std::size_t want) {
    for (int i = 0; i < 60 && fake.calls().size() < want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return fake.calls().size();
  };
  signin::_warm_backend_health_async();
  EXPECT_EQ(health_calls(1), 1u);
  now += 599;
  signin::_warm_backend_health_async();
  EXPECT_EQ(health_calls(2), 1u) << "599 s later: still warm";
  now += 2;
  signin::_warm_backend_health_async();
  EXPECT_EQ(health_calls(2), 2u);
  EXPECT_EQ(fake.calls().back().request.timeout, http::Timeout(8));
  settle();  // the warm-up workers are done with the fake before it goes
}

TEST_F(Signin, AnotherAccountsTokenSwitchesTheOwnKeyAddOnOff) {
  struct Case {
    const char* what;
    std::string stored, next;
    bool changes;
  };
  const Case cases[] = {
      {"same token with blanks", "  abc-token ", "abc-token", false},
      {"empty new token", "abc-token", "  ", false},
      {"after sign-out", "", "abc-token", true},
      {"another account", "abc-token", "xyz-token", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json s = {{"user_token", c.stored},
              {"addons", {{"custom_api_key", true}, {"grammar", true}}},
              {"addons_config", {{"custom_api_key", {{"key", "k"}}}, {"grammar", {{"level", 2}}}}}};
    const json before = s;
    signin::_prepare_session_token_change(s, c.next);
    if (!c.changes) {
      EXPECT_EQ(s, before);
      continue;
    }
    EXPECT_EQ(s["addons"], json({{"custom_api_key", false}, {"grammar", true}}));
    EXPECT_EQ(s["addons_config"], json({{"grammar", {{"level", 2}}}}));
  }
}

TEST_F(Signin, NewAccountGetsFreshGuideProgressUnderItsKey) {
  app_->with_settings([](json& s) {
    s["onboarding_last_step"] = 4;
    s["onboarding_completed_once"] = true;
    s["onboarding_last_step_by_account"] = {{"other@x.io", 6}};
    s["onboarding_tos_accepted_by_account"] = "not a map";
  });
  signin::_prepare_new_account_onboarding("  New.User@X.io ");
  const json saved = json::parse(sandbox_->read_settings_text());
  EXPECT_EQ(saved["onboarding_account_key"], "new.user@x.io");
  EXPECT_EQ(saved["onboarding_force_auto_open_once"], true);
  EXPECT_EQ(saved["onboarding_force_auto_open_once_email"], "new.user@x.io");
  EXPECT_FALSE(saved.contains("onboarding_last_step"));
  EXPECT_FALSE(saved.contains("onboarding_completed_once"));
  EXPECT_EQ(saved["onboarding_last_step_by_account"],
            json({{"other@x.io", 6}, {"new.user@x.io", 1}}));
  EXPECT_EQ(saved["onboarding_tos_accepted_by_account"], json({{"new.user@x.io", false}}));
  for (const char* k :
       {"onboarding_seen_version", "onboarding_started_version", "onboarding_completed_version"})
    EXPECT_TRUE(saved[std::string(k) + "_by_account"]["new.user@x.io"].is_null()) << k;
  EXPECT_EQ(saved["onboarding_auto_open_done_by_account"]["new.user@x.io"], false);
}

TEST_F(Signin, SuccessToastGoesToTheMonitorOfTheSignInWindow) {
  velloq::geometry::set_monitor_list(std::make_unique<TwoMonitors>());
  QWidget owner;
  owner.setGeometry(2100, 200, 400, 300);
  signin::_show_login_monitor_toast("Signed in here", "success", 3000, &owner);
  toasts::show_toast("Toolbar's choice", "info", 3000, "bottom_left");
  QWidget* pinned = nullptr;
  QWidget* free = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w == &owner) continue;
    if (w->x() >= 1920)
      pinned = w;
    else
      free = w;
  }
  ASSERT_NE(pinned, nullptr) << "a toast on the second monitor";
  EXPECT_EQ(pinned->x(), 1920 + 20);
  EXPECT_EQ(pinned->y() + pinned->height(), 1024 - 20);
  ASSERT_NE(free, nullptr) << "the next toast without an owner is not held on the second monitor";
}

TEST_F(Signin, PasswordSuccessStoresTheSessionClosesTheWindowAndSchedulesTheGuideAndTerms) {
  QWidget root;
  signin::set_root(&root);
  auto* window = new QWidget(&root, Qt::Window);
  window->setGeometry(300, 200, 520, 640);
  window->show();
  signin::set_login_win_ref(window);
  QPointer<QWidget> watch(window);
  app_->with_settings([](json& s) {
    s["user_token"] = "";
    s["last_login_password"] = "old";
    s["addons"] = {{"custom_api_key", true}};
    s["pos_by_account"] = {{"new@x.io", {{"x", 40}, {"y", 50}}}};
  });
  int built = 0;
  signin::LoginSuccess s;
  s.reply = {{"token", "fresh-token-123456"},
             {"user", {{"email", "New@x.io"}, {"credits", 42}}},
             {"warning", "Card expires soon"}};
  s.window = window;
  s.email = "typed@x.io";
  s.remember_email = false;
  s.start_mode_selector = [&] { ++built; };
  signin::_complete_login_success(s);

  EXPECT_EQ(accounts::session::current_token(), "fresh-token-123456");
  EXPECT_EQ(signin::USER_TOKEN(), "fresh-token-123456");
  const json saved = json::parse(sandbox_->read_settings_text());
  EXPECT_EQ(saved["user_token"], "fresh-token-123456");
  EXPECT_EQ(saved["last_user_token"], "fresh-token-123456");
  EXPECT_EQ(saved["credits"], 42);
  EXPECT_EQ(saved["last_login_email"], "New@x.io");
  EXPECT_EQ(saved["onboarding_account_key"], "new@x.io");
  EXPECT_EQ(saved["remember_email"], false);
  EXPECT_FALSE(saved.contains("last_login_password"));
  EXPECT_EQ(saved["addons"]["custom_api_key"], false);
  EXPECT_EQ(saved["post_login_monitor_hint_x"], window->frameGeometry().x());
  EXPECT_EQ(saved["last_login_popup_y"], window->frameGeometry().y());
  EXPECT_TRUE(toasts::_last_toast_shown_at(
      "success", "Welcome back, New@x.io!\nCredits: 42\n\nCard expires soon"));
  EXPECT_FALSE(window->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull()) << "the sign-in window is destroyed";

  ports_.clear();
  const auto terms_runs = accounts::terms::TOS_PROMPT_SCHEDULE_GENERATION();
  scheduler_->advance(800);
  EXPECT_EQ(ports_.calls(), std::vector<std::string>{"_schedule_onboarding_auto_open"});
  EXPECT_EQ(accounts::terms::TOS_PROMPT_SCHEDULE_GENERATION(), terms_runs);
  scheduler_->advance(300);
  EXPECT_EQ(accounts::terms::TOS_PROMPT_SCHEDULE_GENERATION(), terms_runs + 1)
      << "the terms prompt's scheduler starts a run after the guide's opening";
  signin::set_root(nullptr);
}

TEST_F(Signin, GoogleSuccessOpensTheGuideOnlyForANewAccount) {
  QWidget root;
  signin::set_root(&root);
  for (bool new_user : {false, true}) {
    SCOPED_TRACE(new_user ? "new account" : "known account");
    ports_.clear();
    auto* window = new QWidget(&root, Qt::Window);
    signin::set_login_win_ref(window);
    signin::LoginSuccess s;
    s.flow = signin::LoginFlow::Google;
    s.reply = {
        {"token", "google-token-1234"}, {"user", {{"email", "g@x.io"}}}, {"new_user", new_user}};
    s.window = window;
    signin::_complete_login_success(s);
    EXPECT_EQ(signin::_login_win_ref(), nullptr);
    EXPECT_TRUE(toasts::_last_toast_shown_at("success", new_user
                                                            ? "Google sign-in successful. Welcome!"
                                                            : "Google sign-in successful."));
    scheduler_->advance(1200);
    const auto calls = ports_.calls();
    const auto guide =
        std::count(calls.begin(), calls.end(), std::string("_schedule_onboarding_auto_open"));
    EXPECT_EQ(guide, new_user ? 1 : 0);
    EXPECT_EQ(app_->setting("onboarding_force_auto_open_once_email") == json("g@x.io"), new_user);
  }
  signin::set_root(nullptr);
}

}  // namespace
