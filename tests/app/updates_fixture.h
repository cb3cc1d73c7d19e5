#pragma once
// The common set-up of the update tests: a sandboxed settings folder whose service address
// leads nowhere (events the code under test sends are refused at once), a development run, an
// application object on a virtual clock, the fake platform layer, start-up's root window, and
// the update state forgotten before and after each test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/startup.h"
#include "app/updates_installer.h"
#include "app/updates_msix.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "platform/fake_system.h"
#include "support/standin.h"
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
    auto sched = std::make_unique<core::FakeScheduler>();
    clock_ = sched.get();
    app_ = std::make_unique<core::App>(std::move(sched));
    core::set_current(app_.get());
    app_->replace_settings(velloq::config::load_settings());
    auto fake = std::make_unique<platform::FakeSystem>();
    sys_ = fake.get();
    platform::set_system(std::move(fake));
    upd::testing::reset();
    // Both clocks follow the virtual one, from a fixed wall-clock start.
    upd::testing::set_wall_clock([c = clock_] { return kWallStart + c->now_ms() / 1000.0; });
    upd::testing::set_monotonic_clock([c = clock_] { return kMonoStart + c->now_ms() / 1000.0; });
    velloq::ui::toasts::testing::reset();
    velloq::ui::toasts::testing::set_clock([c = clock_] { return c->now_ms() / 1000.0; });
    create_root();
  }

  ~UpdatesFixture() override {
    app_->workers().stop_and_wait(std::chrono::seconds(5));
    upd::testing::reset();
    upd::testing::set_wall_clock({});
    upd::testing::set_monotonic_clock({});
    upd::testing::set_download_read_timeout(0);
    velloq::ui::toasts::testing::reset();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "quorlan_toast") delete w;
    app::startup::testing::reset();  // destroys the root window
    platform::set_system(nullptr);
    core::set_current(nullptr);
  }

  // Start-up's root window, as wide and tall as the toolbar.
  void create_root() {
    root_ = app::startup::_ensure_root_created();
    root_->resize(300, 48);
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

  testsupport::ConfigSandbox sandbox_{"http://127.0.0.1:" +
                                      std::to_string(testsupport::unused_loopback_port())};
  // A development run unless a test says otherwise.
  testsupport::ScopedEnv development_run_{"QUORLAN_BUILT_PROGRAM", "0"};
  core::FakeScheduler* clock_ = nullptr;
  std::unique_ptr<core::App> app_;
  platform::FakeSystem* sys_ = nullptr;
  QPointer<QWidget> root_;
};

}  // namespace updates_test
