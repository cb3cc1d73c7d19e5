// Shows one add-on's settings panel, built by the add-on itself, in a window painted like the
// Features section's card, with the theme's colours, the menu's fonts and its pill buttons.
// Prints "window <id>" and then "ready" once the panel settled.
//
//   quorlan-language-panels-demo --theme dark|light --addon <key>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>

#include "addons/registry.h"
#include "app/ports.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/kit.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int kSettleMs = 600;
constexpr int kWidth = 560;
constexpr int kHeight = 430;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string key = "language_translation";
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--theme" && i + 1 < argc) theme = argv[++i];
    if (opt == "--addon" && i + 1 < argc) key = argv[++i];
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::config::init_paths();
  json settings = velloq::config::make_default_settings();
  settings["theme"] = theme;
  settings["addons"][key] = true;
  // Both older add-ons on, so their panels show the warning they give then.
  if (key == "force_enhance_language" || key == "translate_while_enhancing") {
    settings["addons"]["force_enhance_language"] = true;
    settings["addons"]["translate_while_enhancing"] = true;
  }
  settings["addons_config"]["language_translation"] =
      json{{"mode", "translate"}, {"language", "German"}};
  settings["addons_config"]["force_enhance_language"] = json{{"language", "Spanish"}};
  settings["addons_config"]["translate_while_enhancing"] = json{{"language", "French"}};
  the_app.replace_settings(settings);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();
  app::connect_modules(the_app);

  const auto& colors = velloq::theme::get_colors();
  json colors_json = json::object();
  for (const auto& [k, v] : colors) colors_json[k] = v;
  const std::string card_bg = colors.count("secondary_bg") ? colors.at("secondary_bg") : "#1E1E1E";

  menu::KitContext kit;
  kit.colors = colors;
  kit._menu_label_font = QFont(QApplication::font().family(), 10);
  kit._menu_helper_font = QFont(QApplication::font().family(), 9);
  kit._menu_value_bold_font = QFont(QApplication::font().family(), 10, QFont::Bold);

  addons::PanelUi ui;
  ui.colors = colors_json;
  ui.card_bg = QString::fromStdString(card_bg);
  ui.settings = addons::SettingsRef::of_app(the_app);
  ui.addon_desc_font = kit._menu_helper_font;
  ui.menu_label_font = kit._menu_label_font;
  ui.pill = [kit](QWidget* parent, const QString& text, bool active, std::function<void()> action,
                  const addons::PanelPillLook& look) -> QWidget* {
    menu::PillOptions options;
    options.compact = look.compact;
    options.font_override = look.font_override;
    return menu::_pill(kit, parent, text, active, std::move(action), look.variant, options);
  };
  ui.get_addon_config = [&the_app](const std::string& k) {
    return addons::_get_addon_config(addons::SettingsRef::of_app(the_app).copy(), k);
  };
  ui.set_addon_config_value = [&the_app](const std::string& k, const std::string& f,
                                         const json& v) {
    the_app.with_settings([&](json& s) { s["addons_config"][k][f] = v; });
  };
  ui.save_settings = [] {};
  ui.is_addon_enabled = [&the_app](const std::string& k) {
    return addons::SettingsRef::of_app(the_app).copy()["addons"].value(k, false);
  };
  ui.schedule_ui_after = [&the_app](double ms, std::function<void()> fn) {
    the_app.after(static_cast<int>(ms), std::move(fn));
  };

  QWidget window;
  window.setWindowTitle(QString::fromStdString(key));
  window.resize(kWidth, kHeight);
  addons::registry().render_addon_settings(key, &window, ui);
  window.show();
  say("window " + std::to_string(window.winId()));
  QTimer::singleShot(kSettleMs, [] { say("ready"); });
  return qapp.exec();
}
