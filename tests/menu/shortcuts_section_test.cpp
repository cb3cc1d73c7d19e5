// The Shortcuts section's global rows on the virtual clock with a recorder in place of the
// pipeline's binding operations: what the rows show, key capture in the field (Escape, chords,
// Backspace, repeats, Tab, paste) with the menu kept open, "Done", Clear, Reset, On and Off with
// their settings, events, re-arms and toasts, Reset all, the warning of a refused re-arm, the
// Shortcut Map row and the debounced map rebuild, the blur of background presses, and the
// request box.

#include <QApplication>

#include "menu/shortcuts_fixture.h"
#include "pipeline/shortcuts.h"

namespace shortcuts_test {
namespace {

using Keys = sections::Keys;

class ShortcutsSectionTest : public ShortcutsFixture {};

TEST_F(ShortcutsSectionTest, RowsShowTheStoredKeysAndTheDefaultStatesOfMissingSwitches) {
  set("shortcut", "ctrl+shift+e");  // a stored text is read as tokens
  set("shortcut_open_menu", json::array({"ctrl", "alt", "m"}));
  set("shortcut_fast", json::array({"ctrl", "alt", "f"}));
  set("shortcut_fast_enabled", true);
  open();
  ASSERT_TRUE(section());
  EXPECT_EQ(window()->_active_section, "shortcuts") << "the menu opens on its default section";
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"shortcut", "Ctrl + Shift + E", "On"},  // no shortcut_enabled: on
      {"shortcut_fast", "Ctrl + Alt + F", "On"},
      {"shortcut_smart", "", "Off"},
      {"shortcut_manual", "", "Off"},
      {"shortcut_open_menu", "Ctrl + Alt + M", "Off"},  // no shortcut_open_menu_enabled: off
  };
  for (const auto& [key, text, state] : rows) {
    EXPECT_EQ(field_text(key).toStdString(), text) << key;
    EXPECT_EQ(active_of(row(key)->toggle_holder), state) << key;
    EXPECT_EQ(action_text(key), "Set") << key;
  }
  std::vector<std::string> order;
  for (const auto& r : section()->row_order) order.push_back(r->definition->setting_key);
  EXPECT_EQ(order, (std::vector<std::string>{"shortcut", "shortcut_fast", "shortcut_smart",
                                             "shortcut_manual", "shortcut_open_menu"}));
  EXPECT_EQ(section()->_shortcut_entry_widgets.size(), 9u) << "five global and four typing fields";
}

TEST_F(ShortcutsSectionTest, TheFieldTakesEveryKeyItselfAndEscapeNeverClosesTheMenu) {
  set("shortcut", "ctrl+shift+e");
  open();
  auto r = row("shortcut");
  click(pill(r->actions_holder, "action"));
  ASSERT_TRUE(r->field->hasFocus()) << "Set gives the field the focus";
  EXPECT_EQ(r->field->selectedText(), "Ctrl + Shift + E");
  EXPECT_EQ(action_text("shortcut"), "Done");

  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* shown;
  };
  const Step steps[] = {
      {Qt::Key_Escape, Qt::NoModifier, ""},     // empties the list
      {Qt::Key_Backspace, Qt::NoModifier, ""},  // nothing to take away
      {Qt::Key_Control, Qt::ControlModifier, "Ctrl"},
      {Qt::Key_C, Qt::ControlModifier, "Ctrl + C"},
      {Qt::Key_C, Qt::ControlModifier, "Ctrl + C + C"},
      {Qt::Key_Left, Qt::NoModifier, "Ctrl + C + C"},       // an arrow adds nothing
      {Qt::Key_Tab, Qt::NoModifier, "Ctrl + C + C + Tab"},  // Tab is a key, not a move
      {Qt::Key_Delete, Qt::NoModifier, "Ctrl + C + C"},
      {Qt::Key_Return, Qt::NoModifier, "Ctrl + C + C + Enter"},  // Enter is captured, not saved
      {Qt::Key_Backspace, Qt::NoModifier, "Ctrl + C + C"},
  };
  for (const Step& s : steps) {
    key(r->field, s.key, s.mods);
    EXPECT_EQ(r->field->text().toStdString(), s.shown) << "after Qt key " << s.key;
  }
  EXPECT_TRUE(shown()) << "Escape went to the field, not to the menu";
  EXPECT_TRUE(r->field->hasFocus()) << "Tab stayed in the field";
  // A held key repeats: each repeat adds its token.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(r->field, &repeat);
  QApplication::sendEvent(r->field, &repeat);
  EXPECT_EQ(r->field->text(), "Ctrl + C + C + F5 + F5");
  EXPECT_EQ(stored()["shortcut"], "ctrl+shift+e") << "only Done saves";
  EXPECT_TRUE(calls.empty());

  // Ctrl+V replaces the list with the clipboard's text read as tokens.
  clipboard->put_text("ctrl+k, ctrl+s");
  key(r->field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(r->field->text(), "Ctrl + K + , + Ctrl + S");
  clipboard->failing_reads = 1;
  key(r->field, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(r->field->text(), "") << "an unreadable clipboard pastes nothing";
}

TEST_F(ShortcutsSectionTest, DoneStoresTheKeysRearmsTheRowAndReportsIt) {
  set("shortcut", "ctrl+shift+e");
  open();
  auto r = row("shortcut");
  click(pill(r->actions_holder, "action"));
  for (Qt::Key k : {Qt::Key_Escape, Qt::Key_Control, Qt::Key_C, Qt::Key_C})
    key(r->field, k, k == Qt::Key_Escape ? Qt::NoModifier : Qt::ControlModifier);
  const double before = wall_now();
  click(pill(r->actions_holder, "action"));

  EXPECT_EQ(stored()["shortcut"], json::array({"ctrl", "c", "c"}));
  EXPECT_EQ(stored_file()["shortcut"], json::array({"ctrl", "c", "c"})) << "saved at once";
  EXPECT_GE(stored()["shortcut_updated_at"].get<double>(), before - 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"global"}));
  EXPECT_EQ(field_text("shortcut"), "Ctrl + C + C");
  EXPECT_EQ(action_text("shortcut"), "Set");
  EXPECT_EQ(toasts_now(), (std::vector<std::string>{"Saved Enhance: Ctrl + C + C"}));
  EXPECT_EQ(events_of("shortcut_set"),
            dumps({{{"setting", "shortcut"}, {"enabled", true}, {"keys", {"ctrl", "c", "c"}}}}));
}

TEST_F(ShortcutsSectionTest, TheRowOperationsEdgeCases) {
  set("shortcut_fast", json::array({"ctrl", "alt", "f"}));
  set("shortcut_fast_enabled", true);
  set("shortcut_fast_updated_at", 100.0);
  set("shortcut_open_menu", json::array({"ctrl", "alt", "m"}));
  set("shortcut_open_menu_enabled", true);
  open();

  // "Done" with unchanged keys: no toast, the time stamp stays, but the re-arm, the event and
  // the map refresh still happen.
  set("shortcuts_map_enabled", true);
  auto fast = row("shortcut_fast");
  click(pill(fast->actions_holder, "action"));
  click(pill(fast->actions_holder, "action"));
  EXPECT_TRUE(toasts_now().empty());
  EXPECT_EQ(stored()["shortcut_fast_updated_at"], 100.0);
  EXPECT_EQ(calls, (std::vector<std::string>{"mode"}));
  EXPECT_NE(section()->map_refresh_timer, 0u);
  set("shortcuts_map_enabled", false);

  // Clear on a row without keys: stored empty again, the event, no toast.
  calls.clear();
  row("shortcut_smart")->_clear_shortcut();
  EXPECT_EQ(stored()["shortcut_smart"], json::array());
  EXPECT_TRUE(toasts_now().empty());
  EXPECT_TRUE(calls.empty()) << "the row is off";

  // Reset of Fast: no keys, a new time stamp, off, its toggle event, its toast.
  fast->_reset_shortcut();
  EXPECT_EQ(stored()["shortcut_fast"], json::array());
  EXPECT_GT(stored()["shortcut_fast_updated_at"].get<double>(), 100.0);
  EXPECT_EQ(stored()["shortcut_fast_enabled"], false);
  EXPECT_EQ(active_of(fast->toggle_holder), "Off");
  EXPECT_EQ(field_text("shortcut_fast"), "");
  EXPECT_EQ(calls, (std::vector<std::string>{"mode"}));
  EXPECT_FALSE(armed.count("shortcut_fast"));
  EXPECT_EQ(toasts_now().back(), "Reset Fast shortcut");

  // Reset of Enhance: ctrl, c, c and on.
  set("shortcut", json::array({"alt", "e"}));
  set("shortcut_enabled", false);
  row("shortcut")->_reset_shortcut();
  EXPECT_EQ(stored()["shortcut"], json::array({"ctrl", "c", "c"}));
  EXPECT_EQ(stored()["shortcut_enabled"], true);
  EXPECT_TRUE(armed.count("shortcut"));
  EXPECT_EQ(toasts_now().back(), "Reset Enhance shortcut");

  const auto toggles = events_of("shortcut_toggle");
  EXPECT_EQ(toggles, dumps({{{"setting", "shortcut_fast"}, {"enabled", false}},
                            {{"setting", "shortcut"}, {"enabled", true}}}));
  EXPECT_EQ(events_of("shortcut_set").size(), 2u) << "Done and Clear; a reset sends none";
  // Clear on a row with keys.
  row("shortcut_open_menu")->_clear_shortcut();
  EXPECT_EQ(toasts_now().back(), "Cleared Open menu shortcut");
  EXPECT_FALSE(armed.count("shortcut_open_menu"));
}

TEST_F(ShortcutsSectionTest, KeysSavedWhileOffAreStoredUnarmedAndOnArmsThem) {
  open();
  auto fast = row("shortcut_fast");
  click(pill(fast->actions_holder, "action"));
  key(fast->field, Qt::Key_Control, Qt::ControlModifier);
  key(fast->field, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
  key(fast->field, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
  click(pill(fast->actions_holder, "action"));
  EXPECT_EQ(stored()["shortcut_fast"], json::array({"ctrl", "alt", "f"}));
  EXPECT_TRUE(calls.empty()) << "an Off row is not armed";
  EXPECT_EQ(toasts_now(), (std::vector<std::string>{"Saved Fast: Ctrl + Alt + F"}));

  click(pill(fast->toggle_holder, "on"));
  EXPECT_EQ(stored()["shortcut_fast_enabled"], true);
  EXPECT_EQ(calls, (std::vector<std::string>{"mode"}));
  EXPECT_TRUE(armed.count("shortcut_fast"));
  EXPECT_EQ(active_of(fast->toggle_holder), "On");
  EXPECT_EQ(toasts_now().back(), "Fast shortcut turned On");
  click(pill(fast->toggle_holder, "off"));
  EXPECT_FALSE(armed.count("shortcut_fast"));
  EXPECT_EQ(toasts_now().back(), "Fast shortcut turned Off");
  EXPECT_EQ(events_of("shortcut_toggle"),
            dumps({{{"setting", "shortcut_fast"}, {"enabled", true}},
                   {{"setting", "shortcut_fast"}, {"enabled", false}}}));
}

TEST_F(ShortcutsSectionTest, ResetAllResetsTheFourEnhancementRowsAndLeavesOpenMenuAlone) {
  set("shortcut", json::array({"alt", "e"}));
  set("shortcut_smart", json::array({"ctrl", "alt", "s"}));
  set("shortcut_smart_enabled", true);
  set("shortcut_open_menu", json::array({"ctrl", "alt", "m"}));
  set("shortcut_open_menu_enabled", true);
  open();
  click(section()->global_reset_all);
  EXPECT_EQ(toasts_now(), (std::vector<std::string>{"Reset Enhance shortcut", "Reset Fast shortcut",
                                                    "Reset Smart shortcut", "Reset Manual shortcut",
                                                    "Reset all enhancement shortcuts"}));
  const json s = stored();
  EXPECT_EQ(s["shortcut"], json::array({"ctrl", "c", "c"}));
  EXPECT_EQ(s["shortcut_smart"], json::array());
  EXPECT_EQ(s["shortcut_smart_enabled"], false);
  EXPECT_EQ(s["shortcut_open_menu"], json::array({"ctrl", "alt", "m"}));
  EXPECT_EQ(s["shortcut_open_menu_enabled"], true);
  EXPECT_FALSE(s.contains("shortcut_open_menu_updated_at"));
  EXPECT_EQ(field_text("shortcut_open_menu"), "Ctrl + Alt + M");
  EXPECT_EQ(active_of(row("shortcut_open_menu")->toggle_holder), "On");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "other"), 0);
}

TEST_F(ShortcutsSectionTest, ARefusedRearmWarnsInPlaceOfTheConfirmationAndKeepsTheKeys) {
  struct Case {
    const char* what;
    bool silent;
    std::function<void(ShortcutsSectionTest&)> act;
    const char* setting;
    json stored;
  };
  const Case cases[] = {
      {"Done on an On row whose grab is refused", false,
       [](ShortcutsSectionTest& t) {
         auto r = t.row("shortcut");
         t.click(t.pill(r->actions_holder, "action"));
         t.key(r->field, Qt::Key_Escape);
         t.key(r->field, Qt::Key_F9);
         t.click(t.pill(r->actions_holder, "action"));
       },
       "shortcut", json::array({"f9"})},
      {"On that leaves no listener", true,
       [](ShortcutsSectionTest& t) {
         t.click(t.pill(t.row("shortcut_fast")->toggle_holder, "on"));
       },
       "shortcut_fast", json::array({"ctrl", "alt", "f"})},
      {"Reset of Enhance whose grab is refused", false,
       [](ShortcutsSectionTest& t) { t.row("shortcut")->_reset_shortcut(); }, "shortcut",
       json::array({"ctrl", "c", "c"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velloq::ui::toasts::dismiss_all_toasts();
    velloq::ui::toasts::testing::reset();
    set("shortcut", json::array({"ctrl", "c", "c"}));
    set("shortcut_fast", json::array({"ctrl", "alt", "f"}));
    set("shortcut_fast_enabled", false);
    refused = {c.setting};
    silent = c.silent;
    open();
    c.act(*this);
    EXPECT_EQ(toasts_now(), (std::vector<std::string>{pipeline::shortcuts::HOTKEY_FAILED_TEXT}));
    EXPECT_EQ(stored()[c.setting], c.stored);
    EXPECT_FALSE(armed.count(c.setting));
    core::menu_port().destroy();
    deferred_deletes();
  }
  // A row that ends without keys has nothing to arm: no warning.
  velloq::ui::toasts::dismiss_all_toasts();
  velloq::ui::toasts::testing::reset();
  open();
  row("shortcut")->_clear_shortcut();
  EXPECT_EQ(toasts_now(), (std::vector<std::string>{"Cleared Enhance shortcut"}));
}

TEST_F(ShortcutsSectionTest, TheMapIsRebuiltOnceForABurstAndNeverWhileOff) {
  set("shortcut_fast", json::array({"ctrl", "alt", "f"}));
  open();
  // The map's own row switches it on: saved, confirmed, shown.
  click(pill(section()->map_pair_holder, "map_on"));
  EXPECT_EQ(stored_file()["shortcuts_map_enabled"], true);
  EXPECT_EQ(toasts_now().back(), "Shortcut Map turned On");
  ASSERT_TRUE(toolbar::SHORTCUTS_MAP_OVERLAY()) << "the map is shown";
  EXPECT_TRUE(pill(section()->map_pair_holder, "map_on")->active());

  // A save and a switch within 90 ms: one rebuild 90 ms after the last.
  const auto rebuilds_over = [&](int ms) {
    int n = 0;
    QWidget* last = toolbar::SHORTCUTS_MAP_OVERLAY().data();
    for (int i = 0; i < ms; ++i) {
      clock->advance(1);
      if (QWidget* now = toolbar::SHORTCUTS_MAP_OVERLAY().data(); now != last) {
        ++n;
        last = now;
      }
    }
    return n;
  };
  auto fast = row("shortcut_fast");
  click(pill(fast->actions_holder, "action"));
  click(pill(fast->actions_holder, "action"));
  clock->advance(40);
  click(pill(fast->toggle_holder, "on"));
  EXPECT_EQ(rebuilds_over(89), 0) << "not before 90 ms after the last change";
  EXPECT_EQ(rebuilds_over(300), 1);
  ASSERT_TRUE(toolbar::SHORTCUTS_MAP_OVERLAY());

  // The map's close switches it off; the row shows Off without a rebuild of the menu.
  const auto* build = window()->_menu_build.get();
  QWidget* close = toolbar::SHORTCUTS_MAP_OVERLAY()->findChild<QWidget*>("shortcuts_map_close");
  ASSERT_TRUE(close);
  press(close);
  advance(1);
  EXPECT_EQ(stored()["shortcuts_map_enabled"], false);
  EXPECT_TRUE(pill(section()->map_pair_holder, "map_off")->active());
  EXPECT_EQ(window()->_menu_build.get(), build);
  toolbar::_destroy_shortcuts_map_overlay();
  click(pill(fast->toggle_holder, "off"));
  click(pill(fast->toggle_holder, "on"));
  EXPECT_EQ(section()->map_refresh_timer, 0u);
  EXPECT_EQ(rebuilds_over(300), 0) << "nothing while the map is off";
  EXPECT_FALSE(toolbar::SHORTCUTS_MAP_OVERLAY());
}

TEST_F(ShortcutsSectionTest, ABackgroundPressKeepsTheEditPendingAndSetKeepsItsFocus) {
  open();
  auto r = row("shortcut");
  // A press on "Set" as the window system delivers it: the pill ends it, so the focus it gave
  // stays.
  QTest::mouseClick(pill(r->actions_holder, "action"), Qt::LeftButton);
  deferred_deletes();
  ASSERT_TRUE(r->field->hasFocus());
  EXPECT_TRUE(r->edit_pending);
  key(r->field, Qt::Key_Escape);
  key(r->field, Qt::Key_F8);

  // A press on the section's background: selections cleared, focus to the window, the edit
  // still pending with its keys shown.
  r->field->selectAll();
  QWidget* background = section()->frame->findChild<QLabel*>();
  ASSERT_TRUE(background);
  QTest::mouseClick(background, Qt::LeftButton);
  EXPECT_FALSE(r->field->hasFocus());
  EXPECT_TRUE(window()->hasFocus());
  EXPECT_FALSE(r->field->hasSelectedText());
  EXPECT_TRUE(r->edit_pending);
  EXPECT_EQ(action_text("shortcut"), "Done");
  EXPECT_EQ(r->field->text(), "F8");
  EXPECT_EQ(stored()["shortcut"], json::array({"ctrl", "c", "c"})) << "nothing saved";

  // A press on a field is the field's own; with another section shown the handler does
  // nothing.
  auto smart = row("shortcut_smart");
  QTest::mouseClick(smart->field, Qt::LeftButton);
  EXPECT_TRUE(smart->field->hasFocus());
  EXPECT_TRUE(smart->edit_pending);
  r->field->selectAll();
  window()->_active_section = "about";
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  sections::_blur_shortcut_entries_on_outside_click(window(), &press);
  EXPECT_TRUE(smart->field->hasFocus());
  EXPECT_TRUE(r->field->hasSelectedText());
  window()->_active_section = "shortcuts";
  // Bound once per window, whatever the number of builds.
  core::menu_port().show("shortcuts", true, false);
  settle();
  EXPECT_TRUE(window()->_shortcut_blur_bound);
}

TEST_F(ShortcutsSectionTest, TheRequestBoxPicksItsImageByThemeAndOpensTheMailProgram) {
  const auto image_colour = [&] {
    auto* l = window()->findChild<QLabel*>("shortcuts_request_image");
    if (!l || l->pixmap().isNull()) return QColor();
    const QImage img = l->pixmap().toImage();
    EXPECT_LE(img.width(), 44);
    EXPECT_LE(img.height(), 44);
    return img.pixelColor(img.width() / 2, img.height() / 2);
  };
  const auto write = [&](const char* name, QColor c, int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(c);
    img.save(QString::fromStdString(icon_file(name).string()), "PNG");
  };
  write("menu_request_shortcut_dark.png", Qt::red, 64);
  write("menu_request_shortcut_light.png", Qt::green, 20);
  write("menu_shortcuts.png", Qt::blue, 40);
  open();
  EXPECT_EQ(image_colour(), QColor(Qt::red)) << "dark theme, scaled down to 44 px";
  core::menu_port().destroy();
  deferred_deletes();
  std::filesystem::remove(icon_file("menu_request_shortcut_dark.png"));
  open();
  EXPECT_EQ(image_colour(), QColor(Qt::blue)) << "the fallback file";
  core::menu_port().destroy();
  deferred_deletes();
  std::filesystem::remove(icon_file("menu_shortcuts.png"));
  open();
  EXPECT_FALSE(image_colour().isValid()) << "no image";

  click(section()->request_link);
  EXPECT_EQ(system->actions.back(),
            "open_mailto mailto:support@quorlan.app?subject=Shortcut%20request");
}

}  // namespace
}  // namespace shortcuts_test
