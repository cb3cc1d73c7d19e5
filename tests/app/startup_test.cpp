// Start-up in its fixed order, the launch timers, the fail-safe, the hidden start, the shortcut
// registration worker, the unmap watch and the exit steps. Each case runs as a development run
// unless it sets QUORLAN_BUILT_PROGRAM to 1 itself.

#include "app/startup.h"

#include <QVariant>
#include <QWidget>
#include <chrono>
#include <thread>

#include "accounts/account_cache.h"
#include "addons/registry.h"
#include "app/single_instance.h"
#include "app/updates_msix.h"
#include "core/build_mode.h"
#include "pipeline/shortcuts.h"
#include "platform/fake_system.h"
#include "startup_fixture.h"  // first: see there
#include "toolbar/reveal.h"
#include "velloq/config.h"
#include "velloq/fake_http_transport.h"
#include "velloq/http_client.h"

namespace {

using namespace startup_test;
using testsupport::ScopedEnv;
namespace su = app::startup;

class StartupTest : public AppFixture {
 protected:
  void write_settings(const json& s) { sandbox.write_settings_text(s.dump()); }
  // Everything start-up asked for, through the fail-safe's moment.
  std::vector<std::string> start(bool launched_as_program = true) {
    EXPECT_TRUE(su::set_up(*the_app, launched_as_program));
    su::launch(*the_app);
    clock->advance(su::FAILSAFE_MS + 100);
    return recorded();
  }
};

const std::vector<std::string> SET_UP = {"init_paths",
                                         "_setup_logging",
                                         "load_settings",
                                         "warm_backend_async",
                                         "keep_backend_warm_background",
                                         "run_startup_guard",
                                         "_warmup_addons_on_startup",
                                         "_start_active_window_tracker",
                                         "save_settings",
                                         "_load_account_pos",
                                         "set_toasts_enabled",
                                         "_preload_spellcheckers"};
const std::vector<std::string> ROOT_AND_STYLES = {"load_user_session", "_ensure_root_created",
                                                  "_ensure_fonts_loaded", "apply_styles",
                                                  "_startup_register_hotkeys_async"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(StartupTest, OrderWithASavedToken) {
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  write_settings({{"user_token", "tok-123456"}, {"credits", "42"}, {"theme", "light"}});
  const auto want =
      concat({SET_UP,
              ROOT_AND_STYLES,
              {"_post_login_reveal", "refresh_user_info_cache_async", "_validate_worker",
               "warm_enhance_backend_async", "_startup_maybe_toast_updated_version",
               "_startup_check_updates_async", "_startup_visibility_failsafe",
               // the reveal is a placeholder, so no toolbar was built: the fail-safe builds one
               "start_mode_selector"}});
  EXPECT_EQ(start(), want);
  auto& s = the_app->state();
  EXPECT_EQ(s.USER_TOKEN(), "tok-123456");
  EXPECT_EQ(accounts::cache::account_cache().cached_credits, 42)
      << "the saved balance seeds the cache";
  EXPECT_FALSE(s.START_IN_TRAY);
  EXPECT_FALSE(s.STARTUP_INTENDED_LOGIN);
  EXPECT_EQ(s.CURRENT_THEME(), "light");
}

TEST_F(StartupTest, OrderWithoutATokenOpensTheSignInWindowAndTheFailSafeOpensItAgain) {
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  write_settings({{"credits", 42}});
  const auto want = concat(
      {SET_UP,
       ROOT_AND_STYLES,
       {"show_login_popup", "_startup_maybe_toast_updated_version", "_startup_check_updates_async",
        "_startup_visibility_failsafe", "show_login_popup"}});
  EXPECT_EQ(start(), want);
  EXPECT_TRUE(the_app->state().STARTUP_INTENDED_LOGIN);
  EXPECT_EQ(accounts::cache::account_cache().cached_credits,
            0);  // no token: the balance is not seeded
}

TEST_F(StartupTest, StartInTrayHidesOnceTheRetriesRunOutAndTheFailSafeStaysOut) {
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  write_settings({{"user_token", "tok-123456"}, {"start_in_tray", true}});
  ASSERT_TRUE(su::set_up(*the_app, true));
  su::launch(*the_app);
  ASSERT_TRUE(the_app->state().START_IN_TRAY);
  // The toolbar never becomes ready here: 60 retries of 100 ms after the first try at 100 ms.
  clock->advance(100 + 60 * 100 - 1);
  EXPECT_EQ(count("minimize_to_tray"), 0);
  clock->advance(1);
  EXPECT_EQ(count("minimize_to_tray"), 1);
  clock->advance(2000);
  EXPECT_TRUE(the_app->state().is_in_tray);
  EXPECT_TRUE(app::tray_icon_obj());
  EXPECT_FALSE(core::root_window()->isVisible());
  const auto all = recorded();
  EXPECT_EQ(std::count(all.begin(), all.end(), "toast:Minimized to system tray."), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "show_window"), 0);  // the fail-safe did nothing
}

TEST_F(StartupTest, WithoutATrayTheStartInTraySettingIsSetAsideAndTheReasonLogged) {
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  app::testing::set_tray_available(false);
  write_settings({{"user_token", "tok-123456"}, {"start_in_tray", true}});
  testsupport::TempDir logs;
  core::logging::testing::set_log_file(logs.path() / "app.log");
  ASSERT_TRUE(su::set_up(*the_app, true));
  core::logging::_setup_logging();
  su::launch(*the_app);
  EXPECT_FALSE(the_app->state().START_IN_TRAY);
  clock->advance(100 + 61 * 100);
  EXPECT_EQ(count("minimize_to_tray"), 0);
  EXPECT_FALSE(the_app->state().is_in_tray);
  EXPECT_EQ(the_app->setting("start_in_tray"), true)
      << "the choice stays for a desktop with a tray";
  const std::string log = testsupport::read_file(logs.path() / "app.log");
  EXPECT_NE(log.find("WARNING root: [STARTUP] No system tray is available"), std::string::npos)
      << log;
  core::logging::shutdown_logging();
  core::logging::testing::set_log_file({});
}

TEST_F(StartupTest, AShowRequestBeforeTheRootWindowExistsKeepsTheToolbarOutOfTheTray) {
  write_settings({{"user_token", "tok-123456"}, {"start_in_tray", true}});
  ASSERT_TRUE(su::set_up(*the_app, true));   // wires the instance server's hooks
  app::instance::_dispatch_command("SHOW");  // as the server thread does, before the root exists
  su::launch(*the_app);
  EXPECT_FALSE(the_app->state().START_IN_TRAY);
  clock->advance(su::FAILSAFE_MS + 100);
  EXPECT_EQ(count("minimize_to_tray"), 0);
  app::instance::testing::reset();
}

TEST_F(StartupTest, ASecondSetUpThatTheGuardRefusesStopsBeforeTheEngineAndTheWindow) {
  run_for_real.insert("run_startup_guard");
  platform::FakeSystem* fake = nullptr;
  {
    auto sys = std::make_unique<platform::FakeSystem>();
    fake = sys.get();
    platform::set_system(std::move(sys));
  }
  fake->set_lock_result(false);
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  EXPECT_FALSE(su::set_up(*the_app, true));
  const auto all = recorded();
  EXPECT_EQ(all.back(), "run_startup_guard");
  EXPECT_FALSE(core::root_window());
  app::instance::testing::reset();
  platform::set_system(nullptr);
}

TEST_F(StartupTest, OldToastSwitchFoldsIntoTheNotificationsSetting) {
  struct Case {
    json stored;
    bool want;
  };
  const Case cases[] = {
      {{{"toasts_enabled", false}, {"notifications_enabled", true}}, false},
      {{{"toasts_enabled", true}}, true},
      {{{"toasts_enabled", true}, {"notifications_enabled", false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    write_settings(c.stored);
    ASSERT_TRUE(su::set_up(*the_app, false));
    const json saved = json::parse(sandbox.read_settings_text());
    EXPECT_FALSE(saved.contains("toasts_enabled"));
    EXPECT_EQ(saved.value("notifications_enabled", !c.want), c.want);
  }
}

TEST_F(StartupTest, RootWindowIsCreatedHiddenParkedTransparentAndNeverFocused) {
  QWidget* root = su::_ensure_root_created();
  EXPECT_EQ(su::_ensure_root_created(), root);
  EXPECT_FALSE(root->isVisible());
  EXPECT_EQ(root->geometry(), QRect(toolbar::PARKED_X, toolbar::PARKED_Y, 1, 1));
  EXPECT_EQ(velloq::ui::fade::window_alpha(root), 0.0);
  EXPECT_EQ(root->windowTitle(), "Quorlan");
  const auto flags = root->windowFlags();
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
  EXPECT_FALSE((flags & Qt::Tool) == Qt::Tool);
  EXPECT_TRUE(root->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(root->windowHandle());  // the native window exists, unmapped
}

TEST_F(StartupTest, FailSafe) {
  struct Case {
    const char* what;
    const char* built;
    bool in_tray, start_in_tray, shown, intended_login;
    double alpha;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"development run", "0", false, false, false, false, 0.0, {}},
      {"in the tray", "1", true, false, false, false, 0.0, {}},
      {"starting in the tray", "1", false, true, false, false, 0.0, {}},
      {"visible at 0.2", "1", false, false, true, false, 0.2, {}},
      // Nobody is signed in here, so the sign-in window is what must be seen (the toolbar's own
      // restore is in toolbar_teardown_test).
      {"visible but transparent, nobody signed in",
       "1",
       false,
       false,
       true,
       false,
       0.0,
       {"show_login_popup"}},
      {"hidden, sign-in intended", "1", false, false, false, true, 1.0, {"show_login_popup"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv built("QUORLAN_BUILT_PROGRAM", c.built);
    QWidget* root = su::_ensure_root_created();
    if (c.shown)
      root->show();
    else
      root->hide();
    velloq::ui::fade::set_window_alpha(root, c.alpha);
    auto& s = the_app->state();
    s.is_in_tray = c.in_tray;
    s.START_IN_TRAY = c.start_in_tray;
    s.STARTUP_INTENDED_LOGIN = c.intended_login;
    forget_calls();
    su::_startup_visibility_failsafe();
    EXPECT_EQ(recorded(), c.want);
    clock->advance(3000);
  }
}

// Registration says "registered" only of shortcuts that were; a failure is logged as one and
// gives the user the warning toast, once, on the user-interface thread.
TEST_F(StartupTest, HotkeyRegistrationLogsWhatHappenedAndWarnsOfAFailure) {
  struct Case {
    const char* what;
    json shortcut;
    bool refuse_hooks, refuse_combination;
    const char* failure;  // the logged failure, or nullptr
  };
  const Case cases[] = {
      {"a sequence, hooked", "ctrl+c+c", false, false, nullptr},
      // The default shortcut is a sequence, which needs the key hook.
      {"a sequence without the key hook", "ctrl+c+c", true, false,
       "ERROR root: [STARTUP] Hotkey registration failed: hook refused"},
      // Held by another client and no hook to fall back on: nothing could arm it.
      {"a combination nothing could arm", "ctrl+shift+k", true, true,
       "ERROR root: [STARTUP] Hotkey registration failed: hook refused"},
  };
  run_for_real.insert(
      {"rebind_global_shortcut", "rebind_mode_shortcuts", "rebind_other_shortcuts"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto kb = std::make_unique<platform::FakeKeyboard>();
    kb->refuse_hooks = c.refuse_hooks;
    if (c.refuse_combination) kb->refused_hotkeys.insert("ctrl+shift+k");
    platform::set_keyboard(std::move(kb));
    the_app->replace_settings({{"shortcut", c.shortcut}});
    pipeline::shortcuts::unregister_all_shortcuts();
    testsupport::TempDir logs;
    core::logging::testing::set_log_file(logs.path() / "app.log");
    core::logging::_setup_logging();
    forget_calls();

    su::_startup_register_hotkeys_async();
    for (int i = 0; i < 500 && the_app->workers().running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(the_app->workers().running(), 0u);
    const char* toast = "toast:Hotkey could not be registered. You can still use the toolbar.";
    EXPECT_EQ(count(toast), 0);
    clock->run_due();  // the notice was posted, not shown by the worker
    EXPECT_EQ(count(toast), c.failure ? 1 : 0);

    const std::string log = testsupport::read_file(logs.path() / "app.log");
    if (c.failure) {
      EXPECT_NE(log.find(c.failure), std::string::npos) << log;
      EXPECT_EQ(log.find("Hotkeys registered"), std::string::npos) << log;
      // Without the enhance shortcut the mode and open-menu shortcuts are not armed either.
      EXPECT_EQ(count("rebind_mode_shortcuts"), 0);
      EXPECT_EQ(count("rebind_other_shortcuts"), 0);
    } else {
      EXPECT_NE(log.find("INFO root: [STARTUP] Hotkeys registered"), std::string::npos) << log;
      EXPECT_EQ(log.find("failed"), std::string::npos) << log;
      EXPECT_EQ(count("rebind_mode_shortcuts"), 1);
    }
    core::logging::shutdown_logging();
    core::logging::testing::set_log_file({});
  }
}

TEST_F(StartupTest, UnmapSoonAfterAnInstallerHandOffIsReportedAndUndoneTwice) {
  struct Case {
    double seconds_ago;
    bool undone;
  };
  for (const Case& c : {Case{10, true}, Case{200, false}}) {
    SCOPED_TRACE(c.seconds_ago);
    app::updates::testing::set_last_appinstaller_open(
        velloq::http_client::monotonic_seconds() - c.seconds_ago, "ms-appinstaller:?source=x");
    QWidget* root = shown_root();
    velloq::ui::fade::set_window_alpha(root, 0.0);
    forget_calls();
    root->hide();  // the system unmapped it
    EXPECT_EQ(count("log_event:root_unmapped_after_appinstaller"), c.undone ? 1 : 0);
    clock->advance(349);
    EXPECT_FALSE(root->isVisible());
    clock->advance(1);
    EXPECT_EQ(root->isVisible(), c.undone);
    if (c.undone) {
      EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(root), 0.95);
      root->hide();  // hidden again: the second restore at 1200 ms brings it back once more
      clock->advance(850);
      EXPECT_TRUE(root->isVisible());
    }
    clock->advance(2000);
    su::testing::reset();
  }
  app::updates::testing::set_last_appinstaller_open(0, "");
}

// An add-on that notes it was told the program quits (the local engine stops its server there).
class QuitWatcher final : public addons::AddonBase<QuitWatcher> {
 public:
  std::string key() const override { return "local_llm"; }
  json meta() const override { return json{{"title", "watcher"}}; }
  void on_app_quit() override { ++quits; }
  int quits = 0;
};

TEST_F(StartupTest, ExitStepsRunOnceAndPostTheSessionEndOnAConnectionOfItsOwn) {
  run_for_real.insert({"session_end", "on_app_quit"});
  auto watcher = std::make_shared<QuitWatcher>();
  addons::Registry registry({{"local_llm", [watcher] { return watcher; }}});
  addons::ScopedRegistry scoped(registry);
  velloq::http_client::FakeTransport fake;
  velloq::http_client::ScopedTransport use(fake);
  velloq::config::set_BACKEND_URL("http://127.0.0.1:9");
  the_app->replace_settings({{"user_token", "tok-123456"}});

  su::on_exit();
  su::on_exit();

  EXPECT_EQ(recorded(),
            (std::vector<std::string>{"on_app_quit", "session_end", "_auto_update_apply_on_exit"}));
  ASSERT_EQ(fake.call_count(), 1u);
  const auto call = fake.calls().at(0);
  EXPECT_EQ(call.connection, velloq::http_client::Connection::Own);
  EXPECT_EQ(call.request.method, "POST");
  EXPECT_EQ(call.request.url, "http://127.0.0.1:9/log-session");
  EXPECT_EQ(call.request.timeout, velloq::http_client::Timeout(3, 3));
  EXPECT_EQ(*call.request.options.json_body,
            (json{{"token", "tok-123456"}, {"event_type", "session_end"}}));
  EXPECT_EQ(watcher->quits, 1) << "every add-on, on or off, is told once";
}

}  // namespace
