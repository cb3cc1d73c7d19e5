#include "core/resources.h"

#include <mutex>

#include "core/build_mode.h"

namespace core {

namespace {

constexpr const char* APP_ICON_FILE = "asset128px_s.ico";
constexpr const char* RESOURCE_TREE = "velloq/ui";
// bin/ and share/quorlan/ sit under one prefix, installed or in the build tree.
constexpr const char* DATA_DIR_FROM_EXE_DIR = "../share/quorlan";

std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& override_slot() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

}  // namespace

std::filesystem::path _installed_data_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return (exe.parent_path() / DATA_DIR_FROM_EXE_DIR).lexically_normal();
}

std::vector<std::filesystem::path> _data_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (auto installed = _installed_data_dir(); !installed.empty())
    dirs.push_back(std::move(installed));
  // A built program reads only its own data folder: were it to fall back to the tree it was
  // built in, a broken install would go unnoticed on the machine that built it.
  if (running_as_built_executable()) return dirs;
#ifdef QUORLAN_BUILD_DATA_DIR
  dirs.emplace_back(QUORLAN_BUILD_DATA_DIR);
#endif
#ifdef QUORLAN_SOURCE_RESOURCE_ROOT
  dirs.emplace_back(QUORLAN_SOURCE_RESOURCE_ROOT);
#endif
  return dirs;
}

std::filesystem::path _app_resource_base_dir() {
  {
    std::lock_guard lock(override_mutex());
    if (override_slot()) return *override_slot();
  }
  std::error_code ec;
  for (const auto& dir : _data_dirs()) {
    if (std::filesystem::is_directory(dir / RESOURCE_TREE, ec)) return dir;
  }
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : cwd;
}

std::filesystem::path _find_app_icon_path() {
  std::error_code ec;
  const auto in_resources = _app_resource_base_dir() / RESOURCE_TREE / APP_ICON_FILE;
  if (std::filesystem::is_regular_file(in_resources, ec)) return in_resources;
  const auto in_cwd = std::filesystem::current_path(ec) / APP_ICON_FILE;
  if (!ec && std::filesystem::is_regular_file(in_cwd, ec)) return in_cwd;
  return {};
}

namespace testing {
void set_resource_base_override(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(override_mutex());
  override_slot() = std::move(dir);
}
}  // namespace testing

}  // namespace core
