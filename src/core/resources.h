#pragma once
// Where the program's data files lie: the application icon "asset128px_s.ico" and the resource
// tree velloq/ui/ (icons, onboarding media, the offline legal pages).

#include <filesystem>
#include <optional>

namespace core {

// The folder holding the data files: the program's own folder when it holds velloq/ui (the
// installed layout), else the source tree's resource root (a development run from the build
// tree), else the current working folder.
std::filesystem::path _app_resource_base_dir();
// The full path of "asset128px_s.ico" in the resource folder, else in the working folder, else
// empty.
std::filesystem::path _find_app_icon_path();

namespace testing {
// Replaces the resource folder (nothing restores the rule above).
void set_resource_base_override(std::optional<std::filesystem::path> dir);
}  // namespace testing

}  // namespace core
