#pragma once
// The menu window's toggle: hides the open menu, or opens it at the given section.
// User-interface thread only.

#include <string>

namespace menu {

void toggle_menu(const std::string& start_section = "overview");

}  // namespace menu
