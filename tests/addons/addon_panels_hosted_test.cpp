// The own-key and Zazudav Idivav panels inside the Features section of a real menu window: each
// drawn by its add-on's render_settings into the card's inline area, in the scrollable host of
// 190 px of a card that takes a row of its own, with the section's card colour.

#include <QScrollArea>

#include "addons/custom_api_key/custom_api_key.h"
#include "addons/privacy_shield/privacy_shield.h"
#include "menu/features_fixture.h"

namespace features_test {
namespace {

class HostedPanels : public FeaturesFixture {
 public:
  HostedPanels() {
    // The two real add-ons in place of the fixture's fakes.
    std::vector<addons::AddonModule> modules;
    for (const auto& row : FAKE_META()) {
      const std::string k = row[0];
      if (k == "custom_api_key")
        modules.push_back({k, addons::custom_api_key::load_addon});
      else if (k == "privacy_shield")
        modules.push_back({k, addons::privacy_shield::load_addon});
    }
    real = std::make_unique<addons::Registry>(modules);
    use_real = std::make_unique<addons::ScopedRegistry>(*real);
  }
  ~HostedPanels() override {
    use_real.reset();
    real.reset();
  }
  void open_area(const std::string& key) {
    section()->_settings_open.clear();
    section()->_settings_open[key] = true;
    section()->_render_addons_list();
    settle();
  }
  std::unique_ptr<addons::Registry> real;
  std::unique_ptr<addons::ScopedRegistry> use_real;
};

TEST_F(HostedPanels, EachPanelFillsItsCardsInlineHost) {
  struct Case {
    const char* key;
    const char* first_control;
  } cases[] = {{"custom_api_key", "own_key_slot_1"}, {"privacy_shield", "privacy_apply_cloud"}};
  set_flag("custom_api_key", true);
  set_flag("privacy_shield", true);
  open_features();
  for (const Case& c : cases) {
    open_area(c.key);
    ASSERT_TRUE(area_open(c.key)) << c.key;
    QFrame* area = section()->cards[c.key]->settings_area;
    auto* host = area->findChild<QFrame*>("features_settings_host");
    ASSERT_TRUE(host) << c.key;
    EXPECT_EQ(host->height(), sections::INLINE_AREA_HEIGHT) << c.key;
    // The open card takes its row: the panel has the room its widths ask for.
    EXPECT_GE(host->width(), 400) << c.key;
    auto* canvas = host->findChild<QScrollArea*>("features_settings_canvas");
    ASSERT_TRUE(canvas && canvas->widget()) << c.key;
    QWidget* content = canvas->widget();
    QWidget* control = content->findChild<QWidget*>(c.first_control);
    ASSERT_TRUE(control) << c.key;
    EXPECT_TRUE(control->isVisibleTo(content)) << c.key;
    // Taller than its host: the host scrolls it.
    EXPECT_GT(content->sizeHint().height(), sections::INLINE_AREA_HEIGHT) << c.key;
    EXPECT_EQ(content->palette().color(QPalette::Window).name().toUpper(),
              QString::fromStdString(section()->card_bg).toUpper())
        << c.key;
    EXPECT_EQ(area->findChild<QLabel*>("features_settings_unavailable"), nullptr) << c.key;
  }
}

}  // namespace
}  // namespace features_test
