// The menu window's lifecycle and its shell on the virtual clock, with fake builders for all
// eight sections: placement and drag clamps, opening, closing and re-showing through the
// toolbar's button, the remembered section, the 140 ms retry, rebuilds (theme, missing frame,
// appearance only, buffered), the registry emptied at every build, the repair after a throwing
// builder, the sidebar rows and actions.

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "accounts/signin.h"
#include "menu/menu_fixture.h"

namespace menu_test {
namespace {

using velloq::geometry::Rect;

class MenuTest : public MenuFixture {
 protected:
  MenuTest() { the_app->set_tray(ports.tray); }

  // Records of the given level and text in the log file, which this case turns on.
  void capture_log() {
    core::logging::testing::set_log_file(logs.path() / "app.log");
    core::logging::_setup_logging();
  }
  std::string log_text() { return testsupport::read_file(logs.path() / "app.log"); }
  ~MenuTest() override {
    core::logging::shutdown_logging();
    core::logging::testing::set_log_file({});
  }

  void click(QWidget* w) {
    ASSERT_TRUE(w);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }
  QWidget* nav_row(const std::string& key) {
    auto* w = window();
    if (!w || !w->_menu_build || !w->_menu_build->nav_items.count(key)) return nullptr;
    return w->_menu_build->nav_items[key].frame;
  }
  QWidget* action_row(const char* name) {
    return window() ? window()->findChild<QWidget*>(name) : nullptr;
  }
  // open_menu events the stand-in recorded, once the event threads have had their time.
  long open_menu_events() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long n = 0;
    for (const auto& r : standin_->requests("/log-session"))
      if (r["json"].is_object() && r["json"].value("event_type", "") == "open_menu") ++n;
    return n;
  }
  void write_menu_icon(const std::string& file) {
    const auto dir = resources.path() / "velloq" / "ui" / "icons";
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(QColor(200, 30, 30));
    img.save(QString::fromStdString((dir / file).string()), "PNG");
    toolbar::invalidate_menu_icons_cache();
  }

  testsupport::TempDir logs;
};

TEST(MenuPlacement, TheFourWorkedExamplesAndTheDragClamps) {
  struct Case {
    Rect toolbar, monitor, expected;
  };
  const Case cases[] = {
      {{800, 1000, 320, 40}, {0, 0, 1920, 1080}, {510, 220, 900, 760}},
      {{800, 10, 320, 40}, {0, 0, 1920, 1080}, {510, 70, 900, 760}},    // below the toolbar
      {{1200, 700, 300, 40}, {0, 0, 1366, 768}, {458, 104, 900, 576}},  // kept inside on the right
      {{100, 100, 320, 40}, {0, 0, 640, 480}, {8, 112, 560, 360}},      // the smallest menu
  };
  for (const Case& c : cases)
    EXPECT_EQ(menu::menu_placement(c.toolbar, c.monitor), c.expected)
        << c.toolbar.x << "," << c.toolbar.y << " on " << c.monitor.width;

  // Two monitors side by side, the right one shorter: x is kept inside the whole desktop, y
  // inside the monitor under the window's new centre.
  const Rect left{0, 0, 1920, 1080}, right{1920, 0, 1280, 720}, desktop{0, 0, 3200, 1080};
  const auto monitor_for = [&](int x, int) { return x >= 1920 ? right : left; };
  struct Drag {
    QPoint pointer, expected;
  };
  const Drag drags[] = {
      {{500, 400}, {400, 300}},      // inside: where the pointer takes it
      {{-300, 400}, {8, 300}},       // past the desktop's left edge
      {{3150, 400}, {2292, 0 + 8}},  // onto the right monitor, whose bottom is nearer
      {{2100, 900}, {2000, 8}},      // on the short right monitor: held at its top margin
      {{600, -50}, {500, 8}},        // above the top
      {{600, 1500}, {500, 312}},     // below the left monitor
  };
  for (const Drag& d : drags)
    EXPECT_EQ(menu::drag_position(d.pointer, 100, 100, QSize(900, 760), desktop, monitor_for),
              d.expected)
        << d.pointer.x() << "," << d.pointer.y();
}

TEST_F(MenuTest, ButtonOpensAtThePlacementThenHidesAndShowsTheSameWindowWithoutABuild) {
  press_menu_button();
  menu::MenuWindow* first = window();
  ASSERT_TRUE(first);
  EXPECT_TRUE(shown());
  EXPECT_TRUE(first->_menu_is_open);
  EXPECT_EQ(first->geometry(), QRect(510, 220, 900, 760));
  EXPECT_EQ(first->_active_section, "shortcuts");
  EXPECT_EQ(banner(), "Shortcuts");
  EXPECT_EQ(packed_section(), "shortcuts");
  EXPECT_EQ(builds["shortcuts"], 1);

  press_menu_button();
  EXPECT_FALSE(shown());
  EXPECT_FALSE(first->_menu_is_open);
  EXPECT_FALSE(first->isVisible());

  // A drag moves it; the next showing is by the toolbar again.
  first->move(40, 40);
  press_menu_button();
  EXPECT_EQ(window(), first);
  EXPECT_TRUE(shown());
  EXPECT_EQ(first->geometry(), QRect(510, 220, 900, 760));
  EXPECT_EQ(builds["shortcuts"], 1);
  EXPECT_EQ(open_menu_events(), 1);  // the first opening built the window; re-shows log none
}

TEST_F(MenuTest, APrewarmedWindowOpensAtTheFirstPressWithoutABuildOrAnOpenMenuEvent) {
  core::menu_port().show("overview", false, true);
  menu::MenuWindow* warm = window();
  ASSERT_TRUE(warm);
  EXPECT_FALSE(warm->isVisible());
  EXPECT_FALSE(warm->_menu_is_open);
  // A second prewarm of the hidden window leaves it as it is.
  core::menu_port().show("overview", false, true);
  EXPECT_FALSE(warm->isVisible());
  EXPECT_EQ(builds["shortcuts"], 1);

  press_menu_button();
  EXPECT_EQ(window(), warm);
  EXPECT_TRUE(shown());
  EXPECT_EQ(builds["shortcuts"], 1);
  EXPECT_EQ(open_menu_events(), 0);
}

TEST_F(MenuTest, CallsOfOneKindWithinATenthOfASecondAreOneAndNoTokenOnlyWarns) {
  core::menu_port().toggle("overview");
  core::menu_port().toggle("overview");  // the shortcut right after the button: both direct
  EXPECT_TRUE(shown());
  advance(150);
  core::menu_port().toggle("overview");
  EXPECT_FALSE(shown());

  // Signed out: a warning, and the menu stays as it is.
  the_app->with_settings([](json& s) { s.erase("user_token"); });
  accounts::session::set_USER_TOKEN("");
  advance(150);
  core::menu_port().toggle("overview");
  EXPECT_FALSE(shown());
  EXPECT_TRUE(velloq::ui::toasts::_last_toast_shown_at("warning",
                                                       "You must be logged in to access the menu.")
                  .has_value());
}

TEST_F(MenuTest, TheRetryAt140MsShowsAMenuThatDidNotAppearButNotOneClosedMeanwhile) {
  core::menu_port().toggle("overview");
  ASSERT_TRUE(window());
  advance(50);
  menu::_close_hamburger_popup();
  advance(200);
  EXPECT_FALSE(shown());
  EXPECT_EQ(builds["shortcuts"], 1);

  // An opening whose window never came up is shown again once.
  core::menu_port().destroy();
  advance(200);
  core::menu_port().toggle("overview");
  menu::MenuWindow* w = window();
  ASSERT_TRUE(shown());
  w->hide();
  w->_menu_is_open = false;
  velloq::ui::fade::set_window_alpha(w, 0.0);
  advance(150);
  EXPECT_TRUE(shown());
  EXPECT_EQ(window(), w);
}

TEST_F(MenuTest, ReopensOnTheSectionClosedOnUntilSignOutDestroysTheWindow) {
  press_menu_button();
  window()->_navigate_to_section("usage");
  press_menu_button();  // closed on Activity
  EXPECT_EQ(menu::MENU_LAST_SECTION(), "usage");
  press_menu_button();
  EXPECT_EQ(window()->_active_section, "usage");
  EXPECT_EQ(banner(), "Activity");

  // Sign-out destroys the window: the next one starts on Shortcuts, the default section.
  menu::MenuWindow* old = window();
  old->_outside_click_unhook = [this] { ++ops["unhook"]; };
  menu::ACTIVE_MENU_INDICES()["extra"] = std::function<void()>([] {});
  core::menu_port().destroy();
  EXPECT_EQ(window(), nullptr);
  EXPECT_FALSE(old->isVisible());
  EXPECT_EQ(ops["unhook"], 1);
  EXPECT_TRUE(menu::ACTIVE_MENU_INDICES().empty());
  EXPECT_FALSE(menu::menu_refs().HAMBURGER_POPUP);
  EXPECT_FALSE(menu::menu_refs().ACTIVE_MENU);
  advance(200);  // the old window goes with the event loop's next turn
  press_menu_button();
  ASSERT_TRUE(window());
  EXPECT_NE(window()->_menu_build, nullptr);
  EXPECT_EQ(window()->_active_section, "shortcuts");
}

TEST_F(MenuTest, ARejectedSessionTakesThePrewarmedWindowAndTheNextSignInBuildsANewOne) {
  core::menu_port().show("overview", false, true);
  QPointer<menu::MenuWindow> warm(window());
  ASSERT_TRUE(warm);
  warm->_outside_click_unhook = [this] { ++ops["unhook"]; };

  // Every child of the root window goes, the menu window with it.
  accounts::session::_handle_invalid_session("Session expired.");
  EXPECT_FALSE(warm);
  EXPECT_EQ(ops["unhook"], 1);
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(core::menu_port().window(), nullptr);
  core::menu_port().destroy();  // a later sign-out finds nothing left to tear down
  if (QWidget* login = accounts::signin::_login_win_ref()) delete login;

  // Signed in again (the sign-in window's success leaves the sign-in screen): a new toolbar,
  // and the first press builds a new menu.
  the_app->with_settings([](json& s) { s["user_token"] = DEMO_TOKEN; });
  accounts::session::set_USER_TOKEN(DEMO_TOKEN);
  root->setProperty("_login_screen_active", false);
  toolbar::start_mode_selector();
  ASSERT_TRUE(toolbar::toolbar_widget("menu"));
  advance(6000);
  root->setGeometry(800, 1000, 320, 40);
  root->show();
  velloq::ui::fade::set_window_alpha(root, 1.0);
  press_menu_button();
  ASSERT_TRUE(window());
  EXPECT_TRUE(shown());
  EXPECT_EQ(window()->_active_section, "shortcuts");
  EXPECT_EQ(builds["shortcuts"], 2);
}

TEST_F(MenuTest, AHiddenMenuGoesToTheRequestedSectionBeforeOrJustAfterItAppears) {
  press_menu_button();
  press_menu_button();
  // The Features button on a hidden menu that showed Shortcuts.
  core::menu_port().toggle("addons");
  EXPECT_EQ(window()->_active_section, "addons");
  EXPECT_TRUE(shown());
  // _show_menu for Activity on a hidden menu last shown on Account: shown, then moved there.
  window()->_navigate_to_section("account");
  menu::_close_hamburger_popup();
  core::menu_port().show("usage", false, false);
  EXPECT_TRUE(shown());
  EXPECT_EQ(window()->_active_section, "account");
  advance(2);
  EXPECT_EQ(window()->_active_section, "usage");
  // The section already shown, asked for again on the open menu, closes it.
  core::menu_port().show("usage", false, false);
  EXPECT_FALSE(shown());
}

TEST_F(MenuTest, AThemeSwitchWhileHiddenRebuildsAtTheNextOpeningShownAtOnce) {
  press_menu_button();
  press_menu_button();
  menu::MenuWindow* w = window();
  // What the theme switch leaves on a hidden menu (here: built in the other theme).
  w->_menu_sections = std::make_shared<menu::SectionMap>();
  w->_menu_built_theme = "light";
  press_menu_button();
  EXPECT_EQ(window(), w);
  EXPECT_EQ(builds["shortcuts"], 2);
  // A rebuild appears at once, without a fade.
  EXPECT_TRUE(shown());
  EXPECT_EQ(velloq::ui::fade::window_alpha(w), 1.0);
  EXPECT_EQ(w->_menu_built_theme, "dark");
  EXPECT_EQ(w->_menu_sections->count("usage"), 1u);
}

TEST_F(MenuTest, EveryBuildEmptiesTheRegistryAndKeepsTheOldContentUntilTheSwap) {
  press_menu_button();
  menu::MenuWindow* w = window();
  QPointer<QFrame> old_container = w->_hamburger_container;
  QPointer<QLabel> old_label =
      std::get<QPointer<QLabel>>(menu::ACTIVE_MENU_INDICES().at("label_usage"));
  menu::ACTIVE_MENU_INDICES()["stale"] = std::function<void()>([] {});

  // The last builder looks at the window while the rebuild runs.
  bool old_visible_during = false, new_hidden_during = false, registry_fresh_during = false;
  menu::SectionEntry about;
  about.build = [&](menu::MenuBuildContext& ctx) {
    old_visible_during = old_container && old_container->isVisible();
    new_hidden_during = ctx.container && !ctx.container->isVisible();
    registry_fresh_during = !menu::ACTIVE_MENU_INDICES().count("stale");
    auto* f = ctx.section_frame("about");
    new QLabel("about", f);
  };
  menu::register_section("about", about);
  core::menu_port().show("shortcuts", true, false);

  EXPECT_TRUE(old_visible_during);
  EXPECT_TRUE(new_hidden_during);
  EXPECT_TRUE(registry_fresh_during);
  EXPECT_FALSE(menu::ACTIVE_MENU_INDICES().count("stale"));
  const auto fresh_label =
      std::get<QPointer<QLabel>>(menu::ACTIVE_MENU_INDICES().at("label_usage"));
  EXPECT_NE(fresh_label, old_label);
  EXPECT_TRUE(w->_hamburger_container->isVisible());
  EXPECT_NE(w->_hamburger_container, old_container);
  deferred_deletes();
  EXPECT_FALSE(old_container);
  EXPECT_FALSE(old_label);
  // A rebuild of an open menu shows it at once without taking the focus away from anyone.
  EXPECT_TRUE(shown());
}

TEST_F(MenuTest, SevenRowsWithRewardsBuiltAndAppearanceBuiltOnItsFirstVisit) {
  press_menu_button();
  EXPECT_EQ(nav_keys(), (std::vector<std::string>{"shortcuts", "appearance", "addons", "usage",
                                                  "account", "help", "about"}));
  EXPECT_EQ(window()->_menu_sections->count("rewards"), 1u);
  EXPECT_EQ(builds["rewards"], 1);
  EXPECT_EQ(builds["appearance"], 0);
  for (const char* key : {"shortcuts", "addons", "usage", "account", "help", "about"})
    EXPECT_EQ(builds[key], 1) << key;

  // Rewards (the programme is off) and "overview" both show Shortcuts.
  window()->_navigate_to_section("usage");
  for (const char* request : {"rewards", " Overview "}) {
    EXPECT_TRUE(window()->_navigate_to_section(request)) << request;
    EXPECT_EQ(window()->_active_section, "shortcuts");
    EXPECT_EQ(menu::MENU_LAST_SECTION(), "shortcuts");
    EXPECT_EQ(banner(), "Shortcuts");
  }
  click(nav_row("appearance"));
  EXPECT_EQ(builds["appearance"], 1);
  EXPECT_EQ(window()->_active_section, "appearance");
  EXPECT_EQ(packed_section(), "appearance");
}

TEST_F(MenuTest, FirstBuildStartsOnAppearanceOrOnShortcutsForAnyKeyWithoutASection) {
  struct Case {
    const char* start;
    const char* shown;
  };
  for (const Case c : {Case{"appearance", "appearance"}, Case{"overview", "shortcuts"},
                       Case{"nonsense", "shortcuts"}, Case{"", "shortcuts"}}) {
    core::menu_port().show(c.start, false, false);
    ASSERT_TRUE(window()) << c.start;
    EXPECT_EQ(window()->_active_section, c.shown) << c.start;
    EXPECT_EQ(packed_section(), c.shown) << c.start;
    core::menu_port().destroy();
    deferred_deletes();
  }
}

TEST_F(MenuTest, AnAppearanceOnlyRebuildHoldsOnlyAppearanceUntilAFullOne) {
  core::menu_port().show("shortcuts", false, false);
  menu::MenuWindow* w = window();
  // The shared members are there in this pass too.
  std::string card_bg;
  int small = 0, section_bold = 0;
  bool head_bold = false;
  menu::SectionEntry appearance;
  appearance.build = [&](menu::MenuBuildContext& ctx) {
    ++builds["appearance"];
    card_bg = ctx.card_bg;
    small = ctx._menu_small_font.pointSize();
    section_bold = ctx._menu_section_bold_font.pointSize();
    head_bold = ctx._shortcuts_head_font.bold();
    new QLabel("appearance", ctx.section_frame("appearance"));
  };
  menu::register_section("appearance", appearance);

  core::menu_port().show("appearance", true, false);
  EXPECT_EQ(w->_menu_sections->size(), 1u);
  EXPECT_EQ(w->_menu_sections->count("appearance"), 1u);
  EXPECT_TRUE(w->_menu_needs_full_rebuild);
  EXPECT_EQ(w->_active_section, "appearance");
  EXPECT_EQ(card_bg, "#3C3C3C");
  EXPECT_EQ(small, 10);
  EXPECT_EQ(section_bold, 9);
  EXPECT_TRUE(head_bold);
  EXPECT_EQ(builds["shortcuts"], 1);

  // The next opening on Shortcuts finds its frame missing and builds everything.
  menu::_close_hamburger_popup();
  core::menu_port().toggle("shortcuts");
  EXPECT_EQ(builds["shortcuts"], 2);
  EXPECT_FALSE(w->_menu_needs_full_rebuild);
  EXPECT_EQ(w->_active_section, "shortcuts");
}

TEST_F(MenuTest, AThrowingBuilderStopsAfterOneRepairAndTheDefaultShows) {
  capture_log();
  faults["usage"] = Fault::throws;
  core::menu_port().toggle("usage");
  ASSERT_TRUE(window());
  EXPECT_EQ(builds["usage"], 2);  // the first build and one repair
  EXPECT_EQ(window()->_active_section, "shortcuts");
  EXPECT_TRUE(shown());
  EXPECT_NE(log_text().find("Menu section could not be built: usage"), std::string::npos);

  // An empty frame the same way, on a click of its row.
  faults["usage"] = Fault::none;
  faults["help"] = Fault::empty;
  core::menu_port().show("shortcuts", true, false);
  const int before = builds["help"];
  click(nav_row("help"));
  EXPECT_EQ(builds["help"], before + 1);
  EXPECT_EQ(window()->_active_section, "shortcuts");
}

TEST_F(MenuTest, SectionsWithoutBuildersHaveNoRowAndAreServedByTheFirstRow) {
  menu::unregister_section("shortcuts");
  menu::unregister_section("help");
  core::menu_port().toggle("help");
  EXPECT_EQ(nav_keys(),
            (std::vector<std::string>{"appearance", "addons", "usage", "account", "about"}));
  EXPECT_EQ(window()->_active_section, "appearance");
  advance(200);
  core::menu_port().destroy();
  deferred_deletes();

  // No builders at all: the shell with an empty section area.
  menu::clear_sections();
  press_menu_button();
  ASSERT_TRUE(shown());
  EXPECT_TRUE(nav_keys().empty());
  EXPECT_EQ(window()->_active_section, "");
  EXPECT_EQ(banner(), "");
  press_menu_button();
  press_menu_button();
  EXPECT_TRUE(shown());
}

TEST_F(MenuTest, ShellSizesLogoTextAndCloseControlsWithAndWithoutTheIcon) {
  press_menu_button();
  menu::MenuWindow* w = window();
  EXPECT_EQ(w->_menu_sidebar->width(), menu::SIDEBAR_WIDTH);
  EXPECT_EQ(w->_menu_sidebar_logo_lbl->text(), "Quorlan");  // no logo file here
  const QMargins pad = w->_menu_section_host_outer->layout()->contentsMargins();
  EXPECT_EQ(pad, QMargins(55, 16, 55, 34));
  EXPECT_EQ(w->_menu_header->height(), w->_menu_close_lbl->height() + 24);

  // Without the close icon: a "✕" button that closes; Escape closes too.
  auto* button = qobject_cast<QPushButton*>(w->_menu_close_lbl.data());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(), QString::fromUtf8("\u2715"));
  button->click();
  EXPECT_FALSE(shown());
  press_menu_button();
  ASSERT_TRUE(shown());
  QApplication::setActiveWindow(w);
  QTest::keyClick(w->_menu_banner_title, Qt::Key_Escape);
  EXPECT_FALSE(shown());

  // With the icon: a 20 px image 1 px from top and bottom (a 46 px header), hover swaps it.
  write_menu_icon("menu_close_x.png");
  core::menu_port().show("shortcuts", true, false);
  auto* label = qobject_cast<QLabel*>(w->_menu_close_lbl.data());
  ASSERT_TRUE(label);
  flush(w);
  EXPECT_EQ(w->_menu_header->height(), 46);
  const QImage normal = label->pixmap().toImage();
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(label, &enter);
  EXPECT_NE(label->pixmap().toImage(), normal);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(label, &leave);
  EXPECT_EQ(label->pixmap().toImage(), normal);
  click(label);
  EXPECT_FALSE(shown());
}

TEST_F(MenuTest, HeaderDragsTheWindowButNotFromAnEntryFieldAndTheNextShowPlacesItAgain) {
  press_menu_button();
  menu::MenuWindow* w = window();
  const QPoint start = w->pos();
  const auto mouse = [](QWidget* target, QEvent::Type type, QPoint global) {
    QMouseEvent e(type, QPointF(target->mapFromGlobal(global)), QPointF(global), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  };
  QFrame* header = w->_menu_header;
  const QPoint grab = start + QPoint(300, 10);
  menu::_popup_drag_start(w, header, grab);
  mouse(header, QEvent::MouseMove, grab + QPoint(-200, -150));
  EXPECT_EQ(w->pos(), start + QPoint(-200, -150));
  mouse(header, QEvent::MouseMove, grab + QPoint(-2000, -150));
  EXPECT_EQ(w->pos().x(), 8);
  mouse(header, QEvent::MouseButtonRelease, grab);
  EXPECT_FALSE(w->_drag_active);

  auto* entry = new QLineEdit(w->_menu_banner_inner);
  menu::_popup_drag_start(w, entry, entry->mapToGlobal(QPoint(1, 1)));
  EXPECT_FALSE(w->_drag_active);
  menu::_popup_drag_start(w, w->_menu_section_canvas->viewport(), grab);
  EXPECT_FALSE(w->_drag_active);

  press_menu_button();
  press_menu_button();
  EXPECT_EQ(w->pos(), QPoint(510, 220));
}

TEST_F(MenuTest, LogoutAndExitCloseTheMenuAndAFailingActionStillCloses) {
  capture_log();
  press_menu_button();
  click(action_row("action_exit"));
  EXPECT_FALSE(shown());
  EXPECT_EQ(ports.log->starting("quit_app").size(), 1u);

  press_menu_button();
  auto ctx = window()->_menu_build;
  QWidget* strip = action_row("_menu_sidebar_actions");
  QFrame* failing = menu::_make_sidebar_action(ctx, strip, "Broken", "exit",
                                               [] { throw std::runtime_error("nope"); });
  failing->show();
  flush(window());
  click(failing);
  EXPECT_FALSE(shown());
  EXPECT_NE(log_text().find("ERROR menu: Menu action failed: Broken: nope"), std::string::npos)
      << log_text();

  // Logout signs out and leaves no menu window.
  press_menu_button();
  menu::MenuWindow* w = window();
  QPointer<menu::MenuWindow> gone(w);
  click(action_row("action_logout"));
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(accounts::session::current_token(), "");
  deferred_deletes();
  EXPECT_FALSE(gone);
}

TEST_F(MenuTest, HoverKeepsTheOpenRowHighlightedAndSwapsTheActionIcons) {
  write_menu_icon("menu_logout.png");
  {
    QImage hover(40, 40, QImage::Format_ARGB32);
    hover.fill(QColor(30, 200, 30));
    hover.save(
        QString::fromStdString(
            (resources.path() / "velloq" / "ui" / "icons" / "menu_logout_hover.png").string()),
        "PNG");
    toolbar::invalidate_menu_icons_cache();
  }
  press_menu_button();
  auto ctx = window()->_menu_build;
  const auto bg = [&](const std::string& key) {
    QWidget* f = ctx->nav_items[key].frame;
    return f->palette().color(QPalette::Window).name().toStdString();
  };
  const std::string open = bg("shortcuts"), rest = bg("usage");
  EXPECT_NE(open, rest);
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(ctx->nav_items["shortcuts"].frame, &leave);
  advance(5);
  EXPECT_EQ(bg("shortcuts"), open);
  QApplication::sendEvent(ctx->nav_items["usage"].frame, &enter);
  EXPECT_EQ(bg("usage"), open);
  QApplication::sendEvent(ctx->nav_items["usage"].frame, &leave);
  advance(5);
  EXPECT_EQ(bg("usage"), rest);

  QWidget* logout = action_row("action_logout");
  auto* icon = logout->findChild<QLabel*>();
  ASSERT_TRUE(icon);
  const QImage normal = icon->pixmap().toImage();
  QApplication::sendEvent(logout, &enter);
  EXPECT_NE(icon->pixmap().toImage(), normal);
  QApplication::sendEvent(logout, &leave);
  advance(5);
  EXPECT_EQ(icon->pixmap().toImage(), normal);
}

}  // namespace
}  // namespace menu_test
