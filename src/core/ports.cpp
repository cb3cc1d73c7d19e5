#include "core/ports.h"

namespace core {

void MenuPort::toggle(const std::string&) {}
void MenuPort::show(const std::string&, bool, bool) {}
void MenuPort::destroy() {}
void MenuPort::refresh_from_cache() {}
QWidget* MenuPort::window() {
  return nullptr;
}
std::string MenuPort::active_section() {
  return "";
}
void MenuPort::mark_for_full_rebuild() {}
bool MenuPort::is_open() {
  return false;
}
bool MenuPort::navigate_to_section(const std::string&) {
  return false;
}

void ToolbarPort::build() {}
bool ToolbarPort::is_built() {
  return false;
}
void ToolbarPort::cancel_reveal_jobs(QWidget*) {}
void ToolbarPort::load_menu_icons() {}
bool ToolbarPort::menu_prewarm_done() {
  return false;
}
void ToolbarPort::set_menu_prewarm_done() {}
void ToolbarPort::sync_shortcut_map_when_ready(int) {}
void ToolbarPort::destroy_shortcut_map() {}

QWidget* GuidePort::window() {
  return nullptr;
}
bool GuidePort::auto_open_pending() {
  return false;
}
void GuidePort::destroy_window() {}
void GuidePort::schedule_auto_open() {}
bool GuidePort::open_onboarding(bool, bool) {
  return false;
}
std::string GuidePort::help_button_text() {
  return "Start Guide & Setup";
}

void TrayPort::remove_icon() {}
void TrayPort::minimize_to_tray() {}
void TrayPort::show_window() {}
void TrayPort::quit() {}

void ShortcutsPort::rebind_mode_shortcuts() {}
void ShortcutsPort::rebind_other_shortcuts() {}

}  // namespace core
