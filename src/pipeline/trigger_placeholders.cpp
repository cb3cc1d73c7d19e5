#include "pipeline/trigger_placeholders.h"

#include <QPointer>
#include <QWidget>
#include <mutex>

#include "app/app.h"
#include "app/startup.h"

namespace pipeline::placeholders {

namespace {

struct State {
  std::mutex mutex;
  std::vector<std::string> calls;
  json events = json::array();
  json mode = json{{"type", "fast"}, {"smart_select", true}};
  std::optional<std::int64_t> last_x, last_y;
  bool gate_holds = false;
  std::vector<std::function<void()>> held;
  std::function<void(const std::string&, const std::string&)> popup;
  AccountDataCache cache;
};

State& state() {
  static State s;
  return s;
}

QPointer<QWidget>& root_slot() {
  static QPointer<QWidget> root;
  return root;
}

void record(std::string call) {
  std::lock_guard lock(state().mutex);
  state().calls.push_back(std::move(call));
}

}  // namespace

// The start-up members live in the application object; a test's own values win.
QWidget* root_window() { return root_slot() ? root_slot().data() : app::startup::root(); }

json mode() {
  if (app::App* a = app::current()) return a->state().mode();
  std::lock_guard lock(state().mutex);
  return state().mode;
}

void set_mode(json m) {
  if (app::App* a = app::current()) a->state().set_mode(m);
  std::lock_guard lock(state().mutex);
  state().mode = std::move(m);
}

std::optional<std::int64_t> LAST_POS_X() {
  {
    std::lock_guard lock(state().mutex);
    if (state().last_x || state().last_y) return state().last_x;
  }
  app::App* a = app::current();
  return a ? a->state().LAST_POS_X() : std::nullopt;
}

std::optional<std::int64_t> LAST_POS_Y() {
  {
    std::lock_guard lock(state().mutex);
    if (state().last_x || state().last_y) return state().last_y;
  }
  app::App* a = app::current();
  return a ? a->state().LAST_POS_Y() : std::nullopt;
}

void log_event(const std::string& event_type, const json& event_data) {
  std::lock_guard lock(state().mutex);
  state().calls.push_back("log_event:" + event_type);
  state().events.push_back(json{{"event_type", event_type}, {"event_data", event_data}});
}

bool _gate_action_on_tos(std::string_view action_key, std::function<void()> resume_action,
                         std::string_view reason) {
  std::lock_guard lock(state().mutex);
  state().calls.push_back("_gate_action_on_tos:" + std::string(action_key) + ":" + std::string(reason));
  if (!state().gate_holds) return false;
  state().held.push_back(std::move(resume_action));
  return true;
}

std::string get_current_context_key() {
  record("get_current_context_key");
  return "";
}

void show_popup(const std::string& original_text, const std::string& improved_text, PasteCallback) {
  record("show_popup");
  std::function<void(const std::string&, const std::string&)> fn;
  {
    std::lock_guard lock(state().mutex);
    fn = state().popup;
  }
  if (fn) fn(original_text, improved_text);
}

AccountDataCache account_cache() {
  std::lock_guard lock(state().mutex);
  return state().cache;
}

void with_account_cache(const std::function<void(AccountDataCache&)>& fn) {
  std::lock_guard lock(state().mutex);
  fn(state().cache);
}

void set_optimistic_spent_floor(const json& today, const json& month) {
  record("set_optimistic_spent_floor:" + today.dump() + "," + month.dump());
}

void refresh_user_info_cache_async(std::function<void()> callback, bool force) {
  record(std::string("refresh_user_info_cache_async:") + (force ? "force" : "unforced"));
  if (callback) callback();
}

void check_and_notify_credit_thresholds(const json& balance, const json& period_credits) {
  record("check_and_notify_credit_thresholds:" + balance.dump() + "," + period_credits.dump());
}

void _push_local_activity_overlay(const json& row) {
  std::lock_guard lock(state().mutex);
  state().calls.push_back("_push_local_activity_overlay");
  if (!state().cache.cached_usage.is_array()) state().cache.cached_usage = json::array();
  state().cache.cached_usage.insert(state().cache.cached_usage.begin(), row);
}

void _update_active_menu_from_cache() { record("_update_active_menu_from_cache"); }

namespace testing {

std::vector<std::string> calls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

json events() {
  std::lock_guard lock(state().mutex);
  return state().events;
}

void set_root_window(QWidget* root) { root_slot() = root; }

void set_last_pos(std::optional<std::int64_t> x, std::optional<std::int64_t> y) {
  std::lock_guard lock(state().mutex);
  state().last_x = x;
  state().last_y = y;
}

void set_gate_holds(bool holds) {
  std::lock_guard lock(state().mutex);
  state().gate_holds = holds;
}

void run_held_actions() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(state().mutex);
    held.swap(state().held);
  }
  for (auto& fn : held) fn();
}

void set_show_popup(std::function<void(const std::string&, const std::string&)> fn) {
  std::lock_guard lock(state().mutex);
  state().popup = std::move(fn);
}

void reset() {
  {
    std::lock_guard lock(state().mutex);
    state().calls.clear();
    state().events = json::array();
    state().mode = json{{"type", "fast"}, {"smart_select", true}};
    state().last_x.reset();
    state().last_y.reset();
    state().gate_holds = false;
    state().held.clear();
    state().popup = {};
    state().cache = AccountDataCache{};
  }
  root_slot() = nullptr;
}

}  // namespace testing

}  // namespace pipeline::placeholders
