#include "menu/port.h"

#include "menu/menu.h"
#include "menu/refresher.h"

namespace menu {

namespace {

class MenuModule final : public core::MenuPort {
 public:
  void toggle(const std::string& start_section) override { toggle_menu(nullptr, start_section); }
  void show(const std::string& start_section, bool force_refresh, bool prewarm) override {
    _show_menu(false, start_section, force_refresh, prewarm);
  }
  void destroy() override { destroy_menu_window(); }
  void refresh_from_cache() override { _update_active_menu_from_cache(); }
  QWidget* window() override { return current_menu_window(); }
  std::string active_section() override {
    MenuWindow* w = current_menu_window();
    return w ? w->_active_section : std::string();
  }
  void mark_for_full_rebuild() override {
    MenuWindow* w = current_menu_window();
    if (!w) return;
    w->_menu_needs_full_rebuild = true;
    w->_menu_sections = std::make_shared<SectionMap>();
    w->_menu_built_theme.clear();
  }
  bool is_open() override {
    MenuWindow* w = current_menu_window();
    return w && w->_menu_is_open;
  }
  bool navigate_to_section(const std::string& section) override {
    MenuWindow* w = current_menu_window();
    return w && w->_navigate_to_section && w->_navigate_to_section(section);
  }
};

}  // namespace

std::shared_ptr<core::MenuPort> make_menu_port() {
  return std::make_shared<MenuModule>();
}

}  // namespace menu
