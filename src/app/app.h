#pragma once
// The application object: the process-wide state every module and add-on shares. Modules reach
// it through app::current(); a member that is not set up yet reads as absent.
//
// The live settings map sits behind one re-entrant lock. Read it as a copy (settings(),
// setting()), or change it inside with_settings(); save_settings() holds the same lock for the
// whole read-merge-write-copy-back, so no thread ever sees a half-copied map and no change made
// under the lock is lost.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/process_state.h"
#include "app/scheduler.h"
#include "app/workers.h"

namespace app {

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

 private:
  mutable std::recursive_mutex settings_mutex_;
  json settings_ = json::object();
  std::unique_ptr<Scheduler> scheduler_;
  Workers workers_;
  ProcessState state_;
};

// The one application object of the process, or nullptr before it exists.
App* current();
// Makes `app` the current object (nullptr clears it). The program sets it once at start;
// tests set their own.
void set_current(App* app);

}  // namespace app
