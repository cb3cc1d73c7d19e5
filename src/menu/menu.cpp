#include "menu/menu.h"

#include "app/logging.h"

namespace menu {

// Stand-in until the menu window is built.
void toggle_menu(const std::string& start_section) {
  app::logging::print_line("[DEBUG] toggle_menu " + start_section + " (not built yet)");
}

}  // namespace menu
