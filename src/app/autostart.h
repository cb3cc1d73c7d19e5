#pragma once
// Start at login: the menu's launch-at-login switch writes or removes the user's autostart entry
// and shows itself on exactly when the entry exists.

#include <string>
#include <vector>

namespace app {

// The command that starts this program: the executable's full path, no arguments; in a
// development run /usr/bin/env QUORLAN_BUILT_PROGRAM=0 before it, so login starts one again.
std::vector<std::string> _startup_command();
// Write the entry; prints "Added to Windows Startup." or the failure line.
void add_to_startup();
// Delete the entry (a missing one is no failure); prints "Removed from Windows Startup." or the
// failure line.
void remove_from_startup();
bool is_in_startup();

}  // namespace app
