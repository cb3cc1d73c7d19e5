// Custom Branding: the choice rule over real files, the panel's file check at the size limit,
// the Browse, Clear and Reset all flows with the real image picker behind a scripted dialog,
// and the refresh schedule on the virtual clock.

#include "addons/custom_brand/custom_brand.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "addons/registry.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/sections/features.h"
#include "support/test_env.h"

namespace {

namespace brand = addons::custom_brand;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using brand::BrandImage;

class Files {
 public:
  Files() : dir_(fs::temp_directory_path() / ("brand-test-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string make(const std::string& name, std::size_t bytes = 16) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p.string();
  }
  std::string missing(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

TEST(BrandChoice, PicksTheThemesExistingFileWhileOnElseTheDefault) {
  Files files;
  const std::string icon_dark = files.make("icon_dark.png");
  const std::string logo_dark = files.make("logo_dark.png");
  const std::string logo_light = files.make("logo_light.png");
  const std::string startup_light_gone = files.missing("startup_light.png");
  const json all_options{{"dark_path", icon_dark},
                         {"light_path", "   "},
                         {"logo_dark_path", logo_dark},
                         {"logo_light_path", logo_light},
                         {"startup_logo_light_path", startup_light_gone},
                         {"startup_logo_dark_path", 7}};
  const auto settings = [](bool on, json options) {
    return json{{"addons", {{"custom_brand_icon", on}}},
                {"addons_config", {{"custom_brand_icon", std::move(options)}}}};
  };
  const json only_logo_dark{{"logo_dark_path", logo_dark}};
  struct Case {
    const char* name;
    json settings;
    BrandImage image;
    bool light;
    std::string expected;  // "default" for the program's image
  };
  const std::vector<Case> cases{
      {"off: the toolbar icon is the program's", settings(false, all_options),
       BrandImage::toolbar_icon, false, "default"},
      {"off: the menu logo is the program's", settings(false, all_options), BrandImage::menu_logo,
       true, "default"},
      {"off: the splash is the program's", settings(false, all_options), BrandImage::startup_logo,
       false, "default"},
      {"on: the dark icon", settings(true, all_options), BrandImage::toolbar_icon, false,
       icon_dark},
      {"on: a blank light icon", settings(true, all_options), BrandImage::toolbar_icon, true,
       "default"},
      {"only the dark menu logo: the menu shows it", settings(true, only_logo_dark),
       BrandImage::menu_logo, false, logo_dark},
      {"only the dark menu logo: the splash shows it", settings(true, only_logo_dark),
       BrandImage::startup_logo, false, logo_dark},
      {"only the dark menu logo: the light menu is the program's", settings(true, only_logo_dark),
       BrandImage::menu_logo, true, "default"},
      {"only the dark menu logo: the light splash is the program's", settings(true, only_logo_dark),
       BrandImage::startup_logo, true, "default"},
      {"a deleted light splash falls back to the light menu logo", settings(true, all_options),
       BrandImage::startup_logo, true, logo_light},
      {"a splash option that is no text falls back to the menu logo", settings(true, all_options),
       BrandImage::startup_logo, false, logo_dark},
      {"the toolbar icon never falls back to the logo", settings(true, only_logo_dark),
       BrandImage::toolbar_icon, false, "default"},
      {"a folder is no file", settings(true, json{{"dark_path", fs::temp_directory_path()}}),
       BrandImage::toolbar_icon, false, "default"},
      {"options that are no record", settings(true, json::array()), BrandImage::menu_logo, false,
       "default"},
      {"settings that are no record", json("x"), BrandImage::menu_logo, false, "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = brand::choose_brand_file(c.settings, c.image, c.light, "default");
    EXPECT_EQ(got, c.expected);
  }

  // What the menu icon table and the splash ask, through the live settings.
  auto map = std::make_shared<json>(settings(true, only_logo_dark));
  const addons::SettingsRef ref = addons::SettingsRef::of_map(map);
  EXPECT_EQ(brand::pick_brand_logo_path(ref, false, "menu default"), logo_dark);
  EXPECT_EQ(brand::pick_brand_startup_logo_path(ref, false, "splash default"), logo_dark);
  EXPECT_EQ(brand::pick_brand_logo_path(ref, true, "menu default"), "menu default");
  fs::remove(logo_dark);  // moved away: silently the program's image again
  EXPECT_EQ(brand::pick_brand_logo_path(ref, false, "menu default"), "menu default");
  EXPECT_EQ(brand::pick_brand_startup_logo_path(ref, false, "splash default"), "splash default");
}

TEST(BrandFileCheck, TypeAndSizeLimits) {
  Files files;
  struct Case {
    std::string path;
    std::string warning;
  };
  const std::string too_large = "File is too large. Max allowed size is 1.5 MB.";
  const std::string unsupported = "Unsupported file type. Use PNG, JPG/JPEG, or WEBP.";
  const std::vector<Case> cases{
      {files.make("exact.png", 1'500'000), ""},  {files.make("over.png", 1'500'001), too_large},
      {files.make("upper.JPEG", 10), ""},        {files.make("photo.webp", 10), ""},
      {files.make("anim.gif", 10), unsupported}, {files.missing("unreadable.png"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(brand::check_brand_file(QString::fromStdString(c.path)), c.warning);
  }
}

class BrandPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    app_.replace_settings(json{{"addons", {{"custom_brand_icon", false}}},
                               {"addons_config", {{"custom_brand_icon", json::object()}}}});
  }
  void TearDown() override {
    menu::sections::testing::set_file_dialog({});
    core::set_current(nullptr);
  }
  json options() {
    return addons::SettingsRef::of_app(app_).copy()["addons_config"]["custom_brand_icon"];
  }
  bool on() {
    return addons::SettingsRef::of_app(app_).copy()["addons"]["custom_brand_icon"].get<bool>();
  }
  addons::PanelUi ui() {
    addons::PanelUi u;
    u.settings = addons::SettingsRef::of_app(app_);
    u.browse_image_file = [] { return menu::sections::_browse_image_file(); };
    u.set_addon_config_value = [this](const std::string& k, const std::string& f, const json& v) {
      app_.with_settings([&](json& s) { s["addons_config"][k][f] = v; });
    };
    u.is_addon_enabled = [this](const std::string&) { return on(); };
    u.toggle_addon_enabled = [this](const std::string& k, bool wanted) {
      log_.push_back("toggle " + k + (wanted ? " on" : " off"));
      app_.with_settings([&](json& s) { s["addons"][k] = wanted; });
    };
    u.success_toast = [this](const std::string& t) { log_.push_back("success: " + t); };
    u.warn_toast = [this](const std::string& t) { log_.push_back("warn: " + t); };
    u.invalidate_brand_icon_cache = [this] { log_.push_back("refresh"); };
    return u;
  }
  void pick(const std::string& path) {
    menu::sections::testing::set_file_dialog([path] { return QString::fromStdString(path); });
  }

  testsupport::ConfigSandbox sandbox_;
  core::FakeScheduler* scheduler_ = new core::FakeScheduler();
  core::App app_{std::unique_ptr<core::Scheduler>(scheduler_)};
  Files files_;
  std::vector<std::string> log_;
  QString status_;
  brand::StatusFn set_status_ = [this](const QString& s) { status_ = s; };
  const brand::Cell icon_dark_ = brand::CELLS()[3];
};

TEST_F(BrandPanel, BrowseWhileOffSwitchesOnAndSavesThePath) {
  ASSERT_STREQ(icon_dark_.label, "Icon (Dark)");
  const std::string file = files_.make("mark.png");
  pick(file);
  brand::browse_cell(ui(), icon_dark_, set_status_);
  EXPECT_TRUE(on());
  EXPECT_EQ(options()["dark_path"], file);
  EXPECT_EQ(status_, "Saved Icon (Dark): mark.png");
  EXPECT_EQ(log_, (std::vector<std::string>{"toggle custom_brand_icon on", "refresh",
                                            "success: Saved Icon (Dark)."}));
}

TEST_F(BrandPanel, RefusedOrCancelledPicksChangeNothing) {
  for (const std::string& file :
       {files_.make("anim.gif"), files_.make("big.png", 1'500'001), std::string()}) {
    SCOPED_TRACE(file);
    pick(file);
    log_.clear();
    brand::browse_cell(ui(), icon_dark_, set_status_);
    EXPECT_EQ(status_, "No file selected.");
    EXPECT_FALSE(on());
    EXPECT_FALSE(options().contains("dark_path"));
    EXPECT_TRUE(log_.empty());
  }
}

TEST_F(BrandPanel, SecondCheckRefusesAfterSwitchingOn) {
  // A picker that lets the file through: the panel checks again after switching on.
  const std::string big = files_.make("big.png", 1'500'001);
  addons::PanelUi u = ui();
  u.browse_image_file = [big] { return QString::fromStdString(big); };
  brand::browse_cell(u, icon_dark_, set_status_);
  EXPECT_EQ(status_, "File is too large. Max allowed size is 1.5 MB.");
  EXPECT_EQ(log_,
            (std::vector<std::string>{"toggle custom_brand_icon on",
                                      "warn: File is too large. Max allowed size is 1.5 MB."}));
  EXPECT_FALSE(options().contains("dark_path"));
}

TEST_F(BrandPanel, ClearAndResetAllLeaveTheSwitchAsItIs) {
  app_.with_settings([&](json& s) {
    for (const brand::Cell& c : brand::CELLS())
      s["addons_config"]["custom_brand_icon"][c.option] =
          files_.make(std::string(c.option) + ".png");
  });
  brand::clear_cell(ui(), icon_dark_, set_status_);
  EXPECT_EQ(options()["dark_path"], "");
  EXPECT_NE(options()["light_path"], "");
  EXPECT_EQ(status_, "Cleared Icon (Dark). Reverted to Quorlan default.");
  EXPECT_EQ(log_.back(), "success: Cleared Icon (Dark). Reverted to Quorlan default.");
  EXPECT_FALSE(on());

  app_.with_settings([](json& s) { s["addons"]["custom_brand_icon"] = true; });
  brand::reset_all(ui(), set_status_);
  for (const brand::Cell& c : brand::CELLS()) EXPECT_EQ(options()[c.option], "") << c.option;
  EXPECT_TRUE(on());
  EXPECT_EQ(status_, "Reset all custom branding assets. Reverted to Quorlan defaults.");
  EXPECT_EQ(log_.back(), "success: Custom branding reset to Quorlan defaults.");
  for (const std::string& line : log_) EXPECT_EQ(line.rfind("toggle", 0), std::string::npos);
}

// A help line wraps at its wrap length, a little narrower than the room the box offers it: at
// every panel width its height must hold all of its wrapped lines, or the line below covers one.
TEST_F(BrandPanel, HelpLinesAreAsHighAsTheirWrappedText) {
  bool some_line_wraps = false;
  for (int width = 300; width <= 700; width += 10) {
    SCOPED_TRACE(width);
    QWidget parent;
    parent.resize(width, 600);
    brand::load_addon()->render_settings(&parent, ui());
    parent.show();
    parent.layout()->activate();
    auto* box = parent.findChild<QWidget*>("branding_help_box");
    ASSERT_NE(box, nullptr);
    for (const QLabel* line : box->findChildren<QLabel*>()) {
      SCOPED_TRACE(line->text().toStdString());
      const int needed = line->heightForWidth(line->width());
      some_line_wraps |= needed > line->fontMetrics().lineSpacing() + 1;
      EXPECT_GE(line->height(), needed);
    }
  }
  EXPECT_TRUE(some_line_wraps);  // the case the check is about
}

TEST_F(BrandPanel, PanelBuildsItsCellsWithPlainButtonsWhenThePillFails) {
  addons::PanelUi u = ui();
  u.pill = [](QWidget*, const QString&, bool, std::function<void()>,
              const addons::PanelPillLook&) -> QWidget* { throw std::runtime_error("no canvas"); };
  QWidget parent;
  brand::load_addon()->render_settings(&parent, u);
  auto* clear = parent.findChild<QPushButton*>("branding_clear_dark_path");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->text(), "Clear");
  EXPECT_EQ(parent.findChildren<QPushButton*>().size(), 13);  // six cells of two, Reset all
  clear->click();
  EXPECT_EQ(parent.findChild<QLabel*>("branding_status")->text(),
            "Cleared Icon (Dark). Reverted to Quorlan default.");
}

TEST_F(BrandPanel, RefreshScheduleOnTheVirtualClock) {
  std::vector<std::string> calls;
  const auto at = [&](const char* name) {
    return [&calls, name, this] {
      calls.push_back(std::to_string(scheduler_->now_ms()) + " " + name);
    };
  };
  addons::SideEffectsUi ui;
  ui.invalidate_brand_icon_cache = at("icon cache");
  ui.invalidate_menu_icons_cache = [] { throw std::runtime_error("menu gone"); };
  ui.refresh_brand_icon = at("icon");
  ui.refresh_menu_sidebar_logo = at("sidebar");
  // no refresh_startup_logo: skipped
  ui.refresh_full_ui = at("full");
  ui.schedule_ui_after = [this](double ms, std::function<void()> fn) {
    app_.after(static_cast<int>(ms), std::move(fn));
  };
  brand::load_addon()->apply_side_effects(ui);
  scheduler_->advance(1000);
  const std::vector<std::string> expected{"0 icon cache",   "0 icon",   "0 sidebar",   "0 full",
                                          "100 icon cache", "100 icon", "100 sidebar", "180 full",
                                          "280 icon cache", "280 icon", "280 sidebar"};
  EXPECT_EQ(calls, expected);

  // The guide's record has no refresh callables: nothing runs, nothing fails.
  calls.clear();
  brand::load_addon()->apply_side_effects(addons::SideEffectsUi{});
  EXPECT_EQ(scheduler_->advance(1000), 0);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
