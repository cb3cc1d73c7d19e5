// Mode switching from the toolbar: the record, the saved setting, the toast, the event and the
// marks on the six mode buttons; the Features button.

#include "toolbar/toolbar_fixture.h"

namespace toolbar_test {
namespace {

class ToolbarModesTest : public ToolbarFixture {};

TEST_F(ToolbarModesTest, EachSetterSwitchesRecordSettingToastEventAndButtons) {
  struct Case {
    void (*setter)();
    const char* mode;
    const char* name;
    bool smart_select;
  };
  const Case cases[] = {{toolbar::set_smart_mode, "smart", "Smart", true},
                        {toolbar::set_manual_mode, "manual", "Manual", false},
                        {toolbar::set_fast_mode, "fast", "Fast", false}};
  toolbar::start_mode_selector();
  for (const Case& c : cases) {
    events.clear();
    c.setter();
    const json rec = the_app->state().mode();
    EXPECT_EQ(rec["type"], c.mode);
    EXPECT_EQ(rec["smart_select"], c.smart_select) << c.mode;
    EXPECT_EQ(json::parse(sandbox.read_settings_text())["mode"], c.mode);
    EXPECT_EQ(toolbar::mode_var(), c.name);
    EXPECT_TRUE(
        velloq::ui::toasts::_last_toast_shown_at("info", std::string("Mode switched to ") + c.name)
            .has_value())
        << c.mode;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, json>{"select_mode", {{"mode", c.mode}}}));
    for (const char* layout : {"_full", "_min"}) {
      for (const char* m : {"fast", "smart", "manual"}) {
        auto* btn = button(std::string(m) + layout);
        const bool chosen = std::string(m) == c.mode;
        EXPECT_EQ(btn->_selected, chosen) << c.mode << " " << m << layout;
        // The chosen button shows its hover artwork and the accent style.
        EXPECT_EQ(btn->icon().pixmap(20, 20).toImage(),
                  (chosen ? btn->_icon_hover : btn->_icon_normal).toImage())
            << c.mode << " " << m << layout;
        const std::string plain =
            std::string(layout) == "_min" ? "MinimalistMode.Icon.TButton" : "Icon.TButton";
        EXPECT_EQ(style_of(btn), chosen ? "Pinned.Icon.TButton" : plain)
            << c.mode << " " << m << layout;
      }
    }
  }
}

TEST_F(ToolbarModesTest, RepeatingTheCurrentModeRepeatsEveryStepAndSurvivesLayoutAndRebuild) {
  toolbar::start_mode_selector();
  toolbar::set_smart_mode();
  the_app->with_settings([](json& s) { s["mode"] = "changed in memory only"; });
  toolbar::set_smart_mode();
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(json::parse(sandbox.read_settings_text())["mode"], "smart");  // saved again

  toolbar::toggle_minimalist_mode();
  EXPECT_TRUE(button("smart_min")->_selected);
  toolbar::start_mode_selector();  // a rebuild takes the mode from the setting
  EXPECT_TRUE(button("smart_full")->_selected);
  EXPECT_EQ(the_app->state().mode()["type"], "smart");
}

TEST_F(ToolbarModesTest, ModeButtonClicksRunTheSetters) {
  toolbar::start_mode_selector();
  button("manual_min")->click();
  EXPECT_EQ(the_app->state().mode()["type"], "manual");
  button("smart_full")->click();
  EXPECT_EQ(the_app->state().mode()["type"], "smart");
}

TEST_F(ToolbarModesTest, FeaturesButtonSendsEventAndOpensMenuAtFeatures) {
  toolbar::start_mode_selector();
  ports.clear();
  button("addons")->click();
  EXPECT_EQ(events.back().first, "open_addons");
  EXPECT_EQ(toolbar_calls(), (std::vector<std::string>{"toggle_menu:addons"}));
}

}  // namespace
}  // namespace toolbar_test
