#pragma once
// The application object: the process-wide state every module and add-on shares. Modules reach
// it through core::current(); a member that is not set up yet reads as absent.
//
// The live settings map sits behind one re-entrant lock. Read it as a copy (settings(),
// setting()), or change it inside with_settings(); save_settings() holds the same lock for the
// whole read-merge-write-copy-back, so no thread ever sees a half-copied map and no change made
// under the lock is lost.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/ports.h"
#include "core/process_state.h"
#include "core/scheduler.h"
#include "core/workers.h"

class QWidget;

namespace core {

using json = nlohmann::ordered_json;

class App {
 public:
  explicit App(std::unique_ptr<Scheduler> scheduler);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- settings ----
  json settings() const;
  // One value, or `fallback` when the key is missing.
  json setting(std::string_view key, json fallback = nullptr) const;
  // Runs fn with the live map locked; fn may change it (and may call back into the App).
  template <class F>
  decltype(auto) with_settings(F&& fn) {
    std::lock_guard lock(settings_mutex_);
    return std::forward<F>(fn)(settings_);
  }
  template <class F>
  decltype(auto) with_settings(F&& fn) const {
    std::lock_guard lock(settings_mutex_);
    return std::forward<F>(fn)(static_cast<const json&>(settings_));
  }
  // Replaces the whole live map (the load at start-up, a factory reset).
  void replace_settings(json map);
  // Persists the live map and refreshes it with what was written.
  void save_settings();
  // Sets one key and saves, as every change of a setting is saved at once.
  void set_setting(std::string_view key, json value);
  // Removes one key and saves.
  void remove_setting(std::string_view key);

  // ---- threads ----
  Scheduler& scheduler() { return *scheduler_; }
  // Hands fn to the user-interface thread; callable from any thread.
  void ui_post(std::function<void()> fn);
  // Delayed work on the user-interface thread.
  TaskId after(int ms, std::function<void()> fn);
  void cancel(TaskId id);
  Workers& workers() { return workers_; }

  // ---- process-wide state of start-up, the root window, the tray and quit ----
  ProcessState& state() { return state_; }

  // ---- the root window (user-interface thread) ----
  // The hidden window start-up creates and the toolbar is built into; nullptr before it
  // exists and after it is destroyed.
  QWidget* root_window() const;
  void set_root_window(QWidget* root);

  // ---- the modules above the core, as the root connected them ----
  MenuPort& menu() { return *menu_; }
  ToolbarPort& toolbar() { return *toolbar_; }
  GuidePort& guide() { return *guide_; }
  TrayPort& tray() { return *tray_; }
  ShortcutsPort& shortcuts() { return *shortcuts_; }
  // nullptr puts the port's null implementation back.
  void set_menu(std::shared_ptr<MenuPort> port);
  void set_toolbar(std::shared_ptr<ToolbarPort> port);
  void set_guide(std::shared_ptr<GuidePort> port);
  void set_tray(std::shared_ptr<TrayPort> port);
  void set_shortcuts(std::shared_ptr<ShortcutsPort> port);

 private:
  mutable std::recursive_mutex settings_mutex_;
  json settings_ = json::object();
  std::unique_ptr<Scheduler> scheduler_;
  Workers workers_;
  ProcessState state_;
  // A guarded pointer (a destroyed window reads as none), kept out of this header.
  struct RootSlot;
  std::unique_ptr<RootSlot> root_;
  std::shared_ptr<MenuPort> menu_ = std::make_shared<MenuPort>();
  std::shared_ptr<ToolbarPort> toolbar_ = std::make_shared<ToolbarPort>();
  std::shared_ptr<GuidePort> guide_ = std::make_shared<GuidePort>();
  std::shared_ptr<TrayPort> tray_ = std::make_shared<TrayPort>();
  std::shared_ptr<ShortcutsPort> shortcuts_ = std::make_shared<ShortcutsPort>();
};

// The one application object of the process, or nullptr before it exists.
App* current();
// Makes `app` the current object (nullptr clears it). The program sets it once at start;
// tests set their own.
void set_current(App* app);

// The current application object's root window, or nullptr (no object, no window).
QWidget* root_window();

// The current application object's ports; without an object, their null implementations.
MenuPort& menu_port();
ToolbarPort& toolbar_port();
GuidePort& guide_port();
TrayPort& tray_port();
ShortcutsPort& shortcuts_port();

// The enhancement guard: set by the enhancement driver while one enhancement runs, read by the
// trigger and the account data refresh. Any thread.
std::atomic<bool>& enhance_in_progress();

}  // namespace core
