// The typing trigger's hook lifecycle through its add-on hooks (switch, side effects, start-up
// arming) on the fake keyboard, the once-only notice of a failed install, and the settings
// panel's rows and save rules, with the panel built offscreen on the live settings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "addons/inline_trigger/inline_trigger.h"
#include "addons/inline_trigger/panel.h"
#include "core/app.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_windows.h"
#include "velloq/ui/toasts.h"

namespace {

namespace it = addons::inline_trigger;
using json = nlohmann::ordered_json;

class Lifecycle : public ::testing::Test {
 public:
  void SetUp() override {
    core::set_current(&app);
    app.replace_settings(json{{"addons", {{"inline_trigger", false}}}});
    auto k = std::make_unique<platform::FakeKeyboard>();
    kb = k.get();
    platform::set_keyboard(std::move(k));
    platform::set_windows(std::make_unique<platform::FakeWindows>());
    velloq::ui::toasts::testing::reset();
    addon = it::load_addon();
  }
  void TearDown() override {
    it::_unregister_hook();
    scheduler().advance(10000);
    platform::set_keyboard(nullptr);
    platform::set_windows(nullptr);
    core::set_current(nullptr);
  }
  core::FakeScheduler& scheduler() { return static_cast<core::FakeScheduler&>(app.scheduler()); }
  addons::SettingsRef live() { return addons::SettingsRef::of_app(app); }
  void switch_to(bool on) {
    app.with_settings([&](json& s) { s["addons"]["inline_trigger"] = on; });
  }
  int start_failed_toasts() {
    scheduler().run_due();
    int n = 0;
    for (QWidget* w : velloq::ui::toasts::ACTIVE_TOASTS())
      if (auto* l = w->findChild<QLabel*>(); l && l->text() == it::START_FAILED_TOAST) ++n;
    return n;
  }

  core::App app{std::make_unique<core::FakeScheduler>()};
  platform::FakeKeyboard* kb = nullptr;
  std::shared_ptr<addons::Addon> addon;
};

TEST_F(Lifecycle, HooksFollowTheSwitchOnceEach) {
  addons::SwitchUi sw;
  sw.settings = live();
  struct Step {
    const char* what;
    std::function<void()> run;
    std::size_t hooks;
  };
  const std::vector<Step> steps = {
      {"start-up with the add-on off", [&] { addon->apply_hook_state(live()); }, 0},
      {"switched on", [&] { switch_to(true), addon->on_enabled(sw); }, 1},
      {"switched on again", [&] { addon->on_enabled(sw); }, 1},
      {"start-up arming while on", [&] { addon->apply_hook_state(live()); }, 1},
      {"switched off", [&] { switch_to(false), addon->on_disabled(sw); }, 0},
      {"switched off again", [&] { addon->on_disabled(sw); }, 0},
      {"side effects with the switch on",
       [&] {
         switch_to(true);
         addons::SideEffectsUi ui;
         ui.settings = live();
         addon->apply_side_effects(ui);
       },
       1},
      {"side effects with it off",
       [&] {
         switch_to(false);
         addons::SideEffectsUi ui;
         ui.settings = live();
         addon->apply_side_effects(ui);
       },
       0},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(kb->suppressing_count(), s.hooks) << s.what;
    EXPECT_EQ(it::hook_installed(), s.hooks == 1) << s.what;
  }
}

TEST_F(Lifecycle, AFailedInstallIsToldOnceUntilOneSucceeds) {
  switch_to(true);
  kb->refuse_suppressing = true;
  it::_apply_hook_state();
  it::_apply_hook_state();
  EXPECT_FALSE(it::hook_installed());
  EXPECT_EQ(start_failed_toasts(), 1);
  kb->refuse_suppressing = false;
  it::_apply_hook_state();
  EXPECT_TRUE(it::hook_installed());
  it::_unregister_hook();
  kb->refuse_suppressing = true;
  velloq::ui::toasts::testing::reset();  // the repeat filter would hide the second one
  scheduler().advance(10000);
  it::_apply_hook_state();
  EXPECT_EQ(start_failed_toasts(), 1) << "after a success the next failure is told again";
}

TEST(InlineTriggerPanelRules, RowsAndSaveRules) {
  // Six stored records: the first four show.
  json six = json::array();
  for (int i = 0; i < 6; ++i) six.push_back({{"sequence", ".s" + std::to_string(i)}});
  const json rows = it::_panel_rows({{"combos", six}});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3]["sequence"], ".s3");
  // Records without `enabled`: on in rows 1 to 3, off in row 4; padding rows are off.
  EXPECT_EQ(rows[2]["enabled"], true);
  EXPECT_EQ(rows[3]["enabled"], false);
  const json one = it::_panel_rows(
      {{"combos",
        json::array({{{"sequence", ".x"}, {"trigger", "SHIFT+ENTER"}, {"mode", "odd"}}})}});
  EXPECT_EQ(one[0]["trigger"], "shift+enter");
  EXPECT_EQ(one[1],
            (json{{"sequence", ""}, {"trigger", "enter"}, {"mode", "active"}, {"enabled", false}}));
  EXPECT_EQ(it::_panel_rows(json::object())[1]["sequence"], ".f") << "the defaults";
  EXPECT_EQ(it::mode_label("odd"), "odd");
  EXPECT_EQ(it::next_mode("odd"), "active");
  EXPECT_EQ(it::next_mode("manual"), "active");
  EXPECT_EQ(it::next_mode("active"), "fast");

  const std::vector<std::pair<QString, long long>> min_words = {
      {"", 2}, {"abc", 2}, {"0", 1}, {"-3", 1}, {" 4 ", 4}};
  for (const auto& [entry, v] : min_words)
    EXPECT_EQ(it::_read_min_words(entry), v) << entry.toStdString();
  const std::vector<std::pair<QString, long long>> buffer = {
      {"", 10000}, {"x", 10000}, {"100", 500}, {"2000", 2000}};
  for (const auto& [entry, v] : buffer)
    EXPECT_EQ(it::_read_buffer_chars(entry), v) << entry.toStdString();
}

TEST_F(Lifecycle, PanelSetStoresFourRecordsAndRearms) {
  switch_to(true);
  json six = json::array();
  for (int i = 0; i < 6; ++i) six.push_back({{"sequence", ".s" + std::to_string(i)}});
  app.with_settings([&](json& s) { s["addons_config"]["inline_trigger"] = {{"combos", six}}; });
  int saves = 0;
  addons::PanelUi ui;
  ui.settings = live();
  ui.get_addon_config = [this](const std::string& key) {
    return app.with_settings([&](json& s) { return s["addons_config"][key]; });
  };
  ui.set_addon_config_value = [&](const std::string& key, const std::string& option,
                                  const json& value) {
    app.with_settings([&](json& s) { s["addons_config"][key][option] = value; });
    ++saves;
  };
  ui.schedule_ui_after = [this](double ms, std::function<void()> fn) {
    app.after(static_cast<int>(ms), std::move(fn));
  };
  QWidget host;
  addon->render_settings(&host, ui);
  auto* seq = host.findChild<QLineEdit*>("it_row0_sequence");
  ASSERT_NE(seq, nullptr);
  seq->setText("  ");  // a cleared sequence is stored empty and never fires
  host.findChild<QPushButton*>("it_row1_trigger")->click();
  host.findChild<QPushButton*>("it_row1_mode")->click();
  host.findChild<QPushButton*>("it_set")->click();
  const json combos = app.setting("addons_config")["inline_trigger"]["combos"];
  ASSERT_EQ(combos.size(), 4u);
  EXPECT_EQ(combos[0]["sequence"], "");
  EXPECT_EQ(
      combos[1],
      (json{{"sequence", ".s1"}, {"trigger", "shift+enter"}, {"mode", "fast"}, {"enabled", true}}));
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(it::hook_installed()) << "Set arms the hook";

  host.findChild<QLineEdit*>("it_min_words")->setText("");
  host.findChild<QLineEdit*>("it_buffer_chars")->setText("100");
  host.findChild<QCheckBox*>("it_visual_indicator")->setChecked(false);
  host.findChild<QPushButton*>("it_save_options")->click();
  const json cfg = app.setting("addons_config")["inline_trigger"];
  EXPECT_EQ(cfg["min_words"], 2);
  EXPECT_EQ(cfg["buffer_max_chars"], 500);
  EXPECT_EQ(cfg["visual_indicator"], false);
  EXPECT_EQ(cfg["combos"].size(), 4u);
  auto* note = host.findChild<QLabel*>("it_options_saved");
  EXPECT_EQ(note->text(), it::OPTIONS_SAVED);
  scheduler().advance(2999);
  EXPECT_EQ(note->text(), it::OPTIONS_SAVED);
  scheduler().advance(1);
  EXPECT_TRUE(note->text().isEmpty());
}

}  // namespace
