// The Account section in the real menu window on the virtual clock, signed in to the stand-in
// service: its rows, the launch-at-login entry in a folder of the test's own, the e-mail
// preferences with the newest request winning, the training consent put back after a refusal,
// toasts switched off, the packaged update checks, the inline confirmations, the factory reset
// with its restart, the usage-log reset reopening Activity, the password change with its code
// and countdown, and the referral form's load, redeem and copy.

#include "menu/sections/account.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <thread>

#include "app/autostart.h"
#include "core/logging.h"
#include "menu/menu_fixture.h"
#include "menu/sections/activity.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_system.h"
#include "platform/system.h"
#include "velloq/config.h"
#include "velloq/ui/toasts.h"

namespace menu_test {
namespace {

namespace cache = accounts::cache;
namespace s = menu::sections;
namespace toasts = velloq::ui::toasts;

// The section's reach above the menu, noted instead of done.
constexpr int REOPEN_WAIT_MS = 60;

class RecordingAccountPort final : public s::AccountPort {
 public:
  bool running_in_msix() override { return msix; }
  void ensure_msix_update_prompt_loop_started() override { calls.push_back("loop"); }
  void msix_check_for_update_async() override { calls.push_back("check"); }
  bool restart_app() override {
    calls.push_back("restart");
    return restart_ok;
  }
  bool msix = false;
  bool restart_ok = true;
  std::vector<std::string> calls;
};

class AccountTest : public MenuFixture {
 protected:
  AccountTest() {
    s::register_account_section();
    s::register_activity_section();
    port = std::make_shared<RecordingAccountPort>();
    s::set_account_port(port);
    toasts::set_toast_sound_callback([this] { ++toasts_shown; });
    cache::with_account_cache(
        [](cache::AccountDataCache& c) { c.USER_INFO_CACHE_TOKEN = DEMO_TOKEN; });
  }
  ~AccountTest() override {
    s::set_account_port(nullptr);
    toasts::set_toast_sound_callback({});
  }

  // Runs what the workers hand back until `done` holds (real time, at most 5 s).
  template <class Pred>
  bool wait_until(Pred done, int tries = 500) {
    for (int i = 0; i < tries; ++i) {
      clock->run_due();
      deferred_deletes();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void open_account() {
    core::menu_port().show("account", false, false);
    ASSERT_TRUE(window());
    flush(window());
    clock->run_due();
    ASSERT_TRUE(section());
  }
  s::AccountSection* section() { return s::account_section_of(window()); }
  bool go(const std::string& key) { return window()->_navigate_to_section(key); }

  // A left press where the user would make it: on the innermost widget under the middle of `w`.
  static void click(QWidget* w) {
    ASSERT_TRUE(w);
    QPoint at = w->rect().center();
    while (QWidget* child = w->childAt(at)) {
      at = child->mapFrom(w, at);
      w = child;
    }
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }
  // The "On" or "Off" pill of a two-option row, as it is drawn now.
  static menu::Pill* option(QFrame* row, bool on) {
    if (!row) return nullptr;
    for (menu::Pill* p : row->findChildren<menu::Pill*>())
      if (p->parent() && p->text() == (on ? "On" : "Off")) return p;
    return nullptr;
  }
  void choose(const char* key, bool on) {
    click(option(section()->toggle_row(key), on));
    clock->run_due();
    deferred_deletes();
  }
  static bool toasted(const char* kind, const std::string& text) {
    return toasts::_last_toast_shown_at(kind, text).has_value();
  }
  json requests(const std::string& path) { return standin_->requests(path); }
  json account() { return standin_->state()["accounts"][0]; }
  void patch_account(const json& fields) {
    json accounts = standin_->state()["accounts"];
    accounts[0].update(fields);
    standin_->patch_state({{"accounts", accounts}});
  }
  json setting(const char* key) { return the_app->setting(key); }

  std::shared_ptr<RecordingAccountPort> port;
  int toasts_shown = 0;
};

// ---- layout ----

TEST_F(AccountTest, TheRowsStandInTheirOrderWithTheSectionsDescriptionFont) {
  open_account();
  std::vector<std::string> labels;
  for (QLabel* l : section()->frame()->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(section()->frame())) continue;
    const std::string t = l->text().toStdString();
    if (t == "Referral" || t == "My logs" || t == "Update password" || t == "Launch with Windows" ||
        t == "Danger zone" || t.rfind("Reset settings", 0) == 0 || t == "Delete logs (reset)" ||
        t == "Optimized for Speed (recommended)" || t == "Notifications & Toasts" ||
        t == "Account & credit emails" || t == "Marketing & updates emails" ||
        t == "Auto software updates" || t == "Help train Quorlan AI")
      labels.push_back(t);
  }
  // Children come in the order they were made, which is the order top to bottom.
  EXPECT_EQ(labels,
            (std::vector<std::string>{
                "Referral", "My logs", "Update password", "Optimized for Speed (recommended)",
                "Launch with Windows", "Notifications & Toasts", "Account & credit emails",
                "Marketing & updates emails", "Auto software updates", "Help train Quorlan AI",
                "Danger zone", "Reset settings (factory reset)", "Delete logs (reset)"}));
  const QFont helper = window()->_menu_build->_menu_helper_font;
  EXPECT_EQ(section()->_account_desc_font.pointSize(),
            std::max(6, static_cast<int>(std::nearbyint(helper.pointSizeF() * 0.8))));
  QLabel* desc = nullptr;
  for (QLabel* l : section()->row("logs")->findChildren<QLabel*>())
    if (l->text() == "View usage history") desc = l;
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->font().pointSize(), section()->_account_desc_font.pointSize());
  // Both forms and both confirmations start hidden.
  EXPECT_FALSE(section()->password_form()->shown());
  EXPECT_FALSE(section()->referral_form()->shown());
  EXPECT_TRUE(section()->reset_confirm()->isHidden());
  EXPECT_TRUE(section()->delete_confirm()->isHidden());
}

TEST_F(AccountTest, MyLogsOpensActivity) {
  open_account();
  click(section()->row("logs"));
  clock->run_due();
  EXPECT_EQ(window()->_active_section, "usage");
  EXPECT_EQ(packed_section(), "usage");
  EXPECT_TRUE(window()->isVisible());
}

// ---- preferences ----

TEST_F(AccountTest, LaunchAtLoginWritesAndRemovesTheEntryAndShowsOneMadeElsewhere) {
  testsupport::TempDir config;
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  // The composition root's own port: the user's autostart entry in the test's folder.
  s::set_account_port(nullptr);
  app::connect_modules(*the_app);
  menu::clear_sections();
  for (const auto& key : ALL_KEYS) register_fake(key);
  s::register_account_section();
  const auto entry = config.path() / "autostart" / "quorlan.desktop";
  open_account();
  EXPECT_TRUE(section()->startup_pill(false)->active());

  click(section()->startup_pill(true));
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_NE(testsupport::read_file(entry).find("Exec="), std::string::npos);
  EXPECT_TRUE(section()->startup_pill(true)->active());
  EXPECT_FALSE(section()->startup_pill(false)->active());
  deferred_deletes();

  click(section()->startup_pill(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(section()->startup_pill(false)->active());
  deferred_deletes();

  // An entry made outside the program shows On at the next build.
  app::add_to_startup();
  ASSERT_TRUE(std::filesystem::exists(entry));
  core::menu_port().show("account", true, false);
  flush(window());
  clock->run_due();
  EXPECT_TRUE(section()->startup_pill(true)->active());
}

TEST_F(AccountTest, SpeedProfileIsStoredWithItsToast) {
  open_account();
  choose("speed", false);
  EXPECT_EQ(setting("optimize_for_speed"), false);
  EXPECT_TRUE(toasted("warning",
                      "Optimized for Speed disabled. Up to 300 words is allowed, but speed may be "
                      "slower because tuning is optimized for shorter enhancements."));
  choose("speed", true);
  EXPECT_EQ(setting("optimize_for_speed"), true);
  EXPECT_TRUE(toasted("info",
                      "Optimized for Speed enabled. Shorter text limits are active for faster "
                      "enhancement."));
  EXPECT_EQ(json::parse(sandbox.read_settings_text())["optimize_for_speed"], true);
}

TEST_F(AccountTest, ToastsOffSilencesEveryToastUntilTheyAreOnAgain) {
  open_account();
  choose("notifications", false);
  EXPECT_EQ(setting("notifications_enabled"), false);
  EXPECT_FALSE(toasts::TOASTS_ENABLED());
  choose("speed", false);
  choose("speed", true);
  // A toast of another module, and one handed back from a worker.
  toasts::error_toast("Somewhere else");
  standin_->script({{"path", "/user/training-consent"}, {"status", 500}, {"json", json::object()}});
  choose("training", true);
  ASSERT_TRUE(wait_until([&] { return requests("/user/training-consent").size() == 1; }));
  wait_until([] { return false; }, 30);
  EXPECT_EQ(toasts_shown, 0);

  choose("notifications", true);
  EXPECT_TRUE(toasts::TOASTS_ENABLED());
  choose("speed", false);
  EXPECT_EQ(toasts_shown, 1);
}

TEST_F(AccountTest, OnlyTheNewestEmailRequestIsAppliedOrReported) {
  struct Case {
    const char* name;
    json first_reply;  // scripted and delayed past the second
  };
  const Case cases[] = {
      {"a late success",
       {{"path", "/user-email-preferences"},
        {"delay_ms", 700},
        {"json", {{"email_account_credit_enabled", 0}, {"email_marketing_updates_enabled", 1}}}}},
      {"a late failure",
       {{"path", "/user-email-preferences"},
        {"delay_ms", 700},
        {"status", 500},
        {"json", {{"error", "busy"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->reset();
    toasts::testing::reset();
    toasts::set_toast_sound_callback([this] { ++toasts_shown; });
    toasts_shown = 0;
    core::menu_port().show("account", true, false);
    flush(window());
    clock->run_due();
    standin_->script(c.first_reply);
    choose("email_account", false);  // Off: its reply comes last
    ASSERT_TRUE(wait_until([&] { return requests("/user-email-preferences").size() == 1; }));
    choose("email_account", true);  // On: answered by the service at once
    ASSERT_TRUE(wait_until([&] { return requests("/user-email-preferences").size() == 2; }));
    // Both went out with the changed key only.
    const json sent = requests("/user-email-preferences");
    EXPECT_EQ(sent[0]["json"],
              (json{{"token", DEMO_TOKEN}, {"email_account_credit_enabled", false}}));
    EXPECT_EQ(sent[1]["json"],
              (json{{"token", DEMO_TOKEN}, {"email_account_credit_enabled", true}}));
    // Past the late reply: the second one's values stand.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    wait_until([] { return false; }, 40);
    EXPECT_EQ(setting("email_account_credit_enabled"), true);
    EXPECT_EQ(setting("email_marketing_updates_enabled"), false);  // the demo account's 0
    EXPECT_TRUE(section()->_email_pref_ui_state.account);
    EXPECT_FALSE(toasted("warning", "Could not save email preferences right now."));
    EXPECT_EQ(toasts_shown, 0);
  }
}

TEST_F(AccountTest, EmailPreferencesStayLocalWithoutATokenAndAKeylessReplyChangesNothing) {
  open_account();
  standin_->script({{"path", "/user-email-preferences"}, {"json", {{"success", true}}}});
  choose("email_marketing", true);
  ASSERT_TRUE(wait_until([&] { return requests("/user-email-preferences").size() == 1; }));
  wait_until([] { return false; }, 30);
  EXPECT_EQ(setting("email_marketing_updates_enabled"), true);
  EXPECT_EQ(toasts_shown, 0);

  standin_->script(
      {{"path", "/user-email-preferences"}, {"action", "drop"}, {"json", json::object()}});
  choose("email_marketing", false);
  ASSERT_TRUE(wait_until(
      [&] { return toasted("warning", "Could not save email preferences right now."); }));
  EXPECT_EQ(setting("email_marketing_updates_enabled"), false);  // the choice stays stored

  the_app->set_setting("user_token", "");
  accounts::session::set_USER_TOKEN("");
  choose("email_account", false);
  wait_until([] { return false; }, 30);
  EXPECT_EQ(requests("/user-email-preferences").size(), 2u);
  EXPECT_EQ(setting("email_account_credit_enabled"), false);
}

TEST_F(AccountTest, ARefusedTrainingConsentPutsBackTheValueHeldBeforeTheClick) {
  struct Case {
    json before;
    bool click_on;
  };
  const Case cases[] = {{false, true}, {false, false}, {true, false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.dump() + (c.click_on ? " On" : " Off"));
    toasts::testing::reset();
    the_app->with_settings([&](json& m) {
      if (c.before.is_null())
        m.erase("allow_training");
      else
        m["allow_training"] = c.before;
    });
    core::menu_port().show("account", true, false);
    flush(window());
    clock->run_due();
    standin_->script(
        {{"path", "/user/training-consent"}, {"status", 500}, {"json", json::object()}});
    // Read before anything the workers handed back runs: the refused call may already have
    // answered, and its answer puts the earlier value back.
    click(option(section()->toggle_row("training"), c.click_on));
    EXPECT_EQ(setting("allow_training"), c.click_on) << "stored at the click";
    ASSERT_TRUE(wait_until(
        [&] { return toasted("warning", "Could not save training preference right now."); }));
    const bool held = c.before.is_null() ? false : c.before.get<bool>();
    EXPECT_EQ(setting("allow_training"), held);
    EXPECT_EQ(menu::_two_option_toggle_side(section()->toggle_row("training")), held);
    EXPECT_EQ(option(section()->toggle_row("training"), held)->active(), true);
  }
  choose("training", true);
  ASSERT_TRUE(wait_until([&] { return toasted("success", "AI training enabled."); }));
  EXPECT_EQ(setting("allow_training"), true);
  EXPECT_EQ(account()["allow_training"], 1);
}

TEST_F(AccountTest, AutomaticUpdatesStartThePackagedChecksOnlyWhenSwitchedOnInAPackage) {
  struct Case {
    bool msix;
    bool on;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, true, {"loop", "check"}}, {true, false, {}}, {false, true, {}}, {false, false, {}}};
  open_account();
  for (const Case& c : cases) {
    port->calls.clear();
    port->msix = c.msix;
    choose("updates", !c.on);
    port->calls.clear();
    choose("updates", c.on);
    EXPECT_EQ(setting("auto_updates_enabled"), c.on);
    EXPECT_EQ(port->calls, c.calls) << c.msix << c.on;
  }
}

// ---- confirmations ----

TEST_F(AccountTest, TheConfirmationsHideEachOtherAndAreHiddenOnLeavingAndComingBack) {
  open_account();
  QFrame* reset = section()->reset_confirm();
  QFrame* del = section()->delete_confirm();
  click(section()->row("reset"));
  EXPECT_FALSE(reset->isHidden());
  click(section()->row("delete_logs"));
  EXPECT_TRUE(reset->isHidden());
  EXPECT_FALSE(del->isHidden());
  // The open one is scrolled into view by the settling.
  clock->advance(150);
  const QWidget* view = window()->_menu_section_canvas->viewport();
  const QRect in_view(del->mapTo(view, QPoint(0, 0)), del->size());
  EXPECT_TRUE(view->rect().contains(in_view)) << in_view.y() << " in " << view->height();
  // Its own row closes it again; "No" closes it too.
  click(section()->row("delete_logs"));
  EXPECT_TRUE(del->isHidden());
  click(section()->row("delete_logs"));
  click(section()->confirm_pill(del, false));
  EXPECT_TRUE(del->isHidden());

  click(section()->row("reset"));
  ASSERT_TRUE(go("addons"));
  ASSERT_TRUE(go("account"));
  EXPECT_TRUE(reset->isHidden());
  EXPECT_TRUE(del->isHidden());
  clock->advance(150);
  EXPECT_EQ(requests("/user-usage/reset").size(), 0u);
  EXPECT_TRUE(port->calls.empty());
}

TEST_F(AccountTest, TheFactoryResetWritesTheDefaultsWithTheMonitorHintAndRestarts) {
  the_app->with_settings([](json& m) {
    m["theme"] = "light";
    m["addons"]["privacy_shield"] = true;
    m["last_pos_x"] = 11;
    m["last_login_popup_x"] = 5;
    m["last_login_popup_y"] = 6;
    m["something_else"] = "old";
  });
  the_app->save_settings();
  the_app->state().set_LAST_POS(812, 990);
  open_account();
  click(section()->row("reset"));
  click(section()->confirm_pill(section()->reset_confirm(), true));

  json expected = velloq::config::make_default_settings();
  expected["login_monitor_hint_x"] = root->x();
  expected["login_monitor_hint_y"] = root->y();
  // Compared as records, whatever the order of their keys.
  const auto record = [](const json& j) { return nlohmann::json::parse(j.dump()); };
  const json stored = json::parse(sandbox.read_settings_text());
  EXPECT_EQ(record(stored), record(expected)) << stored.dump(1);
  EXPECT_EQ(record(the_app->settings()), record(expected));
  EXPECT_FALSE(the_app->state().LAST_POS_X().has_value());
  EXPECT_TRUE(toasted("success", "Settings reset -- restarting"));
  EXPECT_TRUE(section()->reset_confirm()->isHidden());

  clock->advance(299);
  EXPECT_TRUE(port->calls.empty());
  clock->advance(1);
  EXPECT_EQ(port->calls, std::vector<std::string>{"restart"});
  EXPECT_FALSE(toasted("error", "Could not restart the app. Please close and reopen."));
}

TEST_F(AccountTest, ARestartThatCannotStartTheNewCopySaysSoAndTheProgramGoesOn) {
  port->restart_ok = false;
  s::_restart_app_after();
  clock->advance(249);
  EXPECT_TRUE(port->calls.empty());
  clock->advance(1);
  EXPECT_EQ(port->calls, std::vector<std::string>{"restart"});
  EXPECT_TRUE(toasted("error", "Could not restart the app. Please close and reopen."));
}

TEST_F(AccountTest, DeletingTheLogsReopensActivityWithNoUsageEvenForLocalRows) {
  // An own-key row recorded here a moment ago would come back with the next refresh.
  cache::_push_local_activity_overlay({{"timestamp", "2026-01-01T00:00:00Z"},
                                       {"action", "enhance_fast"},
                                       {"source", "shortcut"},
                                       {"gpt_model", "byok_deepseek"},
                                       {"credits_used", 0}});
  cache::refresh_user_info_cache();
  open_account();
  click(section()->row("delete_logs"));
  click(section()->confirm_pill(section()->delete_confirm(), true));
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Logs deleted"); }));
  advance(REOPEN_WAIT_MS);
  EXPECT_EQ(requests("/user-usage/reset")[0]["json"], (json{{"token", DEMO_TOKEN}}));
  EXPECT_TRUE(account()["usage"].empty());
  EXPECT_EQ(setting("local_activity_overlay"), json::array());
  EXPECT_TRUE(cache::LOCAL_ACTIVITY_OVERLAY().empty());
  ASSERT_TRUE(wait_until([&] { return shown() && window()->_active_section == "usage"; }));
  ASSERT_TRUE(wait_until([&] {
    auto* a = s::activity_section_of(window());
    return a && a->log() && a->log()->message() && a->log()->message()->isVisibleTo(window()) &&
           a->log()->message()->text() == "No usage yet.";
  }));
  EXPECT_TRUE(cache::account_cache().cached_usage.empty());
}

TEST_F(AccountTest, DeletingTheLogsFailsAloudAndAsksForASignIn) {
  open_account();
  standin_->script({{"path", "/user-usage/reset"}, {"status", 500}, {"json", json::object()}});
  click(section()->row("delete_logs"));
  click(section()->confirm_pill(section()->delete_confirm(), true));
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Failed to delete logs."); }));
  EXPECT_FALSE(account()["usage"].empty());

  the_app->set_setting("user_token", "");
  accounts::session::set_USER_TOKEN("");
  click(section()->row("delete_logs"));
  click(section()->confirm_pill(section()->delete_confirm(), true));
  EXPECT_TRUE(toasted("warning", "You must be logged in."));
  wait_until([] { return false; }, 20);
  EXPECT_EQ(requests("/user-usage/reset").size(), 1u);
}

// ---- the change-password form ----

class PasswordTest : public AccountTest {
 protected:
  PasswordTest() {
    auto sys = std::make_unique<platform::FakeSystem>();
    system = sys.get();
    platform::set_system(std::move(sys));
  }
  ~PasswordTest() override { platform::set_system(nullptr); }
  platform::FakeSystem* system = nullptr;

  s::PasswordForm* form() { return section()->password_form(); }
  void open_form() {
    open_account();
    click(section()->row("password"));
    ASSERT_TRUE(form()->shown());
  }
  void type(QLineEdit* e, const std::string& text) { e->setText(QString::fromStdString(text)); }
  std::string resend_text() {
    return form()->resend_pill() ? form()->resend_pill()->text().toStdString() : "<none>";
  }
  bool resend_enabled() { return form()->resend_pill() && form()->resend_pill()->enabled(); }
  void update() {
    click(form()->update_pill());
    deferred_deletes();
  }
};

TEST_F(PasswordTest, ACodeRequestShowsTheCodeRowAndCountsDownAMinuteOnce) {
  open_form();
  EXPECT_TRUE(form()->code_row()->isHidden());
  EXPECT_EQ(resend_text(), "<none>");
  type(form()->current_entry(), "demo-password");
  // Both passwords are masked with "*", the code is not.
  EXPECT_EQ(form()->current_entry()->displayText(), QString(13, '*'));
  type(form()->code_entry(), "12");
  EXPECT_EQ(form()->code_entry()->displayText(), "12");
  form()->code_entry()->clear();
  type(form()->new_entry(), "fresh-password-1");
  update();
  ASSERT_TRUE(wait_until([&] { return toasted("info", "Check your email for the 6 digit code"); }));
  EXPECT_FALSE(form()->code_row()->isHidden());
  EXPECT_EQ(requests("/change-password")[0]["json"], (json{{"token", DEMO_TOKEN},
                                                           {"current_password", "demo-password"},
                                                           {"new_password", "fresh-password-1"}}));
  EXPECT_EQ(resend_text(), "Resend (59)");
  EXPECT_FALSE(resend_enabled());
  click(form()->resend_pill());  // disabled: nothing happens
  clock->advance(999);
  EXPECT_EQ(resend_text(), "Resend (59)");
  clock->advance(1);
  EXPECT_EQ(resend_text(), "Resend (58)");
  // A second 202 while it counts: back to 60, at the same one-second pace.
  update();
  ASSERT_TRUE(wait_until([&] {
    return requests("/change-password").size() == 2 && form()->resend_state().left == 60;
  }));
  EXPECT_EQ(resend_text(), "Resend (60)");
  clock->advance(1000);
  EXPECT_EQ(resend_text(), "Resend (59)");
  clock->advance(59000);
  EXPECT_EQ(resend_text(), "Resend code");
  EXPECT_TRUE(resend_enabled());
  clock->advance(5000);
  EXPECT_EQ(form()->resend_state().left, 0);

  // The resend goes to the address of the last sign-in and starts the minute again.
  click(form()->resend_pill());
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Code resent"); }));
  EXPECT_EQ(requests("/resend-email-code")[0]["json"], (json{{"email", "demo@quorlan.local"}}));
  EXPECT_EQ(resend_text(), "Resend (59)");

  // The code the service mailed (renewed by the resend) changes the password.
  const std::string code = account()["pending_code"];
  type(form()->code_entry(), "  " + code + " ");
  update();
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Password updated"); }));
  EXPECT_EQ(requests("/change-password")[2]["json"]["code"], code);
  EXPECT_EQ(account()["password"], "fresh-password-1");
  EXPECT_FALSE(form()->shown());
  EXPECT_TRUE(form()->code_row()->isHidden());
  EXPECT_TRUE(form()->current_entry()->text().isEmpty());
  EXPECT_TRUE(form()->code_entry()->text().isEmpty());
  EXPECT_EQ(form()->current_entry()->placeholderText(), "Current password");
  EXPECT_EQ(form()->resend_state().started, false);
  EXPECT_EQ(resend_text(), "<none>");
}

TEST_F(PasswordTest, PaddedPasswordsGoAsTypedAndNeverReachTheLog) {
  testsupport::TempDir logs;
  core::logging::testing::set_log_file(logs.path() / "app.log");
  core::logging::_setup_logging();
  const std::string current = "  old secret pw ";
  const std::string fresh = " new secret pw 2  ";
  patch_account({{"password", current}});
  standin_->script({{"path", "/change-password"},
                    {"delay_ms", 300},
                    {"status", 202},
                    {"json", {{"success", true}}}});
  open_form();
  type(form()->current_entry(), current);
  type(form()->new_entry(), fresh);
  update();
  // While the request runs, a line that holds them is masked.
  core::logging::root_logger().info("probe " + current + "|" + fresh);
  ASSERT_TRUE(wait_until([&] { return requests("/change-password").size() == 1; }));
  const json sent = requests("/change-password")[0]["json"];
  EXPECT_EQ(sent["current_password"], current);
  EXPECT_EQ(sent["new_password"], fresh);
  ASSERT_TRUE(wait_until([&] { return toasted("info", "Check your email for the 6 digit code"); }));
  const std::string log = testsupport::read_file(logs.path() / "app.log");
  EXPECT_NE(log.find("probe "), std::string::npos) << log;
  EXPECT_EQ(log.find("old secret pw"), std::string::npos) << log;
  EXPECT_EQ(log.find("new secret pw"), std::string::npos) << log;
  EXPECT_EQ(sandbox.read_settings_text().find("secret pw"), std::string::npos);
  core::logging::shutdown_logging();
  core::logging::testing::set_log_file({});
}

TEST_F(PasswordTest, EmptyEntriesWrongPasswordsAndNoSessionAreTold) {
  open_form();
  update();  // both entries show their placeholders
  EXPECT_TRUE(toasted("warning", "Enter current and new password"));
  type(form()->current_entry(), "demo-password");
  update();
  wait_until([] { return false; }, 20);
  EXPECT_EQ(requests("/change-password").size(), 0u);

  type(form()->new_entry(), "another");
  type(form()->current_entry(), "not-the-password");
  update();
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Current password is incorrect"); }));
  EXPECT_TRUE(form()->code_row()->isHidden());
  standin_->script({{"path", "/change-password"}, {"action", "drop"}, {"json", json::object()}});
  update();
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Could not update password"); }));

  click(form()->forgot_pill());
  EXPECT_EQ(system->actions,
            std::vector<std::string>{"open_url https://quorlan.app/help#password"});
  the_app->set_setting("user_token", "");
  accounts::session::set_USER_TOKEN("");
  toasts::testing::reset();
  update();
  EXPECT_TRUE(toasted("warning", "You must be logged in."));
  // Without a code requested the resend pill is not there; asking for one says why.
  form()->_resend_code();
  EXPECT_TRUE(toasted("warning", "Click Update to request a code first"));
}

// ---- the referral form ----

class ReferralTest : public AccountTest {
 protected:
  s::ReferralForm* form() { return section()->referral_form(); }
  void open_form() {
    open_account();
    click(section()->row("referral"));
    ASSERT_TRUE(form()->shown());
  }
  bool loaded() { return !form()->_acc_ref_inflight && requests("/referral/list").size() > 0; }
  std::string text(QLabel* l) { return l ? l->text().toStdString() : "<none>"; }
};

TEST_F(ReferralTest, TheFormShowsTheLinkFiguresAndAtMostSixRowsOfHistory) {
  json referrals = json::array();
  for (int i = 0; i < 9; ++i)
    referrals.push_back({{"email", "friend" + std::to_string(i) + "@x.com"},
                         {"timestamp", "2025-11-0" + std::to_string(i + 1) + "T10:00:00Z"},
                         {"credits", i == 0 ? 0 : 25}});
  referrals[0]["status"] = "confirmed";
  referrals[1].erase("status");
  json r = account()["referral"];
  r["referrals"] = referrals;
  r["friends_credited_this_month"] = 0;
  r["referral_credits"] = 30;
  patch_account({{"referral", r}});
  the_app->set_setting("referral_friends_credited_this_month", 3);
  open_form();
  EXPECT_EQ(text(form()->headline()), "Earn +25 Manual Credits per Friend");
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  EXPECT_EQ(requests("/referral/me")[0]["json"], (json{{"token", DEMO_TOKEN}}));
  EXPECT_EQ(text(form()->headline()), "Earn +30 Manual Credits per Friend");
  // The service's 0 credited friends gives way to the stored count.
  EXPECT_EQ(text(form()->count_line()), "3 friends referred this month");
  EXPECT_EQ(text(form()->stats_line()), "This month: 3 / 5 manual-credit referrals");
  const std::string link = "https://quorlan.app/join/ref/DEMO1001";
  EXPECT_EQ(form()->link_entry()->text().toStdString(), link);
  EXPECT_EQ(setting("refer_friend_url"), link);
  EXPECT_EQ(setting("referral_link"), link);
  EXPECT_EQ(json::parse(sandbox.read_settings_text())["refer_friend_url"], link);
  const auto rows = form()->shown_rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (s::ReferralRowTexts{"friend0@x.com", "2025-11-01", "Confirmed", "-"}));
  EXPECT_EQ(rows[1], (s::ReferralRowTexts{"friend1@x.com", "2025-11-02", "Pending", "+25"}));
  EXPECT_EQ(rows[5].referred_to, "friend5@x.com");

  // The rules open under the top line, and close again.
  click(form()->rules_pill());
  deferred_deletes();
  EXPECT_FALSE(form()->rules()->isHidden());
  EXPECT_EQ(form()->rules_pill()->text(), "Hide");
  click(form()->rules_pill());
  deferred_deletes();
  EXPECT_TRUE(form()->rules()->isHidden());
  EXPECT_EQ(form()->rules_pill()->text(), "Rules");
}

TEST_F(ReferralTest, OneLoadRunsAtATimeAndAnEmptyHistorySaysSo) {
  json r = account()["referral"];
  r["referrals"] = json::array();
  patch_account({{"referral", r}});
  standin_->script({{"path", "/referral/me"}, {"delay_ms", 400}, {"json", {{"monthly_limit", 4}}}});
  open_form();
  ASSERT_TRUE(wait_until([&] { return requests("/referral/me").size() == 1; }));
  click(section()->row("referral"));  // closed while it loads
  EXPECT_FALSE(form()->shown());
  click(section()->row("referral"));  // and opened again
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  wait_until([] { return false; }, 20);
  EXPECT_EQ(requests("/referral/me").size(), 1u);
  EXPECT_EQ(text(form()->stats_line()), "This month: 0 / 4 manual-credit referrals");
  auto* empty = form()->history_rows()->findChild<QLabel*>("account_ref_empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(text(empty), "No referrals yet.");

  // Opened again signed out: nothing is sent.
  click(section()->row("referral"));
  the_app->set_setting("user_token", "");
  accounts::session::set_USER_TOKEN("");
  click(section()->row("referral"));
  EXPECT_EQ(text(form()->stats_line()), "Log in to use referrals.");
  wait_until([] { return false; }, 20);
  EXPECT_EQ(requests("/referral/me").size(), 1u);
}

TEST_F(ReferralTest, RedeemingAndCopying) {
  auto clip = std::make_unique<platform::FakeClipboard>();
  platform::FakeClipboard* clipboard = clip.get();
  platform::set_clipboard(std::move(clip));
  open_form();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));

  form()->code_entry()->setText("   ");
  click(form()->redeem_pill());
  EXPECT_TRUE(toasted("warning", "Enter a referral code."));
  form()->code_entry()->setText("  NOPE ");
  click(form()->redeem_pill());
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Invalid referral code"); }));
  EXPECT_EQ(requests("/referral/redeem")[0]["json"],
            (json{{"token", DEMO_TOKEN}, {"code", "NOPE"}}));
  EXPECT_EQ(form()->code_entry()->text(), "  NOPE ");

  const std::size_t loads = requests("/referral/me").size();
  form()->code_entry()->setText("FRIEND-25");
  click(form()->redeem_pill());
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Referral redeemed! Credits added."); }));
  EXPECT_TRUE(form()->code_entry()->text().isEmpty());
  EXPECT_EQ(account()["manual_credits_balance"], 75);
  ASSERT_TRUE(wait_until([&] { return requests("/referral/me").size() == loads + 1; }));
  ASSERT_TRUE(
      wait_until([&] { return cache::account_cache().cached_manual_credits_balance == 75; }));
  standin_->script({{"path", "/referral/redeem"},
                    {"status", 500},
                    {"body", "<html>oops</html>"},
                    {"content_type", "text/html"}});
  form()->code_entry()->setText("FRIEND-25");
  click(form()->redeem_pill());
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Failed to redeem referral"); }));

  click(form()->copy_pill());
  EXPECT_TRUE(toasted("success", "Referral link copied!"));
  EXPECT_EQ(clipboard->ops().back(), "write:https://quorlan.app/join/ref/DEMO1001");
  clipboard->fail_writes = true;
  click(form()->copy_pill());
  EXPECT_TRUE(toasted("warning", "Copy failed"));
  form()->link_entry()->setText(" ");
  click(form()->copy_pill());
  EXPECT_TRUE(toasted("info", "Referral link unavailable"));
  platform::set_clipboard(nullptr);
}

}  // namespace
}  // namespace menu_test
