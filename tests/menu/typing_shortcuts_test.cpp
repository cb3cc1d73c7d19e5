// The typing shortcuts and the "Apps tested" box on the virtual clock, with a fake typing
// trigger whose hook arming is recorded: the merge of saved combos over the defaults, the write
// of one combo, the add-on switch's recompute, the rows with the add-on on and off, "Done",
// Clear, Reset and Reset all, switching off the last combo, the poll that follows changes made
// elsewhere, "Full settings →", and the box's grid, fallbacks, tip and links.

#include "menu/sections/typing_shortcuts.h"

#include <QApplication>
#include <QGridLayout>

#include "menu/sections/addon_detail.h"
#include "menu/shortcuts_fixture.h"

namespace shortcuts_test {
namespace {

using sections::ItCombo;

json combo(const char* seq, const char* trigger, const char* mode, std::optional<bool> on = {}) {
  json c{{"sequence", seq}, {"trigger", trigger}, {"mode", mode}};
  if (on) c["enabled"] = *on;
  return c;
}

const std::vector<ItCombo> DEFAULTS = {{".a", "enter", "active", true},
                                       {".f", "enter", "fast", true},
                                       {".s", "enter", "smart", true},
                                       {".m", "enter", "manual", false}};

TEST(TypingCombos, SavedCombosMergeOverTheDefaultsInTheFixedOrder) {
  struct Case {
    const char* what;
    json saved;
    std::vector<ItCombo> rows;
  };
  const Case cases[] = {
      {"nothing saved", nullptr, DEFAULTS},
      {"an empty list", json::array(), DEFAULTS},
      {"not a list", "combos", DEFAULTS},
      {"another order, Shift+Enter, a missing flag",
       json::array({combo(";m", "Shift+Enter", " Manual "), combo(".x", "enter", "fast")}),
       {{".a", "enter", "active", true},
        {".x", "enter", "fast", true},  // keeps the default's flag
        {".s", "enter", "smart", true},
        {";m", "shift+enter", "manual", false}}},
      {"a later record of a mode wins, odd entries are skipped",
       json::array({combo(".1", "enter", "smart", false), 7, json::object({{"sequence", ".z"}}),
                    combo(".2", "SHIFT", "smart", true), combo(".o", "enter", "other", true)}),
       {{".a", "enter", "active", true},
        {".f", "enter", "fast", true},
        {".2", "shift+enter", "smart", true},
        {".m", "enter", "manual", false}}},
      {"a missing sequence is empty",
       json::array({json::object({{"mode", "active"}, {"enabled", false}})}),
       {{"", "enter", "active", false}, DEFAULTS[1], DEFAULTS[2], DEFAULTS[3]}},
  };
  for (const Case& c : cases) EXPECT_EQ(sections::_normalize_it_combos(c.saved), c.rows) << c.what;
}

TEST(TypingCombos, AWriteChangesOneRecordKeepsTheRestAndAppendsAMissingMode) {
  const json defaults = addons::default_combo_records();
  struct Case {
    const char* what;
    json settings;
    std::string mode;
    std::optional<std::string> seq, trigger;
    std::optional<bool> enabled;
    std::optional<json> combos;  // nothing: the write is refused
  };
  json edited = defaults;
  edited[1]["sequence"] = ";f";
  const json saved = json::array({json{{"sequence", ".m"},
                                       {"trigger", "enter"},
                                       {"mode", "manual"},
                                       {"enabled", false},
                                       {"note", "kept"}},
                                  combo(".a", "enter", "active", true)});
  json manual_on = saved;
  manual_on[0]["enabled"] = true;
  manual_on[0]["trigger"] = "shift+enter";
  json appended = saved;
  appended.push_back(combo(".f", "enter", "fast", false));
  const Case cases[] = {
      {"no combos saved: all four defaults with the edit",
       json::object(),
       "fast",
       ";f",
       {},
       {},
       json{{"combos", edited}}},
      {"the list keeps its order and a record its other fields",
       {{"addons_config", {{"inline_trigger", {{"combos", saved}}}}}},
       "manual",
       {},
       "Shift+Enter",
       true,
       json{{"combos", manual_on}}},
      {"a missing mode is appended",
       {{"addons_config", {{"inline_trigger", {{"combos", saved}}}}}},
       "fast",
       ".f",
       {},
       {},
       json{{"combos", appended}}},
      {"options of another shape",
       {{"addons_config", {{"inline_trigger", "off"}}}},
       "fast",
       ".f",
       {},
       {},
       std::nullopt},
      {"addons_config of another shape",
       {{"addons_config", json::array()}},
       "fast",
       ".f",
       {},
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    json s = c.settings;
    const bool ok = sections::write_inline_combo(s, c.mode, c.seq, c.trigger, c.enabled);
    EXPECT_EQ(ok, c.combos.has_value()) << c.what;
    if (c.combos)
      EXPECT_EQ(s["addons_config"]["inline_trigger"], *c.combos) << c.what;
    else
      EXPECT_EQ(s, c.settings) << c.what << ": unchanged";
  }
}

TEST(TypingCombos, TheSwitchIsOnWhileAnyComboIsOn) {
  const auto with = [](json combos) {
    return json{{"addons_config", {{"inline_trigger", {{"combos", std::move(combos)}}}}}};
  };
  const json three_on =
      with(json::array({combo(".a", "enter", "active", true), combo(".f", "enter", "fast", true),
                        combo(".s", "enter", "smart", true)}));
  const json one_on =
      with(json::array({combo(".a", "enter", "active", false), combo(".f", "enter", "fast", true),
                        combo(".s", "enter", "smart")}));  // no flag: off
  EXPECT_TRUE(sections::any_combo_enabled(three_on, std::make_pair("fast", false)));
  EXPECT_FALSE(sections::any_combo_enabled(one_on, std::make_pair("fast", false)));
  EXPECT_TRUE(sections::any_combo_enabled(one_on));
  EXPECT_TRUE(sections::any_combo_enabled(one_on, std::make_pair("manual", true)))
      << "a mode the list lacks counts as appended";
  EXPECT_TRUE(sections::any_combo_enabled(json::object())) << "the defaults";
}

class TypingShortcutsTest : public ShortcutsFixture {
 public:
  void add_on(bool on) { set_flag("inline_trigger", on); }
  json combos() { return sections::saved_combos(stored()); }
  std::string active_of_row(const std::string& mode) {
    return active_of(typing(mode)->toggle_holder);
  }
  bool pills_enabled(const std::string& mode) {
    auto r = typing(mode);
    for (QWidget* h : {r->trigger_holder.data(), r->actions_holder.data(), r->toggle_holder.data()})
      for (menu::Pill* p : h->findChildren<menu::Pill*>())
        if (!p->isHidden() && !p->enabled()) return false;
    return true;
  }
  bool toggle_enabled(const std::string& mode) {
    for (menu::Pill* p : typing(mode)->toggle_holder->findChildren<menu::Pill*>())
      if (!p->isHidden() && !p->enabled()) return false;
    return true;
  }
};

TEST_F(TypingShortcutsTest, FreshSettingsShowTheDefaultsEditableWhileTheAddOnIsOn) {
  add_on(true);
  open();
  for (const ItCombo& c : DEFAULTS) {
    auto r = typing(c.mode);
    ASSERT_TRUE(r) << c.mode;
    EXPECT_EQ(r->field->text().toStdString(), c.sequence);
    EXPECT_FALSE(r->field->isReadOnly());
    EXPECT_EQ(active_of_row(c.mode), c.enabled ? "On" : "Off");
    EXPECT_EQ(pill(r->trigger_holder, "trigger")->text(), "Enter");
    EXPECT_TRUE(pills_enabled(c.mode));
  }
  EXPECT_TRUE(static_cast<menu::Pill*>(section()->typing_reset_all.data())->enabled());
}

TEST_F(TypingShortcutsTest, WithTheAddOnOffEverythingIsReadOnlyAndNothingActs) {
  add_on(false);
  open();
  const std::string muted = velloq::theme::get_colors().at("secondary_fg");
  for (const ItCombo& c : DEFAULTS) {
    auto r = typing(c.mode);
    EXPECT_TRUE(r->field->isReadOnly());
    EXPECT_EQ(active_of_row(c.mode), "") << "neither On nor Off is active";
    EXPECT_FALSE(pills_enabled(c.mode));
    EXPECT_EQ(r->mode_label->palette().color(QPalette::WindowText),
              QColor(QString::fromStdString(muted)));
    r->_focus_seq_entry();
    r->_it_set_enabled(true);
    r->_reset_sequence();
  }
  EXPECT_FALSE(static_cast<menu::Pill*>(section()->typing_reset_all.data())->enabled());
  EXPECT_TRUE(combos().is_null()) << "nothing was written";
  EXPECT_TRUE(toasts_now().empty());
}

TEST_F(TypingShortcutsTest, DoneStoresAllFourCombosWithTheEditAndReArmsTheHook) {
  add_on(true);
  open();
  auto fast = typing("fast");
  // A press into the field that did not have the focus leaves its text selected: typing
  // replaces the sequence.
  QTest::mouseClick(fast->field, Qt::LeftButton);
  ASSERT_TRUE(fast->field->hasFocus());
  EXPECT_EQ(fast->field->selectedText(), ".f");
  EXPECT_EQ(pill(fast->actions_holder, "action")->text(), "Done");
  QTest::keyClicks(fast->field, ";f");
  EXPECT_EQ(fast->field->text(), ";f");
  arms->clear();
  click(pill(fast->actions_holder, "action"));

  json want = addons::default_combo_records();
  want[1]["sequence"] = ";f";
  EXPECT_EQ(combos(), want);
  EXPECT_EQ(sections::saved_combos(stored_file()), want) << "saved at once";
  EXPECT_EQ(*arms, (std::vector<bool>{true}));
  EXPECT_EQ(pill(fast->actions_holder, "action")->text(), "Set");
  EXPECT_TRUE(toasts_now().empty());

  // An empty sequence is refused: the saved one comes back and the edit stays pending.
  click(pill(fast->actions_holder, "action"));
  fast->field->clear();
  QTest::keyClicks(fast->field, "   ");
  click(pill(fast->actions_holder, "action"));
  EXPECT_EQ(fast->field->text(), ";f");
  EXPECT_EQ(pill(fast->actions_holder, "action")->text(), "Done");
  EXPECT_EQ(combos(), want);
}

TEST_F(TypingShortcutsTest, SwitchingOffTheLastEnabledComboSwitchesTheAddOnOff) {
  add_on(true);
  set("addons_config", {{"inline_trigger",
                         {{"combos", json::array({combo(".a", "enter", "active", false),
                                                  combo(".f", "enter", "fast", true),
                                                  combo(".s", "enter", "smart", true),
                                                  combo(".m", "enter", "manual", false)})}}}});
  open();
  click(pill(typing("smart")->toggle_holder, "off"));
  EXPECT_TRUE(flag("inline_trigger")) << "one of two";
  arms->clear();
  click(pill(typing("fast")->toggle_holder, "off"));
  EXPECT_FALSE(flag("inline_trigger"));
  EXPECT_EQ(combos()[1]["enabled"], false);
  EXPECT_EQ(*arms, (std::vector<bool>{false})) << "the hook is removed";
  EXPECT_FALSE(toggle_enabled("fast")) << "this row's pair at once";
  advance(sections::IT_POLL_MS);
  for (const ItCombo& c : DEFAULTS) {
    EXPECT_FALSE(pills_enabled(c.mode)) << c.mode << ": the others at the poll";
    EXPECT_TRUE(typing(c.mode)->field->isReadOnly()) << c.mode;
  }
}

TEST_F(TypingShortcutsTest, ClearTurnsTheComboOffButLeavesTheAddOnOn) {
  add_on(true);
  set("addons_config",
      {{"inline_trigger", {{"combos", json::array({combo(".f", "shift+enter", "fast", true)})}}}});
  open();
  typing("fast")->_clear_sequence();
  EXPECT_EQ(combos(), json::array({combo("", "shift+enter", "fast", false)}));
  EXPECT_TRUE(flag("inline_trigger"));
  EXPECT_EQ(typing("fast")->field->text(), "");
  EXPECT_EQ(active_of_row("fast"), "Off");
}

TEST_F(TypingShortcutsTest, ResetAndResetAllRestoreTheDefaultsWithTheirToasts) {
  add_on(true);
  set("addons_config", {{"inline_trigger",
                         {{"combos", json::array({combo(";m", "Shift+Enter", "manual", true),
                                                  combo(";a", "enter", "active", false)})}}}});
  open();
  EXPECT_EQ(pill(typing("manual")->trigger_holder, "trigger")->text(), "Shift+Enter");
  click(pill(typing("manual")->trigger_holder, "trigger"));
  EXPECT_EQ(combos()[0]["trigger"], "enter") << "the next change stores the normal form";
  click(pill(typing("manual")->trigger_holder, "trigger"));
  EXPECT_EQ(combos()[0]["trigger"], "shift+enter");

  typing("manual")->_reset_sequence();
  EXPECT_EQ(combos()[0], combo(".m", "enter", "manual", false));
  EXPECT_EQ(toasts_now(), (std::vector<std::string>{"Reset Manual typing shortcut"}));
  EXPECT_FALSE(flag("inline_trigger")) << "no saved combo is on any more";
  EXPECT_EQ(arms->back(), false) << "the hook follows the recomputed switch";

  add_on(true);
  advance(1000);  // the same toast again after the repeat window
  velloq::ui::toasts::dismiss_all_toasts();
  arms->clear();
  click(section()->typing_reset_all);
  EXPECT_EQ(toasts_now(),
            (std::vector<std::string>{"Reset Active typing shortcut", "Reset Fast typing shortcut",
                                      "Reset Smart typing shortcut", "Reset Manual typing shortcut",
                                      "Reset all typing shortcuts"}));
  EXPECT_EQ(
      combos(),
      json::array({combo(".m", "enter", "manual", false), combo(".a", "enter", "active", true),
                   combo(".f", "enter", "fast", true), combo(".s", "enter", "smart", true)}))
      << "the saved order, the missing modes appended";
  EXPECT_TRUE(flag("inline_trigger"));
  EXPECT_EQ(arms->back(), true);

  // Switched off elsewhere while the menu stayed built: Reset all changes nothing.
  add_on(false);
  const json before = combos();
  velloq::ui::toasts::dismiss_all_toasts();
  click(section()->typing_reset_all);
  EXPECT_EQ(combos(), before);
  EXPECT_TRUE(toasts_now().empty());
}

TEST_F(TypingShortcutsTest, ThePollFollowsChangesMadeElsewhereButLeavesEditsAlone) {
  add_on(false);
  open();
  auto active = typing("active");
  auto smart = typing("smart");
  // Switched on in the Features section, with a combo changed in the add-on's panel.
  add_on(true);
  set("addons_config", {{"inline_trigger",
                         {{"combos", json::array({combo(";s", "shift+enter", "smart", true),
                                                  combo(";a", "enter", "active", true)})}}}});
  smart->pending = true;  // an edit in progress
  // The build ran at the start of open(), which then let 400 ms pass: its first poll is due
  // 300 ms from now.
  advance(sections::IT_POLL_MS - 400 - 10);
  EXPECT_TRUE(active->field->isReadOnly()) << "not before the poll";
  advance(10);
  EXPECT_FALSE(active->field->isReadOnly());
  EXPECT_EQ(active->field->text(), ";a");
  EXPECT_TRUE(pills_enabled("active"));
  EXPECT_EQ(active_of_row("active"), "On");
  EXPECT_EQ(smart->field->text(), ".s") << "a pending row is left alone";
  EXPECT_EQ(pill(smart->trigger_holder, "trigger")->text(), "Enter");
  EXPECT_FALSE(static_cast<menu::Pill*>(section()->typing_reset_all.data())->enabled())
      << "Reset all keeps its state of the build";

  // A focused row is left alone too; once the edit ends the poll catches up.
  smart->pending = false;
  QTest::mouseClick(typing("fast")->field, Qt::LeftButton);
  typing("fast")->pending = false;
  set("addons_config",
      {{"inline_trigger", {{"combos", json::array({combo(";f", "enter", "fast", true)})}}}});
  advance(sections::IT_POLL_MS);
  EXPECT_EQ(typing("fast")->field->text(), ".f");
  EXPECT_EQ(smart->field->text(), ".s");
  EXPECT_EQ(pill(smart->trigger_holder, "trigger")->text(), "Enter");
  // While another section is shown, nothing changes.
  window()->_active_section = "about";
  window()->setFocus();
  set("addons", {{"inline_trigger", false}});
  advance(3 * sections::IT_POLL_MS);
  EXPECT_FALSE(typing("fast")->field->isReadOnly());
  window()->_active_section = "shortcuts";
  advance(sections::IT_POLL_MS);
  EXPECT_TRUE(typing("fast")->field->isReadOnly());
  EXPECT_EQ(typing("fast")->field->text(), ";f");

  // The poll ends with its build.
  const std::weak_ptr<sections::ShortcutsSection> old = section();
  core::menu_port().show("shortcuts", true, false);
  settle();
  EXPECT_TRUE(old.expired());
  ASSERT_TRUE(section());
  EXPECT_NE(section()->poll_timer, 0u) << "the new build polls";
}

TEST_F(TypingShortcutsTest, FullSettingsOpensTheTypingTriggersSettingsTab) {
  add_on(true);
  open();
  click(section()->full_settings_link);
  settle();
  const auto view = sections::detail_panel_view(window());
  EXPECT_EQ(view.key, "inline_trigger");
  EXPECT_EQ(view.active_tab, "settings");
}

TEST_F(TypingShortcutsTest, TheAppsBoxFillsTwoColumnsWithItsFallbacksTipAndLinks) {
  set("legal_site_url", "https://site.example/");
  set("shortcut", json::array({"alt", "q"}));
  const auto write = [&](const std::string& name, QColor c) {
    QImage img(36, 36, QImage::Format_ARGB32);
    img.fill(c);
    img.save(QString::fromStdString(icon_file(name).string()), "PNG");
  };
  write("menu_shortcut_apps_chrome_dark.png", Qt::red);
  write("menu_shortcut_apps_check.png", Qt::green);
  open();
  auto* grid = qobject_cast<QGridLayout*>(window()->findChild<QWidget*>("apps_grid")->layout());
  ASSERT_TRUE(grid);
  std::vector<std::string> cells;
  for (int i = 0; i < grid->count(); ++i) {
    int r = 0, c = 0, rs = 0, cs = 0;
    grid->getItemPosition(i, &r, &c, &rs, &cs);
    cells.push_back(grid->itemAt(i)->widget()->objectName().toStdString() + "@" +
                    std::to_string(r) + "," + std::to_string(c));
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"app_cell_chrome@0,0", "app_cell_whatsapp@0,1",
                                             "app_cell_notion@1,0", "app_cell_slack@1,1",
                                             "app_cell_word@2,0", "app_cell_discord@2,1",
                                             "app_cell_chatgpt@3,0", "app_cell_gmail@3,1"}));
  auto* chrome = window()->findChild<QWidget*>("app_cell_chrome");
  const QPixmap icon = chrome->findChild<QLabel*>("app_icon")->pixmap();
  EXPECT_EQ(icon.size(), QSize(18, 18));
  EXPECT_EQ(icon.toImage().pixelColor(9, 9), QColor(Qt::red));
  const QPixmap check = chrome->findChild<QLabel*>("app_check")->pixmap();
  EXPECT_EQ(check.size(), QSize(14, 14)) << "the check mark's last fallback file";
  auto* slack_icon =
      window()->findChild<QWidget*>("app_cell_slack")->findChild<QLabel*>("app_icon");
  EXPECT_TRUE(!slack_icon || slack_icon->pixmap().size() != QSize(18, 18) ||
              slack_icon->pixmap().toImage().pixelColor(9, 9) != QColor(Qt::red))
      << "an app without its file falls back";
  EXPECT_EQ(section()->tip_label->text(), "Ctrl + C + C") << "the default, whatever Enhance holds";

  click(section()->compat_link);
  click(section()->apps_full_list);
  ASSERT_GE(system->actions.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(system->actions.end() - 2, system->actions.end()),
            (std::vector<std::string>{"open_url https://site.example/shortcuts#compatibility",
                                      "open_url https://site.example/shortcuts"}));

  // Without any check mark file: the "✓" in the confirming colour.
  core::menu_port().destroy();
  deferred_deletes();
  std::filesystem::remove(icon_file("menu_shortcut_apps_check.png"));
  open();
  auto* mark = window()->findChild<QWidget*>("app_cell_gmail")->findChild<QLabel*>("app_check");
  EXPECT_EQ(mark->text(), QString::fromUtf8("\u2713"));
}

}  // namespace
}  // namespace shortcuts_test
