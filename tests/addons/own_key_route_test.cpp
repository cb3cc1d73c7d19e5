// The own-key route against the stand-in's provider API (its chat-completions endpoint under
// /v1, reached as the DeepSeek origin): the answer budgets and the one retry, the reply shapes,
// the instruction with its language parts, the take-over's result record, every failure with
// fallback on and off, masking for the provider, the output guard's output language and the
// rescue text. The exact request (headers, time-out pair, body order) is read off a fake
// transport.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "addons/custom_api_key/chat_client.h"
#include "addons/custom_api_key/config.h"
#include "addons/custom_api_key/custom_api_key.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "platform/fake_secret_store.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"
#include "velloq/transform_guard.h"

namespace {

namespace key = addons::custom_api_key;
namespace http = velloq::http_client;
using json = nlohmann::ordered_json;

constexpr const char* PROVIDER_KEY = "sk-standin-provider-0000";
const std::string GUARD = velloq::transform_guard::TRANSFORMATION_GUARD_INSTRUCTION;
const std::string CORRECTION =
    "Fix grammar, spelling, and punctuation only. Keep wording and tone. Do not rewrite or add "
    "content. Return only corrected text in the same language.";

// n words of plain English.
std::string words(int n) {
  static const char* pool[] = {"the",     "team",    "moved",  "every", "meeting", "to", "friday",
                               "because", "several", "people", "were",  "away",    "on", "leave"};
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string(pool[i % 14]);
  return out;
}

class OwnKeyRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new testsupport::Standin(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    standin_->reset();
    app_ = std::make_unique<core::App>(std::make_unique<core::FakeScheduler>());
    core::set_current(app_.get());
    app_->replace_settings(json{{"backend_url", standin_->base_url()},
                                {key::DEEPSEEK_ORIGIN_SETTING, standin_->base_url()},
                                {"addons", {{"custom_api_key", true}}}});
    auto fake = std::make_unique<platform::FakeSecretStore>();
    store_ = fake.get();
    store_->put(key::KEYRING_SERVICE, key::KEYRING_ENTRY, PROVIDER_KEY);
    use_store_ = std::make_unique<platform::ScopedSecretStore>(std::move(fake));
    key::testing::reset_guard_strictness_cache();
    options_ = json{{"api_key_secure", key::KEYRING_REFERENCE},
                    {"route_priority", {"byok", "local", "cloud"}},
                    {"allow_cloud_fallback", true}};
  }
  void TearDown() override {
    use_store_.reset();
    core::set_current(nullptr);
    app_.reset();
  }

  void provider_shapes(const json& shapes) {
    standin_->patch_state(json{{"provider", {{"shapes", shapes}}}});
  }
  json provider_requests() const { return standin_->requests("/v1/chat/completions"); }
  void settings(const std::function<void(json&)>& change) { app_->with_settings(change); }

  // One take-over as the registry makes it, on this thread.
  addons::OverrideAnswer take_over(const std::string& text, const std::string& mode = "fast",
                                   json extra = json::object()) {
    request_ =
        json{{"text", text}, {"token", "demo-token"}, {"mode", mode}, {"source", "shortcut"}};
    request_.update(extra);
    addons::OverrideRuntime rt;
    rt.payload = &request_;
    rt.text = text;
    rt.mode = mode;
    return key::own_key_enhance(rt, request_, app_->settings(), options_);
  }

  static testsupport::Standin* standin_;
  std::unique_ptr<core::App> app_;
  platform::FakeSecretStore* store_ = nullptr;
  std::unique_ptr<platform::ScopedSecretStore> use_store_;
  json options_;
  json request_;
};
testsupport::Standin* OwnKeyRoute::standin_ = nullptr;

const json* record_of(const addons::OverrideAnswer& a) {
  return std::get_if<json>(&a);
}

// ---- budgets and the retry ----

TEST_F(OwnKeyRoute, AnswerBudgetsAndTheOneRetryOfAnAnswerCutOff) {
  struct Row {
    int words;
    const char* mode;
    const char* empty_shape;
    int first, retry;
  } rows[] = {
      {10, "fast", "empty", 48, 168},
      {100, "smart", "empty_length", 224, 448},
      {200, "refine", "empty_max_tokens", 512, 1024},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    standin_->reset();
    provider_shapes({r.empty_shape, "message"});
    const std::string text = words(r.words);
    const std::string answer = key::_chat_complete(options_, text, r.mode);
    EXPECT_FALSE(answer.empty());
    const json sent = provider_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["json"]["max_tokens"], r.first);
    EXPECT_EQ(sent[0]["json"]["temperature"], 0.1);
    EXPECT_EQ(sent[1]["json"]["max_tokens"], r.retry);
    EXPECT_EQ(sent[1]["json"]["temperature"], 0.0);
    EXPECT_EQ(sent[0]["headers"]["Authorization"], std::string("Bearer ") + PROVIDER_KEY);
    EXPECT_EQ(sent[0]["json"]["messages"][1]["content"],
              "<selected_text>\n" + text + "\n</selected_text>");
  }
}

TEST_F(OwnKeyRoute, OnlyAnEmptyAnswerWithoutAFinishReasonOrCutOffIsRetried) {
  struct Row {
    json shapes;
    std::size_t requests;
    bool text;
  } rows[] = {
      {{"empty_stop", "message"}, 1, false},
      {{"empty_content_filter", "message"}, 1, false},
      {{"empty", "empty"}, 2, false},
      {{"message"}, 1, true},
  };
  for (const Row& r : rows) {
    standin_->reset();
    provider_shapes(r.shapes);
    EXPECT_EQ(!key::_chat_complete(options_, "fix this sentence please", "fast").empty(), r.text)
        << r.shapes.dump();
    EXPECT_EQ(provider_requests().size(), r.requests) << r.shapes.dump();
  }
}

// ---- reply shapes ----

TEST_F(OwnKeyRoute, EveryReplyShapeYieldsItsText) {
  for (const char* shape :
       {"message", "content_list", "data_choices", "output_text", "choice_text"}) {
    standin_->reset();
    provider_shapes({shape});
    EXPECT_EQ(key::_chat_complete(options_, "hello there  world", "fast"), "Hello there world.")
        << shape;
  }
}

TEST(ReplyReading, TheTextOfEachShape) {
  struct Row {
    const char* name;
    json payload;
    std::string text;
  } rows[] = {
      {"content string trimmed",
       {{"choices", {{{"message", {{"content", "  Done. "}}}}}}},
       "Done."},
      {"content list joined without separator",
       {{"choices",
         {{{"message", {{"content", {{{"type", "text"}, {"text", "Hello"}}, " world", 7}}}}}}}},
       "Hello world"},
      {"list object's content when no text",
       {{"choices", {{{"message", {{"content", {{{"text", " "}, {"content", "Inner"}}}}}}}}}},
       "Inner"},
      {"blank content falls to the choice's text",
       {{"choices", {{{"message", {{"content", "   "}}}, {"text", " plain "}}}}},
       "plain"},
      {"first choice with text wins",
       {{"choices", {"not an object", {{"message", {{"content", ""}}}}, {{"text", "second"}}}}},
       "second"},
      {"data.choices after choices",
       {{"choices", json::array()},
        {"data", {{"choices", {{{"message", {{"content", "nested"}}}}}}}}},
       "nested"},
      {"output_text last",
       {{"choices", {{{"message", {{"content", nullptr}}}}}}, {"output_text", " out "}},
       "out"},
      {"nothing", {{"choices", {{{"finish_reason", "stop"}}}}}, ""},
      {"not an object", json::array({"text"}), ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(key::_extract_text_from_chat_payload(r.payload), r.text) << r.name;
}

// ---- the exact request ----

TEST(ChatRequest, TwoHeadersTheTimeOutPairAndTheBodyInOrder) {
  http::FakeTransport fake;
  http::ScopedTransport use(fake);
  fake.set_default(
      http::FakeTransport::reply(200, {{"choices", {{{"message", {{"content", "Ok."}}}}}}}));
  const json options{{"api_key", "sk-clear"},
                     {"base_url", "https://provider.example/v1/"},
                     {"model", "deepseek-v4-pro"},
                     {"timeout_sec", 90}};
  struct Row {
    const char* mode;
    double read_s;
  } rows[] = {{"fast", 12}, {"manual", 12}, {"refine", 90}, {" Concise ", 90}};
  for (const Row& r : rows) {
    fake.clear();
    EXPECT_EQ(key::_chat_complete(options, "some text", r.mode), "Ok.");
    ASSERT_EQ(fake.call_count(), 1u);
    const http::Request req = fake.calls()[0].request;
    EXPECT_EQ(fake.calls()[0].connection, http::Connection::Pooled);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.url, "https://provider.example/v1/chat/completions");
    EXPECT_EQ(req.timeout, http::Timeout(3.05, r.read_s)) << r.mode;
    EXPECT_EQ(req.headers, (http::Headers{{"Content-Type", "application/json"},
                                          {"Authorization", "Bearer sk-clear"}}));
    const json body = *req.options.json_body;
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "temperature", "max_tokens",
                                              "stream"}));
    EXPECT_EQ(body["model"], "deepseek-reasoner");
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["role"], "user");
  }
  // A configured time-out below the floor counts as 6 s.
  fake.clear();
  key::_chat_complete(json{{"api_key", "k"}, {"base_url", "https://p.example"}, {"timeout_sec", 3}},
                      "x", "refine");
  EXPECT_EQ(fake.calls()[0].request.timeout, http::Timeout(3.05, 6));
}

TEST_F(OwnKeyRoute, TheInstructionCarriesTheModeTheLanguagesAndTheGuard) {
  struct Row {
    const char* mode;
    const char* force;
    const char* translate;
    std::string instruction;
  } rows[] = {
      {"fast", "", "", CORRECTION + "\n\n" + GUARD},
      {"formal", "German", "",
       "Rewrite into a formal, professional tone while preserving meaning. Output language must be "
       "German.\n\n" +
           GUARD},
      {"fast", "", "Spanish",
       "Enhance or correct the text according to the selected mode, then return the final output "
       "in Spanish. Do not leave the final answer in the source language unless the source "
       "language is already Spanish. Return only the final text.\n\n" +
           GUARD},
  };
  for (const Row& r : rows) {
    standin_->reset();
    key::_chat_complete(options_, "hello there", r.mode, r.force, r.translate);
    EXPECT_EQ(provider_requests()[0]["json"]["messages"][0]["content"], r.instruction) << r.mode;
  }
}

// ---- the take-over ----

TEST_F(OwnKeyRoute, AnAnswerBecomesTheResultRecordWithoutCredits) {
  const auto answer = take_over("teh meeting moved  to friday", "fast");
  const json* result = record_of(answer);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ((*result)["enhanced_text"], "The meeting moved to friday.");
  EXPECT_EQ((*result)["provider"], "byok_deepseek");
  EXPECT_EQ((*result)["model"], "deepseek-chat");
  EXPECT_EQ((*result)["source"], "byok");
  EXPECT_EQ((*result)["credits_used"], 0);
  EXPECT_FALSE(result->contains("credits")) << "the balance stays as it is";
  const json t = (*result)["timings"];
  EXPECT_EQ(t["total_ms"], t["openai_ms"]);
  EXPECT_GT(t["total_ms"].get<double>(), 0.0);
  EXPECT_EQ(t["db_ms"], 0.0);
  EXPECT_EQ(t["model"], "deepseek-chat");
  EXPECT_EQ(t["mode"], "fast");
  EXPECT_EQ(t["speed_profile"], "byok");
  EXPECT_EQ(provider_requests().size(), 1u);
  EXPECT_TRUE(standin_->requests("/enhance").empty());
  EXPECT_EQ(request_["source"], "shortcut") << "a request taken is not tagged";
  EXPECT_EQ(request_.dump().find(PROVIDER_KEY), std::string::npos);
}

TEST_F(OwnKeyRoute, TheProviderSeesMaskedValuesAndTheUserGetsThemBack) {
  settings([](json& s) {
    s["addons"]["privacy_shield"] = true;
    s["addons_config"]["privacy_shield"] = {{"apply_byok", true}};
  });
  const auto answer = take_over("hi John, mail teh file to john@example.com please", "fast");
  const json* result = record_of(answer);
  ASSERT_NE(result, nullptr);
  const std::string sent = provider_requests()[0]["json"]["messages"][1]["content"];
  EXPECT_NE(sent.find("hi [NAME_1], mail teh file to [EMAIL_1] please"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("john@example.com"), std::string::npos);
  EXPECT_EQ((*result)["enhanced_text"], "Hi John, mail the file to john@example.com please.");

  // apply_byok off: the provider gets the text as it is.
  standin_->reset();
  settings([](json& s) { s["addons_config"]["privacy_shield"]["apply_byok"] = false; });
  take_over("hi John, mail teh file to john@example.com please", "fast");
  EXPECT_NE(provider_requests()[0]["body"].get<std::string>().find("john@example.com"),
            std::string::npos);
}

TEST_F(OwnKeyRoute, TheGuardGetsTheTranslationAsTheOutputLanguage) {
  const json answer{{"choices",
                     {{{"message", {{"content", "Hola, ¿cómo estás hoy, amigo mío?"}}},
                       {"finish_reason", "stop"}}}}};
  const std::string text = "hello how are you today my friend";
  standin_->script({{"path", "/v1/chat/completions"}, {"json", answer}});
  const auto translated = take_over(text, "fast", {{"translate_to", "Spanish"}});
  ASSERT_NE(record_of(translated), nullptr) << "a translation may share no word with its input";
  EXPECT_EQ((*record_of(translated))["enhanced_text"], "Hola, ¿cómo estás hoy, amigo mío?");

  standin_->script({{"path", "/v1/chat/completions"}, {"json", answer}});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(take_over(text, "fast")));
  EXPECT_EQ(request_["_byok_fallback_reason"], "guard_no_source_overlap");
}

TEST_F(OwnKeyRoute, TheOutputLanguageRuleComesFirst) {
  settings([](json& s) {
    s["addons"]["language_translation"] = true;
    s["addons_config"]["language_translation"] = {{"mode", "translate"},
                                                  {"language", "Portuguese"}};
  });
  take_over("good morning", "fast", {{"force_language", "German"}});
  EXPECT_EQ(request_["translate_to"], "Portuguese");
  EXPECT_FALSE(request_.contains("force_language"));
  const std::string instruction = provider_requests()[0]["json"]["messages"][0]["content"];
  EXPECT_NE(instruction.find("return the final output in Portuguese."), std::string::npos);
  EXPECT_EQ(instruction.find("German"), std::string::npos);
}

// ---- failures ----

struct FailureRow {
  const char* name;
  std::function<void(json& options)> arrange;
  std::string reason;
  std::string error;  // with fallback off
};

TEST_F(OwnKeyRoute, EveryFailureHandsOnWithItsReasonOrEndsWithItsError) {
  const std::string unused =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  const std::vector<FailureRow> rows = {
      {"wrong key", [](json& o) { o["api_key_secure"] = "sk-wrong"; }, "http_401",
       "BYOK provider error (HTTP 401)."},
      {"no provider balance",
       [](json&) {
         standin_->patch_state({{"provider", {{"balance", 0}}}});
       },
       "http_402", "BYOK provider error (HTTP 402)."},
      {"server error",
       [](json&) {
         standin_->script(
             {{"path", "/v1/chat/completions"}, {"status", 500}, {"json", {{"error", "boom"}}}});
       },
       "http_500", "BYOK provider error (HTTP 500)."},
      {"success reply not JSON",
       [](json&) {
         standin_->patch_state({{"provider", {{"shape", "not_json"}}}});
       },
       "config_error", key::CONFIG_ERROR_TEXT},
      {"no key", [](json& o) { o.erase("api_key_secure"); }, "config_error",
       key::CONFIG_ERROR_TEXT},
      {"key in a keyring that refuses",
       [this](json&) { store_->set_status(platform::SecretStatus::locked); }, "config_error",
       key::CONFIG_ERROR_TEXT},
      {"base URL without a scheme",
       [](json& o) { o["base_url"] = "127.0.0.1:" + std::to_string(standin_->port()) + "/v1"; },
       "config_error", key::CONFIG_ERROR_TEXT},
      {"key over plain HTTP to another host",
       [](json& o) { o["base_url"] = "http://provider.example/v1"; }, "config_error",
       key::CONFIG_ERROR_TEXT},
      {"key sent on to another host by a redirect",
       [](json&) {
         standin_->script(
             {{"path", "/v1/chat/completions"},
              {"status", 307},
              {"headers", {{"Location", standin_->url("/v1/chat/completions", "localhost")}}}});
       },
       "config_error", key::CONFIG_ERROR_TEXT},
      {"nothing listening", [unused](json& o) { o["base_url"] = unused + "/v1"; }, "request_failed",
       key::REQUEST_FAILED_TEXT},
      {"connection dropped",
       [](json&) {
         standin_->script({{"path", "/v1/chat/completions"}, {"action", "drop"}});
       },
       "request_failed", key::REQUEST_FAILED_TEXT},
      {"empty answer after the retry",
       [](json&) {
         standin_->patch_state({{"provider", {{"shape", "empty"}}}});
       },
       "empty_result", ""},
      {"off-task answer",
       [](json&) {
         standin_->script(
             {{"path", "/v1/chat/completions"},
              {"json",
               {{"choices",
                 {{{"message",
                    {{"content", "Sure! Here is the corrected text: the team moved."}}}}}}}}});
       },
       "guard_meta_response", key::OFF_TASK_TEXT},
  };
  for (const bool fallback : {true, false}) {
    for (const FailureRow& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (fallback ? ", fallback on" : ", fallback off"));
      standin_->reset();
      store_->set_status(platform::SecretStatus::ok);
      json options = options_;
      options["allow_cloud_fallback"] = fallback;
      r.arrange(options);
      std::swap(options, options_);
      const auto answer = take_over("the team moved every meeting to friday", "fast");
      std::swap(options, options_);
      EXPECT_EQ(request_.dump().find(PROVIDER_KEY), std::string::npos);
      const bool rescued = !fallback && r.reason == "empty_result";
      if (!rescued) {
        EXPECT_EQ(request_["_byok_fallback_reason"], r.reason);
        EXPECT_EQ(request_["_byok_fallback_provider"], "deepseek");
      }
      if (fallback) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(answer));
        EXPECT_EQ(request_["source"], "byok_fallback:" + r.reason + ":shortcut");
        EXPECT_EQ(request_["_skip_local_override"], true)
            << "the local engine is off: cloud is next";
      } else if (rescued) {
        const json* rescue = record_of(answer);
        ASSERT_NE(rescue, nullptr);
        EXPECT_EQ((*rescue)["enhanced_text"], "the team moved every meeting to friday");
        EXPECT_EQ((*rescue)["timings"]["speed_profile"], "byok_rescue");
      } else {
        const json* error = record_of(answer);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(*error, (json{{"error", r.error}}));
        EXPECT_EQ(request_["source"], "shortcut");
        EXPECT_FALSE(request_.contains("_skip_local_override"));
      }
    }
  }
}

TEST_F(OwnKeyRoute, AReadTimeOutIsARequestFailure) {
  http::FakeTransport fake;
  http::ScopedTransport use(fake);
  fake.script("/chat/completions",
              http::FakeTransport::failure(http::ErrorKind::ReadTimeout, true));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(take_over("fix this text please")));
  EXPECT_EQ(request_["_byok_fallback_reason"], "request_failed");
}

TEST_F(OwnKeyRoute, AKeyringThatDoesNotAnswerWithinFiveSecondsIsAConfigurationError) {
  store_->set_answer_later(true);
  const auto t0 = std::chrono::steady_clock::now();
  take_over("fix this text please");
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(request_["_byok_fallback_reason"], "config_error");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(8));
  EXPECT_TRUE(provider_requests().empty());
  store_->set_answer_later(false);
  store_->release_held();
}

TEST_F(OwnKeyRoute, AProviderNotReadyIsTaggedOrRefused) {
  options_["provider"] = "grok";
  options_["route_priority"] = {"local", "byok", "cloud"};
  settings([](json& s) { s["addons"]["local_llm"] = true; });
  EXPECT_TRUE(std::holds_alternative<std::monostate>(take_over("fix this text please")));
  EXPECT_EQ(request_["source"], "byok_fallback:provider_not_ready:shortcut");
  EXPECT_FALSE(request_.contains("_byok_fallback_reason"));
  EXPECT_FALSE(request_.contains("_byok_fallback_provider"));
  EXPECT_FALSE(request_.contains("_skip_local_override"));

  options_["provider"] = "chatgpt";
  options_["allow_cloud_fallback"] = false;
  const auto refused = take_over("fix this text please");
  const json* error = record_of(refused);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ((*error)["error"], "ChatGPT (SOON) is marked SOON and not implemented yet.");
  EXPECT_TRUE(provider_requests().empty());
}

TEST_F(OwnKeyRoute, DeclinedRequestsAreLeftAlone) {
  struct Row {
    const char* name;
    json order;
    bool local_on;
    std::string text;
  } rows[] = {
      {"cloud first", {"cloud", "byok"}, false, "fix this"},
      {"local first and on", {"local", "byok"}, true, "fix this"},
      {"empty text", {"byok"}, false, "   "},
  };
  for (const Row& r : rows) {
    options_["route_priority"] = r.order;
    settings([&](json& s) { s["addons"]["local_llm"] = r.local_on; });
    EXPECT_TRUE(std::holds_alternative<std::monostate>(take_over(r.text))) << r.name;
    EXPECT_EQ(request_["source"], "shortcut") << r.name;
  }
  EXPECT_TRUE(provider_requests().empty());
}

TEST_F(OwnKeyRoute, CallsAtTheSameTimeEachGetTheirOwnAnswer) {
  // The settings panel's connection tests run the client on threads of their own, beside an
  // enhancement; the pooled session and the strictness cache are shared by all of them.
  constexpr int kCalls = 6;
  std::vector<std::string> answers(kCalls), strictness(kCalls);
  std::vector<std::thread> threads;
  const json settings_copy = app_->settings();
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] {
      answers[i] = key::_chat_complete(options_, "call number " + std::to_string(i), "fast");
      strictness[i] = key::_guard_strictness(settings_copy, json::object());
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(answers[i], "Call number " + std::to_string(i) + ".");
    EXPECT_EQ(strictness[i], "balanced");
  }
  EXPECT_EQ(provider_requests().size(), static_cast<std::size_t>(kCalls));
}

// ---- the rescue text ----

TEST(RescueText, TheLocalPipelineCorrectsWithoutAModel) {
  struct Row {
    std::string text, rescued;
  } rows[] = {
      {"i dont know", "i don't know"},
      {"I definately agree", "I definitely agree"},
      {"vc nao sabe que eu estou em casa", "você não sabe que eu estou em casa"},
      {"   ", "   "},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(key::_deterministic_rescue_text(r.text), r.rescued) << r.text;
}

}  // namespace
