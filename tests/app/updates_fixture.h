#pragma once
// The common set-up of the update tests: a sandboxed settings folder, an application object on
// a virtual clock, the fake platform layer, a root window, and the update state forgotten
// before and after each test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/scheduler.h"
#include "app/update_placeholders.h"
#include "app/updates_installer.h"
#include "app/updates_msix.h"
#include "platform/fake_system.h"
#include "support/test_env.h"
#include "velloq/config.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"

namespace updates_test {

namespace upd = app::updates;
using json = nlohmann::ordered_json;

class UpdatesFixture : public ::testing::Test {
 protected:
  UpdatesFixture() {
    auto sched = std::make_unique<app::FakeScheduler>();
    clock_ = sched.get();
    app_ = std::make_unique<app::App>(std::move(sched));
    app::set_current(app_.get());
    app_->replace_settings(velloq::config::load_settings());
    auto fake = std::make_unique<platform::FakeSystem>();
    sys_ = fake.get();
    platform::set_system(std::move(fake));
    app::update_placeholders::testing::reset();
    upd::testing::reset();
    upd::testing::set_frozen(false);
    // Both clocks follow the virtual one, from a fixed wall-clock start.
    upd::testing::set_wall_clock([c = clock_] { return kWallStart + c->now_ms() / 1000.0; });
    upd::testing::set_monotonic_clock([c = clock_] { return kMonoStart + c->now_ms() / 1000.0; });
    velloq::ui::toasts::testing::reset();
    velloq::ui::toasts::testing::set_clock([c = clock_] { return c->now_ms() / 1000.0; });
    root_ = std::make_unique<QWidget>();
    root_->resize(300, 48);
    app::update_placeholders::testing::set_root_window(root_.get());
  }

  ~UpdatesFixture() override {
    app_->workers().stop_and_wait(std::chrono::seconds(5));
    upd::testing::reset();
    upd::testing::set_wall_clock({});
    upd::testing::set_monotonic_clock({});
    upd::testing::set_frozen(std::nullopt);
    upd::testing::set_download_read_timeout(0);
    velloq::ui::toasts::testing::reset();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "quorlan_toast") delete w;
    app::update_placeholders::testing::reset();
    root_.reset();
    platform::set_system(nullptr);
    app::set_current(nullptr);
  }

  // Waits (a bounded time) for the workers the code under test started, then runs what they
  // posted and what is due on the virtual clock.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (app_->workers().running() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(app_->workers().running(), 0u) << "a worker did not finish";
    clock_->run_due();
    // What the posted work started in turn (the download after the release look-up).
    while (app_->workers().running() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock_->run_due();
  }

  // Advances the virtual clock, letting each worker started on the way finish first.
  void advance(std::int64_t ms) {
    clock_->advance(ms);
    settle();
  }

  bool toast_shown(const std::string& kind, const std::string& text) const {
    return velloq::ui::toasts::_last_toast_shown_at(kind, text).has_value();
  }

  static constexpr double kWallStart = 1'800'000'000.0;
  static constexpr double kMonoStart = 1000.0;

  testsupport::ConfigSandbox sandbox_;
  app::FakeScheduler* clock_ = nullptr;
  std::unique_ptr<app::App> app_;
  platform::FakeSystem* sys_ = nullptr;
  std::unique_ptr<QWidget> root_;
};

}  // namespace updates_test
