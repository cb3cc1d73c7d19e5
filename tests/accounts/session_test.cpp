// The session against the stand-in service: the token check's reply table and mirroring, the
// start-up check's tries, a confirmed and a rejected session, sign-out, and the token kept out of
// every log file.

#include "accounts/session.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <set>
#include <thread>

#include "accounts/account_cache.h"
#include "accounts/signin.h"
#include "accounts/telemetry.h"
#include "accounts/terms.h"
#include "accounts_env.h"
#include "core/backend_warm.h"
#include "core/logging.h"
#include "velloq/fake_http_transport.h"
#include "velloq/geometry.h"
#include "velloq/ui/login_window.h"

namespace {

using accountstest::AccountsEnv;
using accountstest::DEMO_TOKEN;
using json = nlohmann::ordered_json;
namespace http = velloq::http_client;
namespace session = accounts::session;

class Session : public AccountsEnv {
 protected:
  void SetUp() override {
    AccountsEnv::SetUp();
    app_->set_root_window(&root_);
  }
  void TearDown() override {
    close_login_window();
    app_->set_root_window(nullptr);
    AccountsEnv::TearDown();
  }
  long long transition_generation() {
    return root_.property("_login_transition_generation").toLongLong();
  }
  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    for (const auto& r : standin_->requests("/log-session")) out.push_back(r["json"]["event_type"]);
    return out;
  }
  // The service's address becomes a loopback port where nothing listens.
  void point_at_nothing() {
    const std::string nowhere =
        "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
    app_->with_settings([&](json& s) { s["backend_url"] = nowhere; });
  }
  // The notice of the open sign-in window, or nothing when none is open.
  std::optional<std::string> login_notice() {
    auto* w =
        dynamic_cast<velloq::ui::login_window::LoginWindow*>(accounts::signin::_login_win_ref());
    if (!w) return std::nullopt;
    return w->notice_label()->text().toStdString();
  }
  // Drops the sign-in window without the user's close (which would end the program).
  void close_login_window() { delete accounts::signin::_login_win_ref(); }
  QWidget root_;
};

TEST_F(Session, TokenCheckReplyTable) {
  struct Case {
    const char* what;
    json script;  // the stand-in's answer; null: its own route
    std::optional<bool> result;
    std::string message;
  };
  const Case cases[] = {
      {"200 from the route", nullptr, true, ""},
      {"400 with error",
       {{"status", 400}, {"json", {{"error", " Bad token "}}}},
       false,
       "Bad token"},
      {"401: error before message",
       {{"status", 401}, {"json", {{"error", "Expired"}, {"message", "M"}}}},
       false,
       "Expired"},
      {"401 with message only",
       {{"status", 401}, {"json", {{"message", "  Session ended  "}}}},
       false,
       "Session ended"},
      {"403 with an empty body", {{"status", 403}, {"body", ""}}, false, ""},
      {"403 that is not JSON", {{"status", 403}, {"body", "<html>no</html>"}}, false, ""},
      {"500 is undecided",
       {{"status", 500}, {"json", {{"error", "down"}}}},
       std::nullopt,
       "(unchanged)"},
      {"404 is undecided",
       {{"status", 404}, {"json", {{"error", "Not found"}}}},
       std::nullopt,
       "(unchanged)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.script.is_null()) {
      json s = c.script;
      s["path"] = "/validate-token";
      standin_->script(s);
    }
    const std::string before = session::LAST_INVALID_SESSION_MESSAGE();
    EXPECT_EQ(session::is_token_valid(DEMO_TOKEN), c.result);
    EXPECT_EQ(session::LAST_INVALID_SESSION_MESSAGE(),
              c.message == "(unchanged)" ? before : c.message);
  }
  // The service's own route tells a stranger's token from the demo account's.
  EXPECT_EQ(session::is_token_valid("no-such-token-anywhere"), false);
  EXPECT_EQ(session::LAST_INVALID_SESSION_MESSAGE(), "")
      << "a stranger's rejection is not this session's";
  for (const auto& r : standin_->requests("/validate-token")) EXPECT_EQ(r["json"].size(), 1u);
  EXPECT_EQ(standin_->requests("/validate-token")[0]["json"]["token"], DEMO_TOKEN);

  point_at_nothing();
  EXPECT_EQ(session::is_token_valid(DEMO_TOKEN, http::Timeout{1.0}), std::nullopt) << "unreachable";
}

TEST_F(Session, AValidReplyIsMirroredIntoTheSettings) {
  struct Case {
    const char* what;
    json reply;
    json expected;  // settings after the check; null: the key is absent
  };
  const json preset = {{"onboarding_media_visible", "preset"},
                       {"psi_word_multiplier", "preset"},
                       {"credits", "preset"},
                       {"allow_training", "preset"}};
  const Case cases[] = {
      {"clamped low",
       {{"app_config",
         {{"psi_word_multiplier", 0},
          {"psi_auto_sync_interval_secs", 0},
          {"onboarding_media_visible", " OFF "}}}},
       {{"psi_word_multiplier", 1},
        {"psi_auto_sync_interval_secs", 1},
        {"onboarding_media_visible", false}}},
      {"clamped high",
       {{"app_config",
         {{"psi_word_multiplier", 25},
          {"psi_auto_sync_interval_secs", 100000},
          {"onboarding_media_visible", nullptr}}}},
       {{"psi_word_multiplier", 10},
        {"psi_auto_sync_interval_secs", 86400},
        {"onboarding_media_visible", true}}},
      {"absent and unconvertible values leave their settings alone",
       {{"app_config", {{"psi_word_multiplier", "lots"}}},
        {"user", {{"credits", "many"}, {"allow_training", nullptr}}}},
       {{"onboarding_media_visible", "preset"},
        {"psi_word_multiplier", "preset"},
        {"credits", "preset"},
        {"allow_training", "preset"}}},
      {"user fields",
       {{"user",
         {{"email", "  Ann.Lee@Example.COM "},
          {"credits", 12.7},
          {"allow_training", 5},
          {"qzt_tokens", "8"}}}},
       {{"last_login_email", "ann.lee@example.com"},
        {"onboarding_account_key", "ann.lee@example.com"},
        {"credits", 12},
        {"allow_training", true},
        {"qzt_tokens", 8}}},
      {"sections that are not objects are skipped",
       {{"app_config", "x"}, {"user", json::array({1})}},
       preset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_->with_settings([&](json& s) {
      for (auto& [k, v] : preset.items()) s[k] = v;
    });
    standin_->script({{"path", "/validate-token"}, {"json", c.reply}});
    ASSERT_EQ(session::is_token_valid(DEMO_TOKEN), true);
    const json s = app_->settings();
    for (auto& [k, v] : c.expected.items()) EXPECT_EQ(s.value(k, json()), v) << k;
    EXPECT_EQ(json::parse(sandbox_->read_settings_text()).value("psi_word_multiplier", json()),
              s["psi_word_multiplier"])
        << "saved";
  }

  // The terms versions of the reply reach the terms state.
  standin_->script(
      {{"path", "/validate-token"}, {"json", {{"user", {{"tos_current_version", "7.2"}}}}}});
  ASSERT_EQ(session::is_token_valid(DEMO_TOKEN), true);
  EXPECT_EQ(app_->setting("tos_current_version"), "7.2");

  // A body that is not JSON still means valid, and mirrors nothing.
  standin_->script({{"path", "/validate-token"}, {"body", "ok"}});
  const json before = app_->settings();
  EXPECT_EQ(session::is_token_valid(DEMO_TOKEN), true);
  EXPECT_EQ(app_->settings(), before);
}

TEST_F(Session, ALateCheckNeitherMirrorsNorSignsOutTheNextAccount) {
  // The check of the old token is still in flight when another account signs in.
  const std::pair<int, json> replies[] = {{200, {{"user", {{"email", "old@x.io"}}}}},
                                          {401, {{"error", "Expired"}}}};
  std::size_t sent = 0;
  for (const auto& [status, body] : replies) {
    SCOPED_TRACE(status);
    sign_in(DEMO_TOKEN);
    standin_->script(
        {{"path", "/validate-token"}, {"status", status}, {"json", body}, {"delay_ms", 300}});
    std::thread check([] { session::_validate_worker(DEMO_TOKEN); });
    ASSERT_EQ(wait_for_requests("/validate-token", ++sent).size(), sent);
    sign_in("newer-account-token");
    check.join();
    scheduler_->run_due();
    EXPECT_EQ(standin_->requests("/validate-token").size(), sent) << "no further tries";
    EXPECT_EQ(session::current_token(), "newer-account-token");
    EXPECT_NE(app_->settings().value("last_login_email", json()), "old@x.io");
    EXPECT_EQ(session::LAST_INVALID_SESSION_MESSAGE(), "");
    EXPECT_EQ(login_notice(), std::nullopt);
    EXPECT_TRUE(calls_starting("_schedule_onboarding_auto_open").empty());
  }
  settle();
  EXPECT_TRUE(event_types().empty());
}

TEST_F(Session, StartupCheckTriesThreeTimesThenLeavesTheUserSignedIn) {
  using http::ErrorKind;
  using http::FakeTransport;
  struct Case {
    const char* what;
    std::vector<http::Response> outcomes;
    std::size_t tries;
    const char* outcome;  // "confirmed", "rejected" or "none"
  };
  const Case cases[] = {
      {"unreachable three times",
       {FakeTransport::failure(ErrorKind::ConnectFailed),
        FakeTransport::failure(ErrorKind::ConnectTimeout),
        FakeTransport::failure(ErrorKind::ReadTimeout, true)},
       3,
       "none"},
      {"500 then valid", {FakeTransport::reply(500), FakeTransport::reply(200)}, 2, "confirmed"},
      {"time-out then rejected",
       {FakeTransport::failure(ErrorKind::ReadTimeout, true),
        FakeTransport::reply(401, {{"error", "Gone"}})},
       2,
       "rejected"},
      {"valid at once", {FakeTransport::reply(200)}, 1, "confirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in(DEMO_TOKEN);
    ports_.clear();
    FakeTransport fake;
    http::ScopedTransport use(fake);
    for (const auto& o : c.outcomes) fake.script("/validate-token", o);
    session::_validate_worker(DEMO_TOKEN);
    std::vector<http::Timeout> tried;
    for (const auto& call : fake.calls())
      if (call.request.url.find("/validate-token") != std::string::npos)
        tried.push_back(call.request.timeout);
    const std::vector<http::Timeout> limits = {http::Timeout{3.0}, http::Timeout{6.0},
                                               http::Timeout{10.0}};
    EXPECT_EQ(tried, std::vector<http::Timeout>(limits.begin(), limits.begin() + c.tries));
    scheduler_->run_due();
    const std::string outcome(c.outcome);
    EXPECT_EQ(session::current_token(), outcome == "rejected" ? "" : DEMO_TOKEN);
    EXPECT_EQ(login_notice(),
              outcome == "rejected" ? std::optional<std::string>("Gone") : std::nullopt);
    close_login_window();
    EXPECT_EQ(calls_starting("_schedule_onboarding_auto_open").size(),
              outcome == "confirmed" ? 1u : 0u);
    settle();
    std::multiset<std::string> events;
    for (const auto& call : fake.calls()) {
      if (call.request.url.find("/log-session") == std::string::npos) continue;
      events.insert(call.request.options.json_body->at("event_type").get<std::string>());
      EXPECT_EQ(call.connection, http::Connection::Own);
      EXPECT_EQ(call.request.timeout, http::Timeout(3.0, 3.0));
    }
    const std::multiset<std::string> expected_events =
        outcome == "confirmed" ? std::multiset<std::string>{"session_start", "login"}
                               : std::multiset<std::string>{};
    EXPECT_EQ(events, expected_events);
  }

  // The real thing: a service that refuses every connection costs the user nothing.
  sign_in(DEMO_TOKEN);
  ports_.clear();
  point_at_nothing();
  const auto t0 = std::chrono::steady_clock::now();
  session::_validate_worker(DEMO_TOKEN);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  scheduler_->run_due();
  EXPECT_EQ(session::current_token(), DEMO_TOKEN);
  EXPECT_TRUE(ports_.calls().empty());
}

TEST_F(Session, AConfirmedSessionAsksForTheTermsPromptOnlyWhenTermsArePending) {
  struct Case {
    json update_required;
    json accepted;  // null: not stored
    bool prompt;
  };
  const Case cases[] = {{true, nullptr, true},
                        {false, false, true},
                        {false, nullptr, false},
                        {false, true, false},
                        {"yes", nullptr, false}};
  for (const auto& c : cases) {
    app_->with_settings([&](json& s) {
      s["tos_update_required"] = c.update_required;
      s.erase("onboarding_tos_accepted");
      if (!c.accepted.is_null()) s["onboarding_tos_accepted"] = c.accepted;
    });
    const auto runs_before = accounts::terms::TOS_PROMPT_SCHEDULE_GENERATION();
    session::_validate_worker(DEMO_TOKEN);
    scheduler_->run_due();
    EXPECT_EQ(accounts::terms::TOS_PROMPT_SCHEDULE_GENERATION() - runs_before, c.prompt ? 1u : 0u)
        << "a new run of the prompt's scheduler: " << c.update_required << " " << c.accepted;
    settle();
  }
}

TEST_F(Session, LoginSuccessEmptiesTheBalancesAndSchedulesItsFollowUps) {
  core::testing::reset_enhance_warmup();
  accounts::cache::with_account_cache([](accounts::cache::AccountDataCache& c) {
    c.cached_tier = {{"name", "Pro"}};
    c.cached_credits = 300;
    c.cached_usage = json::array({{{"timestamp", "2026-03-10T10:00:00Z"}}});
    c.cached_rewards = json::array({1});
    c.cached_manual_credits_balance = 20;
    c.cached_plan_credits_per_month = 500;
    c.cached_reward_credits_earned_this_month = 3;
    c.cached_credits_spent_today = 4;
    c.cached_user_id = "u-1";
    c.USER_INFO_CACHE_TOKEN = DEMO_TOKEN;
  });
  // The refresh it asks for answers late, so what the confirmation left is seen first.
  standin_->script({{"path", "/user-usage"}, {"delay_ms", 500}, {"json", {{"credits", 1}}}});
  session::login_success_event();
  const auto c = accounts::cache::account_cache();
  EXPECT_EQ(c.cached_tier, json::object());
  EXPECT_EQ(c.cached_credits, 0);
  EXPECT_TRUE(c.cached_usage.empty());
  EXPECT_TRUE(c.cached_rewards.empty());
  EXPECT_TRUE(c.cached_manual_credits_balance.is_null());
  EXPECT_TRUE(c.cached_plan_credits_per_month.is_null());
  EXPECT_TRUE(c.cached_reward_credits_earned_this_month.is_null());
  EXPECT_EQ(c.cached_credits_spent_today, 4) << "spent counters stay";
  EXPECT_EQ(c.cached_user_id, "u-1") << "account fields stay";
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"_update_active_menu_from_cache",
                                                      "_destroy_onboarding_window",
                                                      "_schedule_onboarding_auto_open"}));
  EXPECT_EQ(wait_for_requests("/user-usage", 1).size(), 1u)
      << "the emptied balances are fetched again at once";

  scheduler_->advance(799);
  EXPECT_TRUE(standin_->requests("/enhance/warmup").empty());
  scheduler_->advance(1);
  EXPECT_EQ(wait_for_requests("/enhance/warmup", 1).size(), 1u);
  EXPECT_TRUE(calls_starting("_sync_shortcuts_map_overlay_when_toolbar_ready").empty());
  scheduler_->advance(400);
  EXPECT_EQ(calls_starting("_sync_shortcuts_map_overlay_when_toolbar_ready"),
            std::vector<std::string>{"_sync_shortcuts_map_overlay_when_toolbar_ready:3500"});
  settle();
  EXPECT_EQ(accounts::cache::account_cache().cached_credits, 1);
  EXPECT_EQ(event_types(), std::vector<std::string>{"login"});
}

TEST_F(Session, ARejectedSessionEmptiesTheToolbarAndOpensTheSignInWindowWithTheReason) {
  QPointer<QWidget> a = new QWidget(&root_);
  QPointer<QWidget> b = new QWidget(&root_);
  root_.setWindowOpacity(1.0);
  root_.show();
  app_->with_settings([](json& s) {
    s["credits"] = 40;
    s["max_credits"] = 500;
  });
  const long long generation = transition_generation();
  session::_handle_invalid_session("  Your session has expired. ");
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(b.isNull());
  EXPECT_FALSE(root_.isVisible());
  EXPECT_EQ(root_.windowOpacity(), 0.0);
  EXPECT_EQ(session::current_token(), "");
  EXPECT_EQ(session::USER_TOKEN(), "");
  const json saved = json::parse(sandbox_->read_settings_text());
  EXPECT_EQ(saved["user_token"], "");
  EXPECT_EQ(saved["credits"], 0);
  EXPECT_EQ(saved["max_credits"], 100);
  EXPECT_EQ(accounts::signin::USER_TOKEN(), "");
  EXPECT_EQ(login_notice(), "Your session has expired.");
  EXPECT_GT(transition_generation(), generation)
      << "the sign-in window stands every pending reveal down";
  EXPECT_TRUE(ports_.calls().empty());
}

TEST_F(Session, SignOutRunsItsStepsInOrderAndClearsTheAccount) {
  root_.move(120, 340);
  root_.show();
  app_->with_settings([](json& s) {
    s["credits"] = 40;
    s["addons"] = {{"byok", true}};
    s["addons_config"] = {{"byok", {{"key", "secret"}}}};
    s["email_account_credit_enabled"] = true;
    s["email_marketing_updates_enabled"] = false;
    s["last_pos_x"] = 5;
    s["last_pos_y"] = 6;
    for (const char* k :
         {"subscription_credits_balance", "reward_credits_balance", "manual_credits_balance",
          "max_credits", "credits_spent_today", "credits_spent_this_month",
          "reward_credits_earned_this_month", "manual_credits_earned_this_month"})
      s[k] = 7;
    for (const char* k :
         {"shortcut_enabled", "shortcut_fast_enabled", "shortcut_smart_enabled",
          "shortcut_manual_enabled", "shortcut_open_menu_enabled", "shortcuts_map_enabled"})
      s[k] = true;
    s["total_credits_earned"] = 70;
  });
  app_->state().set_LAST_POS(300, 400);
  const long long generation = transition_generation();
  const auto terms_runs = accounts::terms::TOS_PROMPT_SCHEDULE_GENERATION();
  accounts::cache::with_account_cache([](accounts::cache::AccountDataCache& c) {
    c.cached_credits = 40;
    c.cached_manual_credits_balance = 7;
    c.cached_credits_spent_today = 7;
    c.cached_user_id = "u-1";
    c.cached_email_marketing_updates_enabled = false;
    c.cached_total_credits_earned = 70;
    c.USER_INFO_CACHE_TOKEN = DEMO_TOKEN;
    c.USER_INFO_CACHE_VALID = true;
    c.USER_INFO_LAST_REFRESH_TOKEN = DEMO_TOKEN;
    c.USER_INFO_LAST_REFRESH_AT = 12;
    c.cached_usage = json::array({{{"timestamp", "2026-03-10T10:00:00Z"}}});
  });

  session::logout();

  EXPECT_EQ(ports_.calls(),
            (std::vector<std::string>{"_cancel_toolbar_reveal_jobs", "rebind_mode_shortcuts",
                                      "rebind_other_shortcuts", "_destroy_shortcuts_map_overlay",
                                      "_destroy_onboarding_window", "_close_menu_window",
                                      "_remove_tray_icon"}));
  EXPECT_GE(transition_generation(), generation + 2)
      << "at the start, and again by the sign-in window";
  EXPECT_GT(accounts::terms::TOS_PROMPT_SCHEDULE_GENERATION(), terms_runs)
      << "a pending terms prompt stands down";
  EXPECT_EQ(login_notice(), "");
  EXPECT_FALSE(accounts::signin::GOOGLE_LOGIN_POLLING_ACTIVE);
  EXPECT_EQ(root_.property("_login_screen_active"), QVariant(true));
  EXPECT_FALSE(root_.isVisible());
  EXPECT_EQ(root_.windowOpacity(), 0.0);
  EXPECT_FALSE(app_->state().LAST_POS_X().has_value());

  const json saved = json::parse(sandbox_->read_settings_text());
  EXPECT_EQ(saved["last_user_token"], DEMO_TOKEN);
  EXPECT_EQ(saved["user_token"], "");
  EXPECT_EQ(saved["credits"], 0);
  EXPECT_EQ(saved["addons"]["byok"], true) << "the switches stay";
  // The hint is the sign-in window's: it opened centred on that monitor and took the keys away.
  EXPECT_FALSE(saved.contains("login_monitor_hint_x"));
  EXPECT_FALSE(saved.contains("login_monitor_hint_y"));
  QWidget* login = accounts::signin::_login_win_ref();
  ASSERT_NE(login, nullptr);
  const auto m = velloq::geometry::_monitor_bounds_for_point(root_.x(), root_.y());
  EXPECT_EQ(login->pos(),
            QPoint(m.x + (m.width - login->width()) / 2, m.y + (m.height - login->height()) / 2));
  // The floating position goes back to its first-run value, "none yet".
  EXPECT_TRUE(saved["last_pos_x"].is_null());
  EXPECT_TRUE(saved["last_pos_y"].is_null());
  for (const char* k :
       {"addons_config", "email_account_credit_enabled", "email_marketing_updates_enabled",
        "subscription_credits_balance", "reward_credits_balance", "manual_credits_balance",
        "max_credits", "credits_spent_today", "credits_spent_this_month",
        "reward_credits_earned_this_month", "manual_credits_earned_this_month"})
    EXPECT_FALSE(saved.contains(k)) << k;
  for (const char* k :
       {"shortcut_fast_enabled", "shortcut_smart_enabled", "shortcut_manual_enabled",
        "shortcut_open_menu_enabled", "shortcuts_map_enabled"})
    EXPECT_EQ(saved[k], false) << k;
  EXPECT_EQ(saved["shortcut_enabled"], true) << "the enhance shortcut stays as it was";
  EXPECT_EQ(saved["total_credits_earned"], 70);

  const auto c = accounts::cache::account_cache();
  EXPECT_EQ(c.cached_credits, 0);
  EXPECT_TRUE(c.cached_manual_credits_balance.is_null());
  EXPECT_TRUE(c.cached_credits_spent_today.is_null());
  EXPECT_TRUE(c.cached_user_id.is_null());
  EXPECT_TRUE(c.cached_email_marketing_updates_enabled.is_null());
  EXPECT_EQ(c.cached_total_credits_earned, 70);
  EXPECT_EQ(c.cached_usage.size(), 1u) << "rows stay until the next account's first refresh";
  EXPECT_EQ(c.USER_INFO_CACHE_TOKEN, "");
  EXPECT_EQ(c.USER_INFO_LAST_REFRESH_TOKEN, "");
  EXPECT_FALSE(c.USER_INFO_CACHE_VALID);
  EXPECT_EQ(c.USER_INFO_LAST_REFRESH_AT, 0);

  settle();
  const json events = standin_->requests("/log-session");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0]["json"],
      json({{"token", DEMO_TOKEN}, {"event_type", "logout"}, {"event_data", json::object()}}));
}

TEST_F(Session, SignOutRemembersTheToolbarsMonitorFromWhatItKnows) {
  struct Case {
    const char* what;
    bool root;
    std::optional<int> last_x, last_y;
    json stored_x, stored_y;
    int hint_x, hint_y;
  };
  const Case cases[] = {
      {"the root window", true, 300, 400, 5, 6, -1200, 80},
      {"the toolbar's last position", false, 300, 400, 5, 6, 300, 400},
      {"the stored position", false, std::nullopt, std::nullopt, 5, "6", 5, 6},
      {"nothing known", false, std::nullopt, std::nullopt, nullptr, nullptr, 0, 0},
  };
  // Every hint point of the table lies on a monitor of its own.
  struct Monitors final : velloq::geometry::MonitorList {
    std::vector<velloq::geometry::Rect> monitors() const override {
      return {{-1920, 0, 1920, 1080}, {0, 0, 3, 3}, {3, 0, 100, 100}, {103, 0, 1817, 1080}};
    }
  };
  velloq::geometry::set_monitor_list(std::make_unique<Monitors>());
  root_.move(-1200, 80);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in(DEMO_TOKEN);
    app_->set_root_window(c.root ? &root_ : nullptr);
    app_->state().set_LAST_POS(c.last_x, c.last_y);
    app_->with_settings([&](json& s) {
      s["last_pos_x"] = c.stored_x;
      s["last_pos_y"] = c.stored_y;
    });
    session::logout();
    // The sign-in window takes the hint: it opens centred on the monitor holding that point.
    QWidget* login = accounts::signin::_login_win_ref();
    ASSERT_NE(login, nullptr);
    const auto m = velloq::geometry::_monitor_bounds_for_point(c.hint_x, c.hint_y);
    EXPECT_EQ(login->pos(),
              QPoint(m.x + (m.width - login->width()) / 2, m.y + (m.height - login->height()) / 2));
    close_login_window();
  }
  velloq::geometry::set_monitor_list(nullptr);
  settle();
}

TEST_F(Session, LoadUserSessionReadsTheFileItself) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no file
    std::optional<std::string> token;
    bool diagnostic;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, false},
      {"not JSON", "{user_token: ", std::nullopt, true},
      {"not an object", "[\"user_token\"]", std::nullopt, false},
      {"no key", "{\"theme\": \"dark\"}", std::nullopt, false},
      {"a token", "{\"user_token\": \" saved-token-value \"}", " saved-token-value ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(sandbox_->settings_file());
    if (c.file) sandbox_->write_settings_text(*c.file);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(session::load_user_session(), c.token);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Error reading user session from " + sandbox_->settings_file().string() +
                       ". Treating as signed out. (") != std::string::npos,
              c.diagnostic)
        << out;
  }
}

TEST_F(Session, ADistinctiveTokenReachesNoLogFile) {
  const std::string token = "zq-distinctive-token-7f3a9c21e8b4";
  json account = standin_->state()["accounts"][0];
  account["token"] = token;
  standin_->patch_state({{"accounts", json::array({account})}});
  testsupport::TempDir logs;
  testsupport::ScopedEnv profile("VELLOQ_PROFILE", "1");
  core::logging::shutdown_logging();
  core::logging::testing::set_log_file(logs.path() / "app.log");
  core::logging::_setup_logging();

  sign_in(token);
  session::_validate_worker(token);
  scheduler_->run_due();  // confirmed: events and a forced refresh
  settle();
  accounts::telemetry::log_event("select_mode", {{"mode", "fast"}});
  standin_->script(
      {{"path", "/user-usage"}, {"action", "close_mid_body"}, {"body", "{\"credits\": 1234567}"}});
  mono_ = mono_ + 60;
  accounts::cache::refresh_user_info_cache();
  EXPECT_EQ(session::is_token_valid(token + "-other"), false);
  session::logout();
  settle();
  core::logging::shutdown_logging();
  core::logging::testing::set_log_file({});

  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(logs.path()))
    all += testsupport::read_file(f.path());
  EXPECT_NE(all.find("[TIMING] validate_token"), std::string::npos) << "the log was written";
  EXPECT_NE(all.find("Error fetching tier"), std::string::npos);
  EXPECT_EQ(all.find(token), std::string::npos) << all;
  EXPECT_EQ(all.find(token.substr(0, 20)), std::string::npos);
}

}  // namespace
