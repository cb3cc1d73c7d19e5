// A real toolbar torn down under the program's feet: a rejected saved session destroys every
// child of the root window. Start-up's fail-safe, the restore from the tray (a SHOW command),
// the readiness tests and the hidden start must then act on what exists now: no dangling
// widget, no empty toolbar frame on screen. Also the hidden start and the fail-safe with a real
// build, on the virtual clock.

#include <QVariant>
#include <QWidget>

#include "accounts/session.h"
#include "accounts/signin.h"
#include "app/tray.h"
#include "toolbar/toolbar_fixture.h"  // first: see startup_fixture.h

namespace {

using namespace startup_test;
using testsupport::ScopedEnv;
namespace su = app::startup;

class ToolbarTeardownTest : public toolbar_test::ToolbarFixture {
 protected:
  ToolbarTeardownTest() {
    set("user_token", "tok-123456");
    accounts::session::set_USER_TOKEN("tok-123456");
  }
  ~ToolbarTeardownTest() override {
    if (QWidget* login = accounts::signin::_login_win_ref()) delete login;
    accounts::signin::testing::reset();
  }
  // A toolbar revealed as the post-sign-in road leaves it.
  void revealed_toolbar() {
    build_after_sign_in(/*quick=*/true);
    clock->advance(1000);
    ASSERT_TRUE(visible());
    ASSERT_TRUE(toolbar::has_toolbar_widgets());
  }
  // Whether an empty or torn-down toolbar frame stands on screen.
  bool root_on_screen() const { return root->isVisible() && !toolbar::is_parked(root->pos()); }
};

TEST_F(ToolbarTeardownTest, ARejectedSessionLeavesNothingThatPointsIntoTheOldToolbar) {
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  revealed_toolbar();
  accounts::session::_handle_invalid_session("Session expired.");
  ASSERT_NE(accounts::signin::_login_win_ref(), nullptr);

  // Every reader of the build now finds nothing, rather than freed widgets.
  EXPECT_FALSE(toolbar::has_toolbar_widgets());
  EXPECT_EQ(toolbar::toolbar_canvas(), nullptr);
  EXPECT_EQ(toolbar::toolbar_content_frame(), nullptr);
  EXPECT_TRUE(toolbar::layout_widgets(false).empty());
  EXPECT_FALSE(app::_toolbar_ready(root));

  // The 6.5 s fail-safe: the sign-in window is what the user sees; nothing else shows.
  forget_calls();
  su::_startup_visibility_failsafe();
  EXPECT_EQ(recorded(), std::vector<std::string>{});
  // A SHOW command from a second launch brings the sign-in window forward, not an empty frame.
  app::show_window();
  clock->advance(3000);
  EXPECT_FALSE(root_on_screen());
  EXPECT_TRUE(accounts::signin::_login_win_ref()->isVisible());
  EXPECT_EQ(count("toast:Quorlan toolbar is now open."), 0);
  EXPECT_EQ(count("log_event:restore_from_tray"), 0);
}

TEST_F(ToolbarTeardownTest, FailSafeActsOnWhatStandsAtItsMoment) {
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  struct Case {
    const char* what;
    bool build;
    const char* token;
    std::vector<std::string> want;
    bool toolbar_shows;
  };
  const std::vector<Case> cases = {
      {"a built toolbar left transparent is restored",
       true,
       "tok-123456",
       {"show_window", "log_event:restore_from_tray"},
       true},
      {"signed in, no toolbar ever built: one is built and revealed",
       false,
       "tok-123456",
       {"start_mode_selector"},
       true},
      {"signed out meanwhile: the sign-in window", false, "", {"show_login_popup"}, false},
  };
  run_for_real.insert("start_mode_selector");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toolbar::testing::reset();
    su::testing::reset();
    root = su::_ensure_root_created();
    set("user_token", c.token);
    accounts::session::set_USER_TOKEN(c.token);
    if (c.build) {
      revealed_toolbar();
      velloq::ui::fade::set_window_alpha(root, 0.0);
    }
    forget_calls();
    su::_startup_visibility_failsafe();
    EXPECT_EQ(recorded(), c.want);
    clock->advance(5000);
    EXPECT_EQ(visible(), c.toolbar_shows);
    EXPECT_EQ(root_on_screen(), c.toolbar_shows);
  }
}

TEST_F(ToolbarTeardownTest, StartInTrayHidesAsSoonAsTheToolbarIsBuiltAndNotHeldBack) {
  set("start_in_tray", true);
  sandbox.write_settings_text(the_app->settings().dump());
  ASSERT_TRUE(su::set_up(*the_app, true));
  su::launch(*the_app);
  ASSERT_TRUE(the_app->state().START_IN_TRAY);
  root = core::root_window();
  // Built, its reveal held back until the account data arrives.
  build_after_sign_in(/*quick=*/false);
  ASSERT_TRUE(toolbar::has_toolbar_widgets());
  clock->advance(500);
  EXPECT_EQ(count("minimize_to_tray"), 0);
  ASSERT_FALSE(refresh_callbacks.empty());
  for (auto& cb : refresh_callbacks) cb();
  clock->advance(100);
  EXPECT_EQ(count("minimize_to_tray"), 1);
}

}  // namespace
