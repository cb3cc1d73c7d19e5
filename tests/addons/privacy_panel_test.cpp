// Zazudav Idivav's settings panel, offscreen, against its options in a settings map of its own:
// the three switches as stored (with their defaults), a click saving all three in order, the
// presets, the self-test on the sample sentence, and the colours and fonts it asks for.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "addons/addon.h"
#include "addons/privacy_shield/panel.h"
#include "addons/privacy_shield/privacy_shield.h"
#include "velloq/theme.h"

namespace {

namespace shield = addons::privacy_shield;
using json = nlohmann::ordered_json;

constexpr std::array<const char*, 3> BOXES = {"privacy_apply_cloud", "privacy_apply_byok",
                                              "privacy_apply_local"};

class PrivacyPanel : public ::testing::Test {
 protected:
  // The panel over `options`, every write recorded as "field=value".
  void render(json options, bool with_writer = true) {
    options_ = std::move(options);
    writes_.clear();
    parent_ = std::make_unique<QWidget>();
    addons::PanelUi ui;
    for (const auto& [k, v] : velloq::theme::THEMES().at("dark")) ui.colors[k] = v;
    ui.card_bg = "#3C3C3C";
    ui.get_addon_config = [this](const std::string& key) {
      return key == shield::ADDON_KEY ? options_ : json::object();
    };
    if (with_writer)
      ui.set_addon_config_value = [this](const std::string& key, const std::string& field,
                                         const json& value) {
        ASSERT_EQ(key, shield::ADDON_KEY);
        options_[field] = value;
        writes_.push_back(field + "=" + value.dump());
      };
    shield::render_privacy_panel(parent_.get(), ui);
  }
  template <class W>
  W* find(const char* name) const {
    return parent_->findChild<W*>(name);
  }
  std::array<bool, 3> shown() const {
    std::array<bool, 3> out{};
    for (std::size_t i = 0; i < BOXES.size(); ++i) out[i] = find<QCheckBox>(BOXES[i])->isChecked();
    return out;
  }

  json options_;
  std::vector<std::string> writes_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(PrivacyPanel, SwitchesShowTheStoredOptionsWithTheirDefaults) {
  struct Case {
    json options;
    std::array<bool, 3> shown;
  } cases[] = {
      {json::object(), {true, false, false}},
      {{{"apply_cloud", false}, {"apply_byok", true}}, {false, true, false}},
      {{{"apply_local", 1}, {"apply_byok", ""}}, {true, false, true}},
  };
  for (const Case& c : cases) {
    render(c.options);
    EXPECT_EQ(shown(), c.shown) << c.options.dump();
    EXPECT_TRUE(writes_.empty());
  }
}

TEST_F(PrivacyPanel, AnyClickSavesAllThreeInOrder) {
  render(json::object());
  find<QCheckBox>("privacy_apply_local")->click();
  const std::vector<std::string> expected = {"apply_cloud=true", "apply_byok=false",
                                             "apply_local=true"};
  EXPECT_EQ(writes_, expected);
  find<QCheckBox>("privacy_apply_cloud")->click();
  EXPECT_EQ(options_, (json{{"apply_cloud", false}, {"apply_byok", false}, {"apply_local", true}}));

  // Without the writer a click only changes the box.
  render(json::object(), false);
  find<QCheckBox>("privacy_apply_byok")->click();
  EXPECT_EQ(shown(), (std::array<bool, 3>{true, true, false}));
}

TEST_F(PrivacyPanel, PresetsSetTheBoxesAndSaveThem) {
  struct Case {
    const char* button;
    std::array<bool, 3> routes;
  } cases[] = {
      {"privacy_preset_maximum", {true, true, true}},
      {"privacy_preset_balanced", {true, true, false}},
      {"privacy_preset_quality", {true, false, false}},
  };
  for (const Case& c : cases) {
    render({{"apply_cloud", false}, {"apply_byok", false}, {"apply_local", true}});
    find<QPushButton>(c.button)->click();
    EXPECT_EQ(shown(), c.routes) << c.button;
    EXPECT_EQ(options_, (json{{"apply_cloud", c.routes[0]},
                              {"apply_byok", c.routes[1]},
                              {"apply_local", c.routes[2]}}))
        << c.button;
    EXPECT_EQ(writes_.size(), 3u) << c.button;
  }
}

TEST_F(PrivacyPanel, SelfTestOnTheSampleSentence) {
  render(json::object());
  ASSERT_EQ(find<QLineEdit>("privacy_sample")->text().toStdString(), shield::SAMPLE_SENTENCE);
  find<QPushButton>("privacy_run_test")->click();
  EXPECT_EQ(find<QLabel>("privacy_test_count")->text(), "Detected fields: 2");
  EXPECT_EQ(find<QLabel>("privacy_test_masked")->text().toStdString(),
            "Masked: Hi [NAME_1], email me at [EMAIL_1] or call +1 555-0123.");
  EXPECT_EQ(find<QLabel>("privacy_test_restored")->text().toStdString(),
            std::string("Restored: ") + shield::SAMPLE_SENTENCE);

  // A text typed by the user, with nothing to mask.
  find<QLineEdit>("privacy_sample")->setText("see you at noon");
  find<QPushButton>("privacy_run_test")->click();
  EXPECT_EQ(find<QLabel>("privacy_test_count")->text(), "Detected fields: 0");
  EXPECT_EQ(find<QLabel>("privacy_test_restored")->text(), "Restored: see you at noon");
}

TEST_F(PrivacyPanel, TextAndMutedAlwaysTakeTheirDefaultsAndFontsAskForSegoeUi) {
  render(json::object());
  const QColor text = find<QCheckBox>("privacy_apply_cloud")->palette().color(QPalette::WindowText);
  EXPECT_EQ(text.name(), QString(shield::DEFAULT_TEXT));
  const QColor muted = find<QLabel>("privacy_test_masked")->palette().color(QPalette::WindowText);
  EXPECT_EQ(muted.name(), QString(shield::DEFAULT_MUTED));
  // The success colour is the theme's.
  const QColor success = find<QLabel>("privacy_test_count")->palette().color(QPalette::WindowText);
  EXPECT_EQ(success.name().toUpper(),
            QString::fromStdString(velloq::theme::THEMES().at("dark").at("success")).toUpper());
  EXPECT_EQ(find<QLabel>("privacy_test_count")->font().families().value(0), "Segoe UI");
  EXPECT_EQ(parent_->palette().color(QPalette::Window).name().toUpper(), "#3C3C3C");
}

}  // namespace
