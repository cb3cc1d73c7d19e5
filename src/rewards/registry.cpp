#include "rewards/registry.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/logging.h"
#include "velloq/utils.h"

namespace rewards::registry {

namespace {

// The quest modules compiled into the program. `training_consent`, which the registry names,
// is not among them: its quest is judged by the service alone.
const std::vector<QuestModule>& builtin_modules() {
  static const std::vector<QuestModule> modules;
  return modules;
}

struct State {
  std::mutex mutex;
  std::optional<std::vector<QuestModule>> modules;  // testing
  std::optional<std::vector<std::string>> paths;    // testing
  std::map<std::string, std::shared_ptr<const BaseQuest>> loaded;
  bool initialized = false;
  std::set<std::string> known_eligible_ids;
};

State& state() {
  static State s;
  return s;
}

const core::logging::Logger& log() {
  return core::logging::get_logger("rewards.registry");
}

// Loads every named module while nothing is registered. Call with the lock held.
void _load_all(State& s) {
  if (!s.loaded.empty()) return;
  const std::vector<QuestModule>& table = s.modules ? *s.modules : builtin_modules();
  const std::vector<std::string>& paths = s.paths ? *s.paths : QUEST_MODULE_PATHS();
  for (const std::string& path : paths) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const QuestModule& m) { return m.name == path; });
    try {
      if (it == table.end() || !it->classes)
        throw std::runtime_error("No module named '" + path + "'");
      auto classes = it->classes();
      std::sort(classes.begin(), classes.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [name, quest] : classes) {
        if (!quest) continue;
        const std::string id = quest->QUEST_ID();
        if (id.empty()) continue;  // the base and classes without a quest
        s.loaded[id] = quest;
      }
    } catch (const std::exception& e) {
      log().warning("failed to load " + path + ": " + e.what());
    } catch (...) {
      log().warning("failed to load " + path + ": unknown error");
    }
  }
}

std::string id_of(const json& q) {
  if (!q.is_object()) return "";
  const json v = q.value("id", json());
  return v.is_string() ? velloq::utils::trim(v.get<std::string>()) : (v.is_null() ? "" : v.dump());
}

}  // namespace

const std::vector<std::string>& QUEST_MODULE_PATHS() {
  static const std::vector<std::string> paths = {"training_consent"};
  return paths;
}

std::shared_ptr<const BaseQuest> get_quest_module(const std::string& quest_id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  _load_all(s);
  const auto it = s.loaded.find(quest_id);
  return it == s.loaded.end() ? nullptr : it->second;
}

json filter_visible(const json& quests, const json& settings) {
  json out = json::array();
  if (!quests.is_array()) return out;
  for (const json& q : quests) {
    if (!q.is_object()) continue;
    if (velloq::utils::truthy(q.value("completed", json()))) continue;
    if (!velloq::utils::truthy(q.value("eligible", json()))) continue;
    if (const auto cls = get_quest_module(id_of(q))) {
      bool show = true;
      try {
        show = cls->check_eligible_client_side(settings);
      } catch (...) {
        show = true;
      }
      if (!show) continue;
    }
    out.push_back(q);
  }
  return out;
}

void check_new_eligible(const json& quests, const json& /*settings*/,
                        const std::function<void(const std::vector<std::string>&)>& on_new) {
  std::set<std::string> current;
  if (quests.is_array())
    for (const json& q : quests)
      if (std::string id = id_of(q); !id.empty()) current.insert(std::move(id));
  std::vector<std::string> fresh;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    _load_all(s);
    if (s.initialized)
      for (const std::string& id : current)
        if (!s.known_eligible_ids.count(id)) fresh.push_back(id);
    s.initialized = true;
    s.known_eligible_ids = current;
  }
  if (fresh.empty() || !on_new) return;
  try {
    on_new(fresh);
  } catch (const std::exception& e) {
    log().warning(std::string("on_new raised: ") + e.what());
  } catch (...) {
    log().warning("on_new raised: unknown error");
  }
}

void call_on_claimed(const std::string& quest_id, const json& settings) {
  const auto cls = get_quest_module(quest_id);
  if (!cls) return;
  try {
    cls->on_claimed(settings);
  } catch (const std::exception& e) {
    log().warning("on_claimed(" + quest_id + ") raised: " + e.what());
  } catch (...) {
    log().warning("on_claimed(" + quest_id + ") raised: unknown error");
  }
}

namespace testing {

void set_modules(std::vector<QuestModule> modules, std::vector<std::string> paths) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.modules = modules.empty() ? std::nullopt : std::optional(std::move(modules));
  s.paths = paths.empty() ? std::nullopt : std::optional(std::move(paths));
  s.loaded.clear();
  s.initialized = false;
  s.known_eligible_ids.clear();
}

void reset() {
  set_modules({}, {});
}

}  // namespace testing

}  // namespace rewards::registry
