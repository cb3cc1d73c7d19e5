// Shows the menu window on its Features section, built by the program's own section, with two
// demonstration add-ons in the registry: a settings panel of several rows in the Budget
// Guardrail's place, and a switch-on hook in the Local LLM's place that asks for its download
// consent. Everything else is the program's catalogue.
//
// Usage: quorlan-features-demo [--theme dark|light] [--mode cards|inline|dialog]
//   cards   three add-ons on, the rest off
//   inline  the Budget Guardrail on with its inline settings area open
//   dialog  the Local LLM's switch clicked: its consent question stays open
//   end     as cards, with the section scrolled to its end (the request block)
//   about   the Budget Guardrail's detail panel on its About tab (the add-on off)
//   settings the same panel on its Settings tab (the add-on on)
// Prints "menu <window id>" once the cards stand, then "dialog <window id>" in the dialog mode,
// then "ready". Settings go to $APPDATA/Quorlan (a folder of the caller's).

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <string>

#include "addons/registry.h"
#include "app/ports.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/port.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/features.h"
#include "toolbar/prewarm.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int kSettleMs = 900;
constexpr int kDialogPollMs = 50;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

QLabel* text(QWidget* parent, const QString& s, const QFont& font, const json& colors,
             const char* key) {
  auto* label = new QLabel(s, parent);
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(QString::fromStdString(colors.value(key, "#EAEAEA"))));
  label->setPalette(p);
  label->setWordWrap(true);
  return label;
}

// A settings panel of a few rows built only from what its ui record hands it.
void demo_panel(QWidget* parent, const addons::PanelUi& ui) {
  auto* col = new QVBoxLayout(parent);
  col->setContentsMargins(4, 4, 12, 4);
  col->setSpacing(6);
  col->addWidget(text(parent, "Daily limit", ui.menu_label_font, ui.colors, "fg"));
  col->addWidget(text(parent, "Warn before an enhancement would pass the credits you allow a day.",
                      ui.addon_desc_font, ui.colors, "secondary_fg"));
  auto* row = new QWidget(parent);
  auto* pills = new QHBoxLayout(row);
  pills->setContentsMargins(0, 0, 0, 0);
  pills->setSpacing(6);
  pills->addWidget(ui.pill(
      row, "50 credits", false, [] {}, addons::PanelPillLook{}));
  pills->addStretch(1);
  col->addWidget(row);
  col->addWidget(text(parent, "Monthly limit", ui.menu_label_font, ui.colors, "fg"));
  col->addWidget(text(parent, "Stop enhancing for the rest of the month once the limit is spent.",
                      ui.addon_desc_font, ui.colors, "secondary_fg"));
  col->addWidget(text(parent, "Reset day: the first of the month", ui.addon_desc_font, ui.colors,
                      "secondary_fg"));
}

class DemoPanelAddon final : public addons::AddonBase<DemoPanelAddon> {
 public:
  std::string key() const override { return "budget_guardrail"; }
  bool has_settings() const override { return true; }
  // The built-in table's entry (title, category, icon, description and use case).
  json meta() const override { return menu::sections::BUILTIN_ADDON_META()["budget_guardrail"]; }
  void render_settings(QWidget* parent, const addons::PanelUi& ui) override {
    demo_panel(parent, ui);
  }
};

class DemoConsentAddon final : public addons::AddonBase<DemoConsentAddon> {
 public:
  std::string key() const override { return "local_llm"; }
  bool has_settings() const override { return true; }
  json meta() const override {
    return json{{"id", "local_llm"},
                {"feature_key", "local_llm"},
                {"title", "Local LLM"},
                {"category", "ai_tuning"},
                {"icon_key", "enhance"}};
  }
  void on_enabled(const addons::SwitchUi& ui) override {
    if (!ui.ask_yes_no) return;
    const bool yes = ui.ask_yes_no(
        QString::fromUtf8("Local AI \u2014 download required"),
        QString::fromUtf8("The local engine runs entirely on this device. The first-time setup "
                          "downloads about ~3.5 GB of data once."));
    if (!yes && ui.revert_consent_denied)
      ui.revert_consent_denied();
    else if (yes && ui.open_addon_settings)
      ui.open_addon_settings();
  }
};

std::vector<addons::AddonModule> demo_modules() {
  std::vector<addons::AddonModule> modules = addons::ADDON_MODULES();
  for (auto& m : modules) {
    if (m.name == "budget_guardrail") m.load = [] { return std::make_shared<DemoPanelAddon>(); };
    if (m.name == "local_llm") m.load = [] { return std::make_shared<DemoConsentAddon>(); };
  }
  return modules;
}

}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string mode = "cards";
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--theme" && i + 1 < argc) theme = argv[++i];
    if (opt == "--mode" && i + 1 < argc) mode = argv[++i];
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::config::init_paths();
  json settings = velloq::config::make_default_settings();
  settings["theme"] = theme;
  if (mode == "cards" || mode == "end") {
    for (const char* key : {"privacy_shield", "inline_trigger", "custom_brand_icon"})
      settings["addons"][key] = true;
  } else if (mode == "inline" || mode == "settings") {
    settings["addons"]["budget_guardrail"] = true;
  }
  the_app.replace_settings(settings);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();

  // The program's toolbar (the menu places itself by it), revealed at once, and the modules
  // wired as start-up wires them, the Features section among them.
  app::connect_modules(the_app);
  // The demonstration add-ons, in place of what start-up put in the program's registry.
  addons::Registry registry(demo_modules());
  addons::ScopedRegistry scoped(registry);
  QWidget* root = app::startup::_ensure_root_created();
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();

  // The menu is shown on Features once the toolbar's prewarm has built it on its default
  // section.
  constexpr int show_at = toolbar::PREWARM_FIRST_MS + kSettleMs;
  QTimer::singleShot(show_at, [] { core::menu_port().show("addons", false, false); });
  QTimer::singleShot(show_at + kSettleMs, [&] {
    menu::MenuWindow* win = menu::current_menu_window();
    if (!win) {
      say("no menu");
      qapp.exit(1);
      return;
    }
    auto section = menu::sections::features_section(win);
    say("menu " + std::to_string(win->winId()));
    if (mode == "end") {
      if (QScrollArea* canvas = win->_menu_section_canvas)
        canvas->verticalScrollBar()->setValue(canvas->verticalScrollBar()->maximum());
      QTimer::singleShot(kSettleMs, [] { say("ready"); });
      return;
    }
    if (mode == "inline" && section) {
      section->_settings_open["budget_guardrail"] = true;
      section->_refresh_addon_card_by_key("budget_guardrail");
      QTimer::singleShot(kSettleMs, [] { say("ready"); });
      return;
    }
    if ((mode == "about" || mode == "settings") && section) {
      section->_show_addon_detail_modal("budget_guardrail", mode == "settings");
      QTimer::singleShot(kSettleMs, [] { say("ready"); });
      return;
    }
    if (mode == "dialog" && section) {
      auto* poll = new QTimer(&qapp);
      QObject::connect(poll, &QTimer::timeout, [poll] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == "addon_consent_dialog" && w->isVisible()) {
            poll->stop();
            say("dialog " + std::to_string(w->winId()));
            QTimer::singleShot(kSettleMs, [] { say("ready"); });
            return;
          }
      });
      poll->start(kDialogPollMs);
      QTimer::singleShot(0, [section] {
        auto it = section->cards.find("local_llm");
        if (it == section->cards.end()) return;
        menu::sections::_toggle_click(
            section, "local_llm", it->second->title,
            dynamic_cast<menu::sections::ToggleHolder*>(it->second->toggle_holder.data()));
      });
      return;
    }
    say("ready");
  });
  return qapp.exec();
}
