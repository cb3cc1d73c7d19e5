// The add-on registry: its fixed order, the compiled-in placeholders, and the dispatch rules
// (first refusing precheck stops, a failing precheck allows, the first answering engine ends the
// search, one failing hook never stops the others), with scripted fake add-ons.

#include "addons/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addons/addon_keys.h"
#include "addons/enhance_precheck.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace {

using addons::json;
using addons::OverrideAnswer;

// An add-on whose hooks are scripted; an unscripted hook is not implemented. Every call is
// written to the shared journal as "key:hook".
struct FakeAddon : addons::Addon {
  std::string name;
  std::vector<std::string>* journal = nullptr;
  std::function<bool()> precheck;
  std::function<OverrideAnswer(json& request)> take_over;
  std::function<void(json& request, const json& options)> payload;
  std::function<void(const addons::CompletedRuntime&)> completed;
  std::function<void()> disabled;

  FakeAddon(std::string key, std::vector<std::string>* j) : name(std::move(key)), journal(j) {}
  std::string key() const override { return name; }
  json meta() const override { return json{{"title", name}}; }
  bool has_hook(addons::Hook hook) const override {
    using addons::Hook;
    return (hook == Hook::precheck_enhance && precheck) ||
           (hook == Hook::enhance_override && take_over) ||
           (hook == Hook::apply_ai_payload && payload) ||
           (hook == Hook::on_enhance_completed && completed) ||
           (hook == Hook::on_disabled && disabled);
  }
  void note(const char* hook) { journal->push_back(name + ":" + hook); }

  bool precheck_enhance(const addons::PrecheckRuntime&, bool) override {
    if (!precheck) throw addons::NotImplemented{addons::Hook::precheck_enhance};
    note("precheck");
    return precheck();
  }
  OverrideAnswer enhance_override(const addons::OverrideRuntime&, json& request,
                                  const addons::SettingsRef&, const json&,
                                  const addons::ChunkCallback&) override {
    if (!take_over) throw addons::NotImplemented{addons::Hook::enhance_override};
    note("override");
    return take_over(request);
  }
  void apply_ai_payload(json& request, const addons::SettingsRef&, const json& options) override {
    if (!payload) throw addons::NotImplemented{addons::Hook::apply_ai_payload};
    note("payload");
    payload(request, options);
  }
  void on_enhance_completed(const addons::CompletedRuntime& runtime) override {
    if (!completed) throw addons::NotImplemented{addons::Hook::on_enhance_completed};
    note("completed");
    completed(runtime);
  }
  void on_disabled(const addons::SwitchUi&) override {
    if (!disabled) throw addons::NotImplemented{addons::Hook::on_disabled};
    note("disabled");
    disabled();
  }
};

// A registry of fakes "a", "b", "c", "d" (in that order), each switched on.
struct Fakes {
  std::vector<std::string> journal;
  std::vector<std::shared_ptr<FakeAddon>> addons;
  std::shared_ptr<json> settings = std::make_shared<json>(json::object());

  explicit Fakes(std::vector<std::string> keys = {"a", "b", "c", "d"}) {
    (*settings)["addons"] = json::object();
    for (const std::string& k : keys) {
      addons.push_back(std::make_shared<FakeAddon>(k, &journal));
      (*settings)["addons"][k] = true;
    }
  }
  FakeAddon& operator[](std::size_t i) { return *addons[i]; }
  addons::Registry registry(addons::MutexGroups groups = {}) {
    std::vector<addons::AddonModule> modules;
    for (auto& a : addons) modules.push_back({a->name, [a] { return a; }});
    return addons::Registry(std::move(modules), std::move(groups));
  }
  addons::SettingsRef ref() { return addons::SettingsRef::of_map(settings); }
  addons::OverrideRuntime override_runtime(json* request) {
    addons::OverrideRuntime rt;
    rt.settings = ref();
    rt.payload = request;
    return rt;
  }
};

// ---- the compiled-in registry ----

TEST(AddonRegistry, CompiledInModulesComeInRegistryOrderWithTheirKeysAndPanels) {
  addons::Registry reg(addons::ADDON_MODULES());
  json meta = reg.load_addon_meta();
  std::vector<std::string> keys;
  for (auto& [key, value] : meta.items()) {
    keys.push_back(key);
    EXPECT_EQ(value["id"], key);
    EXPECT_EQ(reg.addon_has_settings(key), key != "cloud_llm") << key;
  }
  std::vector<std::string> expected(addons::ADDON_KEYS_IN_REGISTRY_ORDER.begin(),
                                    addons::ADDON_KEYS_IN_REGISTRY_ORDER.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(meta["personal_style_index"]["title"], "Vidurera Ridir Aroziz");
  EXPECT_EQ(meta["translate_while_enhancing"]["title"], "Auto Translate");

  // A fresh install's switches follow the same order, all off.
  json defaults = velloq::config::_default_addons_disabled();
  std::vector<std::string> default_keys;
  for (auto& [key, value] : defaults.items()) {
    default_keys.push_back(key);
    EXPECT_EQ(value, false);
  }
  EXPECT_EQ(default_keys, expected);

  for (const std::string& key : expected) EXPECT_TRUE(reg.get_mutex_peers(key).empty());
  EXPECT_TRUE(reg.get_addon_meta("no_such_addon").empty());
  EXPECT_EQ(reg.get_addon_module("no_such_addon"), nullptr);
}

TEST(AddonRegistry, CloudPlaceholderIsHiddenAndSwitchingItOnChangesNothing) {
  addons::Registry reg(addons::ADDON_MODULES());
  json meta = reg.get_addon_meta("cloud_llm");
  EXPECT_EQ(meta["title"], "Cloud LLM (GPT)");
  EXPECT_EQ(meta["hidden"], true);
  EXPECT_EQ(meta["category"], "enhancement");
  EXPECT_EQ(meta["icon_key"], "enhance");
  EXPECT_FALSE(reg.render_addon_settings("cloud_llm", nullptr, {}));
  EXPECT_FALSE(reg.addon_has_settings("cloud_llm"));
  using addons::Hook;
  auto cloud = reg.get_addon_module("cloud_llm");
  EXPECT_TRUE(cloud->has_hook(Hook::enhance_override));
  EXPECT_TRUE(cloud->has_hook(Hook::on_disabled));
  EXPECT_FALSE(cloud->has_hook(Hook::render_settings));
  EXPECT_FALSE(cloud->has_hook(Hook::apply_ai_payload));
  // A placeholder implements no hook yet: calling one reports that, it does not fail.
  auto placeholder = reg.get_addon_module("budget_guardrail");
  EXPECT_FALSE(placeholder->has_hook(Hook::precheck_enhance));
  EXPECT_THROW(placeholder->precheck_enhance({}, true), addons::NotImplemented);

  auto settings = std::make_shared<json>(json{{"addons", {{"cloud_llm", true}}}});
  addons::SwitchUi ui;
  ui.settings = addons::SettingsRef::of_map(settings);
  reg.on_addon_enabled("cloud_llm", ui);
  reg.on_addon_disabled("cloud_llm", ui);

  json request = {{"text", "hello"}};
  addons::OverrideRuntime rt;
  rt.settings = ui.settings;
  rt.payload = &request;
  EXPECT_EQ(reg.enhance_override(rt, &request), std::nullopt);
  EXPECT_EQ(request, (json{{"text", "hello"}}));
}

// ---- lookup ----

TEST(AddonRegistry, EnabledKeysFollowRegistryOrderAndTruthValues) {
  addons::Registry reg(addons::ADDON_MODULES());
  struct Case {
    json addons;
    std::vector<std::string> expected;
  } cases[] = {
      {{{"smart_word_guard", true}, {"budget_guardrail", true}},
       {"budget_guardrail", "smart_word_guard"}},
      {{{"not_an_addon", true}, {"local_llm", 1}}, {"local_llm"}},
      {{{"local_llm", ""}, {"inline_trigger", json::array()}, {"cloud_llm", "yes"}}, {"cloud_llm"}},
      {json::object(), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reg.enabled_addon_keys(json{{"addons", c.addons}}), c.expected) << c.addons.dump();
  EXPECT_TRUE(reg.enabled_addon_keys(json{{"addons", "all"}}).empty());
  EXPECT_TRUE(reg.enabled_addon_keys(json::array()).empty());
}

TEST(AddonRegistry, ModuleThatFailsToLoadIsLeftOutAndLoadingRetriesAfterAnEmptyResult) {
  std::vector<std::string> journal;
  auto good = std::make_shared<FakeAddon>("good", &journal);
  int attempts = 0;
  std::vector<addons::AddonModule> modules = {
      {"broken",
       [&]() -> std::shared_ptr<addons::Addon> {
         ++attempts;
         throw std::runtime_error("no such file");
       }},
      {"good", [good] { return good; }},
  };
  addons::Registry reg(modules);
  testing::internal::CaptureStdout();
  json meta = reg.load_addon_meta();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[addons] Failed to load addon module 'broken': no such file"),
            std::string::npos);
  EXPECT_EQ(meta.size(), 1u);
  EXPECT_TRUE(meta.contains("good"));
  EXPECT_EQ(reg.enabled_addon_keys(json{{"addons", {{"broken", true}, {"good", true}}}}),
            std::vector<std::string>{"good"});
  reg.load_addon_modules();
  EXPECT_EQ(attempts, 1) << "a map with modules in it is kept";

  addons::Registry none({{"broken", [&]() -> std::shared_ptr<addons::Addon> {
                            ++attempts;
                            throw std::runtime_error("x");
                          }}});
  testing::internal::CaptureStdout();
  none.load_addon_modules();
  none.load_addon_modules();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(attempts, 3) << "an empty map is no cache";
}

// ---- dispatchers ----

TEST(AddonRegistry, NothingEnabledMeansNothingHappens) {
  Fakes f;
  for (auto& a : f.addons) {
    a->precheck = [] { return false; };
    a->take_over = [](json&) -> OverrideAnswer { return std::string("taken"); };
  }
  (*f.settings)["addons"] = json::object();
  auto reg = f.registry();
  addons::PrecheckRuntime pre;
  pre.settings = f.ref();
  EXPECT_TRUE(reg.precheck_enhance(pre));
  json request = {{"text", "x"}};
  EXPECT_EQ(reg.enhance_override(f.override_runtime(&request), &request), std::nullopt);
  // A runtime without settings enables nothing either.
  EXPECT_TRUE(reg.precheck_enhance(addons::PrecheckRuntime{}));
  EXPECT_TRUE(f.journal.empty());
}

TEST(AddonRegistry, PrecheckStopsAtTheFirstRefusalAndAFailingPrecheckAllows) {
  struct Case {
    const char* name;
    std::vector<int> answers;  // per add-on: 1 allow, 0 refuse, -1 throw, 2 no hook
    bool expected;
    std::vector<std::string> called;
  } cases[] = {
      {"all allow", {1, 1, 1, 1}, true, {"a", "b", "c", "d"}},
      {"failure allows, later refusal blocks", {-1, 1, 0, 1}, false, {"a", "b", "c"}},
      {"first refusal stops", {0, 1, 1, 1}, false, {"a"}},
      {"missing hooks are skipped", {2, -1, 2, 1}, true, {"b", "d"}},
  };
  for (const Case& c : cases) {
    Fakes f;
    for (std::size_t i = 0; i < 4; ++i) {
      int answer = c.answers[i];
      if (answer == 2) continue;
      f[i].precheck = [answer]() -> bool {
        if (answer < 0) throw std::runtime_error("precheck broke");
        return answer == 1;
      };
    }
    auto reg = f.registry();
    addons::PrecheckRuntime rt;
    rt.settings = f.ref();
    EXPECT_EQ(reg.precheck_enhance(rt), c.expected) << c.name;
    std::vector<std::string> called;
    for (auto& entry : f.journal) called.push_back(entry.substr(0, entry.find(':')));
    EXPECT_EQ(called, c.called) << c.name;
  }
}

TEST(AddonRegistry, TakeOverEndsAtTheFirstEngineThatAnswers) {
  using Script = std::function<OverrideAnswer(json&)>;
  const Script decline = [](json&) -> OverrideAnswer { return std::monostate{}; };
  const Script blank = [](json&) -> OverrideAnswer { return std::string("  \n "); };
  const Script broken = [](json&) -> OverrideAnswer { throw std::runtime_error("engine broke"); };
  const Script not_a_record = [](json&) -> OverrideAnswer { return json::array({1}); };
  const Script text = [](json&) -> OverrideAnswer { return std::string("  Better text. "); };
  const Script no_provider = [](json&) -> OverrideAnswer { return json{{"enhanced_text", "ok"}}; };
  const Script only_warning = [](json&) -> OverrideAnswer { return json{{"warning", "w"}}; };
  const Script own_provider = [](json&) -> OverrideAnswer {
    return json{{"error", "Local AI is not ready yet."}, {"provider", "local_llm"}};
  };
  struct Case {
    const char* name;
    std::vector<Script> scripts;  // a, b, c (d never answers)
    std::optional<json> expected;
    std::size_t engines_asked;
  } cases[] = {
      {"every engine declines", {decline, blank, broken}, std::nullopt, 4},
      {"non-record answer goes on", {not_a_record, decline, decline}, std::nullopt, 4},
      {"text is trimmed and gets the key",
       {blank, text, decline},
       json{{"enhanced_text", "Better text."}, {"provider", "b"}},
       2},
      {"record gets the key as provider",
       {broken, no_provider, text},
       json{{"enhanced_text", "ok"}, {"provider", "b"}},
       2},
      {"warning-only record stops the search",
       {only_warning, text, text},
       json{{"warning", "w"}, {"provider", "a"}},
       1},
      {"own provider is kept",
       {decline, decline, own_provider},
       json{{"error", "Local AI is not ready yet."}, {"provider", "local_llm"}},
       3},
  };
  for (const Case& c : cases) {
    Fakes f;
    for (std::size_t i = 0; i < 3; ++i) f[i].take_over = c.scripts[i];
    f[3].take_over = decline;
    auto reg = f.registry();
    json request = {{"text", "t"}};
    EXPECT_EQ(reg.enhance_override(f.override_runtime(&request), &request), c.expected) << c.name;
    EXPECT_EQ(f.journal.size(), c.engines_asked) << c.name;
  }
}

TEST(AddonRegistry, EnginesShareOneRequestRecordWithTheCaller) {
  Fakes f({"byok", "local"});
  f[0].take_over = [](json& request) -> OverrideAnswer {
    request["source"] = "byok_fallback:" + request["source"].get<std::string>();
    request["_skip_local_override"] = true;
    return std::monostate{};
  };
  json seen_by_second;
  f[1].take_over = [&](json& request) -> OverrideAnswer {
    seen_by_second = request;
    return std::monostate{};
  };
  auto reg = f.registry();
  json request = {{"text", "t"}, {"source", "shortcut"}};
  // Given only through the runtime's payload, the request is still the caller's object.
  EXPECT_EQ(reg.enhance_override(f.override_runtime(&request)), std::nullopt);
  EXPECT_EQ(seen_by_second["source"], "byok_fallback:shortcut");
  EXPECT_EQ(request["source"], "byok_fallback:shortcut");
  EXPECT_EQ(request["_skip_local_override"], true);
}

TEST(AddonRegistry, RequestHooksRunInOrderWithTheirOptionsAndSkipFailures) {
  Fakes f;
  (*f.settings)["addons_config"] = {{"a", {{"language", "Spanish"}}}, {"c", "not a record"}};
  (*f.settings)["addons"]["d"] = false;
  f[0].payload = [](json& r, const json& options) { r["translate_to"] = options["language"]; };
  f[1].payload = [](json&, const json&) { throw std::runtime_error("payload broke"); };
  f[2].payload = [](json& r, const json& options) { r["c_options"] = options; };
  f[3].payload = [](json& r, const json&) { r["d"] = true; };
  auto reg = f.registry();
  json request = {{"text", "t"}};
  reg.apply_ai_payload_addons(request, f.ref());
  EXPECT_EQ(request,
            (json{{"text", "t"}, {"translate_to", "Spanish"}, {"c_options", json::object()}}));
  EXPECT_EQ(f.journal, (std::vector<std::string>{"a:payload", "b:payload", "c:payload"}));

  json not_a_record = json::array();
  reg.apply_ai_payload_addons(not_a_record, f.ref());
  EXPECT_EQ(f.journal.size(), 3u);
}

// A completion hook changes and saves the live map: the change is in the application object's
// map and in the file, next to a change another thread made after the runtime was built.
TEST(AddonRegistry, HooksReadAndSaveTheLiveSettingsMap) {
  testsupport::ConfigSandbox sandbox;
  core::App the_app(std::make_unique<core::FakeScheduler>());
  core::set_current(&the_app);
  the_app.replace_settings(velloq::config::load_settings());
  the_app.with_settings([](json& s) { s["addons"]["d"] = true; });

  Fakes f;
  json seen;
  f[3].completed = [&](const addons::CompletedRuntime& rt) {
    seen = rt.settings.copy();
    rt.settings.update([](json& s) { s["hook_mark"] = "from hook"; });
    rt.settings.save();
  };
  auto reg = f.registry();
  addons::CompletedRuntime rt;
  rt.settings = addons::SettingsRef::of_app(the_app);
  the_app.with_settings([](json& s) { s["late_change"] = 7; });
  reg.on_enhance_completed(rt);

  EXPECT_EQ(seen["late_change"], 7);
  EXPECT_EQ(the_app.setting("hook_mark"), "from hook");
  json stored = json::parse(sandbox.read_settings_text());
  EXPECT_EQ(stored["hook_mark"], "from hook");
  EXPECT_EQ(stored["late_change"], 7);
  core::set_current(nullptr);
}

TEST(AddonRegistry, MutualExclusionSwitchesPeersOffBeforeTheOwnEnableHook) {
  Fakes f({"a", "b", "c"});
  int saves = 0;
  f[1].disabled = [] {};
  auto reg = f.registry({{"engines", {"a", "b"}}});
  addons::SwitchUi ui;
  ui.settings = f.ref();
  ui.save_settings = [&] { ++saves; };
  EXPECT_EQ(reg.get_mutex_peers("a"), std::vector<std::string>{"b"});
  EXPECT_TRUE(reg.get_mutex_peers("c").empty());
  reg.on_addon_enabled("a", ui);
  EXPECT_EQ((*f.settings)["addons"]["b"], false);
  EXPECT_EQ((*f.settings)["addons"]["c"], true);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(f.journal, std::vector<std::string>{"b:disabled"});
}

// The Features section shows a switch hook's failure, so it reaches the caller; a peer switched
// off by the exclusion rule fails quietly, and a missing hook does nothing.
TEST(AddonRegistry, SwitchHookFailuresPassToTheCallerExceptForPeers) {
  Fakes f({"a", "b"});
  f[1].disabled = [] { throw std::runtime_error("panel broke"); };
  auto reg = f.registry({{"pair", {"a", "b"}}});
  addons::SwitchUi ui;
  ui.settings = f.ref();
  EXPECT_THROW(reg.on_addon_disabled("b", ui), std::runtime_error);
  EXPECT_NO_THROW(reg.on_addon_disabled("a", ui));
  EXPECT_NO_THROW(reg.on_addon_enabled("a", ui));
  EXPECT_EQ((*f.settings)["addons"]["b"], false);
  EXPECT_NO_THROW(reg.on_addon_enabled("unknown", ui));
}

TEST(AddonRegistry, PrecheckEntryFailsOpen) {
  core::set_current(nullptr);
  EXPECT_TRUE(addons::_budget_guardrail_precheck_and_reserve("text"));

  testsupport::ConfigSandbox sandbox;
  core::App the_app(std::make_unique<core::FakeScheduler>());
  core::set_current(&the_app);
  the_app.replace_settings(json{{"addons", {{"a", true}}}});
  Fakes f({"a"});
  f[0].precheck = [] { return false; };
  auto reg = f.registry();
  addons::ScopedRegistry scoped(reg);
  addons::set_precheck_sources({.mode_type = [] { return std::string("smart"); }});
  EXPECT_FALSE(addons::_budget_guardrail_precheck_and_reserve("text", true));
  f[0].precheck = []() -> bool { throw std::runtime_error("broke"); };
  EXPECT_TRUE(addons::_budget_guardrail_precheck_and_reserve("text", true));
  addons::set_precheck_sources({});
  core::set_current(nullptr);
}

}  // namespace
