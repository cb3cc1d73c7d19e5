#pragma once
// The Features section of a real menu window on the virtual clock: the menu fixture (toolbar,
// stand-in service, signed in, fake builders for the other sections) with the real `addons`
// builder, a registry of fake add-ons and a recording system layer.
//
// A fake add-on has the catalogue's metadata and every hook of the user interface: it records
// each call and which members of its `ui` record were given, builds a small panel, and does on
// switch-on what the case tells it (record, throw, or follow the local engine's consent steps:
// ask, revert on no, open its settings on yes). Keys listed in `plain` get an add-on without a
// settings panel or hooks instead; `broken_meta` makes the registry's metadata fail to load.

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "addons/registry.h"
#include "menu/menu_fixture.h"
#include "menu/scroll.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/addon_ui.h"
#include "menu/sections/features.h"
#include "platform/fake_system.h"
#include "platform/system.h"
#include "velloq/ui/toasts.h"

namespace features_test {

using json = nlohmann::ordered_json;
namespace sections = menu::sections;

inline constexpr const char* CONSENT_TITLE = "Local AI \u2014 download required";

enum class Panel { builds, renders_nothing, fails_after_building, tall };
enum class OnEnabled { records, consent, throws };

struct Behaviour {
  Panel panel = Panel::builds;
  OnEnabled on_enabled = OnEnabled::records;
  bool side_effects_fail = false;
};

// What the fake add-ons saw, shared with the case.
struct AddonLog {
  std::vector<std::string> events;
  // "<kind>:<key>" -> the members of the ui record that were given (non-empty).
  std::map<std::string, std::set<std::string>> members;
  // The latest panel record of each add-on, for a case that works the panel's controls.
  std::map<std::string, addons::PanelUi> panels;
  std::map<std::string, Behaviour> behaviour;
};

inline std::set<std::string> given(const addons::PanelUi& ui) {
  std::set<std::string> m;
  const auto add = [&](const char* name, bool present) {
    if (present) m.insert(name);
  };
  add("colors", !ui.colors.empty());
  add("card_bg", !ui.card_bg.isEmpty());
  add("settings", ui.settings.valid());
  add("addon_desc_font", ui.addon_desc_font != QFont());
  add("menu_label_font", ui.menu_label_font != QFont());
  add("pill", static_cast<bool>(ui.pill));
  add("browse_image_file", static_cast<bool>(ui.browse_image_file));
  add("get_addon_config", static_cast<bool>(ui.get_addon_config));
  add("set_addon_config_value", static_cast<bool>(ui.set_addon_config_value));
  add("save_settings", static_cast<bool>(ui.save_settings));
  add("success_toast", static_cast<bool>(ui.success_toast));
  add("warn_toast", static_cast<bool>(ui.warn_toast));
  add("invalidate_brand_icon_cache", static_cast<bool>(ui.invalidate_brand_icon_cache));
  add("invalidate_menu_icons_cache", static_cast<bool>(ui.invalidate_menu_icons_cache));
  add("refresh_brand_icon", static_cast<bool>(ui.refresh_brand_icon));
  add("refresh_menu_sidebar_logo", static_cast<bool>(ui.refresh_menu_sidebar_logo));
  add("refresh_startup_logo", static_cast<bool>(ui.refresh_startup_logo));
  add("refresh_full_ui", static_cast<bool>(ui.refresh_full_ui));
  add("schedule_ui_after", static_cast<bool>(ui.schedule_ui_after));
  add("bind_canvas_mousewheel", static_cast<bool>(ui.bind_canvas_mousewheel));
  add("is_addon_enabled", static_cast<bool>(ui.is_addon_enabled));
  add("toggle_addon_enabled", static_cast<bool>(ui.toggle_addon_enabled));
  add("refresh_addons_ui", static_cast<bool>(ui.refresh_addons_ui));
  return m;
}
inline std::set<std::string> given(const addons::SwitchUi& ui) {
  std::set<std::string> m;
  if (ui.settings.valid()) m.insert("settings");
  if (ui.get_addon_config) m.insert("get_addon_config");
  if (ui.set_addon_config_value) m.insert("set_addon_config_value");
  if (ui.save_settings) m.insert("save_settings");
  if (ui.ask_yes_no) m.insert("ask_yes_no");
  if (ui.revert_consent_denied) m.insert("revert_consent_denied");
  if (ui.open_addon_settings) m.insert("open_addon_settings");
  return m;
}
inline std::set<std::string> given(const addons::SideEffectsUi& ui) {
  std::set<std::string> m;
  if (ui.settings.valid()) m.insert("settings");
  if (ui.invalidate_brand_icon_cache) m.insert("invalidate_brand_icon_cache");
  if (ui.invalidate_menu_icons_cache) m.insert("invalidate_menu_icons_cache");
  if (ui.refresh_brand_icon) m.insert("refresh_brand_icon");
  if (ui.refresh_menu_sidebar_logo) m.insert("refresh_menu_sidebar_logo");
  if (ui.refresh_startup_logo) m.insert("refresh_startup_logo");
  if (ui.refresh_full_ui) m.insert("refresh_full_ui");
  if (ui.schedule_ui_after) m.insert("schedule_ui_after");
  if (ui.save_settings) m.insert("save_settings");
  if (ui.root) m.insert("root");
  return m;
}

class FakeAddon final : public addons::AddonBase<FakeAddon> {
 public:
  FakeAddon(std::string key, json meta, std::shared_ptr<AddonLog> log)
      : key_(std::move(key)), meta_(std::move(meta)), log_(std::move(log)) {}
  std::string key() const override { return key_; }
  json meta() const override { return meta_; }
  bool has_settings() const override { return true; }

  void render_settings(QWidget* parent, const addons::PanelUi& ui) override {
    log_->events.push_back("render:" + key_);
    log_->members["panel:" + key_] = given(ui);
    log_->panels[key_] = ui;
    const Panel p = log_->behaviour[key_].panel;
    if (p == Panel::renders_nothing) throw addons::NotImplemented{addons::Hook::render_settings};
    auto* col = new QVBoxLayout(parent);
    auto* label = new QLabel(QString::fromStdString("panel of " + key_), parent);
    label->setObjectName("fake_panel");
    // A panel taller than any view of it, for the cases that scroll it.
    if (p == Panel::tall) label->setFixedHeight(1500);
    col->addWidget(label);
    if (p == Panel::fails_after_building) throw std::runtime_error("panel broke");
  }
  void on_enabled(const addons::SwitchUi& ui) override {
    log_->events.push_back("on_enabled:" + key_);
    log_->members["switch:" + key_] = given(ui);
    const OnEnabled how = log_->behaviour[key_].on_enabled;
    if (how == OnEnabled::throws) throw std::runtime_error("hook broke");
    if (how != OnEnabled::consent) return;
    // The local engine's steps: seed two options, ask, revert on no, open its settings on yes.
    if (ui.get_addon_config && ui.set_addon_config_value &&
        !ui.get_addon_config(key_).contains("allow_cloud_fallback"))
      ui.set_addon_config_value(key_, "allow_cloud_fallback", true);
    if (!ui.ask_yes_no) return;
    const bool yes = ui.ask_yes_no(QString::fromUtf8(CONSENT_TITLE),
                                   QStringLiteral("About ~3.5 GB are downloaded once."));
    log_->events.push_back(yes ? "answer:yes" : "answer:no");
    if (!yes) {
      if (ui.revert_consent_denied) ui.revert_consent_denied();
      return;
    }
    if (ui.open_addon_settings) ui.open_addon_settings();
    log_->events.push_back("setup:" + key_);
  }
  void on_disabled(const addons::SwitchUi& ui) override {
    log_->events.push_back("on_disabled:" + key_);
    log_->members["switch:" + key_] = given(ui);
  }
  void apply_side_effects(const addons::SideEffectsUi& ui) override {
    log_->events.push_back("side_effects:" + key_);
    log_->members["side:" + key_] = given(ui);
    if (log_->behaviour[key_].side_effects_fail) throw std::runtime_error("side effects broke");
  }

 private:
  std::string key_;
  json meta_;
  std::shared_ptr<AddonLog> log_;
};

// An add-on without a settings panel and without hooks.
class PlainAddon final : public addons::AddonBase<PlainAddon> {
 public:
  PlainAddon(std::string key, json meta) : key_(std::move(key)), meta_(std::move(meta)) {}
  std::string key() const override { return key_; }
  json meta() const override { return meta_; }

 private:
  std::string key_;
  json meta_;
};

class MetaFails final : public addons::AddonBase<MetaFails> {
 public:
  std::string key() const override { return "custom_api_key"; }
  json meta() const override { throw std::runtime_error("no META"); }
};

// The catalogue's metadata of the fakes: key, title, category, icon key.
inline const std::vector<std::array<const char*, 4>>& FAKE_META() {
  static const std::vector<std::array<const char*, 4>> rows = {
      {"custom_brand_icon", "Custom Branding", "appearance", "theme"},
      {"budget_guardrail", "Budget guardrail", "ai_tuning", "credit"},
      {"language_translation", "Output language", "enhancement", "enhance"},
      {"cloud_llm", "Cloud LLM (GPT)", "enhancement", "enhance"},
      {"custom_api_key", "Custom API Key", "ai_tuning", "enhance"},
      {"local_llm", "Local LLM", "ai_tuning", "enhance"},
      {"privacy_shield", "Zazudav Idivav", "ai_tuning", "shield"},
      {"personal_style_index", "Vidurera Ridir Aroziz", "ai_tuning", "style"},
      {"smart_word_guard", "Smart Word Check", "enhancement", "credit"},
      {"inline_trigger", "Inline Trigger", "enhancement", "enhance"},
  };
  return rows;
}

inline const std::vector<std::string>& CATALOGUE_ORDER() {
  static const std::vector<std::string> keys = {
      "custom_api_key",       "inline_trigger",    "local_llm",
      "personal_style_index", "privacy_shield",    "smart_word_guard",
      "budget_guardrail",     "custom_brand_icon", "language_translation"};
  return keys;
}

class FeaturesFixture : public menu_test::MenuFixture {
 public:
  FeaturesFixture() {
    velloq::ui::toasts::testing::set_clock([this] { return now_s(); });
    auto sys = std::make_unique<platform::FakeSystem>();
    system = sys.get();
    platform::set_system(std::move(sys));
    std::vector<addons::AddonModule> modules;
    for (const auto& row : FAKE_META()) {
      const std::string key = row[0];
      json meta{{"id", key}, {"title", row[1]}, {"category", row[2]}, {"icon_key", row[3]}};
      if (key == "cloud_llm") meta["hidden"] = true;
      modules.push_back({key, [this, key, meta]() -> std::shared_ptr<addons::Addon> {
                           if (missing.count(key)) throw std::runtime_error("module broke");
                           if (broken_meta && key == "custom_api_key")
                             return std::make_shared<MetaFails>();
                           json m = meta;
                           if (hidden.count(key)) m["hidden"] = true;
                           if (plain.count(key)) return std::make_shared<PlainAddon>(key, m);
                           return std::make_shared<FakeAddon>(key, m, log);
                         }});
    }
    registry = std::make_unique<addons::Registry>(modules);
    scoped = std::make_unique<addons::ScopedRegistry>(*registry);
    sections::register_features_section();
    the_app->with_settings([](json& s) {
      s["addons"] = json::object();
      s["addons_config"] = json::object();
      s["allow_training"] = false;
    });
  }
  ~FeaturesFixture() override {
    answer_timer.stop();
    sections::testing::set_question_box({});
    sections::testing::set_consent_dialog_fails(false);
    sections::testing::set_file_dialog({});
    sections::testing::set_refresh_targets(std::nullopt);
    the_app->workers().stop_and_wait(std::chrono::seconds(5));
    menu::testing::reset();
    deferred_deletes();
    scoped.reset();
    platform::set_system(nullptr);
    velloq::ui::toasts::testing::set_clock({});
  }

  // ---- the section ----
  // The menu opened on Features and the cards rendered (both phases and the finalisation).
  void open_features() {
    core::menu_port().show("addons", false, false);
    settle();
  }
  // Virtual time for every pending render, its finalisation and its re-syncs.
  void settle(int ms = 400) {
    advance(ms);
    relayout();
  }
  // The window's layouts brought up to date, as the event loop leaves them: a size change deep
  // inside reaches the layouts around it only at the next activation, so a few passes.
  void relayout() {
    // A widget added to a shown parent is shown by a queued call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    for (int i = 0; i < 4 && window(); ++i) {
      flush(window());
      if (window()) menu::_section_sync(window());
    }
  }
  std::shared_ptr<sections::FeaturesSection> section() {
    return sections::features_section(window());
  }
  QFrame* card(const std::string& key) {
    auto* w = window();
    if (!w) return nullptr;
    auto it = w->_addon_card_widgets.find(key);
    return it == w->_addon_card_widgets.end() ? nullptr : it->second.data();
  }
  sections::ToggleHolder* holder(const std::string& key) {
    auto s = section();
    if (!s || !s->cards.count(key)) return nullptr;
    return dynamic_cast<sections::ToggleHolder*>(s->cards[key]->toggle_holder.data());
  }
  sections::SwitchCanvas* switch_of(const std::string& key) {
    auto* h = holder(key);
    return h ? h->_switch_canvas.data() : nullptr;
  }
  bool drawn_on(const std::string& key) {
    auto* h = holder(key);
    return h && h->_switch_state && h->_switch_state->cur;
  }
  static void press(QWidget* w) {
    ASSERT_TRUE(w);
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  void click_switch(const std::string& key) { press(switch_of(key)); }
  bool area_open(const std::string& key) {
    auto s = section();
    return s && s->cards.count(key) && s->cards[key]->settings_area &&
           !s->cards[key]->settings_area->isHidden();
  }
  QLabel* loading_label() {
    auto s = section();
    return s && s->loading_frame ? s->loading_frame->findChild<QLabel*>() : nullptr;
  }
  bool loading_shown() {
    auto s = section();
    return s && s->loading_frame && !s->loading_frame->isHidden() && s->cards_host &&
           s->cards_host->isHidden();
  }

  // The cards host in grid order: "ACTIVE", "INACTIVE", "gap", the card keys and "request".
  std::vector<std::string> layout() {
    std::vector<std::string> out;
    auto s = section();
    if (!s || !s->cards_host) return out;
    auto* grid = qobject_cast<QGridLayout*>(s->cards_host->layout());
    if (!grid) return out;
    std::vector<std::tuple<int, int, std::string>> items;
    for (int i = 0; i < grid->count(); ++i) {
      QWidget* w = grid->itemAt(i)->widget();
      if (!w) continue;
      int row = 0, col = 0, rs = 0, cs = 0;
      grid->getItemPosition(i, &row, &col, &rs, &cs);
      const std::string name = w->objectName().toStdString();
      std::string token = "gap";
      if (name == "features_label_active")
        token = "ACTIVE";
      else if (name == "features_label_inactive")
        token = "INACTIVE";
      else if (name == "features_request")
        token = "request";
      else if (name.rfind("features_cell_", 0) == 0)
        token = name.substr(std::string("features_cell_").size()) + (col ? "|1" : "|0");
      items.emplace_back(row, col, token);
    }
    std::sort(items.begin(), items.end());
    for (auto& [r, c, t] : items) out.push_back(t);
    return out;
  }

  // ---- settings ----
  bool flag(const std::string& key) {
    const json a = the_app->setting("addons", json::object());
    return a.is_object() && a.value(key, false) == true;
  }
  void set_flag(const std::string& key, bool on) {
    the_app->with_settings([&](json& s) { s["addons"][key] = on; });
  }

  // ---- toasts: the titles of the stacked toasts, oldest first ----
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (QWidget* t : velloq::ui::toasts::ACTIVE_TOASTS())
      out.push_back(t->windowTitle().toStdString());
    return out;
  }

  // ---- the consent dialog: answered once it is open, after `meanwhile` ran ----
  void answer_dialog(const char* button, std::function<void()> meanwhile = {}) {
    answer_timer.disconnect();
    answer_timer.setSingleShot(true);
    QObject::connect(&answer_timer, &QTimer::timeout, [this, button, meanwhile] {
      QWidget* dialog = consent_dialog();
      if (!dialog) return;
      dialog_seen = true;
      dialog_title = dialog->windowTitle().toStdString();
      if (meanwhile) meanwhile();
      if (auto* d = consent_dialog())
        if (auto* b = d->findChild<QPushButton*>(button)) b->click();
    });
    answer_timer.start(0);
  }
  static QWidget* consent_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "addon_consent_dialog" && w->isVisible()) return w;
    return nullptr;
  }

  // ---- the service: the requests once the section's workers are done ----
  json posts(const std::string& path) {
    for (int i = 0; i < 500 && the_app->workers().running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return standin_->requests(path);
  }
  // Runs what the workers hand back until `done` holds (real time, at most 5 s).
  template <class Pred>
  bool wait_until(Pred done) {
    for (int i = 0; i < 500; ++i) {
      clock->run_due();
      deferred_deletes();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<AddonLog> log = std::make_shared<AddonLog>();
  std::set<std::string> plain, hidden, missing;
  bool broken_meta = false;
  std::unique_ptr<addons::Registry> registry;
  std::unique_ptr<addons::ScopedRegistry> scoped;
  platform::FakeSystem* system = nullptr;
  QTimer answer_timer;
  bool dialog_seen = false;
  std::string dialog_title;
};

}  // namespace features_test
