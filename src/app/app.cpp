#include "app/app.h"

#include <atomic>

#include "app/guarded.h"
#include "app/logging.h"
#include "velloq/config.h"
#include "velloq/utils.h"

namespace app {

namespace {
std::atomic<App*> g_current{nullptr};

// The session tokens in the live map are secrets: the logger masks them wherever they appear.
void register_token_secrets(const json& map) {
  if (!map.is_object()) return;
  for (const char* key : {"user_token", "last_user_token"}) {
    auto it = map.find(key);
    if (it != map.end() && it->is_string()) logging::register_secret(velloq::utils::trim(it->get<std::string>()));
  }
}
}  // namespace

App* current() { return g_current.load(std::memory_order_acquire); }
void set_current(App* app) { g_current.store(app, std::memory_order_release); }

App::App(std::unique_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

App::~App() {
  if (current() == this) set_current(nullptr);
}

json App::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

json App::setting(std::string_view key, json fallback) const {
  std::lock_guard lock(settings_mutex_);
  if (settings_.is_object()) {
    auto it = settings_.find(key);
    if (it != settings_.end()) return *it;
  }
  return fallback;
}

void App::replace_settings(json map) {
  std::lock_guard lock(settings_mutex_);
  settings_ = std::move(map);
  register_token_secrets(settings_);
}

void App::save_settings() {
  std::lock_guard lock(settings_mutex_);
  register_token_secrets(settings_);
  velloq::config::save_settings(settings_);
}

void App::set_setting(std::string_view key, json value) {
  std::lock_guard lock(settings_mutex_);
  if (!settings_.is_object()) settings_ = json::object();
  settings_[std::string(key)] = std::move(value);
  save_settings();
}

void App::remove_setting(std::string_view key) {
  std::lock_guard lock(settings_mutex_);
  if (settings_.is_object()) settings_.erase(std::string(key));
  save_settings();
}

void App::ui_post(std::function<void()> fn) {
  scheduler_->post([fn = std::move(fn)]() { guarded("ui task", fn); });
}

TaskId App::after(int ms, std::function<void()> fn) { return scheduler_->after(ms, std::move(fn)); }

void App::cancel(TaskId id) { scheduler_->cancel(id); }

}  // namespace app
