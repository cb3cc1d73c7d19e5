// The enhancement core on the fake transport: word caps and the tail joined back, the rule
// route, the output-language rule, take-over by engine add-ons, the service call with its
// wake-ups and one retry, every failure text, and per-call outcomes of concurrent calls.

#include "velloq/ai_core.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "addons/registry.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"
#include "velloq/utils.h"

namespace {

namespace ai = velloq::ai_core;
namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using http::ErrorKind;
using http::FakeTransport;
using http::Timeout;
using testsupport::ScopedEnv;

constexpr const char* BASE = "http://127.0.0.1:5999";
constexpr const char* TOKEN = "tok-123456";

// "w1 w2 ... wn".
std::string words(int n, int from = 1) {
  std::string out;
  for (int i = from; i < from + n; ++i) out += (i > from ? " w" : "w") + std::to_string(i);
  return out;
}

// An add-on with scripted hooks; an unscripted hook is not implemented.
struct FakeAddon : addons::Addon {
  std::string name;
  std::function<void(json& request)> payload;
  std::function<addons::OverrideAnswer(json& request)> take_over;
  std::function<void(const addons::CompletedRuntime&)> completed;

  explicit FakeAddon(std::string k) : name(std::move(k)) {}
  std::string key() const override { return name; }
  json meta() const override { return json{{"title", name}}; }
  bool has_hook(addons::Hook hook) const override {
    using addons::Hook;
    return (hook == Hook::apply_ai_payload && payload) ||
           (hook == Hook::enhance_override && take_over) ||
           (hook == Hook::on_enhance_completed && completed);
  }
  void apply_ai_payload(json& request, const addons::SettingsRef&, const json&) override {
    if (!payload) throw addons::NotImplemented{addons::Hook::apply_ai_payload};
    payload(request);
  }
  addons::OverrideAnswer enhance_override(const addons::OverrideRuntime&, json& request,
                                          const addons::SettingsRef&, const json&,
                                          const addons::ChunkCallback&) override {
    if (!take_over) throw addons::NotImplemented{addons::Hook::enhance_override};
    return take_over(request);
  }
  void on_enhance_completed(const addons::CompletedRuntime& rt) override {
    if (!completed) throw addons::NotImplemented{addons::Hook::on_enhance_completed};
    completed(rt);
  }
};

json ok_reply(const std::string& text, json extra = json::object()) {
  json r{{"enhanced_text", text}, {"credits", 41}, {"credits_used", 1}, {"gpt_model", "gpt-x"}};
  r.update(extra);
  return r;
}

class AiCore : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    ai::testing::reset();
    http::testing::reset_warm_state();
    app_.replace_settings(json{{"user_token", TOKEN},
                               {"backend_url", BASE},
                               {"addons", json::object()},
                               {"addons_config", json::object()}});
    ai::set_core_state({[this] { return mode_; },
                        [this](const std::string& m) { errors_.push_back(m); },
                        [this](const std::string& m) { warnings_.push_back(m); }});
    ai::set_root(&root_);
  }
  void TearDown() override {
    ai::testing::reset();
    core::set_current(nullptr);
  }

  // The /enhance bodies that were sent, in order.
  std::vector<json> enhance_bodies() const {
    std::vector<json> out;
    for (const auto& c : fake_.calls())
      if (c.request.url == std::string(BASE) + "/enhance")
        out.push_back(*c.request.options.json_body);
    return out;
  }
  // "GET /health 3.05/8" lines for every call, in order.
  std::vector<std::string> call_lines() const {
    std::vector<std::string> out;
    for (const auto& c : fake_.calls()) {
      std::ostringstream line;
      line << c.request.method << ' ' << c.request.url.substr(std::string(BASE).size()) << ' '
           << c.request.timeout.connect_s << '/' << c.request.timeout.read_s;
      out.push_back(line.str());
    }
    return out;
  }
  void set(const char* key, json value) {
    app_.with_settings([&](json& s) { s[key] = std::move(value); });
  }
  // Runs what workers posted to the user-interface thread (the toasts).
  void run_ui() { scheduler_->run_due(); }

  testsupport::ConfigSandbox sandbox_;
  core::FakeScheduler* scheduler_ = new core::FakeScheduler();
  core::App app_{std::unique_ptr<core::Scheduler>(scheduler_)};
  QWidget root_;
  json mode_ = json{{"type", "manual"}, {"smart_select", false}};
  std::vector<std::string> errors_, warnings_;
  FakeTransport fake_;
  http::ScopedTransport use_fake_{fake_};
};

// A registry of fake add-ons, in the given order, made the process registry for the scope.
struct FakeRegistry {
  std::vector<std::shared_ptr<FakeAddon>> list;
  std::unique_ptr<addons::Registry> registry;
  std::unique_ptr<addons::ScopedRegistry> scope;

  explicit FakeRegistry(std::vector<std::string> keys) {
    std::vector<addons::AddonModule> modules;
    for (auto& k : keys) {
      auto a = std::make_shared<FakeAddon>(k);
      list.push_back(a);
      modules.push_back({k, [a] { return a; }});
    }
    registry = std::make_unique<addons::Registry>(std::move(modules));
    scope = std::make_unique<addons::ScopedRegistry>(*registry);
  }
  FakeAddon& operator[](std::size_t i) { return *list[i]; }
};

// ---- word caps ----

TEST(AiCoreWordCap, SplitKeepsTheWhiteSpaceAtTheCutAndTheTailUntouched) {
  struct Case {
    std::string text;
    std::int64_t cap;
    std::string kept, separator, tail;
  } cases[] = {
      {"a b c", 3, "a b c", "", ""},                     // at the cap: unchanged
      {"a\n\nb  c", 3, "a\n\nb  c", "", ""},             // white space included
      {"  a\tb\n c  d e\n", 3, "a b c", "  ", "d e\n"},  // kept part collapsed
      {"a b\n\n  c d", 2, "a b", "\n\n  ", "c d"},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       2, "a b", "\xE3\x80\x80", "c"},  // Unicode spaces
      {"caf\xC3\xA9 na\xC3\xAFve x", 2, "caf\xC3\xA9 na\xC3\xAFve", " ", "x"},
      {"", 5, "", "", ""},
  };
  for (const Case& c : cases) {
    const ai::WordCapSplit s = ai::_apply_word_cap(c.text, c.cap);
    EXPECT_EQ(s.kept, c.kept) << c.text;
    EXPECT_EQ(s.separator, c.separator) << c.text;
    EXPECT_EQ(s.tail, c.tail) << c.text;
    EXPECT_EQ(s.capped, !c.tail.empty()) << c.text;
  }
}

TEST_F(AiCore, WordCapsByModeSpeedAndEnvironment) {
  struct Case {
    const char* name;
    const char* mode_type;
    std::optional<std::string> override_mode;
    json optimize_for_speed;  // null: missing
    std::optional<std::string> env;
    int words_in;
    int words_sent;
  } cases[] = {
      {"fast", "fast", {}, nullptr, {}, 100, 40},
      {"smart", "smart", {}, nullptr, {}, 100, 45},
      {"manual", "manual", {}, nullptr, {}, 100, 85},
      {"refine", "fast", "refine", nullptr, {}, 100, 85},
      {"speed off", "fast", {}, false, {}, 320, 300},
      {"speed on", "fast", {}, true, {}, 100, 40},
      {"env 5 is 10", "manual", {}, nullptr, "5", 100, 10},
      {"env abc", "manual", {}, nullptr, "abc", 100, 85},
      {"env 0", "manual", {}, nullptr, "0", 100, 85},
      {"env -3", "manual", {}, nullptr, "-3", 100, 85},
      {"env 20", "manual", {}, nullptr, " 20 ", 100, 20},
      {"env above mode cap", "fast", {}, nullptr, "60", 100, 40},
      {"exactly the cap", "fast", {}, nullptr, {}, 40, 40},
  };
  for (const Case& c : cases) {
    fake_.clear();
    mode_["type"] = c.mode_type;
    app_.with_settings([&](json& s) {
      if (c.optimize_for_speed.is_null())
        s.erase("optimize_for_speed");
      else
        s["optimize_for_speed"] = c.optimize_for_speed;
    });
    ScopedEnv env("VELLOQ_MAX_WORDS", c.env);
    const std::string sent = words(c.words_sent);
    fake_.script("/enhance", FakeTransport::reply(200, ok_reply(sent)));
    const auto out = ai::enhance_text_with_ai(words(c.words_in), false, c.override_mode);
    ASSERT_EQ(enhance_bodies().size(), 1u) << c.name;
    EXPECT_EQ(enhance_bodies()[0]["text"], sent) << c.name;
    // The words past the cap come back after the improved part.
    EXPECT_EQ(out.text, words(c.words_in)) << c.name;
  }
}

TEST_F(AiCore, TextAtTheCapIsSentUnchangedAndTheTailIsJoinedBackAfterTheImprovedPart) {
  mode_["type"] = "fast";
  std::vector<addons::CompletedRuntime> completed;
  FakeRegistry reg({"watcher"});
  reg[0].completed = [&](const addons::CompletedRuntime& rt) { completed.push_back(rt); };
  set("addons", json{{"watcher", true}});

  const std::string exact = words(20) + "\n\n" + words(20, 21);
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply(words(40))));
  ai::enhance_text_with_ai(exact, false);
  EXPECT_EQ(enhance_bodies().at(0)["text"], exact);
  completed.clear();

  // 50 words with a paragraph break at the cut: 40 are sent, the rest comes back as it was.
  fake_.clear();
  const std::string kept = words(40);
  const std::string tail = words(10, 41) + "\n";
  const std::string input = words(20) + "\n" + words(20, 21) + "\n\n  " + tail;
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("  " + kept + ".  ")));
  const auto out = ai::enhance_text_with_ai(input, false);
  EXPECT_EQ(enhance_bodies().at(0)["text"], kept);
  EXPECT_EQ(out.text, kept + "." + "\n\n  " + tail);
  // The add-ons learn the pair that was actually enhanced.
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].text, kept);
  EXPECT_EQ(completed[0].enhanced_text, kept + ".");
}

// ---- rule route and output language ----

TEST_F(AiCore, UnknownModeTakesTheRuleRouteUnlessTranslationIsWanted) {
  mode_["type"] = "grammar";
  const auto out = ai::enhance_text_with_ai("i dont know", false);
  EXPECT_EQ(out.text, "i don't know");
  EXPECT_FALSE(out.meta);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(fake_.call_count(), 0u);
  EXPECT_EQ(ai::_enhance_attempts(), 0);

  // Over the cap of an unknown mode (85): the tail is joined back on this route too.
  const auto capped = ai::enhance_text_with_ai(words(85) + " dont\n", false);
  EXPECT_EQ(capped.text, words(85) + " dont\n");
  EXPECT_EQ(fake_.call_count(), 0u);

  set("addons", json{{"language_translation", true}});
  set("addons_config",
      json{{"language_translation", {{"mode", "translate"}, {"language", "Spanish"}}}});
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("no lo sé")));
  const auto translated = ai::enhance_text_with_ai("i dont know", false);
  ASSERT_EQ(enhance_bodies().size(), 1u);
  EXPECT_EQ(enhance_bodies()[0]["mode"], "grammar");
  EXPECT_EQ(enhance_bodies()[0]["translate_to"], "Spanish");
  EXPECT_EQ(translated.text, "no lo sé");
}

TEST_F(AiCore, OnlyOutputLanguageDecidesTheLanguageFieldsTheServiceSees) {
  struct Case {
    const char* name;
    bool output_language_on;
    json options;
    json expected;  // the three fields as sent (absent ones left out)
  } cases[] = {
      {"off: hook fields removed",
       false,
       {{"mode", "translate"}, {"language", "French"}},
       json::object()},
      {"translate",
       true,
       {{"mode", " Translate "}, {"language", " French "}},
       {{"translate_to", "French"}}},
      {"keep", true, {{"mode", "keep"}}, {{"keep_input_language", true}}},
      {"keep by default", true, json::object(), {{"keep_input_language", true}}},
      {"translate without a language keeps the hooks' fields",
       true,
       {{"mode", "translate"}},
       {{"force_language", "German"}, {"translate_to", "Italian"}, {"keep_input_language", true}}},
  };
  FakeRegistry reg({"force_enhance_language"});
  reg[0].payload = [](json& r) {
    r["force_language"] = "German";
    r["translate_to"] = "Italian";
    r["keep_input_language"] = true;
  };
  for (const Case& c : cases) {
    fake_.clear();
    set("addons",
        json{{"force_enhance_language", true}, {"language_translation", c.output_language_on}});
    set("addons_config", json{{"language_translation", c.options}});
    fake_.script("/enhance", FakeTransport::reply(200, ok_reply("Hello there.")));
    ai::enhance_text_with_ai("hello there", false);
    ASSERT_EQ(enhance_bodies().size(), 1u) << c.name;
    json seen = json::object();
    for (const char* k : {"force_language", "translate_to", "keep_input_language"})
      if (enhance_bodies()[0].contains(k)) seen[k] = enhance_bodies()[0][k];
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

TEST_F(AiCore, RequestCarriesTheCallersFieldsAndTheHooksFields) {
  FakeRegistry reg({"personal_style_index"});
  reg[0].payload = [](json& r) { r["style_brief"] = "short"; };
  set("addons", json{{"personal_style_index", true}});
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("Hello there.")));
  ai::enhance_text_with_ai("hello there", false, "refine", "button", "app:EDITOR");
  const json expected{{"text", "hello there"},  {"token", TOKEN},
                      {"mode", "refine"},       {"context_key", "app:EDITOR"},
                      {"style_brief", "short"}, {"source", "button"}};
  EXPECT_EQ(enhance_bodies().at(0), expected);

  // No mode record, no context key, no source. (Without a mode the rule route would answer,
  // unless a translation is wanted.)
  fake_.clear();
  ai::set_core_state({nullptr, nullptr, nullptr});
  set("addons", json{{"language_translation", true}});
  set("addons_config",
      json{{"language_translation", {{"mode", "translate"}, {"language", "Spanish"}}}});
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("Hello there.")));
  ai::enhance_text_with_ai("hello there", false);
  const json body = enhance_bodies().at(0);
  EXPECT_TRUE(body["mode"].is_null());
  EXPECT_EQ(body["context_key"], "");
  EXPECT_FALSE(body.contains("source"));
}

// ---- take-over by engine add-ons ----

TEST_F(AiCore, TakeOverForms) {
  struct Case {
    const char* name;
    addons::OverrideAnswer answer;
    bool reaches_service;
    std::optional<std::string> text;
    std::optional<std::string> error;
  } cases[] = {
      {"error",
       json{{"error", "  Local AI is not ready yet. Enable Cloud fallback in settings. "}},
       false,
       {},
       "Local AI is not ready yet. Enable Cloud fallback in settings."},
      {"text record", json{{"enhanced_text", "  Word  "}, {"model", "qwen"}}, false, "Word", {}},
      {"plain text", std::string(" Plain result "), false, "Plain result", {}},
      {"empty text, no error", json{{"enhanced_text", ""}}, true, "From service.", {}},
      {"only a warning", json{{"warning", "heads up"}}, true, "From service.", {}},
      {"blank error and text",
       json{{"error", " "}, {"enhanced_text", " "}},
       true,
       "From service.",
       {}},
      {"declines", std::monostate{}, true, "From service.", {}},
  };
  for (const Case& c : cases) {
    fake_.clear();
    FakeRegistry reg({"local_llm"});
    reg[0].take_over = [&](json&) { return c.answer; };
    set("addons", json{{"local_llm", true}});
    fake_.script("/enhance", FakeTransport::reply(200, ok_reply("From service.")));
    const auto out = ai::enhance_text_with_ai("from service", false);
    EXPECT_EQ(enhance_bodies().size(), c.reaches_service ? 1u : 0u) << c.name;
    EXPECT_EQ(out.text, c.text) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
  }
}

TEST_F(AiCore, EngineResultStoresCreditsPostsItsWarningAndTellsTheAddOns) {
  FakeRegistry reg({"local_llm", "personal_style_index"});
  reg[0].take_over = [](json&) {
    return json{{"enhanced_text", "  Word  "}, {"credits", 7}, {"warning", " Long text. "}};
  };
  std::vector<addons::CompletedRuntime> completed;
  reg[1].completed = [&](const addons::CompletedRuntime& rt) { completed.push_back(rt); };
  set("addons", json{{"local_llm", true}, {"personal_style_index", true}});

  const auto out = ai::enhance_text_with_ai("wrd", false, std::nullopt, "shortcut", "app:X");
  EXPECT_EQ(out.text, "Word");
  EXPECT_EQ(out.credits, json(7));
  EXPECT_EQ(app_.setting("credits"), 7);
  run_ui();
  EXPECT_EQ(warnings_, std::vector<std::string>{"Long text."});
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].text, "wrd");
  EXPECT_EQ(completed[0].enhanced_text, "  Word  ");
  EXPECT_EQ(completed[0].context_key, "app:X");
  EXPECT_EQ(completed[0].user_token, TOKEN);
  ASSERT_TRUE(out.meta);
  EXPECT_EQ((*out.meta)["provider"], "local_llm");
  EXPECT_EQ((*out.meta)["gpt_model"], "local_llm");
  EXPECT_EQ((*out.meta)["source"], "shortcut");
  EXPECT_EQ((*out.meta)["mode"], "manual");
  EXPECT_TRUE((*out.meta)["credits_used"].is_null());
  EXPECT_EQ((*out.meta)["timings"]["speed_profile"], "local");
  EXPECT_EQ((*out.meta)["timings"]["model"], "local_llm");
  EXPECT_EQ((*out.meta)["timings"]["openai_ms"], 0.0);
  EXPECT_EQ(ai::LAST_ENHANCE_META(), out.meta);
  EXPECT_EQ(ai::_enhance_attempts(), 0);
}

TEST_F(AiCore, FallbackFromTheOwnKeyRouteShowsItsWarningWithTheServiceResult) {
  FakeRegistry reg({"custom_api_key"});
  reg[0].take_over = [](json& request) -> addons::OverrideAnswer {
    request["_byok_fallback_reason"] = "http_401";
    request["_byok_fallback_provider"] = "deepseek";
    request["source"] = "byok_fallback:shortcut";
    return std::monostate{};
  };
  set("addons", json{{"custom_api_key", true}});
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("Hello there.")));
  const auto out = ai::enhance_text_with_ai("hello there", false, std::nullopt, "shortcut");
  EXPECT_EQ(out.text, "Hello there.");
  EXPECT_EQ(enhance_bodies().at(0)["source"], "byok_fallback:shortcut");
  EXPECT_EQ(enhance_bodies().at(0)["_byok_fallback_reason"], "http_401");
  EXPECT_EQ((*out.meta)["source"], "byok_fallback:shortcut");
  run_ui();
  EXPECT_EQ(warnings_,
            std::vector<std::string>{"DEEPSEEK fallback: switched provider (http 401)."});
}

// ---- the service call ----

TEST_F(AiCore, Retry503ThenHealthThenSecondPostWithTheLongRead) {
  fake_.script("/enhance", FakeTransport::reply(503, {{"error", "waking up"}}));
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("Hello there.")));
  const auto first = ai::enhance_text_with_ai("hello there", false);
  EXPECT_EQ(first.text, "Hello there.");
  const std::vector<std::string> expected_first = {
      "GET /health 3.05/8",     // the first call's wake-up, always sent
      "POST /enhance 3.05/28",  // the first call's read time-out
      "GET /health 3.05/15",    // the retry's wake-up
      "POST /enhance 3.05/45",
  };
  EXPECT_EQ(call_lines(), expected_first);

  // A later call: 22 s; the origin was warmed less than 180 s ago. A second 503 fails.
  fake_.clear();
  fake_.script("/enhance", FakeTransport::reply(503, {{"error", "waking up"}}));
  fake_.script("/enhance", FakeTransport::reply(503, {{"error", "still asleep"}}));
  const auto second = ai::enhance_text_with_ai("hello there", false);
  EXPECT_EQ(second.error, "Server Error (503): still asleep");
  const std::vector<std::string> expected_second = {"POST /enhance 3.05/22", "GET /health 3.05/15",
                                                    "POST /enhance 3.05/45"};
  EXPECT_EQ(call_lines(), expected_second);
  EXPECT_EQ(ai::_enhance_attempts(), 2);
}

TEST_F(AiCore, NetworkFailuresAndStatusesOnTheLastAttempt) {
  const std::string cannot_connect = std::string("Cannot connect to server at ") + BASE + ".";
  const std::string timed_out =
      "Request to server timed out. If you're using a Render free service, wait a few seconds and "
      "try again.";
  struct Case {
    const char* name;
    http::Response outcome;  // both attempts (a retry happens only when `posts` is 2)
    int posts;
    std::string error;
  } cases[] = {
      {"refused", FakeTransport::failure(ErrorKind::ConnectFailed), 2, cannot_connect},
      {"connect time-out", FakeTransport::failure(ErrorKind::ConnectTimeout), 2, cannot_connect},
      {"read time-out", FakeTransport::failure(ErrorKind::ReadTimeout, true), 2, timed_out},
      {"connection lost", FakeTransport::failure(ErrorKind::ConnectionLost, true), 2,
       cannot_connect},
      {"502", FakeTransport::reply(502, {{"error", "bad gateway"}}), 2,
       "Server Error (502): bad gateway"},
      {"504 text body", FakeTransport::text_reply(504, "gateway timeout"), 2,
       "Server Error (504): gateway timeout"},
      {"400 not retried", FakeTransport::reply(400, {{"error", "Bad input"}}), 1,
       "Server Error (400): Bad input"},
      {"500 without error field", FakeTransport::reply(500, {{"detail", "x"}}), 1,
       "Server Error (500): Unknown HTTP error"},
      {"500 with an empty error", FakeTransport::reply(500, {{"error", ""}}), 1,
       "Server Error (500): Unknown HTTP error"},
      {"401 text body", FakeTransport::text_reply(401, "denied"), 1, "Server Error (401): denied"},
  };
  for (const Case& c : cases) {
    fake_.clear();
    fake_.script("/enhance", c.outcome);
    fake_.script("/enhance", c.outcome);
    const auto out = ai::enhance_text_with_ai("hello there", false);
    EXPECT_EQ(enhance_bodies().size(), static_cast<std::size_t>(c.posts)) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    EXPECT_FALSE(out.text) << c.name;
    EXPECT_EQ(ai::LAST_ENHANCE_ERROR(), c.error) << c.name;
  }
}

TEST_F(AiCore, ReadTimeOutThenSuccess) {
  fake_.script("/enhance", FakeTransport::failure(ErrorKind::ReadTimeout, true));
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("Hello there.")));
  EXPECT_EQ(ai::enhance_text_with_ai("hello there", false).text, "Hello there.");
  EXPECT_EQ(enhance_bodies().size(), 2u);
}

TEST_F(AiCore, ReplyFailures) {
  struct Case {
    const char* name;
    http::Response reply;
    std::string error_prefix;
    json credits;  // the setting afterwards (null: untouched)
  } cases[] = {
      {"JSON null", FakeTransport::text_reply(200, "null"),
       "Invalid streamed response from server.", nullptr},
      {"error field", FakeTransport::reply(200, {{"error", "  Out of credits. "}, {"credits", 3}}),
       "Out of credits.", nullptr},
      {"missing text keeps the credits", FakeTransport::reply(200, {{"credits", 12}}),
       "Invalid response from server.", 12},
      {"blank text", FakeTransport::reply(200, {{"enhanced_text", "  "}, {"credits", 11}}),
       "Invalid response from server.", 11},
      {"text not a string", FakeTransport::reply(200, {{"enhanced_text", 5}}),
       "Invalid response from server.", nullptr},
      {"not JSON", FakeTransport::text_reply(200, "<html>oops</html>"),
       "An unexpected error occurred: ", nullptr},
      {"not an object", FakeTransport::reply(200, json::array({1})),
       "An unexpected error occurred: ", nullptr},
      {"off-task answer keeps the credits",
       FakeTransport::reply(
           200, ok_reply("Sure, here is the improved text: hello there", {{"credits", 9}})),
       "The AI returned an off-task result. Original text was preserved.", 9},
  };
  std::vector<std::string> completed;
  FakeRegistry reg({"watcher"});
  reg[0].completed = [&](const addons::CompletedRuntime& rt) {
    completed.push_back(rt.enhanced_text);
  };
  set("addons", json{{"watcher", true}});
  for (const Case& c : cases) {
    fake_.clear();
    app_.with_settings([](json& s) { s.erase("credits"); });
    fake_.script("/enhance", c.reply);
    const auto out = ai::enhance_text_with_ai("hello there", false);
    ASSERT_TRUE(out.error) << c.name;
    EXPECT_EQ(out.error->rfind(c.error_prefix, 0), 0u) << c.name << ": " << *out.error;
    EXPECT_EQ(app_.setting("credits"), c.credits) << c.name;
    EXPECT_EQ(out.credits.value_or(nullptr), c.credits) << c.name;
    EXPECT_FALSE(out.meta) << c.name;
    EXPECT_EQ(enhance_bodies().size(), 1u) << c.name;
  }
  EXPECT_TRUE(completed.empty());
}

// A reply's own text reaches a toast and the log: bounded, with the wording around it kept; a
// body too large to keep is an invalid reply.
TEST_F(AiCore, ServiceTextsInTheErrorAreBounded) {
  const std::string page = "<html><body><h1>Bad gateway</h1><p>" +
                           std::string(10 * 1024 * 1024, 'x') + "</p></body></html>";
  http::Response too_large = FakeTransport::text_reply(500, "");
  too_large.body_too_large = true;
  http::Response too_large_ok = FakeTransport::text_reply(200, "");
  too_large_ok.body_too_large = true;
  struct Case {
    const char* name;
    http::Response reply;
    std::string error_prefix;
  } cases[] = {
      {"10 MB HTML body", FakeTransport::text_reply(500, page),
       "Server Error (500): <html><body><h1>Bad gateway</h1><p>xxx"},
      {"a huge error field", FakeTransport::reply(500, {{"error", std::string(1 << 20, 'e')}}),
       "Server Error (500): eee"},
      {"a huge error field at 200",
       FakeTransport::reply(200, {{"error", std::string(1 << 20, 'e')}}), "eee"},
      {"a body too large to keep", too_large, "Server Error (500): Unknown HTTP error"},
      {"a body too large to keep at 200", too_large_ok, "Invalid response from server."},
  };
  for (const Case& c : cases) {
    fake_.clear();
    fake_.script("/enhance", c.reply);
    const auto out = ai::enhance_text_with_ai("hello there", false);
    ASSERT_TRUE(out.error) << c.name;
    EXPECT_EQ(out.error->rfind(c.error_prefix, 0), 0u)
        << c.name << ": " << out.error->substr(0, 80);
    EXPECT_LE(velloq::utils::code_point_length(*out.error),
              20u + velloq::utils::SERVICE_TEXT_MAX_CHARS + 1)
        << c.name;
    EXPECT_EQ(ai::LAST_ENHANCE_ERROR(), out.error) << c.name;
  }
}

TEST_F(AiCore, ServiceResultPassesTheTermRulesAndCarriesItsMeta) {
  set("addons", json{{"smart_word_guard", true}});
  set("addons_config", json{{"smart_word_guard", {{"canonical_terms_text", "e-mail => email"}}}});
  fake_.script("/enhance", FakeTransport::reply(200, {{"enhanced_text", "Send the email today. "},
                                                      {"credits", 41},
                                                      {"credits_used", 2},
                                                      {"model", "gpt-y"}}));
  const auto out =
      ai::enhance_text_with_ai("send the e-mail today", false, std::nullopt, "run_button");
  EXPECT_EQ(out.text, "Send the e-mail today.");
  EXPECT_EQ(out.credits, json(41));
  EXPECT_EQ(app_.setting("credits"), 41);
  ASSERT_TRUE(out.meta);
  const json& meta = *out.meta;
  EXPECT_EQ(meta["provider"], "cloud");
  EXPECT_EQ(meta["gpt_model"], "gpt-y");
  EXPECT_EQ(meta["source"], "run_button");
  EXPECT_EQ(meta["mode"], "manual");
  EXPECT_EQ(meta["credits_used"], 2);
  // Made up when the service sends none.
  EXPECT_EQ(meta["timings"]["speed_profile"], "unknown");
  EXPECT_TRUE(meta["timings"]["openai_ms"].is_null());
  EXPECT_EQ(meta["timings"]["model"], "gpt-y");
  EXPECT_TRUE(meta["timings"]["total_ms"].is_number());
  EXPECT_EQ(ai::LAST_ENHANCE_META(), out.meta);
  EXPECT_FALSE(ai::LAST_ENHANCE_ERROR());
}

TEST_F(AiCore, TermsRefusalAsksForTheTermsPrompt) {
  std::atomic<int> requests{0};
  ai::set_core_state({[this] { return mode_; }, nullptr, nullptr, [&] { ++requests; }});
  const int before = 0;
  fake_.script("/enhance",
               FakeTransport::reply(
                   200, {{"error", "Please accept the updated Terms and Privacy Policy."}}));
  EXPECT_EQ(ai::enhance_text_with_ai("hello there", false).error,
            "Please accept the updated Terms and Privacy Policy.");
  EXPECT_EQ(requests.load(), before + 1);

  fake_.script("/enhance", FakeTransport::reply(
                               403, {{"error", "terms of service and privacy consent required"}}));
  EXPECT_EQ(ai::enhance_text_with_ai("hello there", false).error,
            "Server Error (403): terms of service and privacy consent required");
  EXPECT_EQ(requests.load(), before + 2);

  fake_.script("/enhance", FakeTransport::reply(200, {{"error", "Terms changed"}}));
  ai::enhance_text_with_ai("hello there", false);
  EXPECT_EQ(requests.load(), before + 2);
}

// ---- preconditions and toasts ----

TEST_F(AiCore, PreconditionsFailBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    json token;
    json backend;  // null: key missing
    std::string text;
    std::optional<std::string> error;
  } cases[] = {
      {"empty text", TOKEN, BASE, "", {}},
      {"no token", "", BASE, "hi", "User Token not set. Please add it in Settings."},
      {"blank token", "  ", BASE, "hi", "User Token not set. Please add it in Settings."},
      {"empty base address", TOKEN, "", "hi", "Backend URL not set. Configure in Settings."},
  };
  for (const Case& c : cases) {
    set("user_token", c.token);
    set("backend_url", c.backend);
    const auto out = ai::enhance_text_with_ai(c.text, false);
    EXPECT_FALSE(out.text) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    EXPECT_EQ(ai::LAST_ENHANCE_ERROR(), c.error) << c.name;
  }
  EXPECT_EQ(fake_.call_count(), 0u);

  // A signed-out map (no token key) sends nothing of the earlier session.
  app_.with_settings([](json& s) { s.erase("user_token"); });
  EXPECT_EQ(ai::enhance_text_with_ai("hi", false).error,
            "User Token not set. Please add it in Settings.");

  core::set_current(nullptr);
  EXPECT_EQ(ai::enhance_text_with_ai("hi", false).error,
            "Settings not initialized. Please restart the app.");
}

TEST_F(AiCore, BaseAddressIsKeptWhenTheKeyGoesMissing) {
  ai::enhance_text_with_ai("hello there", false);
  app_.with_settings([](json& s) { s.erase("backend_url"); });
  fake_.clear();
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("Hello there.")));
  EXPECT_EQ(ai::enhance_text_with_ai("hello there", false).text, "Hello there.");
  EXPECT_EQ(enhance_bodies().size(), 1u);
  EXPECT_EQ(ai::BACKEND_URL(), BASE);
}

TEST_F(AiCore, FailureToastOnlyWhenAskedAndOnlyOnceTheRootExists) {
  fake_.set_default(FakeTransport::reply(200, {{"error", "Nope"}}));
  ai::enhance_text_with_ai("hello there", false);
  ai::enhance_text_with_ai("hello there", true);
  EXPECT_TRUE(errors_.empty());  // posted, not shown from the worker
  run_ui();
  EXPECT_EQ(errors_, std::vector<std::string>{"Nope"});

  ai::set_root(nullptr);
  ai::enhance_text_with_ai("hello there", true);
  run_ui();
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(AiCore, ProfilingAddsTheProfileHeader) {
  fake_.script("/enhance", FakeTransport::reply(200, ok_reply("Hello there.")));
  {
    ScopedEnv profile("VELLOQ_PROFILE", "1");
    ai::enhance_text_with_ai("hello there", false);
  }
  ASSERT_EQ(enhance_bodies().size(), 1u);
  for (const auto& c : fake_.calls()) {
    if (c.request.method == "POST") {
      EXPECT_EQ(c.request.headers.at("X-Profile"), "1");
    }
  }
}

// Two enhancements at once (a Refine beside the driver's) each read their own outcome.
class EchoTransport final : public http::Transport {
 public:
  http::Response send(const http::Request& r, http::Connection) override {
    if (!r.options.json_body) return FakeTransport::reply(200, {{"status", "ok"}});
    const std::string text = (*r.options.json_body)["text"];
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return FakeTransport::reply(
        200, {{"enhanced_text", text + "."}, {"credits", static_cast<int>(text.size())}});
  }
};

TEST_F(AiCore, ConcurrentCallsEachGetTheirOwnOutcome) {
  EchoTransport echo;
  http::ScopedTransport use(echo);
  std::atomic<int> mismatches{0};
  auto worker = [&](const std::string& text) {
    for (int i = 0; i < 40; ++i) {
      const auto out = ai::enhance_text_with_ai(
          text, false, i % 2 ? std::optional<std::string>("refine") : std::nullopt);
      if (out.text != text + "." || out.credits != json(static_cast<int>(text.size())) || out.error)
        ++mismatches;
    }
  };
  std::thread a(worker, std::string("first text here"));
  std::thread b(worker, std::string("the second, longer text"));
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(ai::_enhance_attempts(), 80);
}

}  // namespace
