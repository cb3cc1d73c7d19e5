#pragma once
// What the style memory's panel tests share: the panel built offscreen into a host of its own
// over the live settings of an application object on the virtual clock, its widgets found by
// name, and a pump that runs the scheduler's due work while the panel's workers finish.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "addons/addon.h"
#include "addons/style_index/backup.h"
#include "addons/style_index/panel.h"
#include "core/scheduler.h"
#include "style_env.h"

namespace style_test {

class PanelEnv {
 public:
  PanelEnv() { addons::style_index::testing::set_kdf_iterations(1000); }
  ~PanelEnv() {
    host.reset();
    addons::style_index::testing::set_kdf_iterations(0);
  }

  core::FakeScheduler& clock() { return static_cast<core::FakeScheduler&>(env.app.scheduler()); }

  void build() {
    host = std::make_unique<QWidget>();
    host->resize(420, 1600);
    addons::PanelUi ui;
    ui.colors = json{{"success", "#22c55e"}, {"accent", "#6366f1"}, {"secondary_bg", "#2a2a2a"}};
    ui.card_bg = "#1e293b";
    ui.settings = addons::SettingsRef::of_app(env.app);
    ui.save_settings = [this] { ++saves; };
    addons::style_index::render_panel(host.get(), ui);
  }

  template <class W = QWidget>
  W* find(const char* name) const {
    return host ? host->findChild<W*>(name) : nullptr;
  }
  QPushButton* button(const char* name) const { return find<QPushButton>(name); }
  std::string text(const char* label) const {
    auto* l = find<QLabel>(label);
    return l ? l->text().toStdString() : "<no " + std::string(label) + ">";
  }
  std::string status() const { return text("psi_status"); }

  // Opens the inline form from its button, types the entry and presses Continue.
  void run_form(const char* button_name, const std::string& passphrase) {
    button(button_name)->click();
    find<QLineEdit>("psi_passphrase")->setText(QString::fromStdString(passphrase));
    button("psi_continue")->click();
  }

  // Runs what is due on the virtual clock until `done` holds (the workers run on their own).
  template <class F>
  bool pump_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      clock().run_due();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs what is due until no worker runs and nothing is posted.
  void settle() {
    pump_until([&] { return env.app.workers().running() == 0; });
    clock().run_due();
  }
  bool status_becomes(const std::string& text) {
    return pump_until([&] { return status() == text; });
  }

  StyleEnv env;
  std::unique_ptr<QWidget> host;
  int saves = 0;
};

}  // namespace style_test
