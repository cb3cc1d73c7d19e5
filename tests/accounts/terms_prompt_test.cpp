// The terms prompt offscreen (wording, when it opens, where, what its buttons and links do)
// and its scheduler on the virtual clock.

#include "accounts/terms_prompt.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <vector>

#include "accounts/terms_env.h"
#include "velloq/geometry.h"
#include "velloq/ui/fade.h"

namespace termstest {
namespace {

namespace geo = velloq::geometry;
using geo::Rect;

constexpr Rect PRIMARY{0, 0, 1920, 1080};
constexpr Rect SIDE{1920, 0, 1280, 720};
constexpr Rect TINY{5000, 0, 300, 200};

class Monitors final : public geo::MonitorList {
 public:
  std::vector<Rect> monitors() const override { return {PRIMARY, SIDE, TINY}; }
};

class PromptTest : public TermsTest {
 protected:
  PromptTest() {
    geo::set_monitor_list(std::make_unique<Monitors>());
    app_->set_root_window(&root_);
    root_.setGeometry(-10000, -10000, 300, 60);  // parked, as before the toolbar's reveal
  }
  ~PromptTest() override {
    terms::_invalidate_tos_prompt_schedule();
    clock_->run_due();
    geo::set_monitor_list(nullptr);
  }
  // Acceptance of 2.0 owed by an account that had accepted 1.0.
  void owe_update() {
    set({{"tos_current_version", "2.0"},
         {"tos_accepted_version", "1.0"},
         {"tos_pending_version", "2.0"},
         {"tos_update_required", true}});
  }
  // The toolbar built and on screen.
  void show_toolbar() {
    root_.setGeometry(100, 900, 300, 60);
    root_.show();
    ports_.toolbar->built_ = true;
  }
  QWidget root_;
};

TEST_F(PromptTest, WordingFollowsTheReasonAndWhetherTheVersionChanged) {
  const struct {
    const char* name;
    json state;
    const char* reason;
    std::string title, headline, body, accept;
  } cases[] = {
      {"a refine held while 2.0 replaces the accepted 1.0",
       {{"tos_accepted_version", "1.0"}, {"tos_pending_version", "2.0"}},
       "refine",
       "Terms Acceptance Required",
       "Quorlan\u2019s Terms of Service have been updated (v2.0).",
       "Accept Terms and Privacy to continue this enhancement immediately.",
       "Accept & Continue Enhancement"},
      {"the scheduler's prompt for a new account",
       {{"tos_current_version", "1.0"}, {"onboarding_tos_accepted", false}},
       "general",
       "Terms of Service & Privacy",
       "Review Quorlan\u2019s Terms of Service and Privacy Policy.",
       "Please review and accept Quorlan's Terms and Privacy to continue using AI enhancements.",
       "Accept & Continue"},
      {"a version update outside a gate",
       {{"tos_accepted_version", "1.0"}, {"tos_current_version", " 2.1 "}},
       "",
       "Terms of Service Update",
       "Quorlan\u2019s Terms of Service have been updated (v2.1).",
       "Please review and accept the updated terms to continue using AI enhancements.",
       "Accept & Continue"},
      {"a gate before any version was reported",
       {{"tos_update_required", true}},
       " Run_AI ",
       "Terms Acceptance Required",
       "Review Quorlan\u2019s Terms of Service and Privacy Policy.",
       "Accept Terms and Privacy to continue this enhancement immediately.",
       "Accept & Continue Enhancement"},
  };
  for (const auto& c : cases) {
    fresh_settings();
    set(c.state);
    ASSERT_TRUE(terms::_show_tos_prompt({}, {}, c.reason)) << c.name;
    EXPECT_EQ(text_of("tos_title"), c.title) << c.name;
    EXPECT_EQ(text_of("tos_headline"), c.headline) << c.name;
    EXPECT_EQ(text_of("tos_body"), c.body) << c.name;
    EXPECT_EQ(text_of("tos_accept"), c.accept) << c.name;
    EXPECT_EQ(text_of("tos_terms_link"), "View Terms of Service \u2197");
    EXPECT_EQ(text_of("tos_privacy_link"), "View Privacy Policy \u2197");
    EXPECT_EQ(text_of("tos_remind_later"), "Remind me later");
    EXPECT_EQ(text_of("tos_no_thanks"), "No thanks");
    EXPECT_EQ(prompt()->size(), QSize(480, 280));
    EXPECT_TRUE(prompt()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(prompt()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(velloq::ui::fade::window_alpha(prompt()), 1.0) << "opaque at once, no fade";
    terms::_invalidate_tos_prompt_schedule();
    clock_->run_due();
  }
}

TEST_F(PromptTest, OpensNothingWithoutASessionOrWithNothingToAccept) {
  owe_update();
  set({{"user_token", ""}});
  EXPECT_FALSE(terms::_show_tos_prompt());
  set({{"user_token", TOKEN}});
  root_.setProperty("_login_screen_active", true);
  EXPECT_FALSE(terms::_show_tos_prompt());
  root_.setProperty("_login_screen_active", false);
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_FALSE(terms::TOS_PROMPT_OPEN());

  // Accepted equals the pending version: the update keys go, and are saved.
  set({{"tos_accepted_version", "2.0"}});
  EXPECT_FALSE(terms::_show_tos_prompt());
  EXPECT_FALSE(has("tos_update_required"));
  EXPECT_FALSE(json::parse(sandbox_.read_settings_text()).contains("tos_pending_version"));
  EXPECT_EQ(prompt(), nullptr);

  // ... unless the account's onboarding value still says owed.
  set({{"onboarding_tos_accepted", false}});
  ASSERT_TRUE(terms::_show_tos_prompt());
  QWidget* first = prompt();
  EXPECT_FALSE(terms::_show_tos_prompt()) << "a second one only brings the first forward";
  EXPECT_EQ(prompt(), first);
  EXPECT_TRUE(terms::TOS_PROMPT_OPEN());
}

TEST_F(PromptTest, IsCentredOnTheProbeMonitorAndKeptInsideIt) {
  const struct {
    const char* name;
    json hints;
    QRect root;  // the root window's geometry
    std::optional<int> last_x, last_y;
    QPoint at;
  } cases[] = {
      {"post-sign-in hint wins",
       {{"post_login_monitor_hint_x", 2000},
        {"post_login_monitor_hint_y", 100},
        {"login_monitor_hint_x", 10},
        {"login_monitor_hint_y", 10}},
       {100, 900, 300, 60},
       std::nullopt,
       std::nullopt,
       {2320, 220}},
      {"half a post-sign-in hint counts as none",
       {{"post_login_monitor_hint_x", 2000},
        {"login_monitor_hint_x", 10},
        {"login_monitor_hint_y", 10}},
       {2100, 50, 300, 60},
       std::nullopt,
       std::nullopt,
       {720, 400}},
      {"the root window's centre",
       json::object(),
       {2100, 50, 300, 60},
       std::nullopt,
       std::nullopt,
       {2320, 220}},
      {"a parked root window gives way to the toolbar's last position",
       json::object(),
       {-10000, -10000, 300, 60},
       2500,
       300,
       {2320, 220}},
      {"no position at all",
       json::object(),
       {-10000, -10000, 300, 60},
       std::nullopt,
       std::nullopt,
       {720, 400}},
      {"a monitor too small: left and top edges win",
       {{"login_monitor_hint_x", 5100}, {"login_monitor_hint_y", 50}},
       {-10000, -10000, 300, 60},
       std::nullopt,
       std::nullopt,
       {5008, 8}},
  };
  for (const auto& c : cases) {
    fresh_settings();
    owe_update();
    set(c.hints);
    root_.setGeometry(c.root);
    app_->state().set_LAST_POS(c.last_x, c.last_y);
    ASSERT_TRUE(terms::_show_tos_prompt()) << c.name;
    EXPECT_EQ(prompt()->pos(), c.at) << c.name;
    terms::_invalidate_tos_prompt_schedule();
    clock_->run_due();
  }
}

TEST_F(PromptTest, EveryWayOutGivesTheFocusBackAndCallsItsCallback) {
  const struct {
    const char* way;
    http::Response reply;
    int successes, closes;
    bool update_keys_kept;
  } cases[] = {
      {"tos_accept", http::FakeTransport::reply(200, {{"ok", true}}), 1, 0, false},
      {"tos_accept", http::FakeTransport::reply(500, {{"error", "Down"}}), 0, 1, true},
      {"tos_remind_later", {}, 0, 1, true},
      {"tos_close", {}, 0, 1, true},
      {"window close request", {}, 0, 1, true},
      {"tos_no_thanks", {}, 0, 1, false},
  };
  for (const auto& c : cases) {
    fresh_settings();
    owe_update();
    fake_.clear();
    fake_.script("/accept-tos", c.reply);
    windows_->add(42, "Untitled - Mousepad");
    windows_->set_foreground(42);
    const std::size_t activations = windows_->activations().size();
    int successes = 0, closes = 0;
    json reply;
    ASSERT_TRUE(
        terms::_show_tos_prompt([&](const json& r) { ++successes, reply = r; }, [&] { ++closes; }));
    if (std::string(c.way) == "window close request")
      prompt()->close();
    else
      click(c.way);
    EXPECT_EQ(prompt(), nullptr) << c.way;
    EXPECT_FALSE(terms::TOS_PROMPT_OPEN()) << c.way;
    ASSERT_TRUE(settle([] { return !terms::TOS_ACCEPT_IN_FLIGHT(); })) << c.way;
    clock_->run_due();
    EXPECT_EQ(successes, c.successes) << c.way;
    EXPECT_EQ(closes, c.closes) << c.way;
    if (c.successes) {
      EXPECT_EQ(reply, (json{{"ok", true}}));
    }
    EXPECT_EQ(has("tos_update_required"), c.update_keys_kept) << c.way;
    EXPECT_EQ(has("tos_pending_version"), c.update_keys_kept) << c.way;
    EXPECT_EQ(setting("tos_accepted_version"), c.successes ? "2.0" : "1.0") << c.way;
    const auto activated = windows_->activations();
    EXPECT_EQ(std::vector<platform::WindowHandle>(activated.begin() + activations, activated.end()),
              std::vector<platform::WindowHandle>{42})
        << c.way << ": the focus goes back to the window that had it";
  }
}

TEST_F(PromptTest, FocusGoesBackToTheLastOutsideWindowWhenOurOwnHadIt) {
  // The sign-in window has just closed (ours, or already gone): the focus goes back to where
  // the user typed before, as the foreground tracker last saw it.
  const struct {
    const char* what;
    std::optional<platform::WindowHandle> foreground;
    std::optional<platform::WindowHandle> outside;
    std::vector<platform::WindowHandle> activated;
  } cases[] = {
      {"our sign-in window in front", 7, 42, {42}},
      {"no window in front", std::nullopt, 42, {42}},
      {"nothing known", std::nullopt, std::nullopt, {}},
  };
  windows_->add(7, "Quorlan - Sign in", /*own=*/true);
  windows_->add(42, "doc.txt - Mousepad");
  for (const auto& c : cases) {
    fresh_settings();
    owe_update();
    windows_->set_foreground(c.foreground.value_or(0));
    platform::set_last_outside_window(c.outside ? windows_->window(*c.outside) : std::nullopt);
    const std::size_t before = windows_->activations().size();
    ASSERT_TRUE(terms::_show_tos_prompt()) << c.what;
    click("tos_remind_later");
    const auto all = windows_->activations();
    EXPECT_EQ(std::vector<platform::WindowHandle>(all.begin() + before, all.end()), c.activated)
        << c.what;
  }
  platform::set_last_outside_window(std::nullopt);
}

TEST_F(PromptTest, AcceptanceRefreshesAnOpenMenuAtItsSection) {
  const struct {
    QVariant section;
    bool visible;
    std::vector<std::string> calls;
  } cases[] = {
      {QString("activity"), true, {"_show_menu:activity,force_refresh"}},
      {QVariant(), true, {"_show_menu:account,force_refresh"}},
      {QString("activity"), false, {}},
  };
  for (const auto& c : cases) {
    owe_update();
    QWidget menu;
    if (c.visible) menu.show();
    ports_.menu->window_ = &menu;
    ports_.menu->section_ = c.section.toString().toStdString();
    ASSERT_TRUE(terms::_show_tos_prompt());
    ports_.clear();
    click("tos_accept");
    ASSERT_TRUE(settle([] { return !terms::TOS_ACCEPT_IN_FLIGHT(); }));
    EXPECT_EQ(ports_.calls(), c.calls);
    ports_.menu->window_ = nullptr;
  }
}

TEST_F(PromptTest, LinksOpenTheSitesPagesBehindOtherWindows) {
  owe_update();
  set({{"legal_site_url", " http://site.test/ "}});
  ASSERT_TRUE(terms::_show_tos_prompt());
  click("tos_terms_link");
  click("tos_privacy_link");
  EXPECT_EQ(system_->actions, (std::vector<std::string>{"open_url http://site.test/terms",
                                                        "open_url http://site.test/privacy"}));
  ASSERT_NE(prompt(), nullptr) << "the prompt stays open";
  EXPECT_FALSE(prompt()->windowFlags() & Qt::WindowStaysOnTopHint);

  // Brought forward by the gate, it is on top again.
  ASSERT_TRUE(terms::_gate_action_on_tos("enhance_resume", [] {}));
  clock_->run_due();
  EXPECT_TRUE(prompt()->windowFlags() & Qt::WindowStaysOnTopHint);
}

// ---- the scheduler ----

TEST_F(PromptTest, SchedulerOpensOnceTheToolbarShowsElseAfterItsLastTry) {
  owe_update();
  show_toolbar();
  terms::_schedule_tos_prompt_after_toolbar(14, 450);
  clock_->advance(449);
  EXPECT_EQ(prompt(), nullptr);
  clock_->advance(1);
  ASSERT_NE(prompt(), nullptr) << "the first attempt finds the toolbar ready";
  terms::_invalidate_tos_prompt_schedule();
  clock_->run_due();

  // Built but hidden, or visible but never built: forced open 7.2 s after the start.
  for (const bool built : {true, false}) {
    root_.hide();
    ports_.toolbar->built_ = built;
    if (!built) root_.show();
    terms::_schedule_tos_prompt_after_toolbar(14, 450);
    clock_->advance(7199);
    EXPECT_EQ(prompt(), nullptr) << built;
    clock_->advance(1);
    EXPECT_NE(prompt(), nullptr) << built;
    terms::_invalidate_tos_prompt_schedule();
    clock_->run_due();
  }
}

TEST_F(PromptTest, SchedulerWaitsForTheGuideAsLongAsItLasts) {
  for (const char* obstacle : {"guide window", "automatic opening pending"}) {
    owe_update();
    root_.hide();
    QWidget guide;
    if (std::string(obstacle) == "guide window")
      ports_.guide->window_ = &guide;
    else
      ports_.guide->auto_open_pending_ = true;
    terms::_schedule_tos_prompt_after_toolbar(14, 450);
    clock_->advance(30000);
    EXPECT_EQ(prompt(), nullptr) << obstacle << ": waiting never uses up the last try";

    ports_.guide->window_ = nullptr;
    ports_.guide->auto_open_pending_ = false;
    show_toolbar();
    clock_->advance(450);
    EXPECT_NE(prompt(), nullptr) << obstacle;
    terms::_invalidate_tos_prompt_schedule();
    clock_->run_due();
  }

  // Waiting keeps one try back: with no tries given, the guide closing while the toolbar is
  // still hidden leads to one more attempt and then the forced opening.
  root_.hide();
  QWidget guide;
  ports_.guide->window_ = &guide;
  terms::_schedule_tos_prompt_after_toolbar(0, 450);
  clock_->advance(450);
  ports_.guide->window_ = nullptr;
  clock_->advance(900);  // attempts at 900 (one try left) and 1350 (none)
  EXPECT_EQ(prompt(), nullptr);
  clock_->advance(450);
  EXPECT_NE(prompt(), nullptr);
}

TEST_F(PromptTest, SchedulerStandsDownWhenNothingIsOwedOrItsRunIsNoLongerCurrent) {
  // Nothing owed.
  set({{"tos_current_version", "2.0"}, {"tos_accepted_version", "1.0"}});
  terms::_schedule_tos_prompt_after_toolbar(2, 450);
  clock_->advance(20000);
  EXPECT_EQ(prompt(), nullptr);

  // Owed by the flag but already accepted: the flags go.
  set({{"tos_update_required", true}, {"tos_pending_version", "1.0"}});
  terms::_schedule_tos_prompt_after_toolbar(2, 450);
  clock_->advance(20000);
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_FALSE(has("tos_update_required"));

  // Sign-out, and a sign-in screen, stop a waiting run.
  owe_update();
  terms::_schedule_tos_prompt_after_toolbar(2, 450);
  terms::_invalidate_tos_prompt_schedule();
  clock_->advance(20000);
  EXPECT_EQ(prompt(), nullptr);
  terms::_schedule_tos_prompt_after_toolbar(2, 450);
  root_.setProperty("_login_screen_active", true);
  clock_->advance(20000);
  EXPECT_EQ(prompt(), nullptr);
  root_.setProperty("_login_screen_active", false);

  // A newer run decides alone: the older one's forced opening never comes.
  terms::_schedule_tos_prompt_after_toolbar(14, 450);
  clock_->advance(1000);
  terms::_schedule_tos_prompt_after_toolbar(2,
                                            450);  // attempts at 1450, 1900, 2350; forced at 2800
  clock_->advance(1799);
  EXPECT_EQ(prompt(), nullptr);
  clock_->advance(1);
  ASSERT_NE(prompt(), nullptr);
  click("tos_remind_later");
  clock_->advance(20000);
  EXPECT_EQ(prompt(), nullptr);
}

}  // namespace
}  // namespace termstest
