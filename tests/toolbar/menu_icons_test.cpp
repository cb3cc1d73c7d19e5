// The menu icon table on small folders of generated files: the loaders (plain, themed,
// generated hover, faded, logo fit), the table's reuse per variant and its invalidation, the
// branding add-on's logo, and the table built from the shipped artwork.

#include "toolbar/menu_icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/app.h"
#include "core/resources.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/theme.h"

namespace menu_icons_test {
namespace {

namespace fs = std::filesystem;
using toolbar::PhotoKey;
using json = nlohmann::ordered_json;

// The pixel of an image as #AARRGGBB, for messages that say what differs.
QRgb px(const QPixmap& p, int x, int y) {
  return p.toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

void save(const fs::path& path, const QImage& img) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(img.save(QString::fromStdString(path.string()), "PNG")) << path;
}
void save_fill(const fs::path& path, int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(c);
  save(path, img);
}

class MenuIconsTest : public ::testing::Test {
 protected:
  MenuIconsTest() : app(std::make_unique<core::FakeScheduler>()) {
    core::set_current(&app);
    core::testing::set_resource_base_override(res.path());
    velloq::theme::apply_styles("dark");
    toolbar::invalidate_menu_icons_cache();
  }
  ~MenuIconsTest() override {
    toolbar::invalidate_menu_icons_cache();
    velloq::theme::apply_styles("dark");
    core::testing::set_resource_base_override(std::nullopt);
    core::set_current(nullptr);
  }
  fs::path icon(const std::string& name) const {
    return res.path() / "velloq" / "ui" / "icons" / name;
  }
  fs::path ui(const std::string& name) const { return res.path() / "velloq" / "ui" / name; }

  testsupport::TempDir res;
  core::App app;
};

TEST_F(MenuIconsTest, LogoFitsItsHeightWithinTheWidthLimits) {
  struct Case {
    QSize file;
    int height, widest;
    QSize expected;
  };
  const Case cases[] = {
      {{1000, 100}, 60, 220, {220, 60}},  // too wide: squeezed to the widest
      {{50, 100}, 60, 220, {96, 60}},     // too narrow: stretched to 96
      {{300, 100}, 60, 220, {180, 60}},   // within the limits: its own proportions
      {{1000, 100}, 72, 170, {170, 72}},  // the sidebar's limits
      {{333, 100}, 72, 170, {170, 72}},   // 239.76 cut to 239, then lowered to 170
      {{190, 100}, 72, 400, {136, 72}},   // 136.8 cut to 136
  };
  for (const Case& c : cases) {
    const fs::path file = ui("logo_" + std::to_string(c.file.width()) + ".png");
    save_fill(file, c.file.width(), c.file.height(), Qt::red);
    const auto logo = toolbar::_load_logo(file, c.height, c.widest);
    ASSERT_TRUE(logo) << c.file.width();
    EXPECT_EQ(logo->size(), c.expected) << c.file.width() << "x" << c.file.height();
    EXPECT_TRUE(toolbar::PHOTOIMAGE_CACHE().count(
        PhotoKey{"", fs::absolute(file).string(), c.expected, {}}));
  }
  EXPECT_EQ(toolbar::_logo_width(QSize(), 60, 220), 110);  // no size: 110
  EXPECT_FALSE(toolbar::_load_logo(ui("missing.png"), 60, 220));
}

TEST_F(MenuIconsTest, GeneratedHoverBrightensThenContrastsAndARealHoverFileWins) {
  // Grey levels 40, 80, 120, 160: brightened to 50, 100, 150, 200 (mean 125), then moved away
  // from that mean by 1.05: 46, 99, 151, 204. Alpha stays.
  QImage base(2, 2, QImage::Format_ARGB32);
  base.setPixel(0, 0, qRgba(40, 40, 40, 128));
  base.setPixel(1, 0, qRgba(80, 80, 80, 255));
  base.setPixel(0, 1, qRgba(120, 120, 120, 255));
  base.setPixel(1, 1, qRgba(160, 160, 160, 255));
  save(icon("menu_close_x.png"), base);

  const auto hover = toolbar::_load_auto_hover(icon("menu_close_x.png"), QSize(2, 2));
  ASSERT_TRUE(hover);
  EXPECT_EQ(px(*hover, 0, 0), qRgba(46, 46, 46, 128));
  EXPECT_EQ(px(*hover, 1, 0), qRgba(99, 99, 99, 255));
  EXPECT_EQ(px(*hover, 0, 1), qRgba(151, 151, 151, 255));
  EXPECT_EQ(px(*hover, 1, 1), qRgba(204, 204, 204, 255));
  EXPECT_TRUE(
      toolbar::PHOTOIMAGE_CACHE().count(PhotoKey{"auto_hover",
                                                 fs::absolute(icon("menu_close_x.png")).string(),
                                                 QSize(2, 2),
                                                 {"1.250", "1.050"}}));

  save_fill(icon("menu_close_x_hover.png"), 2, 2, QColor(1, 2, 3));
  toolbar::invalidate_menu_icons_cache();
  const auto real = toolbar::_load_auto_hover(icon("menu_close_x.png"), QSize(2, 2));
  ASSERT_TRUE(real);
  EXPECT_EQ(px(*real, 1, 1), qRgb(1, 2, 3));

  EXPECT_FALSE(toolbar::_load_auto_hover(icon("no_such.png"), QSize(2, 2)));
}

TEST_F(MenuIconsTest, FadedImageCutsEveryAlphaTowardZero) {
  // 30 x 0.35 = 10.5 and 130 x 0.35 = 45.5: cut, not rounded.
  QImage img(20, 20, QImage::Format_ARGB32);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) img.setPixel(x, y, qRgba(200, 100, 50, x < 10 ? 30 : 130));
  save(icon("menu_reward.png"), img);

  const auto faded = toolbar::_load_faded(icon("menu_reward.png"), QSize(20, 20));
  ASSERT_TRUE(faded);
  EXPECT_EQ(qAlpha(px(*faded, 2, 5)), 10);
  EXPECT_EQ(qAlpha(px(*faded, 15, 5)), 45);
  EXPECT_TRUE(toolbar::PHOTOIMAGE_CACHE().count(
      PhotoKey{"faded", fs::absolute(icon("menu_reward.png")).string(), QSize(20, 20), {"0.350"}}));

  // The factor is kept within 0..1.
  const auto whole = toolbar::_load_faded(icon("menu_reward.png"), QSize(20, 20), 1.7);
  ASSERT_TRUE(whole);
  EXPECT_EQ(qAlpha(px(*whole, 15, 5)), 130);
  EXPECT_FALSE(toolbar::_load_faded(icon("missing.png"), QSize(20, 20)));
}

TEST_F(MenuIconsTest, PlainLoadOfAMissingOrBrokenFileCachesNothing) {
  EXPECT_FALSE(toolbar::_load_plain(icon("absent.png"), QSize(20, 20)));
  fs::create_directories(icon("").parent_path());
  { std::ofstream(icon("broken.png")) << "not an image"; }
  EXPECT_FALSE(toolbar::_load_plain(icon("broken.png"), QSize(20, 20)));
  EXPECT_TRUE(toolbar::PHOTOIMAGE_CACHE().empty());
}

TEST_F(MenuIconsTest, ThemedStemTriesTheVariantFileThenThePlainOne) {
  save_fill(icon("menu_both_light.png"), 4, 4, Qt::white);
  save_fill(icon("menu_both_dark.png"), 4, 4, Qt::black);
  save_fill(icon("menu_both.png"), 4, 4, Qt::red);
  save_fill(icon("menu_plain.png"), 4, 4, Qt::green);
  struct Case {
    std::string stem, variant;
    std::optional<QRgb> colour;  // nothing: no image
  };
  const Case cases[] = {
      {"menu_both", "light", qRgb(255, 255, 255)}, {"menu_both", "dark", qRgb(0, 0, 0)},
      {"  menu_both.PNG ", "dark", qRgb(0, 0, 0)},  // trimmed, extension dropped in any case
      {"menu_plain", "light", qRgb(0, 255, 0)},     // no variant file: the plain one
      {"menu_none", "dark", std::nullopt},         {"   ", "dark", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto img = toolbar::_load_themed(c.stem, QSize(4, 4), c.variant);
    ASSERT_EQ(img.has_value(), c.colour.has_value()) << "'" << c.stem << "' " << c.variant;
    if (img) {
      EXPECT_EQ(px(*img, 1, 1), *c.colour) << "'" << c.stem << "' " << c.variant;
    }
  }
}

TEST_F(MenuIconsTest, TableIsReusedPerVariantAndRebuiltWithTheOtherVariantsFiles) {
  save_fill(icon("menu_shortcuts_dark.png"), 20, 20, Qt::black);
  save_fill(icon("menu_shortcuts_light.png"), 20, 20, Qt::white);
  save_fill(icon("menu_about.png"), 20, 20, Qt::blue);

  const auto dark = toolbar::_get_menu_icons();
  EXPECT_EQ(toolbar::_get_menu_icons(), dark);  // the same table object
  EXPECT_EQ(toolbar::MENU_ICON_CACHE_VARIANT(), "dark");
  EXPECT_EQ(px(dark->at("nav_shortcuts"), 5, 5), qRgb(0, 0, 0));
  EXPECT_EQ(px(dark->at("nav_shortcuts_hover"), 5, 5), qRgb(0, 0, 0));
  EXPECT_FALSE(dark->count("separator_h"));    // no file, no key
  EXPECT_TRUE(dark->at("nav_help").isNull());  // neither file: a key without an image

  velloq::theme::apply_styles("light");
  const auto light = toolbar::_get_menu_icons();
  EXPECT_NE(light, dark);
  EXPECT_EQ(toolbar::_get_menu_icons(), light);
  EXPECT_EQ(toolbar::MENU_ICON_CACHE_VARIANT(), "light");
  EXPECT_EQ(px(light->at("nav_shortcuts"), 5, 5), qRgb(255, 255, 255));
  // Plain icons come from the image cache: the same image in both tables.
  EXPECT_EQ(light->at("about").cacheKey(), dark->at("about").cacheKey());

  // A table whose files are all missing is kept like any other.
  velloq::theme::apply_styles("dark");
  fs::remove_all(icon("").parent_path());
  toolbar::invalidate_menu_icons_cache();
  const auto empty = toolbar::_get_menu_icons();
  EXPECT_TRUE(empty->at("about").isNull());
  EXPECT_EQ(toolbar::_get_menu_icons(), empty);
}

TEST_F(MenuIconsTest, SeparatorOnlyWithItsFile) {
  save_fill(icon("bar_separator_horizontal.png"), 960, 8, Qt::gray);
  const auto table = toolbar::_get_menu_icons();
  ASSERT_TRUE(table->count("separator_h"));
  EXPECT_EQ(table->at("separator_h").size(), QSize(480, 4));
}

TEST_F(MenuIconsTest, InvalidationReloadsAFileChangedOnDisk) {
  save_fill(icon("menu_help.png"), 20, 20, Qt::red);
  const auto before = toolbar::_get_menu_icons();
  save_fill(icon("menu_help.png"), 20, 20, Qt::blue);
  EXPECT_EQ(px(toolbar::_get_menu_icons()->at("help"), 3, 3), qRgb(255, 0, 0));  // kept
  toolbar::invalidate_menu_icons_cache();
  EXPECT_TRUE(toolbar::PHOTOIMAGE_CACHE().empty());
  const auto after = toolbar::_get_menu_icons();
  EXPECT_NE(after, before);
  EXPECT_EQ(px(after->at("help"), 3, 3), qRgb(0, 0, 255));
}

// The branding add-on's menu logos, chosen by its options in the live settings.
TEST_F(MenuIconsTest, BrandingLogoReplacesTheMenuLogosWhenItsFileExists) {
  save_fill(ui("logo_menu.png"), 200, 100, Qt::white);
  save_fill(ui("logo_menu_bw.png"), 200, 100, Qt::black);
  save_fill(ui("brand_dark.png"), 1000, 100, Qt::red);
  const auto settings_with = [&](bool on) {
    return json{{"addons", {{"custom_brand_icon", on}}},
                {"addons_config",
                 {{"custom_brand_icon",
                   {{"logo_dark_path", ui("brand_dark.png").string()},
                    {"logo_light_path", ui("gone.png").string()}}}}}};  // names no file
  };

  app.replace_settings(settings_with(false));
  auto table = toolbar::_get_menu_icons();
  EXPECT_EQ(table->at("logo_menu_dark").size(), QSize(120, 60));  // the default's shape
  EXPECT_EQ(px(table->at("logo_menu_dark"), 10, 10), qRgb(255, 255, 255));

  app.replace_settings(settings_with(true));
  toolbar::invalidate_menu_icons_cache();
  table = toolbar::_get_menu_icons();
  EXPECT_EQ(table->at("logo_menu_dark").size(), QSize(220, 60));  // the brand file's shape
  EXPECT_EQ(px(table->at("logo_menu_sidebar_dark"), 10, 10), qRgb(255, 0, 0));
  EXPECT_EQ(table->at("logo_menu_light").size(), QSize(120, 60));
  EXPECT_EQ(px(table->at("logo_menu_light"), 10, 10), qRgb(0, 0, 0));
}

// With the artwork the program ships: every entry has its image, but the menu icons have no
// hover files, so their hover keys stay empty and the two generated hovers are made.
TEST(MenuIconsShipped, EveryEntryLoadsAndOnlyTheTwoGeneratedHoversAreMade) {
  core::App app(std::make_unique<core::FakeScheduler>());
  core::set_current(&app);
  velloq::theme::apply_styles("dark");
  toolbar::invalidate_menu_icons_cache();
  const auto table = toolbar::_get_menu_icons();

  const std::set<std::string> without_hover = {
      "about_hover",  "credit_hover",     "exit_hover",    "help_hover",
      "logout_hover", "reward_hover",     "rewards_hover", "shortcuts_hover",
      "theme_hover",  "my_account_hover", "windows_hover"};
  for (const auto& [key, image] : *table) {
    EXPECT_EQ(image.isNull(), without_hover.count(key) == 1) << key;
  }
  EXPECT_EQ(table->size(), 48u + 7u + 34u + 4u);  // plain with hover, special, themed, logos

  const fs::path icons = core::_app_resource_base_dir() / "velloq" / "ui" / "icons";
  for (const auto& [file, size] :
       {std::pair{"menu_close_x.png", 20}, std::pair{"menu_rewards.png", 24}})
    EXPECT_TRUE(toolbar::PHOTOIMAGE_CACHE().count(PhotoKey{
        "auto_hover", fs::absolute(icons / file).string(), QSize(size, size), {"1.250", "1.050"}}))
        << file;
  struct Size {
    const char* key;
    QSize size;
  };
  for (const Size& s :
       {Size{"heart", {14, 14}}, Size{"rewards_lg", {24, 24}}, Size{"beta_icon", {14, 14}},
        Size{"beta_icon_lg", {16, 16}}, Size{"account_ai_training", {26, 26}},
        Size{"separator_h", {480, 4}}, Size{"nav_usage", {20, 20}}})
    EXPECT_EQ(table->at(s.key).size(), s.size) << s.key;
  for (const char* key : {"logo_menu_dark", "logo_menu_light"})
    EXPECT_EQ(table->at(key).height(), 60) << key;
  for (const char* key : {"logo_menu_sidebar_dark", "logo_menu_sidebar_light"})
    EXPECT_EQ(table->at(key).height(), 72) << key;
  // Themed entries come from the variant's own file.
  EXPECT_TRUE(toolbar::PHOTOIMAGE_CACHE().count(
      PhotoKey{"", fs::absolute(icons / "menu_shortcuts_dark.png").string(), QSize(20, 20), {}}));

  toolbar::invalidate_menu_icons_cache();
  core::set_current(nullptr);
}

}  // namespace
}  // namespace menu_icons_test
