#include "toolbar/toolbar_placeholders.h"

#include <mutex>

namespace toolbar {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_calls;
void record(std::string call) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back(std::move(call));
}
}  // namespace

void toggle_menu(const std::string& start_section) {
  record("toggle_menu:" + start_section);
}
void _show_menu(const std::string& start_section) {
  record("_show_menu:" + start_section);
}
QWidget* menu_window() {
  return nullptr;
}

void toggle_pin() {
  record("toggle_pin");
}
void set_pinned_position(std::optional<int>, std::optional<int>) {
  record("set_pinned_position");
}
void _sync_pin_icon() {
  record("_sync_pin_icon");
}

void toggle_theme() {
  record("toggle_theme");
}

void schedule_menu_prewarm() {
  record("schedule_menu_prewarm");
}

namespace placeholder_testing {
std::vector<std::string> calls() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}
void clear_calls() {
  std::lock_guard lock(g_mutex);
  g_calls.clear();
}
}  // namespace placeholder_testing

}  // namespace toolbar
