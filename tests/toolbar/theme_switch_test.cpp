// The theme switch: the toolbar reskinned in place with the light theme's "_bw" artwork (the
// selected mode on its hover image, the pin art by state, images that fail keeping the old
// ones), a full build when there is no toolbar, the menu's refresh queued before the finish,
// the shortcut map redrawn only when on, and the real menu rebuilt on its section when open or
// marked for its next opening when hidden.

#include "toolbar/theme_switch.h"

#include <QApplication>
#include <QEnterEvent>
#include <fstream>

#include "menu/menu_fixture.h"
#include "toolbar/shortcuts_map.h"

namespace toolbar_test {
namespace {

const char* const WIDGET_KEYS[] = {"drag",     "fast_full", "smart_full", "manual_full",
                                   "fast_min", "smart_min", "manual_min", "play",
                                   "addons",   "pin",       "minimal",    "tray",
                                   "menu",     "brand",     "close"};

std::string centre_colour(const QPixmap& pix) {
  const QImage img = pix.toImage();
  return img.pixelColor(img.width() / 2, img.height() / 2).name().toStdString();
}
std::string centre_colour(const QIcon& icon) {
  return centre_colour(icon.pixmap(20, 20));
}

class ThemeSwitchTest : public ToolbarFixture {
 protected:
  ThemeSwitchTest() {
    // Light variants of every toolbar image in colours of their own.
    for (const auto& [key, files] : toolbar::ICON_TABLE()) {
      png(bw(files.first), "#008000");
      png(bw(files.second), "#ff8000");
    }
    png("7_unpin_bw.png", "#800000");
    png("7_unpin_hover_bw.png", "#000080");
    png("bar_separator_bw.png", "#00ffff");
    // The exit button's hover stays the plain file in both themes.
    png("11_exit_hover_bw.png", "#ff00ff");
    // The real pin behind the toolbar's controls; the menu and the guide stay recorded.
    app::connect_modules(*the_app);
    the_app->set_menu(ports.menu);
    the_app->set_guide(ports.guide);
    // Events go into the same log as the ports, so their order shows.
    toolbar::testing::set_event_sink([this](const std::string& name, const json& data) {
      events.push_back({name, data});
      ports.log->record("event:" + name);
    });
  }
  static std::string bw(const std::string& file) {
    return file.substr(0, file.size() - 4) + "_bw.png";
  }
  void png(const std::string& name, const char* colour) {
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(QColor(colour));
    img.save(QString::fromStdString(icon_file(name).string()), "PNG");
  }
  bool toasted(const std::string& text) {
    return velloq::ui::toasts::_last_toast_shown_at("info", text).has_value();
  }
  json saved() { return json::parse(sandbox.read_settings_text()); }
};

TEST_F(ThemeSwitchTest, TheSameWidgetsTakeTheLightArtworkInPlace) {
  set("mode", "smart");
  set("pinned", true);
  the_app->state().IS_PINNED = true;
  // An unreadable light image: that button keeps its artwork.
  std::ofstream(icon_file("6_runai_bw.png"), std::ios::binary) << "not a picture";
  toolbar::start_mode_selector();
  clock->advance(6000);
  std::map<std::string, QPointer<QWidget>> before;
  for (const char* key : WIDGET_KEYS) before[key] = toolbar::toolbar_widget(key);
  const auto seps_before = toolbar::separators(false);
  const QPoint place = root->pos();
  ASSERT_EQ(centre_colour(button("fast_full")->icon()), "#a0a0a4");
  ASSERT_EQ(button("pin")->_icon_key, "unpin");

  toolbar::toggle_theme();
  EXPECT_TRUE(toolbar::THEME_SWITCH_IN_PROGRESS().load());
  EXPECT_EQ(the_app->state().CURRENT_THEME(), "light");
  EXPECT_EQ(velloq::theme::CURRENT_THEME(), "light");
  EXPECT_EQ(saved()["theme"], "light");

  for (const char* key : WIDGET_KEYS)
    EXPECT_EQ(toolbar::toolbar_widget(key), before[key].data()) << key << " was replaced";
  EXPECT_EQ(toolbar::separators(false), seps_before);
  EXPECT_EQ(root->pos(), place);
  EXPECT_EQ(centre_colour(button("fast_full")->icon()), "#008000");
  EXPECT_EQ(centre_colour(button("smart_full")->icon()), "#ff8000") << "the selected mode";
  EXPECT_EQ(centre_colour(button("smart_min")->icon()), "#ff8000");
  EXPECT_EQ(centre_colour(button("play")->icon()), "#a0a0a4") << "kept its dark artwork";
  EXPECT_EQ(centre_colour(button("close")->_icon_hover), "#0000ff");
  EXPECT_EQ(centre_colour(button("pin")->icon()), "#800000") << "the unpin art, pinned";
  // The hover handlers show the light images from now on.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(button("fast_full"), &enter);
  EXPECT_EQ(centre_colour(button("fast_full")->icon()), "#ff8000");
  QApplication::sendEvent(button("pin"), &enter);
  EXPECT_EQ(centre_colour(button("pin")->icon()), "#000080");
  for (bool minimal : {false, true})
    for (QWidget* sep : toolbar::separators(minimal))
      EXPECT_EQ(centre_colour(qobject_cast<QLabel*>(sep)->pixmap()), "#00ffff");
  auto* brand = qobject_cast<QLabel*>(toolbar::toolbar_widget("brand"));
  EXPECT_EQ(brand->pixmap().size(), QSize(18, 18));
  EXPECT_EQ(centre_colour(brand->pixmap()), "#000000") << "icon_transparent.png";
  EXPECT_EQ(root->palette().color(QPalette::Window).name(), "#ffffff");
  EXPECT_FALSE(root->property("_rounded_bg_size").isValid());

  clock->run_due();
  EXPECT_FALSE(toolbar::THEME_SWITCH_IN_PROGRESS().load());
  EXPECT_TRUE(toasted("Switched to Light theme."));
  EXPECT_EQ(events.back(), (std::pair<std::string, json>{"theme_switch", {{"theme", "light"}}}));

  toolbar::toggle_theme();
  clock->run_due();
  EXPECT_EQ(the_app->state().CURRENT_THEME(), "dark");
  EXPECT_EQ(centre_colour(button("fast_full")->icon()), "#a0a0a4");
  EXPECT_EQ(centre_colour(button("pin")->icon()), "#a0a0a4") << "dark unpin art";
  EXPECT_TRUE(toasted("Switched to Dark theme."));
}

TEST_F(ThemeSwitchTest, WithoutAToolbarTheSwitchBuildsOneAndAnyOtherThemeGoesToDark) {
  struct Case {
    const char* from;
    const char* to;
    const char* plain_art;
  };
  for (const Case& c : {Case{"dark", "light", "#008000"}, Case{"solarized", "dark", "#a0a0a4"}}) {
    toolbar::testing::reset();
    the_app->state().set_CURRENT_THEME(c.from);
    ASSERT_FALSE(toolbar::has_toolbar_widgets());
    toolbar::toggle_theme();
    EXPECT_EQ(the_app->state().CURRENT_THEME(), c.to) << c.from;
    EXPECT_EQ(saved()["theme"], c.to) << c.from;
    ASSERT_TRUE(toolbar::has_toolbar_widgets()) << c.from;
    EXPECT_EQ(centre_colour(button("manual_full")->icon()), c.plain_art) << c.from;
    clock->run_due();
  }
}

TEST_F(ThemeSwitchTest, TheMenuIsRefreshedAfterTheEventAndBeforeTheFinish) {
  struct Case {
    const char* what;
    bool window, visible;
    std::string section;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"open on Shortcuts, rebuilt on another section: sent back 35 ms later",
       true,
       true,
       " Shortcuts ",
       {"_show_menu:shortcuts,force_refresh", "event:theme_switch",
        "_navigate_to_section:shortcuts"}},
      {"open without a section",
       true,
       true,
       "",
       {"_show_menu:appearance,force_refresh", "event:theme_switch",
        "_navigate_to_section:appearance"}},
      {"hidden", true, false, "usage", {"_menu_needs_full_rebuild", "event:theme_switch"}},
      {"no menu window", false, false, "", {"event:theme_switch"}},
  };
  toolbar::start_mode_selector();
  for (const Case& c : cases) {
    QWidget menu_window;
    if (c.window) {
      ports.menu->window_ = &menu_window;
      velloq::ui::fade::set_window_alpha(&menu_window, 1.0);
      if (c.visible) menu_window.show();
    }
    ports.menu->section_ = c.section;
    ports.clear();
    toolbar::toggle_theme();
    EXPECT_TRUE(ports.calls().empty()) << c.what << ": nothing before the current event ends";
    clock->advance(toolbar::THEME_NAVIGATE_BACK_MS);
    EXPECT_EQ(ports.calls(), c.calls) << c.what;
    ports.menu->window_ = nullptr;
  }
}

TEST_F(ThemeSwitchTest, TheShortcutMapIsDrawnAgainInTheNewColoursOnlyWhenOn) {
  toolbar::start_mode_selector();
  clock->advance(6000);
  set("shortcuts_map_enabled", true);
  toolbar::_sync_shortcuts_map_overlay();
  const QPointer<QWidget> dark_card = toolbar::SHORTCUTS_MAP_OVERLAY();
  ASSERT_TRUE(dark_card);
  toolbar::toggle_theme();
  clock->run_due();
  QWidget* light_card = toolbar::SHORTCUTS_MAP_OVERLAY();
  ASSERT_NE(light_card, nullptr);
  EXPECT_NE(light_card, dark_card.data());
  EXPECT_TRUE(
      light_card->findChild<QFrame*>("shortcuts_map_header")->styleSheet().contains("#e3e3e3"));

  set("shortcuts_map_enabled", false);
  toolbar::_sync_shortcuts_map_overlay();
  toolbar::toggle_theme();
  clock->run_due();
  EXPECT_EQ(toolbar::SHORTCUTS_MAP_OVERLAY(), nullptr);
}

}  // namespace
}  // namespace toolbar_test

// ---- with the real menu window ----

namespace menu_test {
namespace {

class ThemeSwitchMenuTest : public MenuFixture {};

TEST_F(ThemeSwitchMenuTest, AnOpenMenuIsRebuiltOnItsSectionAndAHiddenOneAtItsNextOpening) {
  press_menu_button();
  menu::MenuWindow* w = window();
  ASSERT_TRUE(w);
  ASSERT_EQ(w->_active_section, "shortcuts");
  ASSERT_EQ(builds["shortcuts"], 1);

  toolbar::toggle_theme();
  advance(100);
  EXPECT_EQ(window(), w) << "rebuilt in place";
  EXPECT_EQ(builds["shortcuts"], 2);
  EXPECT_EQ(w->_menu_built_theme, "light");
  EXPECT_EQ(w->_active_section, "shortcuts");
  EXPECT_TRUE(shown());

  press_menu_button();  // hidden
  ASSERT_FALSE(shown());
  toolbar::toggle_theme();
  advance(100);
  EXPECT_EQ(builds["shortcuts"], 2) << "nothing visible happens to a hidden menu";
  EXPECT_TRUE(w->_menu_needs_full_rebuild);
  EXPECT_TRUE(w->_menu_sections->empty());
  EXPECT_EQ(w->_menu_built_theme, "");

  press_menu_button();
  EXPECT_TRUE(shown());
  EXPECT_EQ(builds["shortcuts"], 3);
  EXPECT_EQ(w->_menu_built_theme, "dark");
  EXPECT_EQ(w->_active_section, "shortcuts");
}

}  // namespace
}  // namespace menu_test
