#pragma once
// The base of every client-side quest class: the quest it belongs to (its QUEST_ID equals the
// `id` of that quest in the service's list) and two hooks, whether the client shows the quest
// and what happens once it was claimed. The base itself belongs to no quest.
//
// A quest class is stateless: the registry keeps one instance per class for the process.

#include <nlohmann/json.hpp>
#include <string>

namespace rewards {

class BaseQuest {
 public:
  virtual ~BaseQuest() = default;
  // Empty in the base: a class without an id is not registered.
  virtual std::string QUEST_ID() const { return ""; }
  // Whether the quest may be shown, judged from the settings; the base shows every quest.
  virtual bool check_eligible_client_side(const nlohmann::ordered_json& /*settings*/) const {
    return true;
  }
  // Runs after the quest was claimed; the base does nothing.
  virtual void on_claimed(const nlohmann::ordered_json& /*settings*/) const {}
};

}  // namespace rewards
