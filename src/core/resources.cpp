#include "core/resources.h"

#include <mutex>

namespace core {

namespace {

constexpr const char* APP_ICON_FILE = "asset128px_s.ico";
constexpr const char* RESOURCE_TREE = "velloq/ui";

std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& override_slot() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

}  // namespace

std::filesystem::path _app_resource_base_dir() {
  {
    std::lock_guard lock(override_mutex());
    if (override_slot()) return *override_slot();
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) {
    const auto dir = exe.parent_path();
    if (std::filesystem::is_directory(dir / RESOURCE_TREE, ec)) return dir;
  }
#ifdef QUORLAN_SOURCE_RESOURCE_ROOT
  const std::filesystem::path source_root = QUORLAN_SOURCE_RESOURCE_ROOT;
  if (std::filesystem::is_directory(source_root / RESOURCE_TREE, ec)) return source_root;
#endif
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : cwd;
}

std::filesystem::path _find_app_icon_path() {
  std::error_code ec;
  const auto in_resources = _app_resource_base_dir() / APP_ICON_FILE;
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
