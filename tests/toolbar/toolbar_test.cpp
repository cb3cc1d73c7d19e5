// The toolbar's build and layout: item order and separators in both layouts, the files it
// falls back from, placement, dragging, the run, menu and mini-bar buttons.

// The fixture comes first: it brings the keyboard fake before Qt's headers.
#include "toolbar/toolbar_fixture.h"
// clang-format off
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
// clang-format on

#include "pipeline/trigger.h"

namespace toolbar_test {
namespace {

using Items = std::vector<std::string>;

class ToolbarLayoutTest : public ToolbarFixture {};

TEST_F(ToolbarLayoutTest, ItemOrderFollowsGroupsChoicesAndSeparatorRule) {
  const json all_off_but_menu = {{"drag", false},   {"fast", false},    {"smart", false},
                                 {"manual", false}, {"play", false},    {"addons", false},
                                 {"pin", false},    {"minimal", false}, {"tray", false},
                                 {"close", false},  {"menu", false}};
  struct Case {
    const char* what;
    bool minimal;
    json settings;
    Items expected;
  };
  const std::vector<Case> cases = {
      {"default full",
       false,
       json::object(),
       {"drag", "sep0", "fast_full", "smart_full", "manual_full", "play", "sep1", "addons", "pin",
        "tray", "minimal", "close", "sep3", "menu", "brand"}},
      {"default mini",
       true,
       json::object(),
       {"fast_min", "smart_min", "manual_min", "play", "sep1", "minimal", "close", "sep3", "menu",
        "brand"}},
      {"third group off: the second separator stands before exit",
       false,
       {{"toolbar_icons_full",
         {{"addons", false}, {"pin", false}, {"tray", false}, {"minimal", false}}}},
       {"drag", "sep0", "fast_full", "smart_full", "manual_full", "play", "sep1", "close", "sep3",
        "menu", "brand"}},
      {"exit off: the third separator stands before the menu",
       false,
       {{"toolbar_icons_full", {{"close", false}}}},
       {"drag", "sep0", "fast_full", "smart_full", "manual_full", "play", "sep1", "addons", "pin",
        "tray", "minimal", "sep2", "menu", "brand"}},
      {"only menu and brand: no separator; menu cannot be switched off",
       false,
       {{"toolbar_icons_full", all_off_but_menu}},
       {"menu", "brand"}},
      {"a brand entry in the map has no effect",
       false,
       {{"toolbar_icons_full", {{"brand", false}, {"drag", false}}}},
       {"fast_full", "smart_full", "manual_full", "play", "sep1", "addons", "pin", "tray",
        "minimal", "close", "sep3", "menu", "brand"}},
      {"a stored choice that is not a map gives the defaults",
       true,
       {{"toolbar_icons_minimal", "yes"}},
       {"fast_min", "smart_min", "manual_min", "play", "sep1", "minimal", "close", "sep3", "menu",
        "brand"}},
      {"mini follows the full brand switch without its own",
       true,
       {{"toolbar_brand_icon", false}},
       {"fast_min", "smart_min", "manual_min", "play", "sep1", "minimal", "close", "sep3", "menu"}},
      {"mini's own brand switch wins",
       true,
       {{"toolbar_brand_icon", false}, {"toolbar_brand_icon_minimal", true}},
       {"fast_min", "smart_min", "manual_min", "play", "sep1", "minimal", "close", "sep3", "menu",
        "brand"}},
  };
  for (const Case& c : cases) {
    the_app->replace_settings(velloq::config::load_settings());
    for (const auto& [k, v] : c.settings.items()) set(k, v);
    the_app->state().IS_MINIMALIST = c.minimal;
    toolbar::start_mode_selector();
    EXPECT_EQ(toolbar::layout_items(), c.expected) << c.what;

    // Each "sepN" is the N-th separator of that layout's list, and only shown items are mapped.
    const auto seps = toolbar::separators(c.minimal);
    ASSERT_EQ(seps.size(), 6u) << c.what;
    for (int i = 0; i < 6; ++i) {
      QWidget* sep = seps[static_cast<std::size_t>(i)];
      const bool listed =
          std::count(c.expected.begin(), c.expected.end(), "sep" + std::to_string(i)) > 0;
      EXPECT_EQ(sep && !sep->isHidden(), listed) << c.what << " separator " << i;
    }
    EXPECT_TRUE(toolbar::toolbar_widget(c.minimal ? "fast_full" : "fast_min")->isHidden())
        << c.what;
  }
}

TEST_F(ToolbarLayoutTest, BuildPublishesWidgetsAndSizesWindowToTheRow) {
  toolbar::start_mode_selector();
  EXPECT_TRUE(toolbar::has_toolbar_widgets());
  for (const char* key :
       {"drag", "fast_full", "smart_full", "manual_full", "fast_min", "smart_min", "manual_min",
        "play", "addons", "pin", "minimal", "tray", "menu", "brand", "close"})
    EXPECT_NE(toolbar::toolbar_widget(key), nullptr) << key;
  EXPECT_EQ(toolbar::layout_widgets(false).size(), 18u);
  EXPECT_EQ(toolbar::layout_widgets(true).size(), 18u);

  QWidget* content = toolbar::toolbar_content_frame();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(root->size(), content->sizeHint() + QSize(12, 12));
  EXPECT_EQ(content->pos(), QPoint(6, 6));
  // A wider full layout shrinks when the mini one replaces it.
  const int full_width = root->width();
  toolbar::toggle_minimalist_mode();
  EXPECT_LT(root->width(), full_width);
  EXPECT_EQ(root->property("_rounded_bg_size").toSize(), root->size());
}

// One row with 2 px on each side of every item, in a content frame padded by 5 px, which sits
// 6 px (padding 5 and border 1) inside the window: the outer width is the items' widths plus
// 4 px per item plus 2 x 5 plus 12; every item, the 1 x 22 separators and the brand label
// included, is as high as the row (stretched, not centred), and the window is the row plus
// 2 x 5 plus 12 high.
TEST_F(ToolbarLayoutTest, OuterWidthAndItemHeightsFollowTheRowsNumbers) {
  for (const bool minimal : {false, true}) {
    SCOPED_TRACE(minimal ? "mini" : "full");
    the_app->state().IS_MINIMALIST = minimal;
    toolbar::start_mode_selector();
    QWidget* content = toolbar::toolbar_content_frame();
    ASSERT_NE(content, nullptr);
    const auto seps = toolbar::separators(minimal);
    std::vector<QWidget*> items;
    for (const std::string& key : toolbar::layout_items()) {
      QWidget* w = key.rfind("sep", 0) == 0 ? seps.at(std::stoi(key.substr(3)))
                                            : toolbar::toolbar_widget(key);
      ASSERT_NE(w, nullptr) << key;
      items.push_back(w);
    }
    int items_width = 0, row_height = 0;
    for (QWidget* w : items) {
      items_width += w->width();
      row_height = std::max(row_height, w->sizeHint().height());
    }
    EXPECT_EQ(root->width(), items_width + 4 * static_cast<int>(items.size()) + 2 * 5 + 12);
    EXPECT_EQ(root->height(), row_height + 2 * 5 + 12);
    int expected_x = 5 + 2;
    for (QWidget* w : items) {
      EXPECT_EQ(w->height(), row_height) << w->objectName().toStdString();
      EXPECT_EQ(w->y(), 5) << w->objectName().toStdString();
      EXPECT_EQ(w->x(), expected_x) << w->objectName().toStdString();
      expected_x += w->width() + 4;
    }
    EXPECT_EQ(content->width(), expected_x - 4 + 2 + 5);
  }
}

TEST_F(ToolbarLayoutTest, MissingFilesFallBackToPlaceholdersAndEmptyImages) {
  std::filesystem::remove(icon_file("2_fast_mode.png"));
  std::filesystem::remove(icon_file("bar_separator.png"));
  std::filesystem::remove(resources.path() / "velloq" / "ui" / "icon_transparent_white.png");
  toolbar::start_mode_selector();

  // The unreadable icon is the bordered placeholder square.
  const QImage fast = button("fast_full")->_icon_normal.toImage();
  ASSERT_EQ(fast.size(), QSize(20, 20));
  const QColor border(QString::fromStdString(velloq::theme::get_colors().at("border")));
  const QColor inner(QString::fromStdString(velloq::theme::get_colors().at("secondary_bg")));
  EXPECT_EQ(fast.pixelColor(0, 0).rgb(), border.rgb());
  EXPECT_EQ(fast.pixelColor(10, 10).rgb(), inner.rgb());
  // Icons that exist are read and brought to 20 x 20.
  EXPECT_EQ(button("smart_full")->_icon_normal.size(), QSize(20, 20));

  ASSERT_FALSE(toolbar::separators(false).empty());
  auto* sep = qobject_cast<QLabel*>(toolbar::separators(false)[0]);
  ASSERT_NE(sep, nullptr);
  EXPECT_TRUE(sep->pixmap().isNull());
  auto* brand = qobject_cast<QLabel*>(toolbar::toolbar_widget("brand"));
  ASSERT_NE(brand, nullptr);
  EXPECT_TRUE(brand->pixmap().isNull());
}

TEST_F(ToolbarLayoutTest, LightThemeTakesBwVariantsWhereTheyExist) {
  QImage bw(40, 40, QImage::Format_ARGB32);
  bw.fill(Qt::red);
  bw.save(QString::fromStdString(icon_file("3_smart_mode_bw.png").string()), "PNG");
  EXPECT_EQ(toolbar::themed_file("3_smart_mode.png", "light"), icon_file("3_smart_mode_bw.png"));
  EXPECT_EQ(toolbar::themed_file("2_fast_mode.png", "light"), icon_file("2_fast_mode.png"));
  EXPECT_EQ(toolbar::themed_file("3_smart_mode.png", "dark"), icon_file("3_smart_mode.png"));
}

TEST_F(ToolbarLayoutTest, BrandPathFollowsThemeAndAnExistingCustomFile) {
  const auto ui = resources.path() / "velloq" / "ui";
  const auto custom = resources.path() / "mine.png";
  QImage(8, 8, QImage::Format_ARGB32).save(QString::fromStdString(custom.string()), "PNG");
  const json on = {{"addons", {{"custom_brand_icon", true}}},
                   {"addons_config", {{"custom_brand_icon", {{"dark_path", custom.string()}}}}}};
  const json gone = {
      {"addons", {{"custom_brand_icon", true}}},
      {"addons_config",
       {{"custom_brand_icon", {{"dark_path", (resources.path() / "x.png").string()}}}}}};
  const json off = {{"addons", {{"custom_brand_icon", false}}},
                    {"addons_config", {{"custom_brand_icon", {{"dark_path", custom.string()}}}}}};
  EXPECT_EQ(toolbar::_compute_brand_icon_path(json::object(), "dark"),
            ui / "icon_transparent_white.png");
  EXPECT_EQ(toolbar::_compute_brand_icon_path(json::object(), "light"),
            ui / "icon_transparent.png");
  EXPECT_EQ(toolbar::_compute_brand_icon_path(on, "dark"), custom);
  EXPECT_EQ(toolbar::_compute_brand_icon_path(on, "light"), ui / "icon_transparent.png");
  EXPECT_EQ(toolbar::_compute_brand_icon_path(gone, "dark"), ui / "icon_transparent_white.png");
  EXPECT_EQ(toolbar::_compute_brand_icon_path(off, "dark"), ui / "icon_transparent_white.png");
}

TEST_F(ToolbarLayoutTest, TypingTriggerDotFollowsAddonIndicatorAndCombos) {
  struct Case {
    const char* what;
    json settings;
    bool dot;
  };
  const json on = {{"inline_trigger", true}};
  const std::vector<Case> cases = {
      {"add-on off", {{"addons", {{"inline_trigger", false}}}}, false},
      {"on, no combinations stored", {{"addons", on}}, true},
      {"on, one enabled",
       {{"addons", on},
        {"addons_config",
         {{"inline_trigger", {{"combos", {{{"enabled", false}}, {{"enabled", true}}}}}}}}},
       true},
      {"on, every combination disabled",
       {{"addons", on},
        {"addons_config", {{"inline_trigger", {{"combos", {{{"enabled", false}}}}}}}}},
       false},
      {"indicator off",
       {{"addons", on}, {"addons_config", {{"inline_trigger", {{"visual_indicator", false}}}}}},
       false},
  };
  for (const Case& c : cases) {
    the_app->replace_settings(velloq::config::load_settings());
    for (const auto& [k, v] : c.settings.items()) set(k, v);
    toolbar::start_mode_selector();
    QWidget* dot = toolbar::typing_dot();
    EXPECT_EQ(dot != nullptr, c.dot) << c.what;
    if (dot) {
      EXPECT_EQ(dot->geometry(), QRect(root->width() - 13, 5, 6, 6)) << c.what;
    }
  }
}

class ToolbarPlacementTest : public ToolbarFixture {};

TEST_F(ToolbarPlacementTest, FirstBuildWithoutSavedPositionCentresAboveMonitorBottom) {
  struct Case {
    const char* what;
    json hints;
  };
  // One monitor, so every hint leads to it; the hint kind only changes which point is probed.
  for (const Case& c : std::vector<Case>{
           {"no hints", json::object()},
           {"post-sign-in hint",
            {{"post_login_monitor_hint_x", 500}, {"post_login_monitor_hint_y", 500}}}}) {
    the_app->replace_settings(velloq::config::load_settings());
    for (const auto& [k, v] : c.hints.items()) set(k, v);
    toolbar::start_mode_selector();
    EXPECT_EQ(root->x(), (1920 - root->width()) / 2) << c.what;
    EXPECT_EQ(root->y(), 1080 - root->height() - 80) << c.what;
    EXPECT_EQ(the_app->state().LAST_POS_X(), root->x()) << c.what;
  }
}

TEST_F(ToolbarPlacementTest, SavedPositionIsPulledTenPixelsInsideByTheBuildAndFlushByTheReveal) {
  set("last_login_email", "Ann@Example.com");
  set("pos_by_account", {{"ann@example.com", {{"x", 3}, {"y", 5000}}}});
  build_after_sign_in(/*quick=*/true);
  EXPECT_EQ(root->x(), 10);
  EXPECT_EQ(root->y(), 1080 - root->height() - 10);
  clock->advance(60);
  ASSERT_TRUE(visible());
  EXPECT_EQ(root->x(), 3);
  EXPECT_EQ(root->y(), 1080 - root->height());
}

TEST_F(ToolbarPlacementTest, DragMovesWindowAndSavesAccountPositionOnRelease) {
  set("last_login_email", "ann@example.com");
  the_app->save_settings();
  toolbar::start_mode_selector();
  clock->advance(100);
  QWidget* drag = toolbar::toolbar_widget("drag");
  const QPoint start = root->pos();
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(5, 5), QPointF(global), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(drag, &e);
  };
  send(QEvent::MouseButtonPress, start + QPoint(7, 8), Qt::LeftButton);
  EXPECT_TRUE(root->property(velloq::ui::tooltip::SUSPENDED_PROPERTY).toBool());
  send(QEvent::MouseMove, QPoint(407, 308), Qt::LeftButton);
  EXPECT_EQ(root->pos(), QPoint(400, 300));
  EXPECT_EQ(the_app->setting("last_pos_x"), 400);
  // Not saved while dragging.
  EXPECT_FALSE(json::parse(sandbox.read_settings_text())
                   .value("pos_by_account", json::object())
                   .contains("ann@example.com"));
  send(QEvent::MouseButtonRelease, QPoint(407, 308), Qt::NoButton);
  EXPECT_FALSE(root->property(velloq::ui::tooltip::SUSPENDED_PROPERTY).toBool());
  EXPECT_EQ(the_app->state().LAST_POS_X(), 400);
  const json stored = json::parse(sandbox.read_settings_text());
  EXPECT_EQ(stored["pos_by_account"]["ann@example.com"], (json{{"x", 400}, {"y", 300}}));

  // Pinned: the press and motion move nothing; the release still resumes tooltips.
  the_app->state().IS_PINNED = true;
  send(QEvent::MouseButtonPress, QPoint(407, 308), Qt::LeftButton);
  send(QEvent::MouseMove, QPoint(600, 600), Qt::LeftButton);
  EXPECT_EQ(root->pos(), QPoint(400, 300));
  root->setProperty(velloq::ui::tooltip::SUSPENDED_PROPERTY, true);
  send(QEvent::MouseButtonRelease, QPoint(600, 600), Qt::NoButton);
  EXPECT_FALSE(root->property(velloq::ui::tooltip::SUSPENDED_PROPERTY).toBool());
}

class ToolbarButtonTest : public ToolbarFixture {};

TEST_F(ToolbarButtonTest, RunButtonTriggersAbout200msLaterWithItsSourceEvenAcrossARebuild) {
  toolbar::start_mode_selector();
  button("play")->click();
  EXPECT_EQ(pipeline::LAST_INVOKE_SOURCE(), "run_button");
  clock->advance(100);
  toolbar::start_mode_selector();  // a rebuild must not drop the click
  clock->advance(99);
  EXPECT_EQ(triggers, 0);
  clock->advance(1);
  EXPECT_EQ(triggers, 1);
}

TEST_F(ToolbarButtonTest, MenuButtonPressTogglesOnceAndIgnoresSpace) {
  toolbar::start_mode_selector();
  ports.clear();
  QWidget* menu = toolbar::toolbar_widget("menu");
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(menu, &press);
  QCoreApplication::sendEvent(menu, &release);
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QKeyEvent space_up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(menu, &space);
  QCoreApplication::sendEvent(menu, &space_up);
  EXPECT_EQ(toolbar_calls(), (std::vector<std::string>{"toggle_menu:overview"}));
  EXPECT_EQ(menu->focusPolicy(), Qt::NoFocus);
}

TEST_F(ToolbarButtonTest, MiniToolbarSwitchSavesSendsToastsAndRetitles) {
  toolbar::start_mode_selector();
  for (bool expect_mini : {true, false}) {
    toolbar::toggle_minimalist_mode();
    EXPECT_EQ(the_app->state().IS_MINIMALIST.load(), expect_mini);
    EXPECT_EQ(json::parse(sandbox.read_settings_text())["minimalist"], expect_mini);
    EXPECT_EQ(events.back().first, expect_mini ? "mini_bar" : "full_bar");
    EXPECT_TRUE(velloq::ui::toasts::_last_toast_shown_at(
                    "info", expect_mini ? "Switched to Mini Toolbar" : "Switched to Full Toolbar")
                    .has_value());
    EXPECT_EQ(button("minimal")->_tooltip->text, expect_mini ? "Full Toolbar" : "Mini Toolbar");
    EXPECT_EQ(toolbar::layout_items().front(), expect_mini ? "fast_min" : "drag");
  }
}

TEST_F(ToolbarButtonTest, BuildWhileSignInScreenIsActiveDoesNothing) {
  root->setProperty("_login_screen_active", true);
  toolbar::start_mode_selector();
  EXPECT_FALSE(toolbar::has_toolbar_widgets());
  EXPECT_EQ(toolbar::toolbar_widget("menu"), nullptr);
}

}  // namespace
}  // namespace toolbar_test
