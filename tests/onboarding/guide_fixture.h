#pragma once
// The guide on the virtual clock: an application object with a fake scheduler and its settings
// in a sandboxed configuration folder, a plain root window shown at a given place, a fixed
// monitor layout and a fake pointer, the dark theme, and the legal pages' live fetch scripted.
// Signed in to a stand-in service (one per suite) when a case needs the terms acceptance.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/legal.h"
#include "accounts/signin.h"
#include "accounts/terms.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "onboarding/guide.h"
#include "onboarding/state.h"
#include "platform/fake_pointer.h"
#include "platform/pointer_watch.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/fonts.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"

namespace guide_test {

using json = nlohmann::ordered_json;
inline constexpr const char* DEMO_TOKEN = "demo-token-0000000000000000";
inline constexpr const char* DEMO_EMAIL = "demo@quorlan.local";

class Monitors final : public velloq::geometry::MonitorList {
 public:
  explicit Monitors(std::vector<velloq::geometry::Rect> list) : list_(std::move(list)) {}
  std::vector<velloq::geometry::Rect> monitors() const override { return list_; }

 private:
  std::vector<velloq::geometry::Rect> list_;
};

// A live page with the legal class, its version taken from the meta tag.
inline std::string live_page(const std::string& version, const std::string& text) {
  return "<html><head><meta name=\"version\" content=\"" + version +
         "\"></head><body><main class=\"legal\"><h1>Title</h1><p>" + text +
         "</p></main></body></html>";
}

class GuideFixture : public ::testing::Test {
 protected:
  GuideFixture() {
    auto s = std::make_unique<core::FakeScheduler>();
    clock = s.get();
    the_app = std::make_unique<core::App>(std::move(s));
    core::set_current(the_app.get());
    velloq::geometry::set_monitor_list(std::make_unique<Monitors>(
        std::vector<velloq::geometry::Rect>{{0, 0, 1920, 1080}, {1920, 0, 1600, 900}}));
    auto p = std::make_unique<platform::FakePointer>();
    pointer = p.get();
    platform::set_pointer(std::move(p));
    velloq::fonts::_ensure_fonts_loaded();
    velloq::theme::apply_styles("dark");
    velloq::ui::toasts::testing::reset();
    accounts::terms::testing::reset();
    // Both documents live unless a case says otherwise.
    live = {{"terms", live_page("T-1", "Terms text.")},
            {"privacy", live_page("P-1", "Privacy text.")}};
    accounts::legal::testing::set_live_fetch(
        [this](const std::string& url) -> std::optional<accounts::legal::LivePage> {
          for (const auto& [doc, body] : live)
            if (url.find("/" + doc) != std::string::npos) {
              if (body.empty()) return std::nullopt;
              return accounts::legal::LivePage{200, body};
            }
          return std::nullopt;
        });
    the_app->replace_settings(json{{"legal_site_url", "http://site.invalid"},
                                   {"onboarding_account_key", DEMO_EMAIL},
                                   {"last_login_email", DEMO_EMAIL}});
    root = new QWidget(nullptr, Qt::FramelessWindowHint);
    root->setGeometry(300, 800, 400, 60);
    root->show();
    velloq::ui::fade::set_window_alpha(root, 0.95);
    the_app->set_root_window(root);
  }
  ~GuideFixture() override {
    onboarding::_destroy_onboarding_window();
    settle();
    velloq::ui::toasts::dismiss_all_toasts();
    the_app->workers().stop_and_wait(std::chrono::seconds(5));
    accounts::legal::testing::set_live_fetch({});
    accounts::signin::set_login_win_ref(nullptr);
    onboarding::testing::set_skip_dialog_fails(false);
    delete root;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    velloq::geometry::set_monitor_list(nullptr);
    platform::set_pointer(nullptr);
    velloq::ui::toasts::testing::reset();
    core::set_current(nullptr);
  }

  // Signs in to the suite's stand-in service.
  void sign_in(testsupport::Standin& svc) {
    the_app->with_settings([&](json& s) {
      s["backend_url"] = svc.base_url();
      s["user_token"] = DEMO_TOKEN;
    });
  }

  // Runs what is due and what the workers hand back, until `done` holds (at most ~5 s).
  template <class F>
  bool run_until(F&& done) {
    for (int i = 0; i < 500; ++i) {
      clock->run_due();
      QApplication::sendPostedEvents();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void settle() {
    clock->run_due();
    QApplication::sendPostedEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  onboarding::GuideWindow* guide() { return onboarding::guide_state().ONBOARDING_WINDOW.data(); }
  onboarding::GuideWindow* open(bool from_help = false, bool resume = true) {
    EXPECT_TRUE(onboarding::_open_onboarding(from_help, resume));
    return guide();
  }
  // Opens the guide on step 2 and waits for both documents.
  onboarding::GuideWindow* open_on_terms() {
    onboarding::GuideWindow* g = open();
    g->go_to_step(2);
    EXPECT_TRUE(run_until([&] { return g->legal.loaded.size() == 2; }));
    return g;
  }
  template <class W = QPushButton>
  W* find(const char* name) {
    // Widgets of an earlier drawing go at the next turn of the event loop: not before the search.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    onboarding::GuideWindow* g = guide();
    return g ? g->findChild<W*>(name) : nullptr;
  }
  void click(const char* name) {
    auto* b = find(name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (QWidget* t : velloq::ui::toasts::ACTIVE_TOASTS())
      out.push_back(t->windowTitle().toStdString());
    return out;
  }
  std::string last_toast() {
    const auto t = toasts();
    return t.empty() ? "" : t.back();
  }
  void clear_toasts() {
    velloq::ui::toasts::dismiss_all_toasts();
    velloq::ui::toasts::testing::reset();
  }
  json state(const char* key, json fallback = nullptr) {
    return onboarding::_onboarding_state_get(key, std::move(fallback));
  }

  testsupport::ConfigSandbox sandbox;
  core::FakeScheduler* clock = nullptr;
  std::unique_ptr<core::App> the_app;
  platform::FakePointer* pointer = nullptr;
  QWidget* root = nullptr;
  std::map<std::string, std::string> live;
};

}  // namespace guide_test
