// The e-mailed code window and Google sign-in, offscreen on the virtual clock, against the
// stand-in service: the countdown and Resend, the verification replies, the remembered device,
// the browser address, superseded attempts and the poller's time-out.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "accounts/google_signin.h"
#include "accounts/session.h"
#include "accounts/signin.h"
#include "accounts_env.h"
#include "platform/fake_system.h"
#include "platform/system.h"
#include "velloq/ui/code_window.h"
#include "velloq/ui/login_window.h"
#include "velloq/ui/toasts.h"

namespace {

using accountstest::AccountsEnv;
using accountstest::DEMO_EMAIL;
using accountstest::DEMO_TOKEN;
using json = nlohmann::ordered_json;
namespace cw = velloq::ui::code_window;
namespace gs = accounts::google_signin;
namespace lw = velloq::ui::login_window;
namespace signin = accounts::signin;
namespace toasts = velloq::ui::toasts;

constexpr const char* DEMO_PASSWORD = "demo-password";

class SecondStepTest : public AccountsEnv {
 protected:
  void SetUp() override {
    AccountsEnv::SetUp();
    signin::testing::reset();
    toasts::testing::reset();
    auto fake = std::make_unique<platform::FakeSystem>();
    sys_ = fake.get();
    platform::set_system(std::move(fake));
    sign_in("");
  }
  void TearDown() override {
    signin::GOOGLE_LOGIN_POLLING_ACTIVE = false;
    for (QWidget* w : code_windows()) delete w;
    delete signin::_login_win_ref();
    toasts::dismiss_all_toasts();
    AccountsEnv::TearDown();
    platform::set_system(nullptr);
  }
  lw::LoginWindow* open_login() {
    lw::show_login_popup(&root_, [this] { ++built_; });
    return dynamic_cast<lw::LoginWindow*>(signin::_login_win_ref());
  }
  static std::vector<cw::CodeWindow*> code_windows() {
    std::vector<cw::CodeWindow*> out;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* c = dynamic_cast<cw::CodeWindow*>(t); c && !c->property("gone").toBool())
        out.push_back(c);
    return out;
  }
  std::string pending_code() { return standin_->state()["accounts"][0].value("pending_code", ""); }
  bool toast(const char* kind, const std::string& text) {
    return toasts::_last_toast_shown_at(kind, text).has_value();
  }
  static void press_return(QWidget* w) {
    QKeyEvent k(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &k);
  }
  // A password sign-in that the service answers with a code request; returns the code window.
  cw::CodeWindow* sign_in_asking_for_code(lw::LoginWindow* w) {
    w->do_login(DEMO_EMAIL, DEMO_PASSWORD);
    settle();
    const auto windows = code_windows();
    return windows.empty() ? nullptr : windows.back();
  }

  QWidget root_;
  int built_ = 0;
  platform::FakeSystem* sys_ = nullptr;
};

// ---- the code window ----

TEST_F(SecondStepTest, ResendWaitsForTheCountdownThenRestartsIt) {
  patch_demo({{"pending_code", "111111"}});
  auto* w = dynamic_cast<cw::CodeWindow*>(cw::show_email_code_popup(DEMO_EMAIL, {}, open_login()));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->resend_button()->text(), "Resend (60)");
  EXPECT_FALSE(w->resend_button()->isEnabled());
  scheduler_->advance(1000);
  EXPECT_EQ(w->resend_button()->text(), "Resend (59)");
  w->resend();  // not yet allowed
  settle();
  EXPECT_TRUE(standin_->requests("/resend-email-code").empty());
  scheduler_->advance(59000);
  EXPECT_EQ(w->resend_button()->text(), "Resend");
  EXPECT_TRUE(w->resend_button()->isEnabled());

  w->resend_button()->click();
  EXPECT_EQ(w->resend_button()->text(), "Resend (60)");
  settle();
  EXPECT_EQ(standin_->requests("/resend-email-code").size(), 1u);
  EXPECT_TRUE(toast("info", "Code resent. Check your email."));
  EXPECT_NE(pending_code(), "111111");
  for (int left = 59; left >= 57; --left) {
    scheduler_->advance(1000);
    EXPECT_EQ(w->resend_button()->text(), QString("Resend (%1)").arg(left));
  }

  // A refused resend names the service's reason; the countdown runs on.
  scheduler_->advance(57000);
  patch_demo({{"pending_code", nullptr}});
  w->resend();
  settle();
  EXPECT_TRUE(toast("error", "Resend failed: No code was requested for this address"));
  scheduler_->advance(1000);
  EXPECT_EQ(w->resend_button()->text(), "Resend (59)");
}

TEST_F(SecondStepTest, RefusedOrFailedVerificationKeepsTheWindowAndTheCode) {
  patch_demo({{"pending_code", "222222"}});
  auto* w = dynamic_cast<cw::CodeWindow*>(cw::show_email_code_popup(DEMO_EMAIL, {}, open_login()));
  ASSERT_NE(w, nullptr);
  struct Case {
    const char* what;
    const char* code;
    json script;
    const char* kind;
    std::string toast;
    std::size_t sent;
  };
  const Case cases[] = {
      {"blank code", "   ", nullptr, "warning", "Enter the 6-digit code.", 0},
      {"wrong code", "999999", nullptr, "error", "Invalid or expired code", 1},
      {"raw text",
       "999999",
       {{"path", "/verify-email-code"}, {"status", 500}, {"body", "upstream down"}},
       "error",
       "upstream down",
       1},
      {"empty refusal",
       "999999",
       {{"path", "/verify-email-code"}, {"status", 400}, {"body", ""}},
       "error",
       "Verification failed.",
       1},
      {"200 without success",
       "999999",
       {{"path", "/verify-email-code"}, {"status", 200}, {"json", {{"error", "Code expired"}}}},
       "error",
       "Code expired",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    toasts::testing::reset();
    standin_->reset();
    patch_demo({{"pending_code", "222222"}});
    if (!c.script.is_null()) standin_->script(c.script);
    w->code_entry()->setText(c.code);
    w->verify();
    settle();
    EXPECT_TRUE(toast(c.kind, c.toast));
    EXPECT_EQ(standin_->requests("/verify-email-code").size(), c.sent);
    EXPECT_TRUE(w->verify_button()->isEnabled());
    EXPECT_FALSE(w->verifying());
    EXPECT_EQ(w->code_entry()->text(), c.code);
  }
  EXPECT_EQ(accounts::session::current_token(), "");
  EXPECT_EQ(code_windows().size(), 1u);
}

TEST_F(SecondStepTest, VerifyingIsSentOnceAndTheWindowCannotCloseMeanwhile) {
  patch_demo({{"pending_code", "333333"}});
  auto* w = dynamic_cast<cw::CodeWindow*>(cw::show_email_code_popup(DEMO_EMAIL, {}, open_login()));
  ASSERT_NE(w, nullptr);
  standin_->script({{"path", "/verify-email-code"},
                    {"status", 401},
                    {"json", {{"error", "nope"}}},
                    {"delay_ms", 150}});
  w->code_entry()->setText("000000");
  press_return(w->code_entry());
  press_return(w->code_entry());
  EXPECT_TRUE(w->verifying());
  w->close_window();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &esc);
  settle();
  EXPECT_EQ(standin_->requests("/verify-email-code").size(), 1u);
  EXPECT_TRUE(toast("error", "nope"));
  ASSERT_EQ(code_windows().size(), 1u) << "the window outlived the close presses";
  EXPECT_NE(signin::_login_win_ref(), nullptr);
}

TEST_F(SecondStepTest, CodeSignInCompletesAndARememberedDeviceSkipsTheNextCode) {
  patch_demo({{"mfa_required", true}});
  auto* login = open_login();
  auto* w = sign_in_asking_for_code(login);
  ASSERT_NE(w, nullptr) << "the 202 reply opens the code window";
  EXPECT_EQ(w->email(), DEMO_EMAIL);
  const std::string code = pending_code();
  ASSERT_EQ(code.size(), 6u);
  EXPECT_TRUE(w->remember_box()->isChecked());
  w->code_entry()->setText(QString::fromStdString("  " + code + " "));
  w->verify();
  settle();
  QCoreApplication::sendPostedEvents(
      nullptr, QEvent::DeferredDelete);  // the windows the success steps closed
  EXPECT_TRUE(code_windows().empty());
  const json sent = standin_->requests("/verify-email-code");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"],
            json({{"email", DEMO_EMAIL}, {"code", code}, {"remember_device", true}}));
  EXPECT_EQ(accounts::session::current_token(), DEMO_TOKEN);
  EXPECT_TRUE(toast("success", "Login verified."));
  EXPECT_EQ(signin::_login_win_ref(), nullptr) << "the sign-in window closed";
  const json tokens = app_->settings()["trusted_device_tokens"];
  const std::string device = standin_->state()["accounts"][0].value("trusted_device_token", "");
  ASSERT_FALSE(device.empty());
  EXPECT_EQ(tokens, json({{DEMO_EMAIL, device}}));

  // The next password sign-in sends the remembered token and gets no code request.
  sign_in("");
  auto* again = open_login();
  EXPECT_EQ(sign_in_asking_for_code(again), nullptr);
  EXPECT_EQ(accounts::session::current_token(), DEMO_TOKEN);
}

TEST_F(SecondStepTest, UncheckedRememberStoresNoDeviceToken) {
  patch_demo({{"mfa_required", true}});
  auto* w = sign_in_asking_for_code(open_login());
  ASSERT_NE(w, nullptr);
  w->remember_box()->setChecked(false);
  // The service hands a device token back anyway: it must not be kept.
  standin_->script({{"path", "/verify-email-code"},
                    {"status", 200},
                    {"json",
                     {{"success", true},
                      {"token", DEMO_TOKEN},
                      {"user", {{"email", DEMO_EMAIL}}},
                      {"trusted_device_token", "unwanted"}}}});
  w->code_entry()->setText(QString::fromStdString(pending_code()));
  w->verify();
  settle();
  EXPECT_EQ(standin_->requests("/verify-email-code")[0]["json"]["remember_device"], false);
  EXPECT_EQ(accounts::session::current_token(), DEMO_TOKEN);
  EXPECT_FALSE(app_->settings().contains("trusted_device_tokens"));
}

TEST_F(SecondStepTest, ClosedCodeWindowLeavesTheSignInWindowUsable) {
  patch_demo({{"mfa_required", true}});
  auto* login = open_login();
  auto* w = sign_in_asking_for_code(login);
  ASSERT_NE(w, nullptr);
  w->close_window();
  w->setProperty("gone", true);
  scheduler_->advance(2000);
  EXPECT_EQ(signin::_login_win_ref(), login);
  EXPECT_TRUE(login->login_button()->isEnabled());
  EXPECT_NE(sign_in_asking_for_code(login), nullptr) << "a new sign-in opens a new code window";
  EXPECT_TRUE(standin_->requests("/verify-email-code").empty());
}

TEST_F(SecondStepTest, ASecondSignInReplacesTheOpenCodeWindow) {
  patch_demo({{"mfa_required", true}});
  auto* login = open_login();
  QPointer<cw::CodeWindow> first = sign_in_asking_for_code(login);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(sign_in_asking_for_code(login), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "the window of the older code goes";
  EXPECT_EQ(code_windows().size(), 1u) << "one code window, for the code that counts";
}

// ---- Google sign-in ----

TEST(GoogleSignInAddresses, StartAndBrowserAddresses) {
  const std::string id = gs::new_session_id();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4') << "version 4";
  EXPECT_NE(id, gs::new_session_id());
  EXPECT_EQ(gs::start_url("http://h:1", id), "http://h:1/oauth/google/start?session_id=" + id);
  EXPECT_EQ(gs::start_url("http://h", "a b/é"),
            "http://h/oauth/google/start?session_id=a%20b%2F%C3%A9");

  const std::string start = "http://h/oauth/google/start?session_id=x";
  struct Case {
    const char* location;
    bool kept;
  };
  for (const auto& c :
       {Case{"https://accounts.example/consent?x=1", true}, Case{"HTTP://h/consent", true},
        Case{"", false}, Case{"/relative/consent", false}, Case{"file:///etc/passwd", false},
        Case{"javascript:alert(1)", false}, Case{"https://", false}, Case{"https://h/a b", false}})
    EXPECT_EQ(gs::browser_url(c.location, start), c.kept ? std::string(c.location) : start)
        << c.location;
}

TEST_F(SecondStepTest, GoogleAttemptOpensTheServicesAddressAndCompletesWhenMarked) {
  auto* login = open_login();
  login->google_button()->click();
  EXPECT_FALSE(login->google_button()->isEnabled());
  EXPECT_EQ(login->google_button()->text(), "Loading...");
  const std::string id = signin::ACTIVE_GOOGLE_LOGIN_SESSION_ID();
  settle();
  ASSERT_EQ(sys_->actions.size(), 1u);
  EXPECT_EQ(sys_->actions[0], "open_url http://localhost:" + std::to_string(standin_->port()) +
                                  "/oauth/google/consent?session_id=" + id);
  EXPECT_EQ(standin_->requests("/oauth/google/start").size(), 1u);
  EXPECT_TRUE(login->google_button()->isEnabled());
  EXPECT_EQ(login->google_button()->text(), "Continue with Google");
  EXPECT_TRUE(toast("info", "Opening Google login in your browser..."));

  scheduler_->advance(2000);
  settle();
  EXPECT_EQ(accounts::session::current_token(), "");
  standin_->patch_state({{"google_sessions", {{id, DEMO_EMAIL}}}});
  scheduler_->advance(2000);
  settle();
  EXPECT_EQ(accounts::session::current_token(), DEMO_TOKEN);
  EXPECT_EQ(app_->settings()["user_token"], DEMO_TOKEN);
  EXPECT_TRUE(toast("success", "Google sign-in successful."));
  EXPECT_EQ(signin::_login_win_ref(), nullptr);
  const std::size_t polls = standin_->requests("/login-google-status").size();
  scheduler_->advance(10000);
  settle();
  EXPECT_EQ(standin_->requests("/login-google-status").size(), polls)
      << "polling ended with the sign-in";
}

TEST_F(SecondStepTest, SecondPressSupersedesTheFirst) {
  auto* login = open_login();
  login->google_button()->click();
  const std::string first = signin::ACTIVE_GOOGLE_LOGIN_SESSION_ID();
  settle();  // the browser opened, the button is enabled again
  login->google_button()->click();
  const std::string second = signin::ACTIVE_GOOGLE_LOGIN_SESSION_ID();
  ASSERT_NE(first, second);
  standin_->patch_state({{"google_sessions", {{first, DEMO_EMAIL}}}});
  for (int i = 0; i < 3; ++i) {
    settle();
    scheduler_->advance(2000);
  }
  settle();
  EXPECT_EQ(accounts::session::current_token(), "") << "the first id's sign-in is never picked up";
  int first_polls = 0;
  for (const auto& r : standin_->requests("/login-google-status"))
    if (r.dump().find(first) != std::string::npos) ++first_polls;
  EXPECT_LE(first_polls, 1) << "only the request already sent before the second press";
  standin_->patch_state({{"google_sessions", {{second, DEMO_EMAIL}}}});
  scheduler_->advance(2000);
  settle();
  EXPECT_EQ(accounts::session::current_token(), DEMO_TOKEN);
}

TEST_F(SecondStepTest, GoogleAttemptTimesOutAfterSixtyPolls) {
  auto* login = open_login();
  login->google_button()->click();
  for (int i = 0; i < 70; ++i) {
    settle();
    scheduler_->advance(2000);
  }
  settle();
  EXPECT_EQ(standin_->requests("/login-google-status").size(), 60u);
  EXPECT_TRUE(toast("warning", "Google login timed out. Try again."));
  EXPECT_EQ(signin::_login_win_ref(), login) << "the sign-in window stays";
  EXPECT_TRUE(login->google_button()->isEnabled());
}

TEST_F(SecondStepTest, PollerStopsSilentlyWhenTheSignInWindowCloses) {
  auto* login = open_login();
  login->google_button()->click();
  settle();
  login->close_popup(false);
  scheduler_->advance(130000);
  settle();
  EXPECT_LE(standin_->requests("/login-google-status").size(), 1u);
  EXPECT_FALSE(toast("warning", "Google login timed out. Try again."));
}

}  // namespace
