// The own-key add-on's configuration and the route rules both engines follow: the option
// readers and the route-order normaliser, the provider table, the key at rest (in a fake
// keyring), switching the add-on on (seeding, moving a clear key into the keyring), the fallback
// tags, who takes a request in each route order, the output-language rule, and the output
// guard's strictness lookup with its cache.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "accounts/session.h"
#include "addons/custom_api_key/config.h"
#include "addons/custom_api_key/custom_api_key.h"
#include "addons/routing.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "platform/fake_secret_store.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"

namespace {

namespace key = addons::custom_api_key;
namespace routing = addons::routing;
namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using Routes = std::vector<std::string>;

// An application object on a virtual clock, and a fake keyring, for each test.
class OwnKeyConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scheduler = std::make_unique<core::FakeScheduler>();
    scheduler_ = scheduler.get();
    app_ = std::make_unique<core::App>(std::move(scheduler));
    core::set_current(app_.get());
    auto fake = std::make_unique<platform::FakeSecretStore>();
    store_ = fake.get();
    use_store_ = std::make_unique<platform::ScopedSecretStore>(std::move(fake));
    key::testing::reset_guard_strictness_cache();
  }
  void TearDown() override {
    use_store_.reset();
    core::set_current(nullptr);
    app_.reset();
    http::testing::set_clock(nullptr);
  }

  // The switch record the Features section hands on_enabled, over the application's settings;
  // each written option is noted in `written`.
  addons::SwitchUi switch_ui() {
    addons::SwitchUi ui;
    ui.settings = addons::SettingsRef::of_app(*app_);
    ui.get_addon_config = [this](const std::string& k) {
      return app_->with_settings([&](json& s) {
        const json c = s.value("addons_config", json::object());
        return c.is_object() && c.contains(k) ? c[k] : json::object();
      });
    };
    ui.set_addon_config_value = [this](const std::string& k, const std::string& f, const json& v) {
      written_.push_back(f);
      app_->with_settings([&](json& s) { s["addons_config"][k][f] = v; });
    };
    return ui;
  }
  json options() {
    return app_->with_settings([](json& s) {
      return s.value("addons_config", json::object()).value(key::ADDON_KEY, json::object());
    });
  }

  std::unique_ptr<core::App> app_;
  core::FakeScheduler* scheduler_ = nullptr;
  platform::FakeSecretStore* store_ = nullptr;
  std::unique_ptr<platform::ScopedSecretStore> use_store_;
  std::vector<std::string> written_;
};

const std::string ENTRY = std::string(key::KEYRING_SERVICE) + "/" + key::KEYRING_ENTRY;

// ---- option readers ----

struct ReaderRow {
  const char* name;
  json options;
  std::string provider, model, base_url;
  int timeout, threshold;
  bool fallback;
};

TEST_F(OwnKeyConfig, OptionReadersGiveDefaultsAndClamp) {
  const std::string deepseek = std::string(key::DEFAULT_DEEPSEEK_ORIGIN) + "/v1";
  const std::vector<ReaderRow> rows = {
      {"empty record", json::object(), "deepseek", "deepseek-chat", deepseek, 18, 220, true},
      {"not a record", json("x"), "deepseek", "deepseek-chat", deepseek, 18, 220, true},
      {"trimmed and folded",
       {{"provider", " DeepSeek "},
        {"model", " my-model "},
        {"base_url", " https://p.example/v1// "},
        {"timeout_sec", "30"},
        {"auto_local_words_threshold", 40},
        {"allow_cloud_fallback", false}},
       "deepseek",
       "my-model",
       "https://p.example/v1",
       30,
       40,
       false},
      {"model aliases in any case",
       {{"model", "DeepSeek-V4-Pro"}, {"timeout_sec", 3}, {"auto_local_words_threshold", -5}},
       "deepseek",
       "deepseek-reasoner",
       deepseek,
       6,
       0,
       true},
      {"flash alias, upper clamps",
       {{"model", "deepseek-v4-FLASH"},
        {"timeout_sec", 500},
        {"auto_local_words_threshold", 6000},
        {"allow_cloud_fallback", 0}},
       "deepseek",
       "deepseek-chat",
       deepseek,
       90,
       5000,
       false},
      {"zero and nonsense read as the default",
       {{"provider", ""},
        {"model", ""},
        {"timeout_sec", 0},
        {"auto_local_words_threshold", "many"},
        {"allow_cloud_fallback", nullptr}},
       "deepseek",
       "deepseek-chat",
       deepseek,
       18,
       220,
       false},
      {"other provider: no base url",
       {{"provider", "GROK"}, {"timeout_sec", "abc"}},
       "grok",
       "deepseek-chat",
       "",
       18,
       220,
       true},
  };
  for (const ReaderRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(key::_cfg_provider(r.options), r.provider);
    EXPECT_EQ(key::_cfg_model(r.options, r.provider), r.model);
    EXPECT_EQ(key::_cfg_base_url(r.options), r.base_url);
    EXPECT_EQ(key::_cfg_timeout(r.options), r.timeout);
    EXPECT_EQ(key::_cfg_auto_threshold_words(r.options), r.threshold);
    EXPECT_EQ(key::_cfg_allow_cloud_fallback(r.options), r.fallback);
  }
}

TEST_F(OwnKeyConfig, TheDeepSeekOriginIsASetting) {
  app_->with_settings(
      [](json& s) { s[key::DEEPSEEK_ORIGIN_SETTING] = " http://127.0.0.1:4000/ "; });
  EXPECT_EQ(key::_cfg_base_url(json::object()), "http://127.0.0.1:4000/v1");
  EXPECT_EQ(key::_cfg_base_url(json::object(), "grok"), "");
}

TEST_F(OwnKeyConfig, TheKeyComesFromTheKeyringTheClearFormsOrTheLegacyField) {
  store_->put(key::KEYRING_SERVICE, key::KEYRING_ENTRY, " sk-ring ");
  struct Row {
    const char* name;
    json options;
    std::string key;
  } rows[] = {
      {"keyring reference",
       {{"api_key_secure", "keyring:custom_api_key"}, {"api_key", "old"}},
       "sk-ring"},
      {"prefix-less value is the key",
       {{"api_key_secure", " sk-clear "}, {"api_key", "old"}},
       "sk-clear"},
      {"Windows-protected value: the legacy key",
       {{"api_key_secure", "dpapi:@@not base64@@"}, {"api_key", " sk-legacy "}},
       "sk-legacy"},
      {"another keyring entry is not read", {{"api_key_secure", "keyring:other"}}, ""},
      {"nothing stored", json::object(), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(key::_cfg_api_key(r.options), r.key) << r.name;
}

TEST_F(OwnKeyConfig, AKeyringThatDoesNotAnswerReadsAsEmpty) {
  store_->set_status(platform::SecretStatus::locked);
  EXPECT_EQ(key::_cfg_api_key(json{{"api_key_secure", key::KEYRING_REFERENCE}}), "");
  store_->set_status(platform::SecretStatus::ok);
  store_->set_answer_later(true);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::read_secret_waiting(key::KEYRING_SERVICE, key::KEYRING_ENTRY,
                                          std::chrono::milliseconds(200))
                .status,
            platform::SecretStatus::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  store_->release_held();  // a late answer is dropped harmlessly
}

TEST_F(OwnKeyConfig, TheUserInterfaceThreadNeverWaitsOnTheKeyring) {
  int argc = 1;
  char name[] = "own_key_config_test";
  char* argv[] = {name, nullptr};
  QCoreApplication qapp(argc, argv);
  store_->put(key::KEYRING_SERVICE, key::KEYRING_ENTRY, "sk-ring");
  store_->set_answer_later(true);  // a keyring that would make a waiter wait
  const json options{{"api_key_secure", key::KEYRING_REFERENCE}};
  EXPECT_EQ(key::_cfg_api_key(options), "");
  EXPECT_TRUE(store_->ops().empty()) << "nothing was even asked";
  store_->set_answer_later(false);
  std::string from_worker;
  std::thread([&] { from_worker = key::_cfg_api_key(options); }).join();
  EXPECT_EQ(from_worker, "sk-ring");
}

// ---- the key at rest ----

TEST_F(OwnKeyConfig, StoringAKeyPutsItInTheKeyringAndAnswersOnlyTheReference) {
  std::optional<std::optional<std::string>> stored;
  key::_secure_key_for_storage("  sk-new  ", [&](std::optional<std::string> s) { stored = s; });
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, std::optional<std::string>(key::KEYRING_REFERENCE));
  EXPECT_EQ(store_->entries().at(ENTRY), "sk-new");

  // An empty key clears it: the entry goes, the stored form is empty.
  stored.reset();
  key::_secure_key_for_storage("   ", [&](std::optional<std::string> s) { stored = s; });
  EXPECT_EQ(*stored, std::optional<std::string>(""));
  EXPECT_FALSE(store_->entries().contains(ENTRY));
}

TEST_F(OwnKeyConfig, AKeyringThatRefusesTheKeyStoresNothing) {
  for (auto status : {platform::SecretStatus::no_service, platform::SecretStatus::locked,
                      platform::SecretStatus::failed}) {
    store_->set_status(status);
    std::optional<std::optional<std::string>> stored;
    key::_secure_key_for_storage("sk-new", [&](std::optional<std::string> s) { stored = s; });
    ASSERT_TRUE(stored.has_value()) << platform::secret_status_name(status);
    EXPECT_EQ(*stored, std::nullopt) << platform::secret_status_name(status);
    EXPECT_TRUE(store_->entries().empty());
  }
}

// ---- switching the add-on on ----

TEST_F(OwnKeyConfig, SwitchingOnSeedsEachAbsentOptionAndKeepsThePresentOnes) {
  app_->with_settings([](json& s) {
    s["addons_config"]["custom_api_key"] = {{"model", "deepseek-reasoner"}, {"timeout_sec", 40}};
  });
  auto addon = key::load_addon();
  addon->on_enabled(switch_ui());
  EXPECT_EQ(written_,
            (std::vector<std::string>{"provider", "allow_cloud_fallback", "route_priority",
                                      "route_mode", "prefer_local_for_short_text",
                                      "auto_local_words_threshold", "connection_state"}));
  const json o = options();
  EXPECT_EQ(o["model"], "deepseek-reasoner");
  EXPECT_EQ(o["timeout_sec"], 40);
  EXPECT_EQ(o["route_priority"], json::array({"local", "byok", "cloud"}));
  EXPECT_EQ(o["auto_local_words_threshold"], 220);
  EXPECT_FALSE(o.contains("api_key_secure"));
  EXPECT_TRUE(store_->ops().empty()) << "no key to move";
  addon->on_disabled(switch_ui());
  EXPECT_EQ(options(), o) << "switching off keeps the options";
}

TEST_F(OwnKeyConfig, SwitchingOnMovesAClearKeyIntoTheKeyring) {
  struct Row {
    const char* name;
    json stored;
  } rows[] = {
      {"legacy field", {{"api_key", " sk-legacy "}}},
      {"prefix-less secure field", {{"api_key_secure", "sk-legacy"}, {"api_key", "sk-older"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app_->with_settings([&](json& s) { s["addons_config"]["custom_api_key"] = r.stored; });
    key::load_addon()->on_enabled(switch_ui());
    scheduler_->run_due();
    EXPECT_EQ(store_->entries().at(ENTRY), "sk-legacy");
    EXPECT_EQ(options()["api_key_secure"], key::KEYRING_REFERENCE);
    EXPECT_EQ(options()["api_key"], "");
    EXPECT_EQ(key::_cfg_api_key(options()), "sk-legacy");
  }
}

TEST_F(OwnKeyConfig, AClearKeyStaysWhereItWasWhenTheKeyringRefusesIt) {
  store_->set_status(platform::SecretStatus::locked);
  app_->with_settings([](json& s) {
    s["addons_config"]["custom_api_key"] = {{"api_key", "sk-legacy"}};
  });
  key::load_addon()->on_enabled(switch_ui());
  scheduler_->run_due();
  EXPECT_EQ(options()["api_key"], "sk-legacy");
  EXPECT_FALSE(options().contains("api_key_secure"));
}

TEST_F(OwnKeyConfig, AKeyChangedWhileTheKeyringWroteIsLeftAlone) {
  store_->set_answer_later(true);
  app_->with_settings([](json& s) {
    s["addons_config"]["custom_api_key"] = {{"api_key", "sk-legacy"}};
  });
  key::load_addon()->on_enabled(switch_ui());
  // Sign-out removes the options before the keyring has answered.
  app_->with_settings([](json& s) { s.erase("addons_config"); });
  store_->set_answer_later(false);
  store_->release_held();
  scheduler_->run_due();
  EXPECT_EQ(options(), json::object()) << "the options are not brought back";
  EXPECT_FALSE(store_->entries().contains(ENTRY)) << "and the key written meanwhile goes again";
}

TEST_F(OwnKeyConfig, AccountOptionsRemovedTakeTheKeyringEntryWithThem) {
  store_->put(key::KEYRING_SERVICE, key::KEYRING_ENTRY, "sk-ring");
  key::on_account_options_removed();
  EXPECT_FALSE(store_->entries().contains(ENTRY));
}

// ---- the route order ----

TEST(RouteOrder, NormalisedListsAndTheModeFallback) {
  struct Row {
    json options;
    Routes order;
  } rows[] = {
      {{{"route_priority", json::array()}}, {"local", "byok", "cloud"}},
      {{{"route_priority", {"byok", "byok"}}}, {"byok", "local", "cloud"}},
      {{{"route_priority", {"BYOK", "cloud"}}}, {"byok", "cloud", "local"}},
      {{{"route_priority", {"cloud", "cloud"}}}, {"cloud", "local", "byok"}},
      {{{"route_priority", {" Local ", 5, "gpu", nullptr, "cloud"}}}, {"local", "cloud", "byok"}},
      {{{"route_priority", "byok,cloud"}, {"route_mode", "byok_priority"}},
       {"byok", "cloud", "local"}},
      {{{"route_mode", " BYOK_PRIORITY "}}, {"byok", "cloud", "local"}},
      {{{"route_mode", "auto_threshold"}}, {"local", "byok", "cloud"}},
      {json::object(), {"local", "byok", "cloud"}},
      {json("not a record"), {"local", "byok", "cloud"}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(routing::_cfg_route_priority(r.options), r.order) << r.options.dump();
}

TEST(RouteOrder, TheLocalRoutesStoredListTest) {
  const auto with_stored = [](const json& stored) {
    return json{{"addons_config", {{"custom_api_key", {{"route_priority", stored}}}}}};
  };
  struct Row {
    json settings;
    json request;
    bool declines;
  } rows[] = {
      {with_stored({"cloud", "local", "byok"}), json::object(), true},
      {with_stored({" CLOUD ", "LOCAL"}), json::object(), true},
      {with_stored({"local", "cloud"}), json::object(), false},
      // Both must be in the stored list: nothing is appended for this test.
      {with_stored({"cloud", "byok"}), json::object(), false},
      {with_stored("cloud,local"), json::object(), false},
      {json{{"addons_config", {{"custom_api_key", {{"route_mode", "byok_priority"}}}}}},
       json::object(), false},
      {with_stored({"local", "cloud"}), json{{"_skip_local_override", true}}, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(routing::local_route_declines(r.settings, r.request), r.declines)
        << r.settings.dump();
}

TEST(Providers, LabelsAndReadiness) {
  EXPECT_EQ(key::PROVIDER_CHOICES().size(), 5u);
  struct Row {
    const char* key;
    const char* label;
    bool implemented;
  } rows[] = {{"deepseek", "DeepSeek", true},     {" ChatGPT ", "ChatGPT (SOON)", false},
              {"grok", "Grok (SOON)", false},     {"gemini", "Gemini (SOON)", false},
              {"claude", "Claude (SOON)", false}, {"mistral", "DeepSeek", false}};
  for (const Row& r : rows) {
    EXPECT_EQ(key::_provider_label(r.key), r.label);
    EXPECT_EQ(key::_provider_implemented(r.key), r.implemented) << r.key;
  }
}

// ---- fallback tags ----

TEST(FallbackTags, EachRouteAddsItsPrefixOnce) {
  struct Step {
    const char* prefix;
    const char* reason;
  };
  struct Row {
    json source;
    std::vector<Step> steps;
    std::string tagged;
  } rows[] = {
      {"shortcut", {{"byok_fallback", "request_failed"}}, "byok_fallback:request_failed:shortcut"},
      {" Run_Button ",
       {{"byok_fallback", "request_failed"}},
       "byok_fallback:request_failed:run_button"},
      {"shortcut",
       {{"byok_fallback", "request_failed"}, {"local_fallback", "local_error"}},
       "local_fallback:local_error:byok_fallback:request_failed:shortcut"},
      {"shortcut",
       {{"byok_fallback", "http_500"}, {"byok_fallback", "empty_result"}},
       "byok_fallback:http_500:shortcut"},
      {nullptr, {{"byok_fallback", " Guard Meta "}}, "byok_fallback:guard_meta"},
      {"", {{"local_fallback", ""}}, "local_fallback:fallback"},
  };
  for (const Row& r : rows) {
    json request = r.source.is_null() ? json::object() : json{{"source", r.source}};
    for (const Step& s : r.steps) routing::tag_fallback_source(request, s.prefix, s.reason);
    EXPECT_EQ(request["source"], r.tagged);
  }
  json request{{"source", "inline_trigger"}};
  routing::_set_fallback_source(request, "config_error");
  EXPECT_EQ(request["source"], "byok_fallback:config_error:inline_trigger");
}

// ---- who takes a request ----

json engines(const Routes& order, bool local_on, json own = json::object(),
             json local = json::object()) {
  own["route_priority"] = order;
  own["provider"] = own.value("provider", "deepseek");
  return json{{"addons", {{"custom_api_key", true}, {"local_llm", local_on}}},
              {"addons_config", {{"custom_api_key", own}, {"local_llm", local}}}};
}

// Which route handles the request, and where it goes when that route fails, by the rules:
// the own-key route asked first, then the local route, then the service.
std::pair<std::string, std::string> walk(const json& settings, const std::string& text) {
  const json own = settings["addons_config"]["custom_api_key"];
  const bool local_on = routing::addon_switched_on(settings, "local_llm");
  json request{{"text", text}, {"source", "shortcut"}};
  const auto local_or_cloud = [&] {
    return local_on && !routing::local_route_declines(settings, request) ? "local" : "cloud";
  };
  if (key::own_key_route_check(settings, own, text) == key::OwnKeyCheck::take) {
    key::_fallback_to_cloud(request, settings, own, "request_failed");
    const std::string next = local_or_cloud();
    return {"byok", next == "local" ? "local, then cloud" : "cloud"};
  }
  const std::string handler = local_or_cloud();
  return {handler, handler == "local" ? "cloud" : "none"};
}

TEST(WhoTakesARequest, TheSixOrders) {
  struct Row {
    Routes order;
    std::string handled_by, after_failure;
  } rows[] = {
      {{"local", "byok", "cloud"}, "local", "cloud"},
      {{"local", "cloud", "byok"}, "local", "cloud"},
      {{"byok", "local", "cloud"}, "byok", "local, then cloud"},
      {{"byok", "cloud", "local"}, "byok", "cloud"},
      {{"cloud", "local", "byok"}, "cloud", "none"},
      {{"cloud", "byok", "local"}, "cloud", "none"},
  };
  for (const Row& r : rows) {
    const auto [handler, after] = walk(engines(r.order, true), "please fix this sentence");
    EXPECT_EQ(handler, r.handled_by) << r.order[0] << "," << r.order[1] << "," << r.order[2];
    EXPECT_EQ(after, r.after_failure) << r.order[0] << "," << r.order[1] << "," << r.order[2];
  }
}

TEST(WhoTakesARequest, WithTheLocalEngineOffTheOwnKeyRouteTakesAllButCloudFirst) {
  const Routes orders[] = {{"local", "byok", "cloud"}, {"local", "cloud", "byok"},
                           {"byok", "local", "cloud"}, {"byok", "cloud", "local"},
                           {"cloud", "local", "byok"}, {"cloud", "byok", "local"}};
  for (const Routes& order : orders) {
    const bool cloud_first = routing::stands_before(order, "cloud", "byok");
    const auto [handler, after] = walk(engines(order, false), "please fix this sentence");
    EXPECT_EQ(handler, cloud_first ? "cloud" : "byok") << order[0] << "," << order[1];
    EXPECT_EQ(after, cloud_first ? "none" : "cloud") << order[0] << "," << order[1];
  }
}

TEST(WhoTakesARequest, ShortTextsGoToTheLocalEngine) {
  const Routes order{"byok", "local", "cloud"};
  const std::string five_words = "one two three four five";
  struct Row {
    const char* name;
    json own, local;
    bool local_on;
    std::string text, handled_by;
  } rows[] = {
      {"own-key option",
       {{"prefer_local_for_short_text", true}, {"auto_local_words_threshold", 5}},
       json::object(),
       true,
       five_words,
       "local"},
      {"one word over",
       {{"prefer_local_for_short_text", true}, {"auto_local_words_threshold", 4}},
       json::object(),
       true,
       five_words,
       "byok"},
      {"local option first",
       {{"prefer_local_for_short_text", true}},
       {{"prefer_local_for_short_text", false}},
       true,
       five_words,
       "byok"},
      {"local option on",
       json::object(),
       {{"prefer_local_for_short_text", true}},
       true,
       five_words,
       "local"},
      {"threshold 0 turns it off",
       {{"prefer_local_for_short_text", true}, {"auto_local_words_threshold", -5}},
       json::object(),
       true,
       five_words,
       "byok"},
      {"local engine off",
       {{"prefer_local_for_short_text", true}},
       json::object(),
       false,
       five_words,
       "byok"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(walk(engines(order, r.local_on, r.own, r.local), r.text).first, r.handled_by)
        << r.name;
}

TEST(WhoTakesARequest, TheChecksInTheirOrder) {
  const Routes lbc{"local", "byok", "cloud"};
  EXPECT_EQ(key::own_key_route_check(engines({"cloud", "byok", "local"}, true),
                                     json{{"provider", "grok"}, {"route_priority", {"cloud"}}}, ""),
            key::OwnKeyCheck::cloud_first);
  const json grok = engines(lbc, true, {{"provider", "grok"}});
  EXPECT_EQ(key::own_key_route_check(grok, grok["addons_config"]["custom_api_key"], ""),
            key::OwnKeyCheck::provider_not_ready);
  const json ds = engines(lbc, true);
  EXPECT_EQ(key::own_key_route_check(ds, ds["addons_config"]["custom_api_key"], "  "),
            key::OwnKeyCheck::empty_text);
  EXPECT_EQ(key::own_key_route_check(ds, ds["addons_config"]["custom_api_key"], "text"),
            key::OwnKeyCheck::local_first);
}

TEST(WhoTakesARequest, AFailedOwnKeyCallInByokPriorityModeGoesToCloud) {
  const json settings{{"addons", {{"custom_api_key", true}, {"local_llm", true}}},
                      {"addons_config", {{"custom_api_key", {{"route_mode", "byok_priority"}}}}}};
  const json own = settings["addons_config"]["custom_api_key"];
  EXPECT_EQ(key::own_key_route_check(settings, own, "some text"), key::OwnKeyCheck::take);
  json request{{"source", "shortcut"}};
  key::_fallback_to_cloud(request, settings, own, "request_failed");
  EXPECT_EQ(request["_skip_local_override"], true);
  EXPECT_EQ(request["_byok_fallback_reason"], "request_failed");
  EXPECT_EQ(request["_byok_fallback_provider"], "deepseek");
  EXPECT_TRUE(routing::local_route_declines(settings, request));
}

// ---- the output-language rule ----

TEST(OutputLanguage, TheRuleSetsOneOfTheTwoFields) {
  const json hints{
      {"force_language", "German"}, {"translate_to", "French"}, {"keep_input_language", false}};
  const auto with = [](bool on, json options) {
    return json{{"addons", {{"language_translation", on}}},
                {"addons_config", {{"language_translation", options}}}};
  };
  struct Row {
    const char* name;
    json settings;
    json after;
  } rows[] = {
      {"translate",
       with(true, {{"mode", " Translate "}, {"language", " Spanish "}}),
       {{"translate_to", "Spanish"}}},
      {"keep", with(true, {{"mode", "keep"}}), {{"keep_input_language", true}}},
      {"keep by default", with(true, json::object()), {{"keep_input_language", true}}},
      {"translate without a language", with(true, {{"mode", "translate"}, {"language", " "}}),
       hints},
      {"another mode", with(true, {{"mode", "auto"}}), hints},
      {"add-on off", with(false, {{"mode", "translate"}, {"language", "Spanish"}}), hints},
  };
  for (const Row& r : rows) {
    json request = hints;
    routing::apply_output_language_rule(request, r.settings);
    EXPECT_EQ(request, r.after) << r.name;
  }
}

// ---- the output guard's strictness ----

TEST_F(OwnKeyConfig, StrictnessFromTheSettingsTheRequestTheCacheOrTheService) {
  http::FakeTransport fake;
  http::ScopedTransport use(fake);
  double now = 1000.0;
  http::testing::set_clock([&] { return now; });
  const json service{{"backend_url", "http://127.0.0.1:9/ "}};
  const auto prompts_calls = [&] {
    std::size_t n = 0;
    for (const auto& c : fake.calls())
      n += c.request.url == "http://127.0.0.1:9/api/local-llm-prompts";
    return n;
  };

  EXPECT_EQ(
      key::_guard_strictness(json{{"enhancement_guard_strictness", "STRICT"}}, json::object()),
      "strict");
  EXPECT_EQ(key::_guard_strictness(service, json{{"enhancement_guard_strictness", " Light "}}),
            "light");
  EXPECT_EQ(key::_guard_strictness(service, json{{"enhancement_guard_strictness", "loud"}}),
            "balanced");
  EXPECT_EQ(prompts_calls(), 0u) << "a set value asks nothing";

  fake.script("/api/local-llm-prompts",
              http::FakeTransport::reply(200, {{"enhancement_guard_strictness", "strict"}}));
  EXPECT_EQ(key::_guard_strictness(service, json::object()), "strict");
  ASSERT_EQ(prompts_calls(), 1u);
  const auto call = fake.calls().back();
  EXPECT_EQ(call.request.method, "GET");
  EXPECT_EQ(call.request.timeout, http::Timeout(2.0, 2.0));
  EXPECT_TRUE(call.request.headers.empty()) << "no token, no extra headers";
  EXPECT_EQ(call.connection, http::Connection::Own);

  now += 299.0;
  EXPECT_EQ(key::_guard_strictness(service, json::object()), "strict");
  EXPECT_EQ(prompts_calls(), 1u) << "cached for 300 s";

  now += 2.0;
  fake.script("/api/local-llm-prompts", http::FakeTransport::failure(http::ErrorKind::ReadTimeout));
  EXPECT_EQ(key::_guard_strictness(service, json::object()), "balanced");
  fake.script("/api/local-llm-prompts", http::FakeTransport::text_reply(200, "<html>"));
  EXPECT_EQ(key::_guard_strictness(service, json::object()), "balanced");
  fake.script("/api/local-llm-prompts",
              http::FakeTransport::reply(503, {{"enhancement_guard_strictness", "light"}}));
  EXPECT_EQ(key::_guard_strictness(service, json::object()), "balanced");
  EXPECT_EQ(prompts_calls(), 4u) << "a failure keeps nothing, so each call asks again";

  fake.script("/api/local-llm-prompts", http::FakeTransport::reply(200, json::object()));
  EXPECT_EQ(key::_guard_strictness(service, json::object()), "balanced");
  EXPECT_EQ(key::_guard_strictness(service, json::object()), "balanced");
  EXPECT_EQ(prompts_calls(), 5u) << "an answer without the value is cached as balanced";

  key::testing::reset_guard_strictness_cache();
  const std::size_t before = fake.call_count();
  EXPECT_EQ(key::_guard_strictness(json{{"backend_url", " / "}}, json::object()), "balanced");
  EXPECT_EQ(fake.call_count(), before) << "no service address: nothing is asked";
}

}  // namespace
