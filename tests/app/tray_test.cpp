// Hiding to the tray, restoring, and the ordered quit, on the virtual clock.

#include "app/tray.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QVariant>
#include <QWidget>

#include "core/resources.h"
#include "toolbar/toolbar_fixture.h"  // first: see startup_fixture.h

namespace {

using namespace startup_test;
namespace su = app::startup;

class TrayTest : public toolbar_test::ToolbarFixture {
 protected:
  TrayTest() { the_app->replace_settings({{"last_login_email", "ana@example.com"}}); }
  json saved() { return json::parse(sandbox.read_settings_text()); }
  // A toolbar built into the root window and standing visible at (x, y), once its build's own
  // reveal jobs have run out.
  QWidget* built_toolbar(int x, int y) {
    root = su::_ensure_root_created();
    toolbar::start_mode_selector();
    clock->advance(5000);
    return shown_root(x, y);
  }
};

TEST_F(TrayTest, HidingFadesOutKeepsThePlaceAndShowsTheIconOnce) {
  root = shown_root(300, 200);
  app::minimize_to_tray();
  app::minimize_to_tray();  // a second request during the fade hides once
  EXPECT_TRUE(root->isVisible());
  clock->advance(1000);

  EXPECT_FALSE(root->isVisible());
  EXPECT_TRUE(the_app->state().is_in_tray);
  ASSERT_TRUE(app::tray_icon_obj());
  EXPECT_EQ(app::tray_icon_obj()->toolTip(), "Quorlan");
  const auto menu = app::tray_icon_obj()->contextMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Show");
  EXPECT_EQ(menu->actions()[1]->text(), "Exit");
  EXPECT_EQ(menu->defaultAction(), menu->actions()[0]);
  EXPECT_EQ(count("log_event:minimize"), 1);
  EXPECT_EQ(count("toast:Minimized to system tray."), 1);
  const json s = saved();
  EXPECT_EQ(s["start_in_tray"], true);
  EXPECT_EQ(s["last_pos_x"], 300);
  EXPECT_EQ(s["last_pos_y"], 200);

  app::minimize_to_tray();  // already in the tray
  clock->advance(1000);
  EXPECT_EQ(count("log_event:minimize"), 1);
}

TEST_F(TrayTest, AParkedOrNeverSeenToolbarLeavesNoPosition) {
  struct Case {
    const char* what;
    QPoint pos;
    double alpha;
  };
  const Case cases[] = {
      {"shown at its parked place", {toolbar::PARKED_X, toolbar::PARKED_Y}, 1.0},
      {"moved on-screen by the window manager while transparent", {300, 200}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root = su::_ensure_root_created();
    root->show();
    velloq::ui::fade::set_window_alpha(root, c.alpha);
    root->move(c.pos);
    velloq::ui::fade::set_window_alpha(root, 0.0);
    app::minimize_to_tray(false);
    clock->advance(1000);
    EXPECT_TRUE(the_app->state().is_in_tray);
    forget_calls();
    app::quit_app();
    const json s = saved();
    EXPECT_TRUE(s["last_pos_x"].is_null()) << s["last_pos_x"];  // the first-run value stays
    EXPECT_FALSE(s.contains("pos_by_account"));
    EXPECT_EQ(count("toast:Minimized to system tray."), 0);
    su::testing::reset();
    delete app::tray_icon_obj();
  }
}

TEST_F(TrayTest, RestoreStopsTheIconMovesInsideTheDesktopAndFadesIn) {
  struct Case {
    json saved_pos;  // the account's stored position, or null
    QPoint want;
  };
  const Case cases[] = {
      {{{"x", 600}, {"y", 400}}, {600, 400}},
      {{{"x", 5000}, {"y", -300}}, {1920 - 240 - 10, 10}},  // clamped, counting the size
      {nullptr, {300, 200}},                                // no position: left where it was
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved_pos.dump());
    the_app->with_settings([&](json& m) {
      m["pos_by_account"] = json::object();
      if (!c.saved_pos.is_null()) m["pos_by_account"]["ana@example.com"] = c.saved_pos;
      m["toolbar_opacity"] = 80;
    });
    root = built_toolbar(300, 200);
    // Not laid out to the readiness test: a small canvas and no button mapped.
    toolbar::toolbar_canvas()->resize(10, 10);
    for (bool minimal : {false, true})
      for (QWidget* w : toolbar::layout_widgets(minimal)) w->hide();
    app::minimize_to_tray(false);
    clock->advance(1000);
    forget_calls();

    app::show_window();
    EXPECT_FALSE(app::tray_icon_obj());
    EXPECT_FALSE(the_app->state().is_in_tray);
    EXPECT_EQ(saved()["start_in_tray"], false);
    clock->run_due();
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(root->pos(), c.want);
    EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(root), 0.0);
    // The toolbar is not laid out: 18 retries of 60 ms, then the fade-in anyway.
    clock->advance(2000);
    EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(root), 0.8);
    EXPECT_EQ(count("log_event:restore_from_tray"), 1);
    EXPECT_EQ(count("toast:Quorlan toolbar is now open."), 1);
    const auto on_top = windows->on_top_changes();
    ASSERT_GE(on_top.size(), 2u);
    EXPECT_FALSE(on_top[on_top.size() - 2].second);  // off, then on again
    EXPECT_TRUE(on_top.back().second);
    su::testing::reset();
  }
}

TEST_F(TrayTest, RestoreFadesInAsSoonAsTheToolbarIsLaidOut) {
  root = built_toolbar(300, 200);
  app::minimize_to_tray(false);
  clock->advance(1000);
  app::show_window();
  clock->run_due();
  clock->advance(60);  // the first fade attempt finds it ready
  EXPECT_GT(velloq::ui::fade::window_alpha(root), 0.0);
  EXPECT_EQ(root->property("_restore_fade_attempts").toInt(), 0);
}

TEST_F(TrayTest, QuitWhileVisibleFadesOutThenRunsTheRestOnce) {
  the_app->state().IS_PINNED = true;
  root = shown_root(420, 300);
  auto* guide = new QWidget(root, Qt::Window);
  guide->setProperty("_is_onboarding_window", true);
  guide->show();

  app::quit_app();
  app::quit_app();                   // a second request (tray Exit and a QUIT command together)
  EXPECT_FALSE(guide->isVisible());  // the guide goes first, without asking
  EXPECT_TRUE(the_app->state().APP_EXITING);
  EXPECT_TRUE(ends().empty());  // still fading out
  clock->advance(1000);

  EXPECT_EQ(ends(), std::vector<int>{0});
  EXPECT_FALSE(root->isVisible());
  EXPECT_EQ(count("log_event:exit_app"), 1);
  EXPECT_EQ(count("session_end"), 1);
  const json s = saved();
  for (const char* k : {"last_pos_x", "pin_hint_x", "pinned_x"}) EXPECT_EQ(s[k], 420) << k;
  for (const char* k : {"last_pos_y", "pin_hint_y", "pinned_y"}) EXPECT_EQ(s[k], 300) << k;
  EXPECT_EQ(s["pos_by_account"]["ana@example.com"], (json{{"x", 420}, {"y", 300}}));
}

TEST_F(TrayTest, QuitFromTheTraySkipsTheFadeAndEndsAtOnce) {
  shown_root(420, 300);
  app::minimize_to_tray(false);
  clock->advance(1000);
  forget_calls();
  app::quit_app();
  EXPECT_EQ(ends(), std::vector<int>{0});
  EXPECT_FALSE(app::tray_icon_obj());
  const auto all = recorded();
  const auto at = [&](const char* name) {
    return std::find(all.begin(), all.end(), name) - all.begin();
  };
  // The shortcut map, then the ordered steps, the exit steps last.
  EXPECT_LT(at("_destroy_shortcuts_map_overlay"), at("log_event:exit_app"));
  EXPECT_LT(at("log_event:exit_app"), at("unhook_all"));
  EXPECT_LT(at("unhook_all"), at("tray_stop"));
  EXPECT_LT(at("tray_stop"), at("on_app_quit"));
  EXPECT_LT(at("on_app_quit"), at("session_end"));
  EXPECT_LT(at("session_end"), at("_auto_update_apply_on_exit"));
  EXPECT_FALSE(saved().contains("pinned_x"));  // not pinned
}

TEST_F(TrayTest, QuitBeforeTheRootWindowExistsStillEndsTheProcess) {
  app::quit_app();
  EXPECT_EQ(ends(), std::vector<int>{0});
  EXPECT_EQ(count("session_end"), 1);
}

TEST_F(TrayTest, TrayImageIsTheIconOrATransparentSquare) {
  testsupport::TempDir dir;
  core::testing::set_resource_base_override(dir.path());
  const QImage blank = app::create_tray_icon_image();  // no icon file anywhere
  EXPECT_EQ(blank.size(), QSize(32, 32));
  EXPECT_TRUE(blank.hasAlphaChannel());
  EXPECT_EQ(qAlpha(blank.pixel(5, 5)), 0);

  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(Qt::red);
  std::filesystem::create_directories(dir.path() / "velloq" / "ui");
  ASSERT_TRUE(icon.save(
      QString::fromStdString((dir.path() / "velloq" / "ui" / "asset128px_s.ico").string()), "PNG"));
  EXPECT_EQ(app::create_tray_icon_image().size(), QSize(16, 16));
  core::testing::set_resource_base_override(std::nullopt);
}

}  // namespace
