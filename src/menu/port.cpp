#include "menu/port.h"

#include "menu/menu.h"

namespace menu {

namespace {

// The live refresher of the open menu is not part of this module yet: refresh_from_cache keeps
// the port's null behaviour.
class MenuModule final : public core::MenuPort {
 public:
  void toggle(const std::string& start_section) override { toggle_menu(nullptr, start_section); }
  void show(const std::string& start_section, bool force_refresh, bool prewarm) override {
    _show_menu(false, start_section, force_refresh, prewarm);
  }
  void destroy() override { destroy_menu_window(); }
  QWidget* window() override { return current_menu_window(); }
  std::string active_section() override {
    MenuWindow* w = current_menu_window();
    return w ? w->_active_section : std::string();
  }
};

}  // namespace

std::shared_ptr<core::MenuPort> make_menu_port() {
  return std::make_shared<MenuModule>();
}

}  // namespace menu
