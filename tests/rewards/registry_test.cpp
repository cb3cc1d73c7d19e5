// The quest registry: the named module the program lacks (warned on every use), classes of a
// module that is there (registered by id in name order, the base and id-less ones skipped), the
// new-id check that the after-enhancement check runs from workers, and the hooks' failures.

#include "rewards/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/logging.h"
#include "support/test_env.h"

namespace {

using json = nlohmann::ordered_json;
namespace registry = rewards::registry;

class Quest : public rewards::BaseQuest {
 public:
  Quest(std::string id, bool visible, bool throws = false)
      : id_(std::move(id)), visible_(visible), throws_(throws) {}
  std::string QUEST_ID() const override { return id_; }
  bool check_eligible_client_side(const json&) const override {
    if (throws_) throw std::runtime_error("check broke");
    return visible_;
  }
  void on_claimed(const json&) const override {
    if (throws_) throw std::runtime_error("claim hook broke");
  }

 private:
  std::string id_;
  bool visible_;
  bool throws_;
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    registry::testing::reset();
    core::logging::testing::set_log_file(logs.path() / "app.log");
    core::logging::_setup_logging();
  }
  ~RegistryTest() override {
    core::logging::shutdown_logging();
    core::logging::testing::set_log_file({});
    registry::testing::reset();
  }
  std::size_t log_count(const std::string& needle) {
    const std::string log = testsupport::read_file(logs.path() / "app.log");
    std::size_t n = 0;
    for (auto pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1))
      ++n;
    return n;
  }
  testsupport::TempDir logs;
};

json quests(std::initializer_list<const char*> ids) {
  json out = json::array();
  for (const char* id : ids) out.push_back(json{{"id", id}, {"eligible", true}});
  return out;
}

TEST_F(RegistryTest, TheNamedModuleIsAbsentSoEveryUseWarns) {
  EXPECT_EQ(registry::QUEST_MODULE_PATHS(), std::vector<std::string>{"training_consent"});
  EXPECT_EQ(registry::get_quest_module("training_consent"), nullptr);
  EXPECT_EQ(registry::filter_visible(quests({"a"}), json::object()).size(), 1u);
  core::logging::shutdown_logging();
  EXPECT_EQ(log_count("WARNING rewards.registry: failed to load training_consent: "), 2u);
}

TEST_F(RegistryTest, NewIdsAreReportedAfterTheSilentFirstCall) {
  std::vector<std::vector<std::string>> reported;
  const auto on_new = [&](const std::vector<std::string>& ids) { reported.push_back(ids); };
  registry::check_new_eligible(quests({"a", "b"}), json::object(), on_new);
  EXPECT_TRUE(reported.empty());
  registry::check_new_eligible(quests({"a", "b"}), json::object(), on_new);
  EXPECT_TRUE(reported.empty());
  registry::check_new_eligible(quests({"b", "c", "d"}), json::object(), on_new);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], (std::vector<std::string>{"c", "d"}));
  // "a" left and came back: new again against the stored set.
  registry::check_new_eligible(quests({"a"}), json::object(), on_new);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1], std::vector<std::string>{"a"});
  // A callback that throws is logged and the set still moves on.
  registry::check_new_eligible(
      quests({"a", "z"}), json::object(),
      [](const std::vector<std::string>&) { throw std::runtime_error("toast broke"); });
  registry::check_new_eligible(quests({"a", "z"}), json::object(), on_new);
  EXPECT_EQ(reported.size(), 2u);
  core::logging::shutdown_logging();
  EXPECT_EQ(log_count("rewards.registry: on_new raised: toast broke"), 1u);
}

TEST_F(RegistryTest, ClassesOfAPresentModule) {
  registry::testing::set_modules(
      {{"consent",
        [] {
          return std::vector<std::pair<std::string, std::shared_ptr<const rewards::BaseQuest>>>{
              {"ZLater", std::make_shared<Quest>("hidden", true)},
              {"AFirst", std::make_shared<Quest>("hidden", false)},
              {"Base", std::make_shared<rewards::BaseQuest>()},
              {"Broken", std::make_shared<Quest>("broken", false, true)},
          };
        }}},
      {"consent", "missing"});
  // In name order a later class with the same id replaces the earlier.
  ASSERT_TRUE(registry::get_quest_module("hidden"));
  EXPECT_TRUE(registry::get_quest_module("hidden")->check_eligible_client_side(json::object()));
  EXPECT_FALSE(registry::get_quest_module(""));
  json list = quests({"hidden", "broken", "plain"});
  list.push_back(json{{"id", "done"}, {"eligible", true}, {"completed", true}});
  list.push_back(json{{"id", "locked"}, {"eligible", false}});
  const json visible = registry::filter_visible(list, json::object());
  ASSERT_EQ(visible.size(), 3u);  // a failing check counts as passing
  EXPECT_EQ(visible[1]["id"], "broken");
  registry::call_on_claimed("broken", json::object());
  registry::call_on_claimed("nobody", json::object());
  core::logging::shutdown_logging();
  EXPECT_EQ(log_count("rewards.registry: on_claimed(broken) raised: claim hook broke"), 1u);
  // Once something is registered the registry stops loading: the missing module warned once.
  EXPECT_EQ(log_count("failed to load missing: "), 1u);
}

TEST_F(RegistryTest, WorkersShareItsStateOneAtATime) {
  std::atomic<int> reports{0};
  registry::check_new_eligible(quests({"seed"}), json::object(), {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &reports] {
      for (int i = 0; i < 50; ++i) {
        const std::string id = "q" + std::to_string(t) + "_" + std::to_string(i);
        registry::check_new_eligible(quests({id.c_str()}), json::object(),
                                     [&](const std::vector<std::string>&) { ++reports; });
        (void)registry::get_quest_module(id);
      }
    });
  for (auto& th : threads) th.join();
  // Every call saw an id its predecessor did not store.
  EXPECT_EQ(reports.load(), 200);
}

}  // namespace
