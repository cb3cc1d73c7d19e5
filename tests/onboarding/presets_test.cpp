// The guide's presets: the values they write, the local engine's consent through the registry,
// their follow-ups each on its own, and the toolbar preference.
#include "onboarding/presets.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "addons/registry.h"
#include "core/app.h"
#include "support/test_env.h"

namespace {

using json = nlohmann::ordered_json;

// `local_llm` with the enable hook the local engine has: ask, revert on no.
class FakeLocalEngine final : public addons::AddonBase<FakeLocalEngine> {
 public:
  explicit FakeLocalEngine(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
  std::string key() const override { return "local_llm"; }
  json meta() const override { return json{{"title", "Local LLM"}}; }
  void on_enabled(const addons::SwitchUi& ui) override {
    log_->push_back("on_enabled");
    if (!ui.ask_yes_no) return;
    const bool yes = ui.ask_yes_no("Local AI \u2014 download required", "Allow the download now?");
    log_->push_back(yes ? "yes" : "no");
    if (!yes && ui.revert_consent_denied) ui.revert_consent_denied();
    if (yes && ui.open_addon_settings) ui.open_addon_settings();
  }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
};

class Presets : public ::testing::Test {
 protected:
  Presets()
      : registry_({{"local_llm", [this] { return std::make_shared<FakeLocalEngine>(hooks_); }}}),
        scoped_(registry_) {
    core::set_current(&app_);
    onboarding::testing::set_preset_targets([this] {
      onboarding::PresetTargets t;
      const auto rec = [this](const char* name) {
        return [this, name] {
          calls_.push_back(name);
          if (throwing_ == name) throw std::runtime_error("broke");
        };
      };
      t.rebind_global_shortcut = rec("rebind_global_shortcut");
      t.rebind_mode_shortcuts = rec("rebind_mode_shortcuts");
      t.rebind_other_shortcuts = rec("rebind_other_shortcuts");
      t.update_toolbar_layout = rec("_update_toolbar_layout");
      t.rebuild_shortcuts_map = rec("_rebuild_shortcuts_map_overlay");
      t.sync_shortcuts_map_when_ready = [this](int ms) {
        calls_.push_back("_sync_shortcuts_map_overlay_when_toolbar_ready:" + std::to_string(ms));
      };
      t.destroy_shortcuts_map = rec("_destroy_shortcuts_map_overlay");
      t.shortcut_map_row_refresh = [this] {
        return std::function<void()>(
            [this] { calls_.push_back("_REFRESH_SHORTCUT_MAP_ROW_FUNC"); });
      };
      t.set_pinned_position = rec("set_pinned_position");
      t.move_toolbar = [this](int x, int y) {
        calls_.push_back("move:" + std::to_string(x) + "," + std::to_string(y));
      };
      return t;
    });
    root_.setProperty("_update_toolbar_layout", true);
    app_.set_root_window(&root_);
  }
  ~Presets() override {
    onboarding::testing::set_preset_targets({});
    app_.set_root_window(nullptr);
    core::set_current(nullptr);
  }
  onboarding::AskYesNo answer(bool yes) {
    return [this, yes](const QString& title, const QString&) {
      questions_.push_back(title.toStdString());
      return yes;
    };
  }
  json file() { return json::parse(testsupport::read_file(sandbox_.settings_file())); }

  testsupport::ConfigSandbox sandbox_;
  core::App app_{std::make_unique<core::FakeScheduler>()};
  std::shared_ptr<std::vector<std::string>> hooks_ = std::make_shared<std::vector<std::string>>();
  addons::Registry registry_;
  addons::ScopedRegistry scoped_;
  QWidget root_;
  std::vector<std::string> calls_;
  std::vector<std::string> questions_;
  std::string throwing_;
};

const json QUICK_COMBOS = json::array(
    {{{"sequence", ".a"}, {"trigger", "enter"}, {"mode", "active"}, {"enabled", true}},
     {{"sequence", ".f"}, {"trigger", "enter"}, {"mode", "fast"}, {"enabled", true}},
     {{"sequence", ".s"}, {"trigger", "enter"}, {"mode", "smart"}, {"enabled", true}},
     {{"sequence", ".m"}, {"trigger", "enter"}, {"mode", "manual"}, {"enabled", false}}});
const char* TEN[] = {"cloud_llm",        "budget_guardrail", "language_translation",
                     "privacy_shield",   "local_llm",        "custom_api_key",
                     "smart_word_guard", "inline_trigger",   "personal_style_index",
                     "custom_brand_icon"};

TEST_F(Presets, QuickSetupWritesTheTableAndAsksBeforeTheLocalEngineDownloads) {
  const struct {
    const char* name;
    bool local_on_before;
    bool answer;
    std::vector<std::string> hooks;
    bool local_after;
  } cases[] = {
      {"\"Not now\"", false, false, {"on_enabled", "no"}, false},
      {"\"Yes, download\"", false, true, {"on_enabled", "yes"}, true},
      {"already on: no question", true, false, {}, true},
  };
  for (const auto& c : cases) {
    hooks_->clear();
    questions_.clear();
    calls_.clear();
    std::filesystem::remove(sandbox_.settings_file());
    app_.replace_settings(
        {{"theme", "light"},
         {"pinned", true},
         {"allow_training", true},
         {"addons", {{"local_llm", c.local_on_before}, {"force_enhance_language", true}}},
         {"addons_config",
          {{"inline_trigger", {{"visual_indicator", false}, {"combos", json::array()}}}}}});
    onboarding::_onboarding_apply_quick_setup(answer(c.answer));
    EXPECT_EQ(*hooks_, c.hooks) << c.name;
    const json s = file();  // what reached the file
    for (const char* key : TEN)
      EXPECT_EQ(s["addons"][key], json(std::string(key) == "local_llm" ? c.local_after : true))
          << c.name << " " << key;
    EXPECT_EQ(s["addons"]["force_enhance_language"], false) << c.name;
    EXPECT_EQ(s["addons"]["translate_while_enhancing"], false) << c.name;
    for (const char* key :
         {"shortcut_enabled", "shortcut_fast_enabled", "shortcut_smart_enabled",
          "shortcut_manual_enabled", "shortcut_open_menu_enabled", "shortcuts_map_enabled"})
      EXPECT_EQ(s[key], true) << c.name << " " << key;
    EXPECT_EQ(s["shortcut"], json({"ctrl", "c", "c"}));
    EXPECT_EQ(s["shortcut_fast"], json({"ctrl", "alt", "f"}));
    EXPECT_EQ(s["shortcut_smart"], json({"ctrl", "alt", "s"}));
    EXPECT_EQ(s["shortcut_manual"], json({"ctrl", "alt", "m"}));
    EXPECT_EQ(s["shortcut_open_menu"], json({"ctrl", "alt", "o"}));
    // The combos are replaced whole; the typing trigger's other options stay.
    EXPECT_EQ(s["addons_config"]["inline_trigger"]["combos"], QUICK_COMBOS);
    EXPECT_EQ(s["addons_config"]["inline_trigger"]["visual_indicator"], false);
    EXPECT_TRUE(s["shortcut_updated_at"].is_number_float());
    EXPECT_GE(s["shortcut_fast_updated_at"].get<double>(), s["shortcut_updated_at"].get<double>());
    EXPECT_EQ(s["shortcut_fast_updated_at"], s["shortcut_open_menu_updated_at"]);
    EXPECT_EQ(s["theme"], "dark");
    EXPECT_EQ(s["pinned"], false);
    EXPECT_EQ(s["minimalist"], false);
    // Zazudav Idivav switched on here leaves the training consent alone.
    EXPECT_EQ(s["allow_training"], true);
    EXPECT_EQ(calls_,
              (std::vector<std::string>{"rebind_global_shortcut", "rebind_mode_shortcuts",
                                        "rebind_other_shortcuts", "_update_toolbar_layout",
                                        "_rebuild_shortcuts_map_overlay",
                                        "_sync_shortcuts_map_overlay_when_toolbar_ready:2200"}))
        << c.name;
  }
}

TEST_F(Presets, QuickSetupTwiceDiffersOnlyInTheChangeTimes) {
  app_.replace_settings({{"addons", {{"local_llm", true}}}});
  const auto without_times = [](json s) {
    for (const char* k :
         {"shortcut_updated_at", "shortcut_fast_updated_at", "shortcut_smart_updated_at",
          "shortcut_manual_updated_at", "shortcut_open_menu_updated_at"}) {
      EXPECT_TRUE(s.contains(k)) << k;
      s.erase(k);
    }
    return s;
  };
  onboarding::_onboarding_apply_quick_setup(answer(true));
  const json once = file();
  onboarding::_onboarding_apply_quick_setup(answer(true));
  EXPECT_EQ(without_times(file()), without_times(once));
  EXPECT_TRUE(questions_.empty());
}

TEST_F(Presets, CustomizeTurnsTheTenAndTheMapOffAndLeavesTheRest) {
  app_.replace_settings({{"shortcuts_map_enabled", true},
                         {"shortcut", {"ctrl", "q"}},
                         {"theme", "light"},
                         {"addons",
                          {{"local_llm", true},
                           {"force_enhance_language", true},
                           {"translate_while_enhancing", true}}}});
  onboarding::_onboarding_apply_customize_setup();
  app_.scheduler().post([] {});
  static_cast<core::FakeScheduler&>(app_.scheduler()).run_due();
  const json s = file();
  for (const char* key : TEN) EXPECT_EQ(s["addons"][key], false) << key;
  EXPECT_EQ(s["addons"]["force_enhance_language"], true);
  EXPECT_EQ(s["addons"]["translate_while_enhancing"], true);
  EXPECT_EQ(s["shortcuts_map_enabled"], false);
  EXPECT_EQ(s["shortcut"], json({"ctrl", "q"}));
  EXPECT_EQ(s["theme"], "light");
  EXPECT_TRUE(hooks_->empty());
  EXPECT_EQ(calls_, (std::vector<std::string>{"rebind_global_shortcut", "_update_toolbar_layout",
                                              "_destroy_shortcuts_map_overlay",
                                              "_REFRESH_SHORTCUT_MAP_ROW_FUNC"}));
}

TEST_F(Presets, AFailingFollowUpDoesNotStopTheOthers) {
  app_.replace_settings({{"addons", {{"local_llm", true}}}});
  throwing_ = "rebind_mode_shortcuts";
  onboarding::_onboarding_apply_quick_setup(answer(true));
  EXPECT_EQ(calls_.size(), 6u);
  EXPECT_EQ(calls_.back(), "_sync_shortcuts_map_overlay_when_toolbar_ready:2200");
  calls_.clear();
  throwing_ = "rebind_global_shortcut";
  onboarding::_onboarding_apply_customize_setup();
  EXPECT_EQ(calls_.size(), 3u);  // the row refresh is queued
  EXPECT_EQ(file()["shortcuts_map_enabled"], false);
}

TEST_F(Presets, ToolbarPreference) {
  const struct {
    const char* name;
    bool pinned_before;
    json settings;
    const char* pref;
    bool pinned, mini;
    std::vector<std::string> calls;
    json last_pos_x;
  } cases[] = {
      {"pinned: the corner defaults",
       false,
       {{"pin_corner", ""}},
       " Pinned ",
       true,
       false,
       {"_update_toolbar_layout", "set_pinned_position"},
       nullptr},
      {"mini stays in place",
       false,
       json::object(),
       "mini",
       false,
       true,
       {"_update_toolbar_layout"},
       nullptr},
      {"visible from pinned goes back to the pre-pin place",
       true,
       {{"pre_pin_x", 120}, {"pre_pin_y", 340}},
       "visible",
       false,
       false,
       {"move:120,340", "_update_toolbar_layout"},
       120},
      {"visible from pinned without a pre-pin place unpins in place",
       true,
       {{"pre_pin_x", 120}},
       "visible",
       false,
       false,
       {"_update_toolbar_layout"},
       nullptr},
      {"visible while unpinned does not move",
       false,
       {{"pre_pin_x", 1}, {"pre_pin_y", 2}},
       "anything",
       false,
       false,
       {"_update_toolbar_layout"},
       nullptr},
  };
  for (const auto& c : cases) {
    calls_.clear();
    std::filesystem::remove(sandbox_.settings_file());
    app_.replace_settings(c.settings);
    app_.state().IS_PINNED = c.pinned_before;
    onboarding::_onboarding_apply_toolbar_pref(c.pref);
    const json s = file();
    EXPECT_EQ(s["pinned"], c.pinned) << c.name;
    EXPECT_EQ(s["minimalist"], c.mini) << c.name;
    EXPECT_EQ(app_.state().IS_PINNED.load(), c.pinned) << c.name;
    EXPECT_EQ(app_.state().IS_MINIMALIST.load(), c.mini) << c.name;
    EXPECT_EQ(calls_, c.calls) << c.name;
    EXPECT_EQ(app_.setting("last_pos_x"), c.last_pos_x) << c.name;
    if (c.pinned) {
      EXPECT_EQ(s["pin_corner"], "bottom_right") << c.name;
    }
  }
  EXPECT_EQ(app_.state().LAST_POS_X(), std::optional<std::int64_t>(120));
}

}  // namespace
