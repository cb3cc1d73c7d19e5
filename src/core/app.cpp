#include "core/app.h"

#include <QPointer>
#include <QWidget>
#include <atomic>

#include "core/guarded.h"
#include "core/logging.h"
#include "velloq/config.h"
#include "velloq/utils.h"

namespace core {

namespace {
std::atomic<App*> g_current{nullptr};

// The session tokens in the live map are secrets: the logger masks them wherever they appear.
void register_token_secrets(const json& map) {
  if (!map.is_object()) return;
  for (const char* key : {"user_token", "last_user_token"}) {
    auto it = map.find(key);
    if (it != map.end() && it->is_string())
      logging::register_secret(velloq::utils::trim(it->get<std::string>()));
  }
}
}  // namespace

App* current() {
  return g_current.load(std::memory_order_acquire);
}
void set_current(App* app) {
  g_current.store(app, std::memory_order_release);
}

QWidget* root_window() {
  App* a = current();
  return a ? a->root_window() : nullptr;
}

namespace {
template <class Port>
Port& port_of(Port& (App::*member)()) {
  if (App* a = current()) return (a->*member)();
  static Port none;
  return none;
}
}  // namespace

MenuPort& menu_port() {
  return port_of(&App::menu);
}
ToolbarPort& toolbar_port() {
  return port_of(&App::toolbar);
}
GuidePort& guide_port() {
  return port_of(&App::guide);
}
TrayPort& tray_port() {
  return port_of(&App::tray);
}
ShortcutsPort& shortcuts_port() {
  return port_of(&App::shortcuts);
}

std::atomic<bool>& enhance_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {
template <class Port>
void install(std::shared_ptr<Port>& slot, std::shared_ptr<Port> port) {
  slot = port ? std::move(port) : std::make_shared<Port>();
}
}  // namespace

void App::set_menu(std::shared_ptr<MenuPort> port) {
  install(menu_, std::move(port));
}
void App::set_toolbar(std::shared_ptr<ToolbarPort> port) {
  install(toolbar_, std::move(port));
}
void App::set_guide(std::shared_ptr<GuidePort> port) {
  install(guide_, std::move(port));
}
void App::set_tray(std::shared_ptr<TrayPort> port) {
  install(tray_, std::move(port));
}
void App::set_shortcuts(std::shared_ptr<ShortcutsPort> port) {
  install(shortcuts_, std::move(port));
}

struct App::RootSlot {
  QPointer<QWidget> window;
};

App::App(std::unique_ptr<Scheduler> scheduler)
    : scheduler_(std::move(scheduler)), root_(std::make_unique<RootSlot>()) {}

QWidget* App::root_window() const {
  return root_->window.data();
}
void App::set_root_window(QWidget* root) {
  root_->window = root;
}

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

TaskId App::after(int ms, std::function<void()> fn) {
  return scheduler_->after(ms, std::move(fn));
}

void App::cancel(TaskId id) {
  scheduler_->cancel(id);
}

}  // namespace core
