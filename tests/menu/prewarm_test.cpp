// The menu prewarm from the toolbar on the virtual clock, wired as start-up wires it: a toolbar
// build schedules it, the 1800 ms step builds the menu hidden and the 3200 ms step finds it, an
// opening before 1800 ms stops both, a build through the post-sign-in splash schedules none,
// and the diagnostic walk never shows the menu and ends once the menu is opened or seen.
// Builds are counted by the fake section builders.

#include "toolbar/prewarm.h"

#include <thread>

#include "accounts/reveal.h"
#include "app/ports.h"
#include "menu/menu_fixture.h"

namespace menu_test {
namespace {

// The real menu module behind the port, with the walk's section requests noted and a step to
// run after each of them.
class WatchedMenu final : public core::MenuPort {
 public:
  std::shared_ptr<core::MenuPort> real = menu::make_menu_port();
  std::vector<std::string> walked;
  std::function<void(std::size_t)> after_step;

  void toggle(const std::string& s) override { real->toggle(s); }
  void show(const std::string& s, bool force, bool prewarm) override {
    real->show(s, force, prewarm);
  }
  void destroy() override { real->destroy(); }
  void refresh_from_cache() override { real->refresh_from_cache(); }
  QWidget* window() override { return real->window(); }
  std::string active_section() override { return real->active_section(); }
  bool is_open() override { return real->is_open(); }
  bool navigate_to_section(const std::string& s) override {
    walked.push_back(s);
    const bool ok = real->navigate_to_section(s);
    if (after_step) after_step(walked.size());
    return ok;
  }
};

class PrewarmTest : public MenuFixture {
 protected:
  PrewarmTest() {
    // Start-up's wiring: the toolbar's controls schedule the prewarm on the real menu.
    app::connect_modules(*the_app);
    // Start-up's wiring puts the real sections in place of the fakes; About is made a fake again
    // so that its builds count the menu's.
    register_fake("about");
    the_app->set_menu(menu);
    toolbar::testing::reset_prewarm();
  }
  ~PrewarmTest() override { toolbar::set_controls_port(nullptr); }

  // About is built in every pass of the menu's build.
  int menu_builds() { return builds["about"]; }
  bool hidden_unopened() {
    menu::MenuWindow* w = window();
    return w && !w->isVisible() && alpha() <= 0.02 && !w->_menu_is_open;
  }
  // A build as a restore or the theme switch makes it: visible, revealed at once.
  void build_toolbar() {
    toolbar::start_mode_selector();
    clock->run_due();
  }

  std::shared_ptr<WatchedMenu> menu = std::make_shared<WatchedMenu>();
};

TEST_F(PrewarmTest, The1800MsStepBuildsHiddenAndThe3200MsStepFindsIt) {
  build_toolbar();
  advance(toolbar::PREWARM_FIRST_MS - 10);
  EXPECT_EQ(menu_builds(), 0);
  EXPECT_FALSE(window());
  advance(10);
  EXPECT_EQ(menu_builds(), 1);
  EXPECT_TRUE(hidden_unopened());
  EXPECT_TRUE(toolbar::MENU_PREWARM_DONE().load());
  EXPECT_EQ(toolbar::MENU_PREWARM_ATTEMPTS().load(), 1);
  EXPECT_TRUE(menu->walked.empty()) << "no walk without the diagnostic flag";

  advance(toolbar::PREWARM_SECOND_MS - toolbar::PREWARM_FIRST_MS + 100);
  EXPECT_EQ(menu_builds(), 1);
  EXPECT_EQ(toolbar::MENU_PREWARM_ATTEMPTS().load(), 1);

  // The first press only shows the prebuilt window; a later build schedules nothing.
  press_menu_button();
  EXPECT_TRUE(shown());
  EXPECT_EQ(menu_builds(), 1);
  press_menu_button();
  build_toolbar();
  advance(4000);
  EXPECT_EQ(menu_builds(), 1);
  EXPECT_EQ(toolbar::MENU_PREWARM_ATTEMPTS().load(), 1);
}

TEST_F(PrewarmTest, AnOpeningBefore1800MsStopsBothSteps) {
  build_toolbar();
  advance(1000);
  press_menu_button();
  ASSERT_TRUE(shown());
  EXPECT_EQ(menu_builds(), 1);
  press_menu_button();  // closed again: the 3200 ms step finds a window, but would not build
  core::menu_port().destroy();  // and without one it still does nothing
  advance(4000);
  EXPECT_EQ(menu_builds(), 1);
  EXPECT_EQ(toolbar::MENU_PREWARM_ATTEMPTS().load(), 0);
  EXPECT_FALSE(toolbar::MENU_PREWARM_DONE().load());
}

TEST_F(PrewarmTest, ABuildThroughTheSignInSplashSchedulesNone) {
  accounts::reveal::testing::set_clock([this] { return clock->now_ms(); });
  accounts::reveal::testing::set_refresh([] {});
  root->hide();
  accounts::reveal::_post_login_reveal(root, [] { toolbar::start_mode_selector(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until && the_app->workers().running() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  advance(5000);
  // The splash built the menu ahead itself; the toolbar's build added no prewarm of its own.
  EXPECT_TRUE(toolbar::MENU_PREWARM_DONE().load());
  EXPECT_EQ(toolbar::MENU_PREWARM_ATTEMPTS().load(), 0);
  EXPECT_EQ(menu_builds(), 1);
  EXPECT_TRUE(hidden_unopened());
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "startup_splash") delete w;
  accounts::reveal::ACTIVE_STARTUP_SPLASH().reset();
  accounts::reveal::testing::set_clock(nullptr);
  accounts::reveal::testing::set_refresh(nullptr);
}

TEST_F(PrewarmTest, TheDeepWalkNeverShowsTheMenuAndEndsOnceTheMenuOpensOrIsSeen) {
  testsupport::ScopedEnv deep("VELLOQ_MENU_DEEP_PREWARM", "1");
  // Every section in order, the menu hidden after each step.
  bool ever_shown = false;
  menu->after_step = [&](std::size_t) { ever_shown = ever_shown || !hidden_unopened(); };
  build_toolbar();
  advance(toolbar::PREWARM_FIRST_MS);
  EXPECT_EQ(menu->walked, toolbar::DEEP_PREWARM_SECTIONS());
  EXPECT_FALSE(ever_shown);
  EXPECT_TRUE(hidden_unopened());
  EXPECT_EQ(menu_builds(), 1) << "no step rebuilt the menu";
  EXPECT_EQ(window()->_active_section, "shortcuts") << "the walk ends on the default section";

  struct Case {
    const char* what;
    std::size_t at_step;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"the user opens the menu", 3, [this] { core::menu_port().toggle("overview"); }},
      {"the menu is marked open", 2, [this] { window()->_menu_is_open = true; }},
      {"the menu is no longer transparent", 4,
       [this] { velloq::ui::fade::set_window_alpha(window(), 0.5); }},
  };
  for (const Case& c : cases) {
    menu::testing::reset();
    toolbar::testing::reset_prewarm();
    menu->walked.clear();
    menu->after_step = [&](std::size_t step) {
      if (step == c.at_step) c.act();
    };
    build_toolbar();
    advance(toolbar::PREWARM_FIRST_MS + 100);
    EXPECT_EQ(menu->walked.size(), c.at_step) << c.what << ": the next step ends the walk";
  }
}

}  // namespace
}  // namespace menu_test
