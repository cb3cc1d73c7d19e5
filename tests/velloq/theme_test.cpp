#include "velloq/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <set>
#include <string>

#include "core/app.h"
#include "core/scheduler.h"
#include "velloq/fonts.h"

namespace {

namespace th = velloq::theme;
using json = nlohmann::ordered_json;

class ThemeTest : public ::testing::Test {
 protected:
  void TearDown() override { th::apply_styles("dark"); }
};

TEST_F(ThemeTest, BothTablesHaveTheSameKeysAndValidColours) {
  const auto& themes = th::THEMES();
  ASSERT_EQ(themes.size(), 2u);
  const auto& dark = themes.at("dark");
  const auto& light = themes.at("light");
  std::set<std::string> dark_keys, light_keys;
  for (const auto& [k, v] : dark) dark_keys.insert(k);
  for (const auto& [k, v] : light) light_keys.insert(k);
  EXPECT_EQ(dark_keys, light_keys);
  EXPECT_EQ(dark_keys.size(), 53u);
  const QRegularExpression colour("^#[0-9A-F]{6}$");
  for (const auto* table : {&dark, &light}) {
    for (const auto& [k, v] : *table) {
      EXPECT_TRUE(colour.match(QString::fromStdString(v)).hasMatch()) << k << " = " << v;
    }
  }
  // Keys that windows ask for with a fallback of their own stay out of the table.
  for (const char* k : {"loader_bg", "muted", "link_fg", "menu_btn_disabled"}) {
    EXPECT_EQ(dark.count(k), 0u) << k;
  }
  EXPECT_EQ(dark.at("bg"), "#2E2E2E");
  EXPECT_EQ(light.at("fg"), "#1E1E1E");
}

TEST_F(ThemeTest, ApplyStylesSwitchesOnlyToKnownThemesAndRecordsTheName) {
  th::apply_styles("dark");
  const th::ColorMap& before = th::get_colors();
  json settings = {{"theme", "dark"}, {"other", 1}};

  th::apply_styles("light", &settings);
  EXPECT_EQ(th::CURRENT_THEME(), "light");
  EXPECT_EQ(&th::get_colors(), &th::THEMES().at("light"));
  EXPECT_EQ(settings["theme"], "light");
  EXPECT_EQ(settings["other"], 1);
  // A map taken before the switch still holds the dark colours.
  EXPECT_EQ(before.at("bg"), "#2E2E2E");
  EXPECT_TRUE(th::style_sheet().contains("#F0F0F0"));

  for (const char* bad : {"", "solarized", "Dark"}) {
    th::apply_styles(bad, &settings);
    EXPECT_EQ(th::CURRENT_THEME(), "light") << bad;
    EXPECT_EQ(settings["theme"], "light") << bad;
  }
  // No arguments: the sheet is rebuilt for the current theme.
  th::apply_styles();
  EXPECT_EQ(th::CURRENT_THEME(), "light");
  EXPECT_TRUE(th::style_sheet().contains("#F0F0F0"));
}

TEST_F(ThemeTest, StyleFontsUseOneFamilyAndWindowFontsAskForSegoeUi) {
  th::apply_styles();
  const auto normal = th::style_font("FONT_NORMAL");
  const auto icon = th::style_font("FONT_ICON");
  const auto italic = th::style_font("FONT_SMALL_ITALIC");
  ASSERT_TRUE(normal && icon && italic);
  EXPECT_EQ(normal->pointSize(), 10);
  EXPECT_EQ(icon->pointSize(), 12);
  EXPECT_TRUE(italic->italic());
  EXPECT_EQ(normal->family(), icon->family());
  // Debian has no Segoe UI: the style fonts take the toolkit's default family.
  EXPECT_EQ(normal->family(), QApplication::font().family());

  const auto fonts = velloq::fonts::get_fonts();
  ASSERT_EQ(fonts.size(), 4u);
  EXPECT_EQ(fonts.at("FONT_NORMAL").family(), "Segoe UI");
  EXPECT_EQ(fonts.at("FONT_NORMAL").pointSize(), 12);
  EXPECT_EQ(fonts.at("FONT_LARGE_BOLD").pointSize(), 14);
  EXPECT_TRUE(fonts.at("FONT_LARGE_BOLD").bold());
  EXPECT_TRUE(fonts.at("FONT_SMALL_ITALIC").italic());
  // Debian lacks Segoe UI: the drawn family is the DejaVu fallback.
  EXPECT_TRUE(fonts.at("FONT_NORMAL").families().contains("DejaVu Sans"));

  velloq::fonts::_ensure_fonts_loaded();
  const auto first = velloq::fonts::shared_font("FONT_BOLD");
  velloq::fonts::_ensure_fonts_loaded();
  ASSERT_TRUE(first);
  EXPECT_EQ(*velloq::fonts::shared_font("FONT_BOLD"), *first);
}

// ---- rendered colours ----

// The colour drawn at (x, y) of the widget, as "#RRGGBB".
std::string pixel(QWidget& w, int x, int y) {
  const QImage img = w.grab().toImage();
  return img.pixelColor(x * img.width() / w.width(), y * img.height() / w.height())
      .name(QColor::HexRgb)
      .toUpper()
      .toStdString();
}

struct ButtonCase {
  const char* theme;
  const char* style;
  const char* rest_bg;
  const char* hover_bg;
  const char* rest_fg;
  const char* hover_fg;
  int text_x = 60;  // where the label's middle is (left-anchored styles start at their padding)
};

class StyledButton : public ::testing::TestWithParam<ButtonCase> {
 protected:
  void TearDown() override { th::apply_styles("dark"); }
};

TEST_P(StyledButton, ShowsItsColoursAtRestAndUnderThePointer) {
  const auto& c = GetParam();
  th::apply_styles(c.theme);
  // Full blocks: the middle of the label is solid text colour.
  QPushButton b(QString::fromUtf8("\u2588\u2588\u2588\u2588"));
  th::set_widget_style(&b, c.style);
  b.resize(120, 40);
  b.ensurePolished();

  EXPECT_EQ(pixel(b, 3, 3), c.rest_bg) << c.style;
  EXPECT_EQ(pixel(b, c.text_x, 20), c.rest_fg) << c.style;

  // A real pointer move through the window system: Qt then marks the widget as under the
  // pointer and sends it the hover events the style reacts to.
  b.show();
  QTest::mouseMove(&b, QPoint(5, 5));
  QTest::mouseMove(&b, QPoint(60, 20));
  EXPECT_EQ(pixel(b, 3, 3), c.hover_bg) << c.style;
  EXPECT_EQ(pixel(b, c.text_x, 20), c.hover_fg) << c.style;
}

INSTANTIATE_TEST_SUITE_P(
    Styles, StyledButton,
    ::testing::Values(
        ButtonCase{"dark", "TButton", "#51A2FF", "#3B8FED", "#FFFFFF", "#FFFFFF"},
        ButtonCase{"dark", "Icon.TButton", "#3C3C3C", "#454545", "#CCCCCC", "#FFFFFF"},
        ButtonCase{"light", "Icon.TButton", "#FFFFFF", "#E1E1E1", "#333333", "#1E1E1E"},
        // Takes its background behaviour from Icon.TButton, its own foreground everywhere.
        ButtonCase{"light", "Pinned.Icon.TButton", "#FFFFFF", "#E1E1E1", "#51A2FF", "#51A2FF"},
        ButtonCase{"dark", "MinimalistMode.Icon.TButton", "#3C3C3C", "#454545", "#EAEAEA",
                   "#FFFFFF"},
        ButtonCase{"light", "Secondary.TButton", "#CCCCCC", "#E1E1E1", "#666666", "#1E1E1E"},
        ButtonCase{"dark", "Close.TButton", "#3C3C3C", "#F1707A", "#E81123", "#FFFFFF"},
        ButtonCase{"light", "PopupClose.TButton", "#FFFFFF", "#F1707A", "#E81123", "#FFFFFF"},
        // A plain foreground of its own beats the state map of its parent.
        ButtonCase{"dark", "Confirm.TButton", "#107C10", "#0F5B0F", "#FFFFFF", "#FFFFFF"},
        ButtonCase{"light", "Cancel.TButton", "#D9534F", "#B8433E", "#FFFFFF", "#FFFFFF"},
        ButtonCase{"dark", "Menu.TButton", "#3C3C3C", "#4A4A4A", "#EAEAEA", "#EAEAEA", 16},
        ButtonCase{"dark", "Disabled.TButton", "#2E2E2E", "#232323", "#555555", "#555555"},
        ButtonCase{"light", "Disabled.TButton", "#CCCCCC", "#BBBBBB", "#888888", "#888888"}),
    [](const auto& param_info) {
      std::string n = std::string(param_info.param.theme) + "_" + param_info.param.style;
      for (auto& ch : n)
        if (ch == '.') ch = '_';
      return n;
    });

TEST_F(ThemeTest, LabelsAndScrollbarsTakeTheirColours) {
  struct Case {
    const char* theme;
    const char* style;
    const char* bg;
    const char* fg;
  };
  for (const Case& c : {Case{"light", "TLabel", "#FFFFFF", "#333333"},
                        Case{"dark", "Header.TLabel", "#3C3C3C", "#EAEAEA"},
                        Case{"dark", "AddonHeader.TLabel", "#4A4A4A", "#EAEAEA"},
                        Case{"light", "AddonBody.TLabel", "#FFFFFF", "#1E1E1E"}}) {
    th::apply_styles(c.theme);
    QLabel l(QString::fromUtf8("\u2588\u2588\u2588\u2588"));
    th::set_widget_style(&l, c.style);
    l.setAlignment(Qt::AlignCenter);
    l.resize(120, 40);
    EXPECT_EQ(pixel(l, 2, 2), c.bg) << c.style;
    EXPECT_EQ(pixel(l, 60, 20), c.fg) << c.style;
  }
  // A label without a style name is left to its window.
  th::apply_styles("dark");
  QLabel plain("x");
  plain.setAutoFillBackground(true);
  QPalette p = plain.palette();
  p.setColor(QPalette::Window, QColor("#123456"));
  plain.setPalette(p);
  plain.resize(40, 20);
  EXPECT_EQ(pixel(plain, 2, 2), "#123456");

  th::apply_styles("light");
  QScrollBar bar(Qt::Vertical);
  th::set_widget_style(&bar, "Vertical.TScrollbar");
  bar.setRange(0, 100);
  bar.setPageStep(10);
  bar.resize(14, 200);
  // No arrow buttons: the trough reaches the ends; the thumb sits at the top.
  EXPECT_EQ(pixel(bar, 7, 198), "#FFFFFF");  // trough: secondary_bg
  EXPECT_EQ(pixel(bar, 7, 2), "#F0F0F0");    // thumb: bg
}

TEST(ToolbarTargetAlpha, ReadsThePercentageWithItsFallbacks) {
  struct Case {
    json value;
    double expected;
  };
  const Case cases[] = {
      {95, 0.95},  {100, 1.0},  {10, 0.1},      {5, 0.1},
      {150, 1.0},  {0, 0.95},   {"", 0.95},     {nullptr, 0.95},
      {80.7, 0.8}, {"70", 0.7}, {"70.5", 0.95}, {json::array({1}), 0.95},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(th::_toolbar_target_alpha(json{{"toolbar_opacity", c.value}}), c.expected)
        << c.value.dump();
  }
  EXPECT_DOUBLE_EQ(th::_toolbar_target_alpha(json::object()), 0.95);

  core::App a(std::make_unique<core::FakeScheduler>());
  core::set_current(&a);
  a.replace_settings({{"toolbar_opacity", 40}});
  EXPECT_DOUBLE_EQ(th::_toolbar_target_alpha(), 0.4);
  core::set_current(nullptr);
}

}  // namespace

namespace {

TEST_F(ThemeTest, FocusMovesTheAccentBorderBetweenButtonAndEntry) {
  th::apply_styles("dark");
  QWidget window;
  window.resize(300, 120);
  auto* button = new QPushButton("Not now", &window);
  th::set_widget_style(button, "Secondary.TButton");
  button->setGeometry(10, 10, 120, 40);
  auto* entry = new QLineEdit(&window);
  th::set_widget_style(entry, "TEntry");
  entry->setGeometry(10, 60, 120, 30);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);

  entry->setFocus();
  ASSERT_TRUE(entry->hasFocus());
  EXPECT_EQ(pixel(*entry, 0, 15), "#51A2FF") << "focused entry: accent";
  EXPECT_EQ(pixel(*entry, 60, 3), "#3C3C3C") << "entry field";
  EXPECT_EQ(pixel(*button, 0, 20), "#4A4A4A") << "unfocused button: border";

  button->setFocus();
  ASSERT_TRUE(button->hasFocus());
  EXPECT_EQ(pixel(*button, 0, 20), "#51A2FF") << "focused button: accent";
  EXPECT_EQ(pixel(*entry, 0, 15), "#4A4A4A") << "unfocused entry: border";

  th::apply_styles("light");
  EXPECT_EQ(pixel(*entry, 60, 3), "#FFFFFF") << "light entry field";
  EXPECT_EQ(pixel(*entry, 0, 15), "#CCCCCC") << "light border";
}

}  // namespace
