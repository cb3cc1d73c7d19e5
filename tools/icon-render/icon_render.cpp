// Renders the program's icon files from the SVG glyphs: each glyph is drawn in the colour of
// its variant at four times its size and brought down with the imaging module's Lanczos filter,
// which keeps thin strokes crisp at 20 px.
//
// Usage: quorlan-icon-render <svg folder> <ui folder> [<hicolor folder>]
// Writes <ui folder>/icons/*.png (the toolbar's, the menu's and the sign-in window's), and in
// <ui folder> eye.png, eye_off.png, the brand images, the menu logos and the application icon
// asset128px_s.ico; with a hicolor folder also the desktop's icon <size>x<size>/apps/quorlan.png.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <string>
#include <vector>

#include "velloq/imaging.h"

namespace {

constexpr int OVERSAMPLE = 4;
constexpr const char* DARK_FG = "#CCCCCC";   // glyphs on the dark theme's buttons
constexpr const char* LIGHT_FG = "#333333";  // glyphs on the light theme's buttons
constexpr const char* ACCENT = "#51A2FF";
constexpr const char* CLOSE = "#E81123";
constexpr const char* CLOSE_HOVER = "#FFFFFF";
constexpr const char* LOGIN_USER_LIGHT = "#3B8FED";  // the account icon on the light theme
constexpr const char* EYE_NEUTRAL = "#8A8A8A";
// The application icon: the brand glyph in white on an accent-coloured rounded square.
constexpr double TILE_RADIUS = 0.22;
constexpr double TILE_INSET = 0.16;
constexpr int APP_ICON_SIZE = 128;  // asset128px_s.ico
constexpr int DESKTOP_ICON_SIZES[] = {32, 48, 128, 256};
// The menu's icons are shown at several sizes (14 to 26 px); the files are drawn at twice the
// usual size and the program brings them down to each.
constexpr int MENU_MASTER = 40;
// One colour for the menu's plain icons, which both themes show: about as legible on the dark
// sidebar (#3C3C3C) as on the light one (#FFFFFF).
constexpr const char* MENU_PLAIN = "#4A90E2";
constexpr const char* MENU_HEART = "#E8456B";
// The call to action for rewards stands out in the accent colour, a shade deeper on white.
constexpr const char* CTA_DARK = "#51A2FF";
constexpr const char* CTA_LIGHT = "#2F7DE1";
// The Features section's request image and the cards' settings button, at the sizes shown; the
// button's grey reads on either theme's cards.
constexpr int REQUEST_IMAGE = 44;
constexpr int SETTINGS_ICON = 32;
constexpr const char* MENU_SETTINGS = "#8A8F98";
// The menu logo (glyph tile and word mark), a little larger than the largest size it is shown
// at (158 x 72 in the sidebar): large enough to stay sharp, small enough to load fast.
constexpr int LOGO_W = 220;
constexpr int LOGO_H = 100;

// The glyph drawn in `colour` at w x h. With a tile colour, it sits inset on a rounded square of
// that colour, as application icons are drawn.
QImage draw(const QString& svg_path, const QString& colour, int w, int h,
            const char* tile = nullptr) {
  QFile f(svg_path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = f.readAll();
  svg.replace("currentColor", colour.toUtf8());
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  QImage big(w * OVERSAMPLE, h * OVERSAMPLE, QImage::Format_ARGB32_Premultiplied);
  big.fill(Qt::transparent);
  QPainter p(&big);
  p.setRenderHint(QPainter::Antialiasing);
  if (tile) {
    const QRectF square(0, 0, big.width(), big.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(tile));
    p.drawRoundedRect(square, big.width() * TILE_RADIUS, big.height() * TILE_RADIUS);
    renderer.render(&p, square.adjusted(big.width() * TILE_INSET, big.height() * TILE_INSET,
                                        -big.width() * TILE_INSET, -big.height() * TILE_INSET));
  } else {
    renderer.render(&p);
  }
  p.end();
  return velloq::imaging::resize_lanczos(big.convertToFormat(QImage::Format_ARGB32), w, h);
}

bool render(const QString& svg_path, const QString& colour, int w, int h, const QString& out) {
  const QImage image = draw(svg_path, colour, w, h);
  return !image.isNull() && image.save(out, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <svg folder> <ui folder> [<hicolor folder>]\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString svg = QString::fromLocal8Bit(argv[1]);
  const QString ui = QString::fromLocal8Bit(argv[2]);
  const QString icons = ui + "/icons/";
  struct Glyph {
    const char* svg;
    const char* file;  // without ".png"
  };
  const std::vector<Glyph> glyphs = {{"move", "1_move"},
                                     {"fast_mode", "2_fast_mode"},
                                     {"smart_mode", "3_smart_mode"},
                                     {"manual_mode", "4_manual_mode"},
                                     {"runai", "6_runai"},
                                     {"addons", "6_addons"},
                                     {"pin", "7_pin"},
                                     {"unpin", "7_unpin"},
                                     {"mini_bar", "8_mini_bar"},
                                     {"hide", "9_hide"},
                                     {"menu", "10_menu"}};
  int failures = 0;
  const auto out = [&](const QString& src, const char* colour, int w, int h, const QString& path) {
    if (!render(svg + "/" + src + ".svg", colour, w, h, path)) {
      std::fprintf(stderr, "failed: %s\n", qPrintable(path));
      ++failures;
    }
  };
  for (const Glyph& g : glyphs) {
    const QString base = icons + g.file;
    out(g.svg, DARK_FG, 20, 20, base + ".png");
    out(g.svg, ACCENT, 20, 20, base + "_hover.png");
    out(g.svg, LIGHT_FG, 20, 20, base + "_bw.png");
    out(g.svg, ACCENT, 20, 20, base + "_hover_bw.png");
  }
  // The exit mark is red in both themes; its hover image is white on the red hover background.
  out("exit", CLOSE, 20, 20, icons + "11_exit.png");
  out("exit", CLOSE_HOVER, 20, 20, icons + "11_exit_hover.png");
  // The separator is a plain rule, shown at its own size.
  for (const auto& [colour, name] :
       {std::pair{"#4A4A4A", "bar_separator.png"}, std::pair{"#CCCCCC", "bar_separator_bw.png"}}) {
    QImage sep(1, 22, QImage::Format_ARGB32);
    sep.fill(QColor(colour));
    if (!sep.save(icons + name, "PNG")) ++failures;
  }
  // The menu's plain icons (one file for both themes) and its themed icons (a "_dark" file for
  // the dark theme, a "_light" one for the light theme). Menu icons have no hover files.
  for (const char* name :
       {"menu_about", "menu_credit", "menu_exit", "menu_help", "menu_logout", "menu_reward",
        "menu_rewards", "menu_shortcuts", "menu_theme", "menu_my_account", "menu_windows"})
    out(name, MENU_PLAIN, MENU_MASTER, MENU_MASTER, icons + name + ".png");
  out("menu_heart", MENU_HEART, MENU_MASTER, MENU_MASTER, icons + "menu_heart.png");
  const std::vector<Glyph> themed = {
      {"menu_shortcut_map", "menu_shortcut_map"},
      {"menu_overview", "menu_overview"},
      {"menu_shortcuts", "menu_shortcuts"},
      {"addons", "menu_addons"},
      {"menu_usage", "menu_usage"},
      {"menu_rewards", "menu_rewards"},
      {"menu_appearance", "menu_appearance"},
      {"menu_appearance_toolbar_visibility", "menu_appearance_toolbar_visibility"},
      {"menu_account", "menu_account"},
      {"menu_help", "menu_help"},
      {"menu_about", "menu_about"},
      {"menu_features_beta", "menu_features_beta"},
      {"menu_account_user", "menu_account_user"},
      {"menu_account_password_update", "menu_account_password_update"},
      {"menu_account_windows", "menu_account_windows"},
      {"menu_account_notifications", "menu_account_notifications"},
      {"menu_account_email", "menu_account_email"},
      {"menu_account_marketing", "menu_account_marketing"},
      {"menu_account_logs", "menu_account_logs"},
      {"menu_account_reset", "menu_account_reset"},
      {"menu_account_delete_logs", "menu_account_delete_logs"},
      {"menu_account_ai_training", "menu_account_ai_training"}};
  for (const Glyph& g : themed) {
    out(g.svg, DARK_FG, MENU_MASTER, MENU_MASTER, icons + g.file + "_dark.png");
    out(g.svg, LIGHT_FG, MENU_MASTER, MENU_MASTER, icons + g.file + "_light.png");
  }
  out("menu_cta_rewards", CTA_DARK, MENU_MASTER, MENU_MASTER, icons + "menu_cta_rewards_dark.png");
  out("menu_cta_rewards", CTA_LIGHT, MENU_MASTER, MENU_MASTER,
      icons + "menu_cta_rewards_light.png");
  // The Features section: a feature icon per add-on in each theme (shown at 24 and 28 px), the
  // request block's image (at most 44 px) and the cards' settings button (one file for both
  // themes, shown at 32 px).
  for (const char* slug :
       {"custom_api_key", "inline_trigger", "local_llm", "personal_style_index", "privacy_shield",
        "smart_word_guard", "budget_guardrail", "custom_branding", "output_language"}) {
    const QString name = QString("features_") + slug;
    out(name, CTA_DARK, MENU_MASTER, MENU_MASTER, icons + name + "_dark.png");
    out(name, CTA_LIGHT, MENU_MASTER, MENU_MASTER, icons + name + "_light.png");
  }
  out("menu_request_addon", CTA_DARK, REQUEST_IMAGE, REQUEST_IMAGE,
      icons + "menu_request_addon_dark.png");
  out("menu_request_addon", CTA_LIGHT, REQUEST_IMAGE, REQUEST_IMAGE,
      icons + "menu_request_addon_light.png");
  out("menu_features_settings", MENU_SETTINGS, SETTINGS_ICON, SETTINGS_ICON,
      icons + "menu_features_settings.png");
  // The menu's horizontal rule: a soft 2 px line that reads on either theme's background.
  {
    QImage rule(480, 4, QImage::Format_ARGB32);
    rule.fill(Qt::transparent);
    for (int y : {1, 2})
      for (int x = 0; x < rule.width(); ++x) rule.setPixelColor(x, y, QColor(128, 128, 128, 128));
    if (!rule.save(icons + "bar_separator_horizontal.png", "PNG")) ++failures;
  }
  // The menu logos: the word mark white on the dark theme, near-black on the light one.
  out("logo", "#FFFFFF", LOGO_W, LOGO_H, ui + "/logo_menu.png");
  out("logo", "#1E1E1E", LOGO_W, LOGO_H, ui + "/logo_menu_bw.png");

  // The sign-in window's artwork. The Google mark keeps its own colours. The account icon is
  // named for the theme it serves; the eye images for the colour they are drawn in (light
  // glyphs on the dark theme's fields, dark ones on the light theme's). The plain eye pair, a
  // neutral grey that reads on both, stands in when a themed image is missing.
  out("login_google", ACCENT, 18, 18, icons + "login_google.png");
  out("login_user", ACCENT, 26, 26, icons + "window_login_user_dark.png");
  out("login_user", LOGIN_USER_LIGHT, 26, 26, icons + "window_login_user_light.png");
  for (const auto& [state, svg_name] :
       {std::pair{"open", "login_eye_open"}, std::pair{"closed", "login_eye_closed"}}) {
    out(svg_name, DARK_FG, 18, 18, icons + "login_eye_" + state + "_light.png");
    out(svg_name, LIGHT_FG, 18, 18, icons + "login_eye_" + state + "_dark.png");
  }
  out("login_eye_open", EYE_NEUTRAL, 18, 18, ui + "/eye.png");
  out("login_eye_closed", EYE_NEUTRAL, 18, 18, ui + "/eye_off.png");
  out("brand", "#1E1E1E", 24, 24, ui + "/icon_transparent.png");
  out("brand", "#FFFFFF", 24, 24, ui + "/icon_transparent_white.png");
  const auto app_icon = [&](int size, const QString& path, const char* format) {
    const QImage image = draw(svg + "/brand.svg", "#FFFFFF", size, size, ACCENT);
    if (image.isNull() || !image.save(path, format)) {
      std::fprintf(stderr, "failed: %s\n", qPrintable(path));
      ++failures;
    }
  };
  app_icon(APP_ICON_SIZE, ui + "/asset128px_s.ico", "ICO");
  if (argc == 4) {
    for (int size : DESKTOP_ICON_SIZES) {
      const QString dir = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[3])).arg(size);
      QDir().mkpath(dir);
      app_icon(size, dir + "/quorlan.png", "PNG");
    }
  }
  return failures == 0 ? 0 : 1;
}
