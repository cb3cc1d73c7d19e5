#pragma once
// The quest registry: client-side quest classes by quest id. The quest modules are a table
// compiled into the program (nothing is loaded at run time); the registry names the modules it
// wants in QUEST_MODULE_PATHS, and every use loads them while it is still empty. A named
// module the program does not hold is skipped with a warning, so while no module is built the
// registry stays empty and every use warns again.
//
// It also remembers, for the process, the quest ids the last after-enhancement check saw, so
// that a quest that appears later is reported once.
//
// Any thread: one mutex guards the state (the after-enhancement check calls it from workers).
// The callbacks run outside the lock.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "rewards/base.h"

namespace rewards::registry {

using json = nlohmann::ordered_json;

// The modules the registry loads, in order.
const std::vector<std::string>& QUEST_MODULE_PATHS();

// One compiled-in quest module: its name and its classes, each with its class name.
struct QuestModule {
  std::string name;
  std::function<std::vector<std::pair<std::string, std::shared_ptr<const BaseQuest>>>()> classes;
};

// The registered class of a quest id, or nullptr.
std::shared_ptr<const BaseQuest> get_quest_module(const std::string& quest_id);
// The quests, in order, that are not completed, are eligible and pass their class's
// check_eligible_client_side (a check that throws counts as passing).
json filter_visible(const json& quests, const json& settings);
// Reports the quest ids not seen by the previous call (none on the process's first call, which
// only stores them); the current ids then replace the stored ones.
void check_new_eligible(const json& quests, const json& settings,
                        const std::function<void(const std::vector<std::string>&)>& on_new);
// Runs the registered class's on_claimed; a failure is logged.
void call_on_claimed(const std::string& quest_id, const json& settings);

namespace testing {
// Replaces the compiled-in module table and the paths the registry loads (empty vectors
// restore the program's own), and forgets everything loaded and seen.
void set_modules(std::vector<QuestModule> modules, std::vector<std::string> paths);
void reset();
}  // namespace testing

}  // namespace rewards::registry
