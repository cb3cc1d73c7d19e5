#include "pipeline/trigger_placeholders.h"

#include "pipeline/result_window.h"

#include <mutex>

#include "app/app.h"
#include "app/startup.h"

namespace pipeline::placeholders {

namespace {

struct State {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::function<void(const std::string&, const std::string&)> popup;
};

State& state() {
  static State s;
  return s;
}

void record(std::string call) {
  std::lock_guard lock(state().mutex);
  state().calls.push_back(std::move(call));
}

}  // namespace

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
  // The result window is real; a test may put its own action in its place.
  if (fn) fn(original_text, improved_text);
  else pipeline::result_window::show_popup(original_text, improved_text);
}

void _update_active_menu_from_cache() { record("_update_active_menu_from_cache"); }

namespace testing {

std::vector<std::string> calls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

void set_show_popup(std::function<void(const std::string&, const std::string&)> fn) {
  std::lock_guard lock(state().mutex);
  state().popup = std::move(fn);
}

void reset() {
  std::lock_guard lock(state().mutex);
  state().calls.clear();
  state().popup = {};
}

}  // namespace testing

}  // namespace pipeline::placeholders
