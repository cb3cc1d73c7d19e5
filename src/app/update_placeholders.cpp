#include "app/update_placeholders.h"

#include <filesystem>
#include <mutex>

#include <QPointer>
#include <QWidget>

namespace app {

namespace {

struct State {
  std::mutex mutex;
  QPointer<QWidget> root;
  bool in_tray = false;
  std::optional<bool> built;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

State& state() {
  static State s;
  return s;
}

// A program started from a CMake build tree is a development run.
bool built_by_location() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return false;
    if (dir == dir.parent_path()) break;
  }
  return true;
}

}  // namespace


bool is_in_tray() {
  std::lock_guard lock(state().mutex);
  return state().in_tray;
}

bool running_as_built_executable() {
  {
    std::lock_guard lock(state().mutex);
    if (state().built) return *state().built;
  }
  return built_by_location();
}

namespace update_placeholders::testing {
void set_root_window(QWidget* root) {
  std::lock_guard lock(state().mutex);
  state().root = root;
}
void set_in_tray(bool in_tray) {
  std::lock_guard lock(state().mutex);
  state().in_tray = in_tray;
}
void set_built_executable(std::optional<bool> built) {
  std::lock_guard lock(state().mutex);
  state().built = built;
}
std::vector<std::pair<std::string, nlohmann::ordered_json>> logged_events() {
  std::lock_guard lock(state().mutex);
  return state().events;
}
void reset() {
  std::lock_guard lock(state().mutex);
  state().root = nullptr;
  state().in_tray = false;
  state().built.reset();
  state().events.clear();
}
}  // namespace update_placeholders::testing

}  // namespace app

namespace app::startup {
QWidget* root() {
  std::lock_guard lock(app::state().mutex);
  return app::state().root.data();
}
}  // namespace app::startup

namespace accounts::telemetry {
void log_event(const std::string& event_type, const nlohmann::ordered_json& event_data) {
  auto& s = app::state();
  std::lock_guard lock(s.mutex);
  s.events.emplace_back(event_type, event_data);
}
}  // namespace accounts::telemetry
