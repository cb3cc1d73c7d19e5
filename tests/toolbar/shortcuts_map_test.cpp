// The shortcut map: its rows and key caps from the settings, its position rules, the card's
// look, its drag and close, the sync, and the wait for the toolbar on the virtual clock.

#include "toolbar/shortcuts_map.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include "toolbar/toolbar_fixture.h"
#include "velloq/fonts.h"

namespace toolbar_test {
namespace {

using toolbar::ComboRow;
using Rows = std::vector<std::pair<std::vector<std::string>, std::string>>;

Rows shortcut_rows(const json& settings) {
  Rows out;
  for (const auto& r : toolbar::shortcuts_map_rows(settings).shortcuts)
    out.emplace_back(r.caps, r.label);
  return out;
}

TEST(ShortcutMapRows, GlobalShortcutsInTheirGroupsNewestFirstWithEnhanceBetween) {
  struct Case {
    const char* what;
    json settings;
    Rows rows;
  };
  const Case cases[] = {
      {"Enhance off and nothing else on",
       {{"shortcut_enabled", false}, {"shortcut", {"ctrl", "c", "c"}}},
       {{{"Not set"}, "Enhance"}}},
      {"Enhance on without keys", {{"shortcut", json::array()}}, {{{"Not set"}, "Enhance"}}},
      {"Smart changed after Fast; Open menu newest yet last",
       {{"shortcut", {"ctrl", "c", "c"}},
        {"shortcut_updated_at", 500},
        {"shortcut_fast", {"ctrl", "alt", "f"}},
        {"shortcut_fast_enabled", true},
        {"shortcut_fast_updated_at", 100},
        {"shortcut_smart", {"ctrl", "alt", "s"}},
        {"shortcut_smart_enabled", true},
        {"shortcut_smart_updated_at", 200.5},
        {"shortcut_open_menu", {"ctrl", "alt", "m"}},
        {"shortcut_open_menu_enabled", true},
        {"shortcut_open_menu_updated_at", 900}},
       {{{"Ctrl", "Alt", "S"}, "Smart"},
        {{"Ctrl", "Alt", "F"}, "Fast"},
        {{"Ctrl", "C", "C"}, "Enhance"},
        {{"Ctrl", "Alt", "M"}, "Open menu"}}},
      {"never changed: by rank; a null switch counts as on for a mode shortcut",
       {{"shortcut_manual", {"f7"}},
        {"shortcut_manual_enabled", nullptr},
        {"shortcut_smart", {"f6"}},
        {"shortcut_fast", {"f5"}},
        {"shortcut_fast_updated_at", "999"}},  // a stamp that is no number counts 0
       {{{"F5"}, "Fast"}, {{"F6"}, "Smart"}, {{"F7"}, "Manual"}, {{"Not set"}, "Enhance"}}},
      {"an Open-menu shortcut captured but never switched is listed",
       {{"shortcut_enabled", false}, {"shortcut_open_menu", {"ctrl", "alt", "m"}}},
       {{{"Ctrl", "Alt", "M"}, "Open menu"}}},
      {"a null switch is off for any other shortcut",
       {{"shortcut_enabled", false},
        {"shortcut_open_menu", {"ctrl", "alt", "m"}},
        {"shortcut_open_menu_enabled", nullptr}},
       {{{"Not set"}, "Enhance"}}},
      {"off, tokenless and non-shortcut keys skipped; a stored text read as tokens",
       {{"shortcut", "ctrl+shift+k"},
        {"shortcut_fast", {"ctrl", "f"}},
        {"shortcut_fast_enabled", false},
        {"shortcut_smart", json::array()},
        {"shortcut_copy_all", {"alt", "page down"}},
        {"shortcut_x_updated_at", 5},
        {"shortcuts_map_enabled", true}},
       {{{"Alt", "Page Down"}, "Copy All"}, {{"Ctrl", "Shift", "K"}, "Enhance"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcut_rows(c.settings), c.rows) << c.what;
}

TEST(ShortcutMapRows, TypingCombinationsFollowTheAddonAndItsEnabledRecords) {
  struct Case {
    const char* what;
    json settings;
    std::vector<ComboRow> combos;
  };
  const json on = {{"inline_trigger", true}};
  const auto with = [&](json combos) {
    return json{{"addons", on}, {"addons_config", {{"inline_trigger", {{"combos", combos}}}}}};
  };
  const std::vector<ComboRow> defaults = {
      {".a", "Enter", "Active"}, {".f", "Enter", "Fast"}, {".s", "Enter", "Smart"}};
  const Case cases[] = {
      {"no stored combinations: the defaults but the disabled one", {{"addons", on}}, defaults},
      {"an empty stored list", with(json::array()), defaults},
      {"stored records, disabled ones left out, trigger and mode labels",
       with({{{"sequence", ".x"}, {"trigger", "shift+enter"}, {"mode", "smart"}},
             {{"sequence", ".y"}, {"enabled", false}},
             {{"sequence", " .z "}, {"trigger", ""}, {"mode", "translate"}, {"enabled", true}}}),
       {{".x", "Shift + Enter", "Smart"}, {" .z ", "Enter", "Translate"}}},
      {"every stored record disabled", with({{{"sequence", ".q"}, {"enabled", false}}}), {}},
      {"the add-on off", {{"addons", {{"inline_trigger", false}}}}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolbar::shortcuts_map_rows(c.settings).combos, c.combos) << c.what;
}

TEST(ShortcutMapRows, KeyCapTextsOfTokensTriggersAndLabels) {
  const std::pair<const char*, const char*> tokens[] = {{"ctrl", "Ctrl"},
                                                        {"control", "Ctrl"},
                                                        {" Shift ", "Shift"},
                                                        {"alt", "Alt"},
                                                        {"win", "Win"},
                                                        {"esc", "Esc"},
                                                        {"enter", "Enter"},
                                                        {"tab", "Tab"},
                                                        {"space", "Space"},
                                                        {"backspace", "Backspace"},
                                                        {"delete", "Del"},
                                                        {"page up", "Page Up"},
                                                        {"PAGE DOWN", "Page Down"},
                                                        {"k", "K"},
                                                        {"é", "É"},
                                                        {"f5", "F5"},
                                                        {"num lock", "Num Lock"},
                                                        {"1", "1"},
                                                        {"", ""},
                                                        {"   ", ""}};
  for (const auto& [token, cap] : tokens)
    EXPECT_EQ(toolbar::format_shortcut_token(token), cap) << "'" << token << "'";
  const std::pair<const char*, const char*> triggers[] = {{"enter", "Enter"},
                                                          {"shift+enter", "Shift + Enter"},
                                                          {" Shift + Enter ", "Shift + Enter"},
                                                          {"", "Enter"},
                                                          {"ctrl++enter", "Ctrl + Enter"},
                                                          {"control+alt+x", "Ctrl + Alt + X"},
                                                          {"win+space", "Win + Space"},
                                                          {"tab", "Tab"},
                                                          {"+", "+"}};
  for (const auto& [trigger, cap] : triggers)
    EXPECT_EQ(toolbar::format_trigger(trigger), cap) << "'" << trigger << "'";
  EXPECT_EQ(toolbar::shortcut_action_label("shortcut_open_menu"), "Open menu");
  EXPECT_EQ(toolbar::shortcut_action_label("shortcut_copy_all"), "Copy All");
  EXPECT_EQ(toolbar::shortcut_action_label("shortcut_"), "Shortcut");
}

TEST(ShortcutMapPosition, EdgeKeysThenOldKeysThenTheDefaultCornerClampedOntoTheScreen) {
  struct Case {
    const char* what;
    json settings;
    int sw, x, y;
    std::optional<std::pair<int, int>> migrated;
  };
  const Case cases[] = {
      {"nothing stored: 12 px from the right, 56 px from the bottom", json::object(), 1920, 1608,
       824, std::nullopt},
      {"the edges stay where they were",
       {{"shortcuts_map_pos_right_x", 1000}, {"shortcuts_map_pos_bottom_y", 700}},
       1920,
       700,
       500,
       std::nullopt},
      {"fractional edges",
       {{"shortcuts_map_pos_right_x", 1000.7}, {"shortcuts_map_pos_bottom_y", 700.2}},
       1920,
       700,
       500,
       std::nullopt},
      {"only the old left and top keys: kept, and edges derived",
       {{"shortcuts_map_pos_x", 100}, {"shortcuts_map_pos_y", 50}},
       1920,
       100,
       50,
       std::pair{400, 250}},
      {"one edge key is not enough",
       {{"shortcuts_map_pos_right_x", 1000},
        {"shortcuts_map_pos_x", 100},
        {"shortcuts_map_pos_y", 50}},
       1920,
       100,
       50,
       std::pair{400, 250}},
      {"edges that are texts count as absent",
       {{"shortcuts_map_pos_right_x", "1000"}, {"shortcuts_map_pos_bottom_y", "700"}},
       1920,
       1608,
       824,
       std::nullopt},
      {"dragged half off the screen: pulled back inside",
       {{"shortcuts_map_pos_right_x", 2000}, {"shortcuts_map_pos_bottom_y", 1200}},
       1920,
       1620,
       880,
       std::nullopt},
      {"beyond the top left",
       {{"shortcuts_map_pos_right_x", 100}, {"shortcuts_map_pos_bottom_y", 100}},
       1920,
       0,
       0,
       std::nullopt},
      {"a card wider than the screen sits at its left edge", json::object(), 200, 0, 824,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto p = toolbar::shortcuts_map_placement(c.settings, c.sw, 1080, 300, 200);
    EXPECT_EQ(std::pair(p.x, p.y), std::pair(c.x, c.y)) << c.what;
    EXPECT_EQ(p.migrated_edges, c.migrated) << c.what;
  }
}

TEST(ShortcutMapLook, HeaderBlendsTheMenuBackgroundTowardsTheBorder) {
  const auto& themes = velloq::theme::THEMES();
  EXPECT_EQ(toolbar::shortcuts_map_header_colour(themes.at("dark")), "#444444");
  EXPECT_EQ(toolbar::shortcuts_map_header_colour(themes.at("light")), "#e3e3e3");
  EXPECT_EQ(toolbar::shortcuts_map_header_colour({{"bg", "#000000"}, {"border", "#C8C8C8"}}),
            "#6e6e6e")
      << "without menu_bg the blend starts at bg";
  EXPECT_EQ(toolbar::shortcuts_map_header_colour({{"menu_bg", "#102030"}, {"border", "grey"}}),
            "#102030");
  // The readiness alpha never lies above the toolbar's own opacity.
  EXPECT_DOUBLE_EQ(toolbar::shortcuts_map_ready_alpha(0.95), 0.85);
  EXPECT_DOUBLE_EQ(toolbar::shortcuts_map_ready_alpha(0.5), 0.49);
}

// ---- the card ----

class ShortcutMapTest : public ToolbarFixture {
 protected:
  ShortcutMapTest() {
    velloq::fonts::_ensure_fonts_loaded();
    toolbar::testing::set_shortcuts_map_clock([this] { return double(clock->now_ms()); });
    set("shortcuts_map_enabled", true);
    set("shortcut", json{"ctrl", "c", "c"});
    QScreen* screen = QGuiApplication::primaryScreen();
    sw = screen->size().width();
    sh = screen->size().height();
  }
  ~ShortcutMapTest() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QWidget* card() { return toolbar::SHORTCUTS_MAP_OVERLAY(); }
  template <class T = QLabel>
  T* child(const char* name) {
    return card() ? card()->findChild<T*>(name) : nullptr;
  }
  std::vector<std::string> texts(const char* name) {
    std::vector<std::string> out;
    for (QLabel* l : card()->findChildren<QLabel*>(name)) out.push_back(l->text().toStdString());
    return out;
  }
  json saved() { return json::parse(sandbox.read_settings_text()); }
  // The toolbar built and revealed once, standing visible.
  void revealed_toolbar() {
    toolbar::start_mode_selector();
    clock->advance(6000);
    ASSERT_TRUE(toolbar::TOOLBAR_HAS_SHOWN_ONCE());
  }
  void mouse(QWidget* target, QEvent::Type type, QPoint global) {
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent e(type, local, QPointF(global), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  }

  int sw = 0, sh = 0;
};

TEST_F(ShortcutMapTest, CardShowsTheRowsAsKeyCapsOnAToolWindowFadedToTheToolbarOpacity) {
  set("addons", json{{"inline_trigger", true}});
  set("toolbar_opacity", 80);
  toolbar::_sync_shortcuts_map_overlay();
  ASSERT_NE(card(), nullptr);
  const Qt::WindowFlags flags = card()->windowFlags();
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(card()->parentWidget(), nullptr) << "hiding the toolbar must not hide the card";
  EXPECT_EQ(styles->calls().back(), "tool_window:on");
  EXPECT_EQ(child("shortcuts_map_title")->text(), "Shortcuts");
  EXPECT_EQ(child("shortcuts_map_close")->text(), QString::fromUtf8("\u2715"));
  EXPECT_EQ(child("shortcuts_map_move")->size(), QSize(14, 14));
  EXPECT_EQ(
      texts("shortcuts_map_keycap"),
      (std::vector<std::string>{"Ctrl", "C", "C", ".a", "Enter", ".f", "Enter", ".s", "Enter"}));
  EXPECT_EQ(texts("shortcuts_map_action"),
            (std::vector<std::string>{"Enhance", "Active", "Fast", "Smart"}));
  EXPECT_NE(child<QFrame>("shortcuts_map_divider"), nullptr);
  // The three fonts derived from the 12 pt normal font.
  const QFont title = child("shortcuts_map_title")->font();
  const QFont key = child("shortcuts_map_keycap")->font();
  const QFont action = child("shortcuts_map_action")->font();
  EXPECT_EQ(std::tuple(title.pointSize(), title.bold()), std::tuple(11, true));
  EXPECT_EQ(std::tuple(key.pointSize(), key.bold()), std::tuple(10, true));
  EXPECT_EQ(std::tuple(action.pointSize(), action.bold()), std::tuple(10, false));
  EXPECT_TRUE(child<QFrame>("shortcuts_map_header")->styleSheet().contains("#444444"));
  // Placed 12 px from the right and 56 px from the bottom of the primary screen.
  EXPECT_EQ(card()->x() + card()->width(), sw - 12);
  EXPECT_EQ(card()->y() + card()->height(), sh - 56);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(card()), 0.05);  // the fade's first step
  clock->advance(500);
  EXPECT_NEAR(velloq::ui::fade::window_alpha(card()), 0.8, 1e-9);
}

TEST_F(ShortcutMapTest, ADragMovesTheCardAndStoresFourKeysAlsoAfterAPlainClick) {
  toolbar::_sync_shortcuts_map_overlay();
  ASSERT_NE(card(), nullptr);
  QWidget* grip = child("shortcuts_map_keycap");
  const QPoint start = card()->pos();
  const QPoint at = grip->mapToGlobal(QPoint(3, 3));
  mouse(grip, QEvent::MouseButtonPress, at);
  mouse(grip, QEvent::MouseMove, at + QPoint(-40, -25));
  mouse(grip, QEvent::MouseMove, at + QPoint(-90, -60));
  mouse(grip, QEvent::MouseButtonRelease, at + QPoint(-90, -60));
  EXPECT_EQ(card()->pos(), start + QPoint(-90, -60));
  const auto stored = [&] {
    const json s = saved();
    return std::vector<json>{s["shortcuts_map_pos_x"], s["shortcuts_map_pos_y"],
                             s["shortcuts_map_pos_right_x"], s["shortcuts_map_pos_bottom_y"]};
  };
  const int x = card()->x(), y = card()->y();
  EXPECT_EQ(stored(), (std::vector<json>{x, y, x + card()->width(), y + card()->height()}));

  // The next build keeps the right and bottom edges.
  toolbar::_rebuild_shortcuts_map_overlay();
  EXPECT_EQ(card()->x() + card()->width(), x + card()->width());
  EXPECT_EQ(card()->y() + card()->height(), y + card()->height());

  // A click without motion stores the place again.
  the_app->with_settings([](json& s) { s.erase("shortcuts_map_pos_x"); });
  the_app->save_settings();
  const QPoint on_title = child("shortcuts_map_title")->mapToGlobal(QPoint(2, 2));
  mouse(child("shortcuts_map_title"), QEvent::MouseButtonPress, on_title);
  mouse(child("shortcuts_map_title"), QEvent::MouseButtonRelease, on_title);
  EXPECT_EQ(saved()["shortcuts_map_pos_x"], card()->x());
}

TEST_F(ShortcutMapTest, CloseMarkAndEscapeTurnTheMapOffWithTheToastAndTheMenuRowRedraw) {
  for (const bool by_escape : {false, true}) {
    SCOPED_TRACE(by_escape ? "Escape" : "close mark");
    velloq::ui::toasts::testing::reset();
    set("shortcuts_map_enabled", true);
    the_app->save_settings();
    int redraws = 0;
    toolbar::REFRESH_SHORTCUT_MAP_ROW_FUNC() = [&] { ++redraws; };
    toolbar::_sync_shortcuts_map_overlay();
    ASSERT_NE(card(), nullptr);
    clock->advance(500);
    const QPointer<QWidget> shown = card();
    if (by_escape) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(shown, &esc);
    } else {
      QLabel* mark = child("shortcuts_map_close");
      mouse(mark, QEvent::MouseButtonPress, mark->mapToGlobal(QPoint(2, 2)));
      mouse(mark, QEvent::MouseButtonRelease, mark->mapToGlobal(QPoint(2, 2)));
    }
    EXPECT_EQ(saved()["shortcuts_map_enabled"], false);
    EXPECT_FALSE(saved().contains("shortcuts_map_pos_x")) << "the close started no drag";
    EXPECT_TRUE(velloq::ui::toasts::_last_toast_shown_at("info", "Shortcut Map turned Off"));
    EXPECT_EQ(redraws, 0) << "the menu row is redrawn as a zero-delay call";
    clock->run_due();
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(card(), shown.data()) << "still fading out";
    clock->advance(500);
    EXPECT_EQ(card(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
  }
}

TEST_F(ShortcutMapTest, SyncFollowsTheSwitchAndOnlyMovesAnExistingCard) {
  toolbar::_sync_shortcuts_map_overlay();
  const QPointer<QWidget> first = card();
  ASSERT_NE(first, nullptr);
  const QPoint home = first->pos();
  first->move(5, 5);
  set("shortcut", json{"alt", "q"});
  toolbar::_sync_shortcuts_map_overlay();
  EXPECT_EQ(card(), first.data());
  EXPECT_EQ(card()->pos(), home);
  EXPECT_EQ(texts("shortcuts_map_keycap"), (std::vector<std::string>{"Ctrl", "C", "C"}))
      << "rows are fixed at build time";
  toolbar::_rebuild_shortcuts_map_overlay();
  EXPECT_NE(card(), first.data());
  EXPECT_EQ(texts("shortcuts_map_keycap"), (std::vector<std::string>{"Alt", "Q"}));

  the_app->state().APP_EXITING = true;
  set("shortcuts_map_enabled", false);
  toolbar::_sync_shortcuts_map_overlay();
  EXPECT_NE(card(), nullptr) << "nothing happens while the program exits";
  the_app->state().APP_EXITING = false;
  toolbar::_sync_shortcuts_map_overlay();
  EXPECT_EQ(card(), nullptr);
}

TEST_F(ShortcutMapTest, TheWaitKeepsTryingWhileTheToolbarSitsInTheTrayAndShowsOnceRestored) {
  toolbar::_sync_shortcuts_map_overlay_when_toolbar_ready();
  clock->advance(200);
  EXPECT_EQ(card(), nullptr) << "the toolbar has never been shown";
  revealed_toolbar();
  EXPECT_NE(card(), nullptr) << "the same wait shows it once the toolbar is revealed";
  toolbar::_destroy_shortcuts_map_overlay();
  app::minimize_to_tray(false);
  clock->advance(1000);
  ASSERT_FALSE(root->isVisible());

  toolbar::_sync_shortcuts_map_overlay_when_toolbar_ready();
  clock->advance(20000);  // several bounds and restarts
  EXPECT_EQ(card(), nullptr);
  EXPECT_GT(clock->pending(), 0u) << "the wait goes on";
  app::show_window();
  clock->advance(2000);
  ASSERT_NE(card(), nullptr);
  EXPECT_TRUE(card()->isVisible());

  // Hiding the toolbar to the tray leaves the card on screen.
  app::minimize_to_tray(false);
  clock->advance(1000);
  EXPECT_FALSE(root->isVisible());
  ASSERT_NE(card(), nullptr);
  EXPECT_TRUE(card()->isVisible());
}

TEST_F(ShortcutMapTest, AToolbarOpacityOfFiftyStillShowsTheMapAtStartUp) {
  set("toolbar_opacity", 50);
  revealed_toolbar();
  ASSERT_NEAR(velloq::ui::fade::window_alpha(root), 0.5, 1e-9);
  toolbar::_sync_shortcuts_map_overlay_when_toolbar_ready();
  EXPECT_EQ(card(), nullptr) << "the first sync comes 40 ms after the toolbar is found ready";
  clock->advance(40);
  ASSERT_NE(card(), nullptr);
  clock->advance(500);
  EXPECT_NEAR(velloq::ui::fade::window_alpha(card()), 0.5, 1e-9);
}

TEST_F(ShortcutMapTest, TheWaitRemovesTheMapWhenItIsOff) {
  toolbar::_sync_shortcuts_map_overlay();
  ASSERT_NE(card(), nullptr);
  clock->advance(1000);  // past the fade-in
  set("shortcuts_map_enabled", false);
  toolbar::_sync_shortcuts_map_overlay_when_toolbar_ready();
  EXPECT_EQ(card(), nullptr);
  EXPECT_EQ(clock->pending(), 0u) << "and the wait ends";
}

}  // namespace
}  // namespace toolbar_test
