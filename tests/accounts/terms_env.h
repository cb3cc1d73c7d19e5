#pragma once
// The fixture of the terms tests: an application object on a virtual clock with its settings
// in a sandboxed configuration folder, a signed-in token, the fake HTTP transport, the terms
// gate and its stand-ins reset, and helpers to find the prompt and read its texts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "accounts/terms.h"
#include "accounts/terms_prompt.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "platform/fake_system.h"
#include "platform/fake_windows.h"
#include "support/recording_ports.h"
#include "support/test_env.h"
#include "velloq/config.h"
#include "velloq/fake_http_transport.h"
#include "velloq/ui/toasts.h"

namespace termstest {

using json = nlohmann::ordered_json;
namespace terms = accounts::terms;
namespace http = velloq::http_client;

inline constexpr const char* TOKEN = "tok-terms-0001";
inline constexpr const char* GATE_WARNING = "Accept Terms and Privacy to continue.";

class TermsTest : public ::testing::Test {
 protected:
  TermsTest() : sandbox_("http://127.0.0.1:9") {
    auto s = std::make_unique<core::FakeScheduler>();
    clock_ = s.get();
    app_ = std::make_unique<core::App>(std::move(s));
    core::set_current(app_.get());
    ports_.install(*app_);
    auto windows = std::make_unique<platform::FakeWindows>();
    windows_ = windows.get();
    platform::set_windows(std::move(windows));
    auto system = std::make_unique<platform::FakeSystem>();
    system_ = system.get();
    platform::set_system(std::move(system));
    fresh_settings();
    terms::testing::reset();
    velloq::ui::toasts::testing::reset();
    velloq::ui::toasts::testing::set_clock([c = clock_] { return c->now_ms() / 1000.0; });
    http::testing::set_transport(&fake_);
  }
  ~TermsTest() override {
    terms::_invalidate_tos_prompt_schedule();
    clock_->run_due();
    app_->workers().stop_and_wait(std::chrono::seconds(5));
    http::testing::set_transport(nullptr);
    velloq::ui::toasts::testing::reset();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "quorlan_toast" || w->objectName() == "tos_prompt") delete w;
    terms::testing::reset();
    platform::set_windows(nullptr);
    platform::set_system(nullptr);
    core::set_current(nullptr);
  }

  void set(const json& patch) {
    app_->with_settings([&](json& s) {
      for (const auto& [k, v] : patch.items()) {
        if (v.is_null())
          s.erase(k);
        else
          s[k] = v;
      }
    });
  }
  // The first-run settings with the session, and no settings file.
  void fresh_settings() {
    std::filesystem::remove(sandbox_.settings_file());
    app_->replace_settings(velloq::config::make_default_settings());
    set({{"user_token", TOKEN}, {"backend_url", "http://127.0.0.1:9"}});
  }
  json setting(const char* key) const { return app_->setting(key); }
  bool has(const char* key) const { return app_->settings().contains(key); }

  // Runs posted and due work until `done` holds (workers hand their outcome back meanwhile).
  bool settle(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      clock_->run_due();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    clock_->run_due();
    return done();
  }

  // The open prompt, or nullptr.
  static QWidget* prompt() {
    QWidget* w = terms::TOS_PROMPT_WINDOW();
    return w && w->isVisible() ? w : nullptr;
  }
  static std::string text_of(const char* name) {
    QWidget* w = prompt();
    if (!w) return "<no prompt>";
    if (auto* l = w->findChild<QLabel*>(name)) return l->text().toStdString();
    if (auto* b = w->findChild<QPushButton*>(name))
      return b->text().replace("&&", "&").toStdString();
    return "<missing " + std::string(name) + ">";
  }
  static void click(const char* name) {
    QWidget* w = prompt();
    ASSERT_NE(w, nullptr) << "no prompt to click " << name;
    auto* b = w->findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
  }
  static bool warned(const std::string& text) {
    return velloq::ui::toasts::_last_toast_shown_at("warning", text).has_value();
  }

  testsupport::ConfigSandbox sandbox_;
  core::FakeScheduler* clock_;
  std::unique_ptr<core::App> app_;
  http::FakeTransport fake_;
  testsupport::RecordingPorts ports_;
  platform::FakeWindows* windows_ = nullptr;
  platform::FakeSystem* system_ = nullptr;
};

}  // namespace termstest
