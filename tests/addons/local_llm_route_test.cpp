// The local_llm add-on against a stand-in inference server launched as the engine's own server
// and the stand-in service (the prompts and the usage billing): the take-over route's declines,
// tags and errors, its rule path, the text as the model sees it and as the guard judges it,
// billing, the long-text warning, masking and the same-output retry; the switch's hooks through
// the registry with a recording switch `ui`; and the removal of the files, also with a folder
// that cannot be deleted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "addons/local_llm/billing.h"
#include "addons/local_llm/chat.h"
#include "addons/local_llm/local_llm.h"
#include "addons/local_llm/route.h"
#include "addons/local_llm/server.h"
#include "addons/local_llm/setup.h"
#include "addons/local_llm/text_prep.h"
#include "addons/registry.h"
#include "addons/undeletable.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "support/engine_archives.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/transform_guard.h"

namespace {

namespace fs = std::filesystem;
namespace llm = addons::local_llm;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string DEMO = "demo-token-0000000000000000";  // the stand-in's account, 500 credits
// Twelve correct words (and one café): past every rule, on to the model.
const std::string SENTENCE =
    "The team moved every café meeting to Friday because several people were away.";
const std::string SENTENCE_FIXED =
    "The team moved every café meeting to Friday, because several people were away.";
// Eight words with one misspelt long word.
const std::string MISSPELT = "I definately want to see the new house";
const std::string MISSPELT_FIXED = "I definitely want to see the new house";

std::string words(int n) {
  static const char* pool[] = {"the",     "team",    "moved",  "every", "meeting", "to", "friday",
                               "because", "several", "people", "were",  "away",    "on", "leave"};
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string(pool[i % 14]);
  return out;
}

// Thirty words whose only content word is misspelt: the spell-check's correction shares no
// content word with the text as received.
std::string thirty_misspelt(const std::string& word) {
  std::string out;
  for (int i = 0; i < 7; ++i) out += "it is " + word + " the ";
  return out + "it is";
}

class LocalRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { svc_ = new testsupport::Standin(); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }

  void SetUp() override {
    svc_->reset();
    local_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", dir_.path() / "local");
    app_ = std::make_unique<core::App>(std::make_unique<core::FakeScheduler>());
    core::set_current(app_.get());
    // The setup's hosts are loopback ones the download rule refuses: no setup goes online.
    app_->with_settings([](json& s) {
      s[llm::RELEASE_HOST_KEY] = "127.0.0.1:9";
      s[llm::RELEASE_API_HOST_KEY] = "127.0.0.1:9";
      s[llm::MODEL_HOST_KEY] = "127.0.0.1:9";
    });
    llm::testing::reset();
    llm::testing::reset_server();
    llm::testing::reset_prompts_cache();
    llm::testing::set_state_observer([this](const llm::SetupState& s) {
      std::lock_guard lock(states_mutex_);
      statuses_.push_back(s.status);
    });
    llm::testing::set_sleep([](std::chrono::milliseconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    port_ = testsupport::unused_loopback_port();
    llm::testing::set_server_port(port_);
    record_env_ =
        std::make_unique<testsupport::ScopedEnv>("STANDIN_LLAMA_RECORD", record().string());
    script_env_ =
        std::make_unique<testsupport::ScopedEnv>("STANDIN_LLAMA_SCRIPT", script_path().string());
    script(json{{"load_ms", 0}});
    fs::create_directories(llm::_engine_dir());
    fs::copy_file(testsupport::standin_llama_server_program(), llm::_server_exe(),
                  fs::copy_options::overwrite_existing);
    fs::create_directories(llm::_model_dir());
    testsupport::write_file(llm::_model_path(), "model");
    ASSERT_TRUE(llm::_start_server()) << llm::_last_launch_error();
    llm::_set_state({.status = std::string(llm::STATUS_READY), .pull_progress = 1.0});
    clear_statuses();
  }
  void TearDown() override {
    llm::_cancel_requested() = true;
    EXPECT_TRUE(llm::testing::wait_for_worker(30000));
    llm::_stop_server();
    app_->workers().stop_and_wait(std::chrono::seconds(20));
    llm::testing::set_state_observer({});
    llm::testing::set_sleep({});
    llm::testing::set_server_port(0);
    llm::testing::reset();
    llm::testing::reset_server();
    llm::testing::reset_prompts_cache();
    core::set_current(nullptr);
    app_.reset();
    record_env_.reset();
    script_env_.reset();
    local_.reset();
  }

  // ---- the stand-in inference server ----
  fs::path record() const { return dir_.path() / "record.jsonl"; }
  fs::path script_path() const { return dir_.path() / "script.json"; }
  void script(const json& s) { testsupport::write_file(script_path(), s.dump()); }
  void answers(const json& list, int status = 200) {
    script(json{{"answers", list}, {"status", status}});
  }
  std::vector<json> chat_requests() const {
    std::vector<json> out;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) {
      const json event = json::parse(line);
      if (event["event"] == "request" && event["path"] == llm::CHAT_PATH)
        out.push_back(json::parse(event["body"].get<std::string>()));
    }
    return out;
  }
  static std::string user_message(const json& request) {
    return request["messages"][1]["content"].get<std::string>();
  }
  static std::string system_message(const json& request) {
    return request["messages"][0]["content"].get<std::string>();
  }

  // ---- the request ----
  static json settings(json patch = json::object()) {
    json s{{"backend_url", svc_->base_url() + "/"},
           {"user_token", DEMO},
           {"addons", {{"local_llm", true}}},
           {"addons_config", json::object()}};
    s.merge_patch(patch);
    return s;
  }
  struct Outcome {
    std::optional<json> result;  // nothing: declined
    json payload;
  };
  static Outcome run(const std::string& text, const json& s = settings(),
                     const json& cfg = json::object(), const std::string& mode = "fast",
                     const std::string& source = "shortcut") {
    Outcome out;
    out.payload = json{{"text", text}, {"mode", mode}, {"source", source}};
    addons::OverrideRuntime rt;
    rt.payload = &out.payload;
    rt.text = text;
    rt.mode = mode;
    rt.context_key = "app:MOUSEPAD";
    const addons::OverrideAnswer answer = llm::local_enhance(rt, out.payload, s, cfg);
    if (const json* record = std::get_if<json>(&answer)) out.result = *record;
    EXPECT_FALSE(std::holds_alternative<std::string>(answer));
    return out;
  }
  static std::vector<json> billed() {
    std::vector<json> out;
    for (const auto& r : svc_->requests(llm::USAGE_PATH)) out.push_back(r["json"]);
    return out;
  }

  void clear_statuses() {
    std::lock_guard lock(states_mutex_);
    statuses_.clear();
  }
  bool setup_ran() {
    EXPECT_TRUE(llm::testing::wait_for_worker(30000));
    std::lock_guard lock(states_mutex_);
    return std::find(statuses_.begin(), statuses_.end(), llm::STATUS_CHECKING) != statuses_.end();
  }

  static testsupport::Standin* svc_;
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedEnv> local_, record_env_, script_env_;
  std::unique_ptr<core::App> app_;
  int port_ = 0;
  std::mutex states_mutex_;
  std::vector<std::string> statuses_;
};

testsupport::Standin* LocalRoute::svc_ = nullptr;

// ---- declines ----

TEST_F(LocalRoute, DeclinesWithoutATagLeaveTheRequestForTheNextRoute) {
  struct Case {
    std::string name;
    json settings_patch;
    json payload_flag;  // set on the payload before the call
    std::string text;
  };
  const std::vector<Case> cases = {
      {"cloud before local, any letter case",
       {{"addons_config", {{"custom_api_key", {{"route_priority", {" Cloud", "LOCAL", "byok"}}}}}}},
       nullptr,
       SENTENCE},
      {"handed to cloud by the own-key route", json::object(), true, SENTENCE},
      {"an empty text", json::object(), nullptr, "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json payload{{"text", c.text}, {"mode", "fast"}, {"source", "shortcut"}};
    if (!c.payload_flag.is_null()) payload["_skip_local_override"] = c.payload_flag;
    addons::OverrideRuntime rt;
    rt.payload = &payload;
    rt.text = c.text;
    rt.mode = "fast";
    const auto answer = llm::local_enhance(rt, payload, settings(c.settings_patch), {});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(answer));
    EXPECT_EQ(payload["source"], "shortcut");
  }
  EXPECT_TRUE(chat_requests().empty());
  EXPECT_TRUE(billed().empty());
}

TEST_F(LocalRoute, AnEngineThatIsNotReadyDeclinesWithItsStatusAndAnIdleOneStartsTheSetup) {
  struct Case {
    std::string status;
    std::string source;
    std::string tagged;
    bool setup_started;
  };
  const std::vector<Case> cases = {
      {"error", "shortcut", "local_fallback:not_ready_error:shortcut", false},
      {"downloading_model", "run_button", "local_fallback:not_ready_downloading_model:run_button",
       false},
      {"error", " LOCAL_FALLBACK:guard_x:Shortcut ", "local_fallback:guard_x:shortcut", false},
      {"", "", "local_fallback:not_ready_unknown", false},
      {"idle", "shortcut", "local_fallback:not_ready_idle:shortcut", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " / " + c.source);
    llm::_set_state({.status = c.status});
    clear_statuses();
    const Outcome out = run(SENTENCE, settings(), {}, "fast", c.source);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.payload["source"], c.tagged);
    EXPECT_EQ(setup_ran(), c.setup_started);
    if (!c.setup_started) {
      EXPECT_EQ(llm::_get_state().status, c.status);
    }
  }
  EXPECT_TRUE(chat_requests().empty());
}

// Every reason of the failure table: tagged with cloud fallback on, its error with it off.
TEST_F(LocalRoute, EveryFailureFallsBackTaggedOrEndsWithItsErrorWhenFallbackIsOff) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string text;
    json cfg;
    std::string reason;
    std::string error;  // a prefix for the server's failure
  };
  const std::vector<Case> cases = {
      {"setting up", [] { llm::_set_state({.status = std::string("starting")}); }, SENTENCE,
       json::object(), "not_ready_starting", llm::SETTING_UP_ERROR},
      {"failed setup", [] { llm::_set_state({.status = std::string("error")}); }, SENTENCE,
       json::object(), "not_ready_error", llm::NOT_READY_ERROR},
      {"cached balance of 0", [] { llm::_write_credit_cache(DEMO, 0); }, SENTENCE, json::object(),
       "credit_cache_empty", llm::CREDIT_CACHE_EMPTY_ERROR},
      {"more words than the short-text limit", [] {}, SENTENCE,
       json{{"prefer_local_for_short_text", true}, {"prefer_cloud_above_words", 5}},
       "long_text_threshold",
       "Local AI is set to handle only up to 5 words first. Use Cloud fallback or raise the short "
       "text limit in Local LLM settings."},
      {"the server fails", [this] { answers(json::array({SENTENCE_FIXED}), 500); }, SENTENCE,
       json::object(), "local_error", llm::LOCAL_ERROR_PREFIX},
      {"a truncated answer",
       [this] {
         answers(json::array({json{{"content", "The"}, {"finish_reason", "length"}}}));
       },
       SENTENCE, json::object(), "empty_or_truncated", llm::EMPTY_RESULT_ERROR},
      // The model sees the corrected text and answers it; the guard judges it against the text
      // as received, which shares no content word with it.
      {"an answer off the received text",
       [this] {
         answers(json::array({llm::_rule_based_spellcheck(thirty_misspelt("definately"), "")}));
       },
       thirty_misspelt("definately"), json::object(), "guard_no_source_overlap",
       llm::OFF_TASK_ERROR},
  };
  for (const bool fallback : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (fallback ? " (fallback on)" : " (fallback off)"));
      llm::_set_state({.status = std::string(llm::STATUS_READY)});
      std::error_code ec;
      fs::remove(llm::_credit_cache_path(), ec);
      script(json::object());
      c.arrange();
      json cfg = c.cfg;
      if (!fallback) cfg["allow_cloud_fallback"] = false;
      const Outcome out = run(c.text, settings(), cfg);
      if (fallback) {
        EXPECT_FALSE(out.result);
        EXPECT_EQ(out.payload["source"], "local_fallback:" + c.reason + ":shortcut");
      } else {
        ASSERT_TRUE(out.result);
        ASSERT_EQ(out.result->size(), 1u) << out.result->dump();
        EXPECT_THAT(out.result->at("error").get<std::string>(), StartsWith(c.error));
        EXPECT_EQ(out.payload["source"], "shortcut");
      }
    }
  }
  EXPECT_TRUE(billed().empty());
}

TEST_F(LocalRoute, TheModelSeesTheThirtyWordTextCorrected) {
  answers(json::array({"whatever"}));
  run(thirty_misspelt("definately"));
  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(user_message(requests[0]), HasSubstr("it is definitely the it is"));
  EXPECT_THAT(user_message(requests[0]), ::testing::Not(HasSubstr("definately")));
}

// ---- served ----

TEST_F(LocalRoute, TheServerAnswersTheTextAndTheUsageIsBilled) {
  answers(json::array({SENTENCE_FIXED}));
  const Outcome out = run(SENTENCE);
  ASSERT_TRUE(out.result);
  const json& r = *out.result;
  EXPECT_EQ(r["enhanced_text"], SENTENCE_FIXED);
  EXPECT_EQ(r["provider"], "local_llm");
  EXPECT_EQ(r["credits"], 499);  // the stand-in's 500 less its rate of 1
  EXPECT_FALSE(r.contains("warning"));
  const json& t = r["timings"];
  EXPECT_EQ(t["model"], "qwen2.5-7b-instruct-q3_k_m.gguf");
  EXPECT_EQ(t["mode"], "fast");
  EXPECT_EQ(t["speed_profile"], "local");
  for (const char* key : {"total_ms", "openai_ms", "db_ms"}) {
    const double v = t[key].get<double>();
    EXPECT_GT(v, 0.0) << key;
    EXPECT_NEAR(v * 100, std::round(v * 100), 1e-6) << key << " has more than two decimals";
  }
  EXPECT_GE(t["total_ms"].get<double>(), t["openai_ms"].get<double>() + t["db_ms"].get<double>());

  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(system_message(requests[0]),
              HasSubstr(velloq::transform_guard::TRANSFORMATION_GUARD_INSTRUCTION));
  EXPECT_THAT(user_message(requests[0]),
              HasSubstr("<selected_text>\n" + SENTENCE + "\n</selected_text>"));
  // The text's characters, not its bytes.
  const auto bills = billed();
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bills[0]["char_count"], 77);
  EXPECT_EQ(bills[0]["source"], "shortcut");
  EXPECT_EQ(bills[0]["mode"], "fast");
  EXPECT_EQ(bills[0]["token"], DEMO);
}

TEST_F(LocalRoute, AShortMisspeltTextIsCorrectedByRuleUnlessAnOutputLanguageIsSet) {
  const Outcome by_rule = run(MISSPELT);
  ASSERT_TRUE(by_rule.result);
  EXPECT_EQ(by_rule.result->at("enhanced_text"), MISSPELT_FIXED);
  EXPECT_EQ(by_rule.result->at("credits"), 499);
  EXPECT_EQ(by_rule.result->at("timings")["speed_profile"], "local_rule");
  EXPECT_EQ(by_rule.result->at("timings")["openai_ms"], 0.0);
  EXPECT_TRUE(chat_requests().empty());
  ASSERT_EQ(billed().size(), 1u);
  EXPECT_EQ(billed()[0]["char_count"], MISSPELT.size());

  answers(json::array({"Ich möchte das neue Haus unbedingt sehen"}));
  const json german{{"addons", {{"language_translation", true}}},
                    {"addons_config",
                     {{"language_translation", {{"mode", "translate"}, {"language", "German"}}}}}};
  const Outcome translated = run(MISSPELT, settings(german));
  ASSERT_TRUE(translated.result);
  EXPECT_EQ(translated.result->at("enhanced_text"), "Ich möchte das neue Haus unbedingt sehen");
  EXPECT_EQ(translated.result->at("timings")["speed_profile"], "local");
  EXPECT_EQ(translated.payload["translate_to"], "German");
  ASSERT_EQ(chat_requests().size(), 1u);
  EXPECT_THAT(system_message(chat_requests()[0]), HasSubstr("The output MUST be in German."));
}

TEST_F(LocalRoute, BillingWithoutABalanceStillDeliversTheText) {
  struct Case {
    std::string name;
    json reply;
  };
  const std::vector<Case> cases = {
      {"refused (-1)", {{"status", 400}, {"json", {{"error", "Insufficient credits"}}}}},
      {"no balance", {{"status", 200}, {"json", {{"ok", true}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json s = c.reply;
    s["path"] = llm::USAGE_PATH;
    svc_->script(s);
    const Outcome out = run(MISSPELT);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->at("enhanced_text"), MISSPELT_FIXED);
    EXPECT_FALSE(out.result->contains("credits"));
  }
}

TEST_F(LocalRoute, TextsAboveTheThresholdGetTheLongTextWarningAndAreStillServed) {
  struct Case {
    int words;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {200, std::nullopt},
      {201,
       "Long text (201 words) — local AI works best under 200 words. Consider switching to Cloud "
       "mode for best results."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string text = words(c.words);
    answers(json::array({text}));
    const Outcome out = run(text);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->at("enhanced_text"), text);
    EXPECT_EQ(out.result->value("warning", json()), c.warning ? json(*c.warning) : json());
  }
}

TEST_F(LocalRoute, AnUnchangedAnswerGetsOneGrammarPass) {
  answers(json::array({SENTENCE, SENTENCE_FIXED}));
  const Outcome out = run(SENTENCE);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->at("enhanced_text"), SENTENCE_FIXED);
  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string grammar;
  for (const auto& [key, prompt] : llm::SYSTEM_PROMPTS())
    if (key == "grammar") grammar = prompt;
  EXPECT_THAT(system_message(requests[1]), StartsWith(grammar));
  EXPECT_EQ(requests[1]["stream"], false);
}

TEST_F(LocalRoute, PersonalDataIsMaskedForTheModelAndRestoredInTheResult) {
  const std::string text = "Please send the final report to john@example.com before the meeting";
  answers(json::array({"Please send the final report to [EMAIL_1] before the meeting."}));
  const json shield{{"addons", {{"privacy_shield", true}}},
                    {"addons_config", {{"privacy_shield", {{"apply_local", true}}}}}};
  const Outcome out = run(text, settings(shield));
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->at("enhanced_text"),
            "Please send the final report to john@example.com before the meeting.");
  ASSERT_EQ(chat_requests().size(), 1u);
  EXPECT_THAT(user_message(chat_requests()[0]), HasSubstr("report to [EMAIL_1] before"));
  EXPECT_THAT(user_message(chat_requests()[0]), ::testing::Not(HasSubstr("john@example.com")));
}

// ---- the switch ----

struct SwitchRecord {
  json options = json::object();
  std::vector<std::string> calls;
  bool answer = true;
};

addons::SwitchUi switch_ui(const std::shared_ptr<SwitchRecord>& rec, bool with_question = true) {
  addons::SwitchUi ui;
  ui.get_addon_config = [rec](const std::string& key) {
    return key == llm::ADDON_KEY ? rec->options : json::object();
  };
  ui.set_addon_config_value = [rec](const std::string&, const std::string& field, const json& v) {
    rec->options[field] = v;
    rec->calls.push_back("set " + field);
  };
  if (with_question) {
    ui.ask_yes_no = [rec](const QString& title, const QString& message) {
      rec->calls.push_back("ask " + title.toStdString());
      EXPECT_EQ(message.toStdString(),
                "Local AI runs entirely on your device for full privacy.\n\nFirst time setup "
                "downloads about ~3.5 GB of data (one time only).\n\nAllow the download now?");
      return rec->answer;
    };
    ui.revert_consent_denied = [rec] { rec->calls.push_back("revert"); };
    ui.open_addon_settings = [rec] { rec->calls.push_back("open settings"); };
  }
  return ui;
}

TEST_F(LocalRoute, SwitchingOnSeedsAsksBeforeTheDownloadAndStartsTheSetup) {
  addons::Registry registry({{"local_llm", llm::load_addon}});
  const fs::path partial = llm::_model_dir() / "qwen2.5-7b-instruct-q3_k_m.gguf.partial";
  struct Case {
    std::string name;
    bool model_present;
    bool answer;
    json options;
    std::vector<std::string> calls;
    bool setup_started;
  };
  const std::vector<Case> cases = {
      {"model present",
       true,
       true,
       json::object(),
       {"set allow_cloud_fallback", "set send_anonymous_telemetry"},
       true},
      {"options kept",
       true,
       true,
       json{{"allow_cloud_fallback", false}, {"send_anonymous_telemetry", false}},
       {},
       true},
      {"download allowed",
       false,
       true,
       json::object(),
       {"set allow_cloud_fallback", "set send_anonymous_telemetry",
        "ask Local AI — download required", "open settings"},
       true},
      {"download declined",
       false,
       false,
       json{{"allow_cloud_fallback", true}},
       {"set send_anonymous_telemetry", "ask Local AI — download required", "revert"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    llm::_stop_server();
    llm::_set_state(
        {.status = std::string("error"), .message = std::string("Engine download failed.")});
    fs::create_directories(llm::_model_dir());
    testsupport::write_file(partial, "half");
    std::error_code ec;
    if (c.model_present)
      testsupport::write_file(llm::_model_path(), "model");
    else
      fs::remove(llm::_model_path(), ec);
    auto rec = std::make_shared<SwitchRecord>();
    rec->options = c.options;
    rec->answer = c.answer;
    clear_statuses();
    registry.on_addon_enabled("local_llm", switch_ui(rec));
    EXPECT_EQ(rec->calls, c.calls);
    EXPECT_EQ(setup_ran(), c.setup_started);
    EXPECT_EQ(fs::exists(partial), !c.setup_started);
    if (!c.setup_started) {
      EXPECT_EQ(llm::_get_state().status, "error");
    }
  }
  // The Features section's reduced record has no question: nothing is asked.
  fs::remove(llm::_model_path());
  auto rec = std::make_shared<SwitchRecord>();
  llm::_set_state({.status = std::string("idle")});
  clear_statuses();
  registry.on_addon_enabled("local_llm", switch_ui(rec, false));
  EXPECT_EQ(rec->calls,
            (std::vector<std::string>{"set allow_cloud_fallback", "set send_anonymous_telemetry"}));
  EXPECT_TRUE(setup_ran());
}

TEST_F(LocalRoute, SwitchingOffCancelsStopsTheServerAndLeavesIdle) {
  addons::Registry registry({{"local_llm", llm::load_addon}});
  ASSERT_TRUE(llm::_server_is_ready());
  llm::_set_state({.status = std::string("ready"),
                   .pull_progress = 1.0,
                   .message = std::string("Local AI is ready")});
  registry.on_addon_disabled("local_llm", switch_ui(std::make_shared<SwitchRecord>()));
  EXPECT_TRUE(llm::_cancel_requested().load());
  EXPECT_FALSE(llm::_server_is_ready());
  EXPECT_EQ(llm::_count_server_processes(), 0);
  EXPECT_EQ(llm::_get_state(), (llm::SetupState{"idle", 0.0, "", ""}));
}

// ---- removing the files ----

TEST_F(LocalRoute, RemovingTheFilesKeepsTheCreditCacheAndTheQueue) {
  llm::_write_credit_cache(DEMO, 42);
  testsupport::write_file(llm::_pending_usage_path(), "{\"char_count\": 3}\n");
  const json result = llm::_uninstall_local_llm();
  EXPECT_EQ(result, (json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(llm::_engine_dir()));
  EXPECT_FALSE(fs::exists(llm::_model_dir()));
  EXPECT_TRUE(fs::exists(llm::_credit_cache_path()));
  EXPECT_TRUE(fs::exists(llm::_pending_usage_path()));
  EXPECT_EQ(llm::_count_server_processes(), 0);
  EXPECT_EQ(llm::_get_state().status, "idle");
  // Nothing left to delete is no failure.
  EXPECT_EQ(llm::_uninstall_local_llm(), (json{{"ok", true}}));
}

TEST_F(LocalRoute, AFolderThatCannotBeDeletedIsNamedWithItsFailure) {
  testsupport::Undeletable stuck(llm::_model_dir() / "keep" / "stuck.bin");
  if (!stuck.works()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  const json result = llm::_uninstall_local_llm();
  EXPECT_EQ(result["ok"], false);
  const std::string error = result["error"].get<std::string>();
  EXPECT_THAT(error, StartsWith(llm::_model_dir().string() + ": "));
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line for the one folder: " << error;
  EXPECT_GT(error.size(), llm::_model_dir().string().size() + 2);
  EXPECT_FALSE(fs::exists(llm::_engine_dir())) << "the engine folder goes first";
}

}  // namespace
