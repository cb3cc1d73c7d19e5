#pragma once
// A sandboxed application object on the virtual clock, with every call start-up, the tray and
// quit make into other modules recorded by name. Calls into subsystems that would reach the
// network, the keyboard or other processes are recorded and skipped; the rest run for real.

#include <gtest/gtest.h>

#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/tray.h"
#include "core/app.h"
#include "core/logging.h"
#include "core/scheduler.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_pointer.h"
#include "platform/fake_window_style.h"
#include "platform/fake_windows.h"
#include "platform/keyboard.h"
#include "platform/pointer_watch.h"
#include "platform/window_style.h"
#include "platform/windows.h"
#include "support/test_env.h"
#include "velloq/geometry.h"
#include "velloq/ui/fade.h"

namespace startup_test {

using json = nlohmann::ordered_json;

class FixedMonitors final : public velloq::geometry::MonitorList {
 public:
  std::vector<velloq::geometry::Rect> monitors() const override { return {{0, 0, 1920, 1080}}; }
};

class AppFixture : public ::testing::Test {
 protected:
  // Calls that run for real: the settings store, the root window, fonts and styles, the tray.
  std::set<std::string> run_for_real = {"init_paths",
                                        "load_settings",
                                        "save_settings",
                                        "_load_account_pos",
                                        "load_user_session",
                                        "_ensure_root_created",
                                        "_ensure_fonts_loaded",
                                        "apply_styles",
                                        "minimize_to_tray",
                                        "show_window",
                                        "tray_icon",
                                        "tray_stop",
                                        "_finish_hidden_start",
                                        "_startup_visibility_failsafe",
                                        "unhook_all"};

  AppFixture() {
    auto s = std::make_unique<core::FakeScheduler>();
    clock = s.get();
    the_app = std::make_unique<core::App>(std::move(s));
    core::set_current(the_app.get());
    velloq::geometry::set_monitor_list(std::make_unique<FixedMonitors>());
    auto style = std::make_unique<platform::FakeWindowStyle>();
    styles = style.get();
    platform::set_window_style(std::move(style));
    auto win = std::make_unique<platform::FakeWindows>();
    windows = win.get();
    platform::set_windows(std::move(win));
    platform::set_keyboard(std::make_unique<platform::FakeKeyboard>());
    auto fake_pointer = std::make_unique<platform::FakePointer>();
    pointer = fake_pointer.get();
    platform::set_pointer(std::move(fake_pointer));
    // The offscreen platform has no tray; these cases run on a desktop that has one.
    app::testing::set_tray_available(true);
    app::startup::testing::set_call_observer([this](std::string_view name) {
      std::lock_guard lock(mutex);
      calls.emplace_back(name);
      return run_for_real.count(std::string(name)) > 0;
    });
    app::startup::testing::set_process_end([this](int code) {
      std::lock_guard lock(mutex);
      process_ends.push_back(code);
    });
  }

  ~AppFixture() override {
    the_app->workers().stop_and_wait(std::chrono::seconds(5));
    app::startup::testing::set_call_observer(nullptr);
    app::startup::testing::set_process_end(nullptr);
    app::startup::testing::reset();
    delete app::tray_icon_obj();
    velloq::geometry::set_monitor_list(nullptr);
    platform::set_window_style(nullptr);
    platform::set_windows(nullptr);
    platform::set_keyboard(nullptr);
    platform::set_pointer(nullptr);
    app::testing::set_tray_available(std::nullopt);
    core::logging::shutdown_logging();
    core::set_current(nullptr);
  }

  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void forget_calls() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
  long count(const std::string& name) {
    const auto all = recorded();
    return std::count(all.begin(), all.end(), name);
  }
  std::vector<int> ends() {
    std::lock_guard lock(mutex);
    return process_ends;
  }

  // A root window that stands visible at (x, y), fully opaque, as the toolbar leaves it.
  QWidget* shown_root(int x = 300, int y = 200) {
    QWidget* root = app::startup::_ensure_root_created();
    root->setGeometry(x, y, 240, 48);
    root->show();
    velloq::ui::fade::set_window_alpha(root, 1.0);
    return root;
  }

  testsupport::ConfigSandbox sandbox;
  // A development run unless a case says otherwise.
  testsupport::ScopedEnv development_run{"QUORLAN_BUILT_PROGRAM", "0"};
  core::FakeScheduler* clock = nullptr;
  std::unique_ptr<core::App> the_app;
  platform::FakeWindowStyle* styles = nullptr;
  platform::FakeWindows* windows = nullptr;
  platform::FakePointer* pointer = nullptr;
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<int> process_ends;
};

}  // namespace startup_test
