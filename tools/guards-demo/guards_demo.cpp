// Shows one of the guards' windows or panels as the program draws them, for its picture:
//
//   dialog        the "Large Selection" confirmation with the cloud estimate
//   dialog-note   the same with the local estimate and its note
//   budget        the budget guardrail's panel as the menu's Features section builds it for
//                 the add-on detail panel's Settings tab, in a window of its own on the card's
//                 colour (the detail panel is not built yet)
//   terms         Zizav Azaz Uzire's panel the same way, after a save of its rules
//
// Usage: quorlan-guards-demo [--theme dark|light] [--picture NAME]
// Prints "window <id>" (the window to photograph), then "ready". Settings go to
// $APPDATA/Quorlan (a folder of the caller's).

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <string>

#include "addons/smart_word_guard/dialog.h"
#include "addons/smart_word_guard/smart_word_guard.h"
#include "app/ports.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/port.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/features.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"
#include "velloq/ui/toasts.h"

namespace {

using json = nlohmann::ordered_json;
namespace swg = addons::smart_word_guard;

constexpr int kSettleMs = 900;
constexpr int kPanelWidth = 560;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string picture = "dialog";
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--theme" && i + 1 < argc) theme = argv[++i];
    if (opt == "--picture" && i + 1 < argc) picture = argv[++i];
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::config::init_paths();
  json settings = velloq::config::make_default_settings();
  settings["theme"] = theme;
  settings["addons"]["budget_guardrail"] = true;
  settings["addons"]["smart_word_guard"] = true;
  settings["budget_daily"] = 20;
  settings["budget_credit_monthly"] = 400;
  settings["addons_config"]["smart_word_guard"] = {
      {"word_threshold", 300},
      {"blocked_terms_text", "Acme\nconfidential"},
      {"required_terms_text", "Quorlan"},
      {"canonical_terms_text", "Quorlan = quorlan, quor lan"},
      {"strictness", "strict"}};
  the_app.replace_settings(settings);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();
  app::connect_modules(the_app);
  QWidget* root = app::startup::_ensure_root_created();

  if (picture == "dialog" || picture == "dialog-note") {
    const swg::Estimate estimate =
        picture == "dialog"
            ? swg::Estimate{1, "Cloud", ""}
            : swg::Estimate{8, "Local", "If Local AI falls back to Cloud, final cost may differ."};
    QDialog* dialog = swg::make_large_selection_dialog(root, swg::dialog_message(1240, estimate));
    dialog->show();
    dialog->raise();
    QTimer::singleShot(kSettleMs, [dialog] {
      say("window " + std::to_string(dialog->winId()));
      say("ready");
    });
    return qapp.exec();
  }

  // The panels: the menu opened on Features and closed again (it is kept for its next
  // opening, its section with it), then the add-on's Settings tab in a window of its own.
  const std::string key = picture == "budget" ? "budget_guardrail" : "smart_word_guard";
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();
  QTimer::singleShot(kSettleMs, [] { core::menu_port().show("addons", false, false); });
  QTimer::singleShot(2 * kSettleMs, [&qapp, key, picture] {
    menu::MenuWindow* win = menu::current_menu_window();
    auto section = win ? menu::sections::features_section(win) : nullptr;
    if (!section) {
      say("no menu");
      qapp.exit(1);
      return;
    }
    menu::_close_hamburger_popup(win);
    auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(12, 12, 12, 12);
    auto* tab = new QWidget(window);
    column->addWidget(tab);
    for (QWidget* w : {window, tab}) {
      QPalette p = w->palette();
      p.setColor(QPalette::Window, QColor(QString::fromStdString(section->card_bg)));
      w->setPalette(p);
      w->setAutoFillBackground(true);
    }
    menu::sections::_build_settings_tab(section, tab, key, section->card_bg, [] {});
    if (picture == "terms") {
      // The saved message line, without the toast over the picture.
      velloq::ui::toasts::set_toasts_enabled(false);
      if (auto* save = tab->findChild<QPushButton*>("swg_save_rules")) save->click();
    }
    window->layout()->activate();
    window->resize(kPanelWidth, window->sizeHint().height());
    window->move(40, 20);
    window->show();
    QTimer::singleShot(kSettleMs, [window] {
      say("window " + std::to_string(window->winId()));
      say("ready");
    });
  });
  return qapp.exec();
}
