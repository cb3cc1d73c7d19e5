// The administrator tools: the validation of each form and the target of an account
// operation as plain functions, then the tools in the real Activity section with the service
// replaced by the fake transport: the grant's call (header, time-outs, body, no user token),
// its toasts and the forced refresh after a good one, the target read from the cache or the
// setting, a refused or failed call, the interval kept locally when the push fails, the tools
// absent without a token, the token masked, and clearing the style history.

#include "menu/sections/admin_tools.h"

#include <QMouseEvent>
#include <thread>

#include "menu/menu_fixture.h"
#include "menu/sections/activity.h"
#include "pipeline/driver.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"
#include "velloq/ui/toasts.h"

namespace menu_test {
namespace {

namespace cache = accounts::cache;
namespace http = velloq::http_client;
namespace s = menu::sections;
using http::FakeTransport;

// ---- the pure parts ----

TEST(AdminChecks, EachFormIsValidatedBeforeAnythingIsSent) {
  const json target = {{"confirm", true}, {"id", 7}};
  struct GrantCase {
    const char* amount;
    const char* reason;
    const char* bucket;
    std::optional<json> body;  // nothing: refused with the amount message
  };
  for (const GrantCase& c : std::vector<GrantCase>{
           {"", "", "", std::nullopt},
           {"0", "", "", std::nullopt},
           {"1.5", "", "", std::nullopt},
           {"abc", "", "", std::nullopt},
           {"99999999999999999999", "", "", std::nullopt},
           {"-20", "", "",
            json{{"confirm", true},
                 {"id", 7},
                 {"amount", -20},
                 {"reason", "admin_test"},
                 {"source", "manual"}}},
           {" +25 ", "  promo ", " Reward ",
            json{{"confirm", true},
                 {"id", 7},
                 {"amount", 25},
                 {"reason", "promo"},
                 {"source", "reward"}}},
       }) {
    const s::AdminCheck got = s::admin_grant_check(target, c.amount, c.reason, c.bucket);
    if (!c.body) {
      EXPECT_FALSE(got.request) << c.amount;
      EXPECT_EQ(got.error, "Amount must be a non-zero integer") << c.amount;
    } else {
      ASSERT_TRUE(got.request) << c.amount;
      EXPECT_EQ(got.request->body, *c.body);
      EXPECT_EQ(got.request->path, "/admin/user/grant-credits");
    }
  }
  // The target comes first.
  EXPECT_EQ(s::admin_grant_check(std::nullopt, "abc", "", "").error, "No user id/email available");
  EXPECT_EQ(s::admin_reset_check(std::nullopt).error, "No user id/email available");

  for (const char* bad : {"-1", "x", "", "2.0"})
    EXPECT_EQ(s::admin_llm_credits_check(bad).error, "Enter a valid non-negative integer") << bad;
  EXPECT_EQ(s::admin_llm_credits_check("0").request->body,
            (json{{"key", "local_llm_credits_per_enhance"}, {"value", "0"}}));
  EXPECT_EQ(s::admin_llm_credits_check("007").request->body["value"], "7");

  for (const char* bad : {"4", "86401", "x", "-5"})
    EXPECT_EQ(s::admin_interval_check(bad).error,
              "Enter a valid interval between 5 and 86400 seconds")
        << bad;
  std::int64_t kept = 0;
  for (const char* good : {"5", "86400"}) {
    const s::AdminCheck c = s::admin_interval_check(good, &kept);
    ASSERT_TRUE(c.request) << good;
    EXPECT_EQ(c.request->body, (json{{"key", "psi_auto_sync_interval_secs"}, {"value", good}}));
    EXPECT_EQ(c.request->success_text, std::string("PSI auto-sync interval saved: ") + good + "s");
    EXPECT_EQ(std::to_string(kept), good);
  }
}

TEST(AdminChecks, TheTargetIsTheCachedIdElseTheSettingsEmail) {
  const json email = " ops@quorlan.local ";
  EXPECT_EQ(s::_admin_target_payload(1001, email), (json{{"confirm", true}, {"id", 1001}}));
  EXPECT_EQ(s::_admin_target_payload("1001", nullptr), (json{{"confirm", true}, {"id", 1001}}));
  EXPECT_EQ(s::_admin_target_payload("demo-user-0001", email),
            (json{{"confirm", true}, {"email", "ops@quorlan.local"}}));
  EXPECT_EQ(s::_admin_target_payload(true, email),
            (json{{"confirm", true}, {"email", "ops@quorlan.local"}}));
  EXPECT_EQ(s::_admin_target_payload(nullptr, "  "), std::nullopt);
  EXPECT_EQ(s::_admin_target_payload(nullptr, nullptr), std::nullopt);
}

// ---- the tools in the section ----

constexpr const char* ADMIN_TOKEN = "adm-secret-token-0001";

class AdminToolsTest : public MenuFixture {
 protected:
  AdminToolsTest() : token_env_("VELLOQ_ADMIN_TOKEN", std::string("  ") + ADMIN_TOKEN + "\n") {
    s::register_activity_section();
    pipeline::driver::testing::set_enhance_in_progress(false);
    cache::with_account_cache([](cache::AccountDataCache& c) {
      c.USER_INFO_CACHE_TOKEN = DEMO_TOKEN;
      c.cached_user_id = 1001;
    });
    s::set_style_history_clearer([this] {
      if (clear_throws) throw std::runtime_error("database is locked");
      return clear_record;
    });
  }
  ~AdminToolsTest() override { s::set_style_history_clearer({}); }

  void open_activity() {
    core::menu_port().show("usage", false, false);
    ASSERT_TRUE(window());
    ASSERT_TRUE(wait_until([this] { return !window()->_usage_fetch_inflight; }));
    flush(window());
    ASSERT_TRUE(form().apply_button) << "the tools were not built";
  }
  const s::AdminForm& form() { return s::activity_section_of(window())->admin(); }
  static void click(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }
  // Runs what the workers hand back until `done` holds (real time, at most 5 s).
  template <class Pred>
  bool wait_until(Pred done) {
    for (int i = 0; i < 500; ++i) {
      clock->run_due();
      deferred_deletes();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static bool toasted(const char* kind, const std::string& text) {
    return velloq::ui::toasts::_last_toast_shown_at(kind, text).has_value();
  }
  std::vector<FakeTransport::Call> calls_to(const std::string& path) {
    std::vector<FakeTransport::Call> out;
    for (const auto& c : fake.calls())
      if (c.request.url.find(path) != std::string::npos) out.push_back(c);
    return out;
  }

  testsupport::ScopedEnv token_env_;
  FakeTransport fake;
  json clear_record = {{"ok", true}, {"deleted", 12}};
  bool clear_throws = false;
};

TEST_F(AdminToolsTest, ApplySendsTheGrantWithTheAdminTokenOnlyAndRefreshesAfterASuccess) {
  http::ScopedTransport use(fake);
  open_activity();
  const std::size_t refreshes_before = calls_to("/level-milestones").size();
  form().amount->setText("25");
  click(form().apply_button);
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Credits updated"); }));
  const auto grants = calls_to("/admin/user/grant-credits");
  ASSERT_EQ(grants.size(), 1u);
  const http::Request& r = grants[0].request;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, standin_->url("/admin/user/grant-credits"));
  EXPECT_EQ(r.timeout, http::Timeout(3.05, 25));
  ASSERT_TRUE(r.headers.count("X-Admin-Token"));
  EXPECT_EQ(r.headers.at("X-Admin-Token"), ADMIN_TOKEN);
  EXPECT_EQ(*r.options.json_body, (json{{"confirm", true},
                                        {"id", 1001},
                                        {"amount", 25},
                                        {"reason", "admin_test"},
                                        {"source", "manual"}}));
  // The forced account refresh follows, on the user's token.
  ASSERT_TRUE(wait_until([&] { return calls_to("/level-milestones").size() > refreshes_before; }));
  EXPECT_FALSE(calls_to("/level-milestones").back().request.headers.count("X-Admin-Token"));
  EXPECT_EQ(core::logging::mask_secrets(std::string("a ") + ADMIN_TOKEN).find(ADMIN_TOKEN),
            std::string::npos);
}

TEST_F(AdminToolsTest, TheTargetFallsBackToTheSettingsEmailAndWithoutEitherNothingIsSent) {
  http::ScopedTransport use(fake);
  open_activity();
  cache::with_account_cache([](cache::AccountDataCache& c) { c.cached_user_id = nullptr; });
  the_app->set_setting("user_email", " ops@quorlan.local ");
  click(form().reset_button);
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Earned (month) reset"); }));
  const auto resets = calls_to("/admin/user/reset-earned-month");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(*resets[0].request.options.json_body,
            (json{{"confirm", true}, {"email", "ops@quorlan.local"}}));

  the_app->remove_setting("user_email");
  form().amount->setText("abc");
  click(form().apply_button);
  click(form().reset_button);
  ASSERT_TRUE(wait_until([&] { return toasted("error", "No user id/email available"); }));
  EXPECT_TRUE(calls_to("/admin/user/grant-credits").empty());
  EXPECT_EQ(calls_to("/admin/user/reset-earned-month").size(), 1u);
}

TEST_F(AdminToolsTest, ARefusedOrFailedCallToastsItsErrorAndRefreshesNothing) {
  http::ScopedTransport use(fake);
  open_activity();
  const std::size_t refreshes_before = calls_to("/level-milestones").size();
  fake.script("/admin/user/grant-credits",
              FakeTransport::reply(403, {{"error", std::string("Not for ") + ADMIN_TOKEN}}));
  form().amount->setText("-20");
  click(form().apply_button);
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Not for ***"); }))
      << "the service's error, never with the token in it";
  fake.script("/admin/user/grant-credits", FakeTransport::failure(http::ErrorKind::ReadTimeout));
  click(form().apply_button);
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Failed to update credits"); }));
  fake.script("/admin/app-config", FakeTransport::reply(400, {{"error", "Bad key"}}));
  form().llm_credits->setText("0");
  click(form().llm_save_button);
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Bad key"); }));
  EXPECT_EQ(*calls_to("/admin/app-config").at(0).request.options.json_body,
            (json{{"key", "local_llm_credits_per_enhance"}, {"value", "0"}}));
  advance(100);
  EXPECT_EQ(calls_to("/level-milestones").size(), refreshes_before);
}

TEST_F(AdminToolsTest, TheIntervalIsSavedLocallyEvenWhenItsPushFails) {
  http::ScopedTransport use(fake);
  open_activity();
  form().interval->setText("4");
  click(form().interval_save_button);
  ASSERT_TRUE(wait_until(
      [&] { return toasted("error", "Enter a valid interval between 5 and 86400 seconds"); }));
  EXPECT_TRUE(calls_to("/admin/app-config").empty());
  EXPECT_NE(the_app->setting("psi_auto_sync_interval_secs"), json(4));

  fake.script("/admin/app-config", FakeTransport::text_reply(500, ""));
  form().interval->setText(" 120 ");
  click(form().interval_save_button);
  ASSERT_TRUE(wait_until(
      [&] { return toasted("error", "Saved locally, but failed to push /admin app-config"); }));
  EXPECT_EQ(the_app->setting("psi_auto_sync_interval_secs"), json(120));
  EXPECT_EQ(velloq::config::load_settings()["psi_auto_sync_interval_secs"], json(120));
  EXPECT_EQ(*calls_to("/admin/app-config").at(0).request.options.json_body,
            (json{{"key", "psi_auto_sync_interval_secs"}, {"value", "120"}}));

  click(form().interval_save_button);
  ASSERT_TRUE(wait_until([&] { return toasted("success", "PSI auto-sync interval saved: 120s"); }));
}

TEST_F(AdminToolsTest, WithoutTheTokenTheDetailsCardEndsWithTheSpentTable) {
  testsupport::ScopedEnv none("VELLOQ_ADMIN_TOKEN", "   ");
  core::menu_port().show("usage", false, false);
  ASSERT_TRUE(window());
  auto* section = s::activity_section_of(window());
  ASSERT_TRUE(section);
  EXPECT_FALSE(section->admin().apply_button);
  EXPECT_FALSE(section->details_card()->findChild<QWidget*>("admin_rule"));
}

TEST_F(AdminToolsTest, ClearingTheStyleHistoryToastsEachOutcome) {
  open_activity();
  struct Case {
    json record;
    bool throws;
    const char* kind;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {{{"ok", true}, {"deleted", 12}},
            false,
            "success",
            "Style history cleared (12 records)"},
           {{{"ok", true}}, false, "success", "Style history cleared (0 records)"},
           {{{"ok", false}, {"error", "disk I/O error"}}, false, "error", "disk I/O error"},
           {{{"ok", false}}, false, "error", "Failed to clear style history"},
           {json::object(), true, "error", "Error: database is locked"}}) {
    velloq::ui::toasts::testing::reset();
    clear_record = c.record;
    clear_throws = c.throws;
    click(form().clear_button);
    EXPECT_TRUE(toasted(c.kind, c.text)) << c.text;
  }
}

}  // namespace
}  // namespace menu_test
