#include "app/autostart.h"

#include <filesystem>
#include <stdexcept>

#include "core/build_mode.h"
#include "core/logging.h"
#include "platform/system.h"

namespace app {

using core::BUILT_PROGRAM_ENV;
using core::running_as_built_executable;
namespace logging = core::logging;

namespace {
constexpr const char* ENV_LAUNCHER = "/usr/bin/env";
}  // namespace

std::vector<std::string> _startup_command() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) throw std::runtime_error("the program's path is unknown");
  if (running_as_built_executable()) return {exe.string()};
  // A development run starts again as one at login: the launcher sets the mode, then runs
  // the program.
  return {ENV_LAUNCHER, std::string(BUILT_PROGRAM_ENV) + "=0", exe.string()};
}

void add_to_startup() {
  try {
    platform::system().write_autostart_entry(_startup_command());
    logging::print_line("Added to Windows Startup.");
  } catch (const std::exception& e) {
    logging::print_line(std::string("Failed to add to startup: ") + e.what());
  }
}

void remove_from_startup() {
  try {
    platform::system().remove_autostart_entry();
    logging::print_line("Removed from Windows Startup.");
  } catch (const std::exception& e) {
    logging::print_line(std::string("Failed to remove from startup: ") + e.what());
  }
}

bool is_in_startup() {
  try {
    return platform::system().autostart_entry_exists();
  } catch (...) {
    return false;
  }
}

}  // namespace app
