#pragma once
// The Shortcuts section of a real menu window on the virtual clock: the Features fixture (menu,
// toolbar, stand-in service, fake add-ons, recording system layer) with the real `shortcuts`
// builder, a recorder in place of the pipeline's binding operations, a fake typing trigger
// whose keyboard-hook arming is recorded, and a fake clipboard.
//
// The recorder arms a shortcut the way the pipeline does (on with keys: armed; off or without
// keys: not) unless the case refuses its keys setting: then the call throws as a refused grab
// does, or, with `silent`, ends without a listener.

#include <QTest>
#include <chrono>
#include <set>

#include "menu/features_fixture.h"
#include "menu/sections/shortcuts.h"
#include "menu/sections/typing_shortcuts.h"
#include "platform/fake_clipboard.h"
#include "platform/keyboard.h"
#include "toolbar/shortcuts_map.h"

namespace shortcuts_test {

using json = nlohmann::ordered_json;
namespace sections = menu::sections;

// The typing trigger: its panel, and each arming of its hook with the switch it saw.
class FakeTypingTrigger final : public addons::AddonBase<FakeTypingTrigger> {
 public:
  explicit FakeTypingTrigger(std::shared_ptr<std::vector<bool>> arms) : arms_(std::move(arms)) {}
  std::string key() const override { return "inline_trigger"; }
  json meta() const override {
    return {{"id", "inline_trigger"},
            {"title", "Inline Trigger"},
            {"category", "enhancement"},
            {"icon_key", "enhance"}};
  }
  bool has_settings() const override { return true; }
  void render_settings(QWidget* parent, const addons::PanelUi&) override {
    new QLabel(QStringLiteral("typing trigger panel"), parent);
  }
  void apply_hook_state(const addons::SettingsRef& settings) override {
    arms_->push_back(settings.read([](const json& s) {
      const json a = s.value("addons", json::object());
      return a.is_object() && a.value("inline_trigger", false) == true;
    }));
  }

 private:
  std::shared_ptr<std::vector<bool>> arms_;
};

class ShortcutsFixture : public features_test::FeaturesFixture {
 public:
  ShortcutsFixture() {
    auto cb = std::make_unique<platform::FakeClipboard>();
    clipboard = cb.get();
    platform::set_clipboard(std::move(cb));
    registry->replace_module("inline_trigger",
                             [this] { return std::make_shared<FakeTypingTrigger>(arms); });
    sections::Rebinder r;
    r.rebind_global_shortcut = [this] { rebind("global", {"shortcut"}); };
    r.rebind_mode_shortcuts = [this] {
      rebind("mode", {"shortcut_fast", "shortcut_smart", "shortcut_manual"});
    };
    r.rebind_other_shortcuts = [this] { rebind("other", {"shortcut_open_menu"}); };
    r.listener_armed = [this](const std::string& key) { return armed.count(key) > 0; };
    sections::testing::set_rebinder(std::move(r));
    sections::register_shortcuts_section();
    the_app->with_settings([](json& s) {
      for (const auto* g : {"shortcut", "shortcut_fast", "shortcut_smart", "shortcut_manual",
                            "shortcut_open_menu"}) {
        s.erase(g);
        s.erase(std::string(g) + "_enabled");
        s.erase(std::string(g) + "_updated_at");
      }
      s["shortcut"] = json::array({"ctrl", "c", "c"});
      s["shortcuts_map_enabled"] = false;
    });
  }
  ~ShortcutsFixture() override {
    QApplication::setActiveWindow(nullptr);
    toolbar::_destroy_shortcuts_map_overlay();
    sections::testing::set_rebinder({});
    platform::set_clipboard(nullptr);
  }

  // ---- the recorder ----
  void rebind(const std::string& which, const std::vector<std::string>& keys) {
    calls.push_back(which);
    const json s = the_app->settings();
    for (const std::string& key : keys) {
      const bool on_default = key == "shortcut";
      const json e = s.value(key + "_enabled", json(on_default));
      const bool on = e.is_null() ? on_default : e == true;
      const bool has_keys = s.contains(key) && !sections::normalize_setting(s[key]).empty();
      armed.erase(key);
      if (!on || !has_keys) continue;
      if (refused.count(key)) {
        if (!silent) throw platform::KeyboardError("grab refused");
        continue;
      }
      armed.insert(key);
    }
  }

  // ---- the section ----
  void open(const std::string& section = "shortcuts") {
    core::menu_port().show(section, false, false);
    settle();
    if (window()) QApplication::setActiveWindow(window());
  }
  std::shared_ptr<sections::ShortcutsSection> section() {
    return sections::shortcuts_section(window());
  }
  std::shared_ptr<sections::GlobalRow> row(const std::string& key) {
    auto s = section();
    return s && s->rows.count(key) ? s->rows[key] : nullptr;
  }
  std::shared_ptr<sections::TypingRow> typing(const std::string& mode) {
    auto s = section();
    return s && s->_it_rows_by_mode.count(mode) ? s->_it_rows_by_mode[mode] : nullptr;
  }
  // The pill of that name a holder shows now (a replaced one stays hidden until it goes).
  static menu::Pill* pill(QWidget* holder, const char* name) {
    if (!holder) return nullptr;
    for (menu::Pill* p : holder->findChildren<menu::Pill*>(name))
      if (!p->isHidden()) return p;
    return nullptr;
  }
  // A press on a pill as the user makes it.
  void click(QWidget* w) {
    ASSERT_TRUE(w);
    press(w);
    deferred_deletes();
  }
  QString field_text(const std::string& key) {
    auto r = row(key);
    return r && r->field ? r->field->text() : QString("<no field>");
  }
  std::string action_text(const std::string& key) {
    auto r = row(key);
    auto* p = r ? pill(r->actions_holder, "action") : nullptr;
    return p ? p->text().toStdString() : "";
  }
  // Which of the two pills of a holder is drawn active: "On", "Off" or "".
  static std::string active_of(QWidget* holder) {
    for (const char* name : {"on", "off"})
      if (auto* p = pill(holder, name); p && p->active()) return p->text().toStdString();
    return "";
  }
  // One key press as the window system delivers it (its shortcut override first), without the
  // modifier presses QTest adds around a click: a case presses those itself.
  static void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  const QString& text = QString()) {
    QTest::simulateEvent(w, true, k, mods, text, false);
  }

  // ---- what was said ----
  std::vector<std::string> toasts_now() { return toasts(); }
  // The data of the recorded events of a type, once the event threads are done; each event has
  // a thread of its own, so they arrive in any order.
  std::multiset<std::string> events_of(const std::string& type) {
    std::multiset<std::string> out;
    for (const auto& r : posts("/log-session"))
      if (r["json"].is_object() && r["json"].value("event_type", "") == type)
        out.insert(r["json"]["event_data"].dump());
    return out;
  }
  static std::multiset<std::string> dumps(std::initializer_list<json> data) {
    std::multiset<std::string> out;
    for (const json& d : data) out.insert(d.dump());
    return out;
  }
  json stored() { return the_app->settings(); }
  static double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  json stored_file() { return json::parse(sandbox.read_settings_text()); }

  platform::FakeClipboard* clipboard = nullptr;
  std::shared_ptr<std::vector<bool>> arms = std::make_shared<std::vector<bool>>();
  std::vector<std::string> calls;
  std::set<std::string> armed;
  std::set<std::string> refused;
  bool silent = false;
};

}  // namespace shortcuts_test
