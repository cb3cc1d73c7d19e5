#pragma once
// Where the program's data files lie. The data folder holds the resource tree velloq/ui/ (icons,
// the application icon "asset128px_s.ico", onboarding media, the offline legal pages) and the
// spell-check dictionaries in dictionaries/.
//
// An installed program keeps it at <prefix>/share/quorlan beside <prefix>/bin/quorlan, and finds
// it from its own executable, wherever the prefix was moved. The build tree is laid out the same
// way (build/bin/quorlan, build/share/quorlan), so the built program run from the build tree
// follows the same rule. Only a development run (build_mode.h) looks further: in the build
// tree's data folder and in the source tree, wherever its executable lies.

#include <filesystem>
#include <optional>
#include <vector>

namespace core {

// The data folder of the running executable: <exe dir>/../share/quorlan (empty when the
// executable's path cannot be read).
std::filesystem::path _installed_data_dir();
// The folders to look for data files in, best first: the installed one, then, in a development
// run only, the build tree's data folder and the source tree's resource root.
std::vector<std::filesystem::path> _data_dirs();

// The folder holding velloq/ui: the first of _data_dirs() that holds it, else the current
// working folder.
std::filesystem::path _app_resource_base_dir();
// The full path of velloq/ui/asset128px_s.ico in the resource folder, else of
// "asset128px_s.ico" in the working folder, else empty.
std::filesystem::path _find_app_icon_path();

namespace testing {
// Replaces the resource folder (nothing restores the rule above).
void set_resource_base_override(std::optional<std::filesystem::path> dir);
}  // namespace testing

}  // namespace core
