#pragma once
// What the menu's About section reaches of the packaged install's updates (the package query,
// the feed and the hand-off to the package installer), connected by the composition root.

#include <memory>

#include "menu/sections/about.h"

namespace app {

// The About section's port backed by the packaged install's update module.
std::shared_ptr<menu::sections::AboutPort> make_about_port();

}  // namespace app
