#pragma once
// The menu window behind the application object's menu port: the toggle of the toolbar's
// button, the Features button and the open-menu shortcut, the builds and prewarms that other
// modules ask for, and the destruction at sign-out.

#include <memory>

#include "core/ports.h"

namespace menu {

// A port over the menu module (installed by the composition root).
std::shared_ptr<core::MenuPort> make_menu_port();

}  // namespace menu
