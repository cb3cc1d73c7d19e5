// The terms state refreshed from replies, the acceptance rule, the acceptance request with its
// conflict retry, and the gate that parks AI actions and replays them after acceptance.

#include "accounts/terms.h"

#include <stdexcept>
#include <vector>

#include "accounts/terms_env.h"
#include "onboarding/state.h"
#include "support/standin.h"
#include "velloq/ai_core.h"

namespace termstest {
namespace {

namespace ai = velloq::ai_core;

json onboarding_value() {
  return onboarding::_onboarding_state_get("onboarding_tos_accepted");
}

// ---- the state ----

TEST_F(TermsTest, RepliesRefreshTheState) {
  const json absent = "<absent>";
  const struct {
    const char* name;
    json before;  // settings laid over the defaults (null removes)
    json reply;
    json after;  // expected settings; "<absent>" for a missing key
    json onboarding;
  } cases[] = {
      {"update required inside user",
       {{"last_login_email", nullptr}},
       {{"user",
         {{"email", " Ann@Example.COM "},
          {"tos_current_version", "2.0"},
          {"tos_accepted_version", "1.0"},
          {"tos_update_required", true}}}},
       {{"tos_current_version", "2.0"},
        {"tos_accepted_version", "1.0"},
        {"tos_pending_version", "2.0"},
        {"tos_update_required", true},
        {"last_login_email", "ann@example.com"},
        {"onboarding_account_key", "ann@example.com"}},
       false},
      {"accepted equals current: no update flag whatever the reply says",
       {{"tos_update_required", true}, {"tos_pending_version", "2.0"}},
       {{"user",
         {{"email", "ann@example.com"},
          {"tos_current_version", "2.0"},
          {"tos_accepted_version", "2.0"},
          {"tos_update_required", true}}}},
       {{"tos_current_version", "2.0"},
        {"tos_accepted_version", "2.0"},
        {"tos_pending_version", absent},
        {"tos_update_required", absent}},
       true},
      {"an explicit false of the account stays",
       {{"onboarding_account_key", "ann@example.com"},
        {"onboarding_tos_accepted_by_account", {{"ann@example.com", false}}}},
       {{"user",
         {{"email", "ann@example.com"},
          {"tos_current_version", "2.0"},
          {"tos_accepted_version", "2.0"}}},
        {"tos_update_required", false}},
       {{"tos_accepted_version", "2.0"}, {"tos_update_required", absent}},
       false},
      {"no current version: nothing changes, not even the e-mail",
       {{"last_login_email", "old@x.io"}, {"tos_current_version", "1.0"}},
       {{"user", {{"email", "new@x.io"}, {"tos_update_required", true}}},
        {"tos_update_required", true}},
       {{"last_login_email", "old@x.io"},
        {"tos_current_version", "1.0"},
        {"tos_update_required", absent}},
       absent},
      {"empty inner values give way to the top level; not required stores accepted = current",
       {{"tos_update_required", true}, {"tos_pending_version", "2.5"}},
       {{"user", {{"tos_current_version", ""}, {"tos_update_required", nullptr}}},
        {"tos_current_version", " 3.0 "},
        {"tos_update_required", 0}},
       {{"tos_current_version", "3.0"},
        {"tos_accepted_version", "3.0"},
        {"tos_pending_version", absent},
        {"tos_update_required", absent}},
       true},
      {"no update flag in the reply: the flags stay as they were",
       {{"tos_update_required", true}, {"tos_pending_version", "1.5"}},
       {{"tos_current_version", 2.0}, {"tos_accepted_version", "1.0"}},
       {{"tos_current_version", "2.0"},
        {"tos_accepted_version", "1.0"},
        {"tos_pending_version", "1.5"},
        {"tos_update_required", true}},
       absent},
      {"a reply that is not a map",
       {{"tos_current_version", "1.0"}},
       json::array({1, 2}),
       {{"tos_current_version", "1.0"}},
       absent},
  };
  for (const auto& c : cases) {
    fresh_settings();
    set(c.before);
    terms::_sync_tos_state_from_auth_response(c.reply);
    for (const auto& [key, want] : c.after.items()) {
      if (want == absent)
        EXPECT_FALSE(has(key.c_str())) << c.name << ": " << key;
      else
        EXPECT_EQ(setting(key.c_str()), want) << c.name << ": " << key;
    }
    const json ob = onboarding_value();
    if (c.onboarding == absent)
      EXPECT_TRUE(ob.is_null()) << c.name << ": onboarding " << ob.dump();
    else
      EXPECT_EQ(ob, c.onboarding) << c.name;
  }
  // Refreshed values are in the file, not only in memory.
  terms::_sync_tos_state_from_auth_response({{"tos_current_version", "7.7"}});
  EXPECT_EQ(json::parse(sandbox_.read_settings_text()).value("tos_current_version", ""), "7.7");
}

TEST_F(TermsTest, TheFirstMatchingRuleDecidesWhetherActionsWait) {
  const struct {
    const char* name;
    json state;
    bool waits;
  } cases[] = {
      {"first run: no terms keys", json::object(), false},
      {"accepted the current version",
       {{"tos_current_version", "1.0"}, {"tos_accepted_version", "1.0"}},
       false},
      {"onboarding false beats equal versions",
       {{"tos_current_version", "1.0"},
        {"tos_accepted_version", "1.0"},
        {"onboarding_tos_accepted", false}},
       true},
      {"equal versions beat a stale update flag",
       {{"tos_current_version", "2.0"},
        {"tos_accepted_version", "2.0"},
        {"tos_update_required", true}},
       false},
      {"update required", {{"tos_update_required", true}}, true},
      {"equal current and accepted beat a differing pending version",
       {{"tos_current_version", "2.0"},
        {"tos_accepted_version", "2.0"},
        {"tos_pending_version", "2.1"}},
       false},
      {"pending without a current version",
       {{"tos_pending_version", "2.1"}, {"tos_accepted_version", "2.0"}},
       true},
      {"after No thanks: versions still differ",
       {{"tos_current_version", "2.0"}, {"tos_accepted_version", "1.0"}},
       true},
      {"current version never accepted", {{"tos_current_version", "2.0"}}, true},
      {"onboarding true alone", {{"onboarding_tos_accepted", true}}, false},
  };
  for (const auto& c : cases) {
    app_->replace_settings(json{{"user_token", TOKEN}});
    set(c.state);
    EXPECT_EQ(terms::_tos_requires_acceptance(), c.waits) << c.name;
  }
}

TEST_F(TermsTest, LocalAcceptanceRecordsVersionsAndClearsTheFlags) {
  const struct {
    json reply;
    std::string fallback;
    json stored_current;
    std::string current, accepted;
  } cases[] = {
      {{{"tos_current_version", "3.0"}, {"tos_accepted_version", "2.9"}},
       "2.0",
       "1.0",
       "3.0",
       "2.9"},
      {json::object(), " 2.0 ", "1.0", "2.0", "2.0"},
      {json::object(), "", "1.5", "1.5", "1.5"},
      {{{"tos_current_version", "  "}}, "", nullptr, "1.0", "1.0"},
  };
  for (const auto& c : cases) {
    set({{"tos_current_version", c.stored_current},
         {"tos_update_required", true},
         {"tos_pending_version", "9"},
         {"onboarding_tos_accepted", false}});
    terms::_mark_tos_accepted_locally(c.reply, c.fallback);
    EXPECT_EQ(setting("tos_current_version"), c.current) << c.reply.dump();
    EXPECT_EQ(setting("tos_accepted_version"), c.accepted) << c.reply.dump();
    EXPECT_FALSE(has("tos_update_required"));
    EXPECT_FALSE(has("tos_pending_version"));
    EXPECT_EQ(onboarding_value(), true);
    // A reply that names an older accepted version still leaves the current one owed.
    EXPECT_EQ(terms::_tos_requires_acceptance(), c.current != c.accepted) << c.reply.dump();
  }
}

// ---- the acceptance request ----

struct Outcome {
  std::optional<json> reply;
  std::optional<std::string> message;
  bool done() const { return reply || message; }
};

class Acceptance : public TermsTest {
 protected:
  void accept(std::optional<std::string> version) {
    terms::_accept_tos_async(
        std::move(version), [this](const json& r) { outcome_.reply = r; },
        [this](const std::string& m) { outcome_.message = m; });
  }
  bool finished() {
    return settle([this] { return outcome_.done() && !terms::TOS_ACCEPT_IN_FLIGHT(); });
  }
  std::vector<json> sent_bodies() const {
    std::vector<json> out;
    for (const auto& c : fake_.calls()) out.push_back(*c.request.options.json_body);
    return out;
  }
  Outcome outcome_;
};

TEST_F(Acceptance, PostsTheVersionAndRecordsTheAcceptance) {
  set({{"tos_current_version", "2.0"},
       {"tos_accepted_version", "1.0"},
       {"tos_update_required", true},
       {"tos_pending_version", "2.0"}});
  fake_.script("/accept-tos",
               http::FakeTransport::reply(200, {{"ok", true}, {"tos_current_version", "2.0"}}));
  accept("2.0");
  EXPECT_TRUE(terms::TOS_ACCEPT_IN_FLIGHT());
  ASSERT_TRUE(finished());
  ASSERT_TRUE(outcome_.reply) << outcome_.message.value_or("");
  EXPECT_EQ(*outcome_.reply, (json{{"ok", true}, {"tos_current_version", "2.0"}}));

  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.method, "POST");
  EXPECT_EQ(calls[0].request.url, "http://127.0.0.1:9/accept-tos");
  EXPECT_EQ(calls[0].request.timeout, http::Timeout(3.05, 8.0));
  EXPECT_EQ(sent_bodies()[0], (json{{"token", TOKEN}, {"version", "2.0"}}));
  EXPECT_EQ(setting("tos_accepted_version"), "2.0");
  EXPECT_FALSE(has("tos_update_required"));
  EXPECT_FALSE(terms::_tos_requires_acceptance());
}

TEST_F(Acceptance, AConflictIsTriedOnceMoreWithTheServicesVersion) {
  const struct {
    const char* name;
    json first_conflict;
    std::vector<http::Response> replies;
    std::vector<json> bodies;
    bool accepted;
  } cases[] = {
      {"409 names the current version",
       {},
       {http::FakeTransport::reply(409, {{"tos_current_version", " 3.1 "}}),
        http::FakeTransport::reply(200)},
       {{{"token", TOKEN}, {"version", "2.0"}}, {{"token", TOKEN}, {"version", "3.1"}}},
       true},
      {"409 without a version: the second attempt names none",
       {},
       {http::FakeTransport::reply(409, {{"error", "stale"}}), http::FakeTransport::reply(200)},
       {{{"token", TOKEN}, {"version", "2.0"}}, {{"token", TOKEN}}},
       true},
      {"two conflicts end in the default message",
       {},
       {http::FakeTransport::reply(409, {{"tos_current_version", "3.1"}}),
        http::FakeTransport::reply(409, {{"tos_current_version", "3.2"}})},
       {{{"token", TOKEN}, {"version", "2.0"}}, {{"token", TOKEN}, {"version", "3.1"}}},
       false},
  };
  for (const auto& c : cases) {
    fake_.clear();
    outcome_ = {};
    set({{"tos_current_version", "2.0"},
         {"tos_accepted_version", "1.0"},
         {"tos_update_required", true}});
    for (const auto& r : c.replies) fake_.script("/accept-tos", r);
    accept(std::nullopt);
    ASSERT_TRUE(finished()) << c.name;
    EXPECT_EQ(sent_bodies(), c.bodies) << c.name;
    if (c.accepted) {
      EXPECT_TRUE(outcome_.reply) << c.name;
      EXPECT_EQ(setting("tos_accepted_version"), c.bodies.back().value("version", "2.0")) << c.name;
    } else {
      EXPECT_EQ(outcome_.message, "Could not save Terms acceptance. Please try again.") << c.name;
      EXPECT_EQ(setting("tos_accepted_version"), "1.0") << c.name;
      EXPECT_TRUE(terms::_tos_requires_acceptance()) << c.name;
    }
  }
}

TEST_F(Acceptance, FailuresReportTheServicesMessageElseTheirOwn) {
  const std::string fallback = "Could not save Terms acceptance. Please try again.";
  const struct {
    http::Response response;
    std::optional<std::string> message;  // nothing: accepted, with an empty reply
  } cases[] = {
      {http::FakeTransport::reply(500, {{"error", " Maintenance window "}}), "Maintenance window"},
      {http::FakeTransport::reply(403, {{"detail", "x"}}), fallback},
      {http::FakeTransport::text_reply(502, "<html>bad gateway</html>"), fallback},
      {http::FakeTransport::failure(http::ErrorKind::ReadTimeout), "read timed out"},
      {http::FakeTransport::text_reply(200, "not json"), std::nullopt},
      {http::FakeTransport::reply(201, json::array({1})), std::nullopt},
  };
  for (const auto& c : cases) {
    fake_.clear();
    outcome_ = {};
    set({{"tos_current_version", "2.0"},
         {"tos_accepted_version", "1.0"},
         {"tos_update_required", true}});
    fake_.script("/accept-tos", c.response);
    accept("2.0");
    ASSERT_TRUE(finished());
    EXPECT_EQ(fake_.call_count(), 1u) << "only a conflict is tried again";
    if (c.message) {
      EXPECT_EQ(outcome_.message, c.message);
      EXPECT_EQ(setting("tos_update_required"), true) << "a failure leaves the state as it was";
      EXPECT_EQ(setting("tos_accepted_version"), "1.0");
    } else {
      ASSERT_TRUE(outcome_.reply) << c.response.body;
      EXPECT_EQ(*outcome_.reply, json::object());
      EXPECT_EQ(setting("tos_accepted_version"), "2.0");
    }
  }
}

TEST_F(Acceptance, IsRefusedAtOnceWhileOneRunsOrWithoutASession) {
  set({{"tos_current_version", "2.0"}});
  accept("2.0");  // the fake answers by default; this one is running
  Outcome second;
  terms::_accept_tos_async("2.0", {}, [&](const std::string& m) { second.message = m; });
  EXPECT_EQ(second.message, "Terms acceptance is already being saved.");
  ASSERT_TRUE(finished());
  EXPECT_EQ(fake_.call_count(), 1u);

  fake_.clear();
  set({{"user_token", "   "}});
  Outcome no_session;
  terms::_accept_tos_async(std::nullopt, {}, [&](const std::string& m) { no_session.message = m; });
  EXPECT_EQ(no_session.message, "No authenticated session is available.");
  EXPECT_FALSE(terms::TOS_ACCEPT_IN_FLIGHT());
  clock_->run_due();
  EXPECT_EQ(fake_.call_count(), 0u);
}

TEST_F(Acceptance, LatestAndCurrentNameNoVersion) {
  const struct {
    std::optional<std::string> argument;
    json current, pending;
    json body;
  } cases[] = {
      {"LATEST", "2.0", nullptr, {{"token", TOKEN}, {"version", "2.0"}}},
      {std::nullopt, " current ", "2.1", {{"token", TOKEN}, {"version", "2.1"}}},
      {std::nullopt, nullptr, nullptr, {{"token", TOKEN}}},
  };
  for (const auto& c : cases) {
    fake_.clear();
    outcome_ = {};
    set({{"tos_current_version", c.current}, {"tos_pending_version", c.pending}});
    accept(c.argument);
    ASSERT_TRUE(finished());
    EXPECT_EQ(sent_bodies().at(0), c.body);
  }
}

// ---- the gate ----

TEST_F(TermsTest, WithNothingOwedTheGateLetsTheActionThrough) {
  set({{"tos_current_version", "1.0"}, {"tos_accepted_version", "1.0"}});
  int resumed = 0;
  EXPECT_FALSE(terms::_gate_action_on_tos("enhance_resume", [&] { ++resumed; }));
  clock_->run_due();
  EXPECT_TRUE(terms::TOS_PENDING_CONTINUATION_KEYS().empty());
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_FALSE(warned(GATE_WARNING));
  EXPECT_EQ(resumed, 0);
}

TEST_F(TermsTest, ParkedActionsReplayOnceInFirstParkedOrderAfterAcceptance) {
  terms::_sync_tos_state_from_auth_response({{"user",
                                              {{"email", "ann@example.com"},
                                               {"tos_current_version", "2.0"},
                                               {"tos_accepted_version", "1.0"},
                                               {"tos_update_required", true}}}});
  std::vector<std::string> ran;
  EXPECT_TRUE(
      terms::_gate_action_on_tos("enhance_resume", [&] { ran.push_back("enhance:first"); }));
  EXPECT_TRUE(warned(GATE_WARNING));
  clock_->run_due();
  ASSERT_NE(prompt(), nullptr);
  EXPECT_EQ(text_of("tos_title"), "Terms Acceptance Required");
  QWidget* first_window = prompt();

  // While the prompt is open: a refine joins, a second enhancement replaces the first.
  EXPECT_TRUE(terms::_gate_action_on_tos(
      "refine_resume", [&] { ran.push_back("refine"); }, "refine"));
  EXPECT_TRUE(
      terms::_gate_action_on_tos("enhance_resume", [&] { ran.push_back("enhance:second"); }));
  EXPECT_TRUE(terms::_gate_action_on_tos("", [&] { throw std::runtime_error("broken"); }));
  clock_->run_due();
  EXPECT_EQ(prompt(), first_window) << "one prompt, brought forward";
  EXPECT_EQ(terms::TOS_PENDING_CONTINUATION_KEYS(),
            (std::vector<std::string>{"enhance_resume", "refine_resume", "default"}));

  click("tos_accept");
  ASSERT_TRUE(settle([&] { return !ran.empty(); }));
  EXPECT_EQ(ran, (std::vector<std::string>{"enhance:second", "refine"}))
      << "a failing one stops no other";
  EXPECT_TRUE(terms::TOS_PENDING_CONTINUATION_KEYS().empty());
  EXPECT_FALSE(terms::_tos_requires_acceptance());
  clock_->advance(1000);
  EXPECT_EQ(ran.size(), 2u) << "replayed once";
}

TEST_F(TermsTest, ClosingWithoutAcceptingDropsTheParkedActions) {
  for (const bool opened_by_gate : {true, false}) {
    for (const char* button : {"tos_remind_later", "tos_close", "tos_no_thanks"}) {
      set({{"tos_current_version", "2.0"},
           {"tos_accepted_version", "1.0"},
           {"tos_update_required", true},
           {"tos_pending_version", "2.0"}});
      // The scheduler's prompt has no callbacks of its own; a gate that finds it open parks too.
      if (!opened_by_gate) {
        ASSERT_TRUE(terms::_show_tos_prompt());
      }
      int resumed = 0;
      ASSERT_TRUE(terms::_gate_action_on_tos("enhance_resume", [&] { ++resumed; }));
      clock_->run_due();
      click(button);
      clock_->advance(1000);
      EXPECT_EQ(prompt(), nullptr) << button;
      EXPECT_EQ(terms::TOS_PROMPT_WINDOW(), nullptr) << button;
      EXPECT_TRUE(terms::TOS_PENDING_CONTINUATION_KEYS().empty()) << button;
      EXPECT_EQ(resumed, 0) << button;
      EXPECT_EQ(fake_.call_count(), 0u) << button;
      // The versions still differ, so the next action is held again (after No thanks too).
      EXPECT_TRUE(terms::_tos_requires_acceptance()) << button;
    }
  }
}

TEST_F(TermsTest, AFailedAcceptanceWarnsAndDropsTheParkedActions) {
  set({{"tos_current_version", "2.0"},
       {"tos_accepted_version", "1.0"},
       {"tos_update_required", true}});
  fake_.script("/accept-tos", http::FakeTransport::reply(500, {{"error", "Service unavailable"}}));
  int resumed = 0;
  ASSERT_TRUE(terms::_gate_action_on_tos("enhance_resume", [&] { ++resumed; }));
  clock_->run_due();
  click("tos_accept");
  ASSERT_TRUE(settle([] { return !terms::TOS_ACCEPT_IN_FLIGHT(); }));
  clock_->run_due();
  EXPECT_TRUE(warned("Service unavailable"));
  EXPECT_TRUE(terms::TOS_PENDING_CONTINUATION_KEYS().empty());
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(prompt(), nullptr) << "the prompt does not reopen by itself";
  EXPECT_TRUE(terms::_tos_requires_acceptance());
}

TEST_F(TermsTest, SignOutClosesThePromptDropsParkedActionsAndStopsScheduledRuns) {
  set({{"tos_current_version", "2.0"},
       {"tos_accepted_version", "1.0"},
       {"tos_update_required", true}});
  int resumed = 0;
  ASSERT_TRUE(terms::_gate_action_on_tos("enhance_resume", [&] { ++resumed; }));
  clock_->run_due();
  QPointer<QWidget> window = prompt();
  ASSERT_NE(window, nullptr);
  terms::_schedule_tos_prompt_after_toolbar(3, 450);

  terms::_invalidate_tos_prompt_schedule();
  clock_->advance(10000);
  EXPECT_TRUE(window.isNull()) << "destroyed";
  EXPECT_FALSE(terms::TOS_PROMPT_OPEN());
  EXPECT_EQ(terms::TOS_PROMPT_WINDOW(), nullptr);
  EXPECT_TRUE(terms::TOS_PENDING_CONTINUATION_KEYS().empty());
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(setting("tos_update_required"), true) << "sign-out leaves the terms keys";
}

// Against the stand-in: the enhancement core and the service as they meet the gate.
class StandinTerms : public TermsTest {
 protected:
  StandinTerms() {
    http::testing::set_transport(nullptr);
    ai::testing::reset();
    // As start-up connects it: a refusal over the terms opens the terms prompt.
    ai::set_core_state({[] {
                          return json{{"type", "manual"}};
                        },
                        nullptr, nullptr, [] { terms::_prompt_for_terms_acceptance(); }});
    token_ = service_.state()["accounts"][0]["token"].get<std::string>();
    set({{"backend_url", service_.base_url()},
         {"user_token", token_},
         {"last_login_email", "demo@quorlan.local"}});
  }
  ~StandinTerms() override { ai::testing::reset(); }
  // What the enhancement driver does with a trigger: the gate first, then the core.
  void trigger(const std::string& text) {
    const auto run = [this, text] {
      const auto out = ai::enhance_text_with_ai(text, false);
      results_.push_back(out.text.value_or("error: " + out.error.value_or("")));
    };
    if (terms::_gate_action_on_tos("enhance_resume", run)) return;
    run();
  }
  void accept_in_prompt() {
    click("tos_accept");
    ASSERT_TRUE(settle([] { return !terms::TOS_ACCEPT_IN_FLIGHT(); }));
    clock_->advance(1000);
  }
  testsupport::Standin service_;
  std::string token_;
  std::vector<std::string> results_;
};

TEST_F(StandinTerms, ARefusedEnhancementOpensThePromptAndAcceptingReplaysNothing) {
  // The service moved to 2.0; the program still believes 2.0 was accepted.
  service_.patch_state({{"tos_current_version", "2.0"}});
  set({{"tos_current_version", "2.0"}, {"tos_accepted_version", "2.0"}});
  trigger("teh plan");
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(
      results_[0],
      "error: Server Error (403): Please accept the current Terms of Service and Privacy Policy "
      "to continue.");
  clock_->run_due();
  ASSERT_NE(prompt(), nullptr);
  EXPECT_EQ(text_of("tos_title"), "Terms Acceptance Required");
  EXPECT_EQ(text_of("tos_accept"), "Accept & Continue Enhancement");
  EXPECT_EQ(setting("tos_update_required"), true);
  EXPECT_EQ(setting("tos_pending_version"), "2.0");
  EXPECT_FALSE(has("tos_accepted_version"));
  EXPECT_TRUE(terms::TOS_PENDING_CONTINUATION_KEYS().empty());

  accept_in_prompt();
  EXPECT_EQ(results_.size(), 1u) << "nothing was parked, so nothing is replayed";
  ASSERT_EQ(service_.requests("/accept-tos").size(), 1u);
  EXPECT_EQ(service_.requests("/accept-tos")[0]["json"],
            (json{{"token", token_}, {"version", "2.0"}}));
  EXPECT_FALSE(terms::_tos_requires_acceptance());

  trigger("teh plan");  // the user starts again
  EXPECT_EQ(results_.back(), "The plan.");
}

TEST_F(StandinTerms, APendingAcceptanceParksTheTriggerAndReplaysItOnceWithTheSameText) {
  service_.patch_state({{"tos_current_version", "2.1"}});
  terms::_sync_tos_state_from_auth_response({{"user",
                                              {{"email", "demo@quorlan.local"},
                                               {"tos_current_version", "2.1"},
                                               {"tos_accepted_version", "1.0"},
                                               {"tos_update_required", true}}}});
  trigger("i dont agree");
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(warned(GATE_WARNING));
  EXPECT_EQ(terms::TOS_PENDING_CONTINUATION_KEYS(), std::vector<std::string>{"enhance_resume"});
  EXPECT_TRUE(service_.requests("/enhance").empty()) << "a held action never reaches the service";
  clock_->run_due();
  ASSERT_NE(prompt(), nullptr);
  EXPECT_EQ(text_of("tos_headline"), "Quorlan\u2019s Terms of Service have been updated (v2.1).");

  accept_in_prompt();
  EXPECT_EQ(results_, std::vector<std::string>{"I don't agree."});
  const json sent = service_.requests("/enhance");
  ASSERT_EQ(sent.size(), 1u) << "replayed once";
  EXPECT_EQ(sent[0]["json"]["text"], "i dont agree");
  EXPECT_EQ(service_.state()["accounts"][0]["tos_accepted_version"], "2.1");
  EXPECT_EQ(setting("tos_accepted_version"), "2.1");
}

}  // namespace
}  // namespace termstest
