#include "toolbar/toolbar_placeholders.h"

#include <QPointer>
#include <QWidget>
#include <mutex>

namespace toolbar {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_calls;
QPointer<QWidget> g_menu_window;
void record(std::string call) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back(std::move(call));
}
}  // namespace

void toggle_menu(const std::string& start_section) {
  record("toggle_menu:" + start_section);
}
void _show_menu(const std::string& start_section, bool prewarm) {
  record("_show_menu:" + start_section + (prewarm ? ",prewarm" : ""));
}
QWidget* menu_window() {
  return g_menu_window;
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

void _get_menu_icons() {
  record("_get_menu_icons");
}

void schedule_menu_prewarm() {
  record("schedule_menu_prewarm");
}
std::atomic<bool>& _MENU_PREWARM_DONE() {
  static std::atomic<bool> done{false};
  return done;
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
void set_menu_window(QWidget* window) {
  g_menu_window = window;
}
}  // namespace placeholder_testing

}  // namespace toolbar
