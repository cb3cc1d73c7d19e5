// The enhancement core against the stand-in service over real HTTP: an improved text with the
// balance stored, a refused port, a scripted 503 then success, and scripted failures.

#include <gtest/gtest.h>

#include <string>

#include "core/app.h"
#include "core/scheduler.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/ai_core.h"
#include "velloq/http_client.h"

namespace {

namespace ai = velloq::ai_core;
using json = nlohmann::ordered_json;
using testsupport::Standin;

constexpr const char* DEMO_TOKEN = "demo-token-0000000000000000";

class AiCoreStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    ai::testing::reset();
    velloq::http_client::testing::reset_warm_state();
    ai::set_core_state({[] { return json{{"type", "manual"}}; }, nullptr, nullptr});
    point_at(svc_.base_url());
  }
  void TearDown() override {
    ai::testing::reset();
    core::set_current(nullptr);
  }
  void point_at(const std::string& base) {
    app_.replace_settings(
        json{{"user_token", DEMO_TOKEN}, {"backend_url", base}, {"addons", json::object()}});
  }

  testsupport::ConfigSandbox sandbox_;
  core::App app_{std::make_unique<core::FakeScheduler>()};
  Standin svc_;
};

TEST_F(AiCoreStandin, ImprovedTextAndTheNewBalance) {
  const auto out =
      ai::enhance_text_with_ai("i dont think teh plan works", false, std::nullopt, "shortcut");
  EXPECT_EQ(out.text, "I don't think the plan works.");
  EXPECT_EQ(out.credits, json(499));
  EXPECT_EQ(app_.setting("credits"), 499);
  ASSERT_TRUE(out.meta);
  EXPECT_EQ((*out.meta)["gpt_model"], "standin-writer-1");
  EXPECT_EQ((*out.meta)["credits_used"], 1);

  const json sent = svc_.requests("/enhance");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"]["text"], "i dont think teh plan works");
  EXPECT_EQ(sent[0]["json"]["mode"], "manual");
  EXPECT_EQ(sent[0]["json"]["source"], "shortcut");
  EXPECT_EQ(sent[0]["headers"]["Content-Type"], "application/json");
  // The first call of the process wakes the service first.
  EXPECT_EQ(svc_.requests("/health").size(), 1u);
}

TEST_F(AiCoreStandin, RefusedPortCannotConnect) {
  const std::string base =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  point_at(base);
  const auto out = ai::enhance_text_with_ai("hello there", false);
  EXPECT_EQ(out.error, "Cannot connect to server at " + base + ".");
  EXPECT_FALSE(out.text);
}

TEST_F(AiCoreStandin, Scripted503ThenSuccess) {
  svc_.script({{"path", "/enhance"}, {"status", 503}, {"json", {{"error", "waking up"}}}});
  const auto out = ai::enhance_text_with_ai("hello there", false);
  EXPECT_EQ(out.text, "Hello there.");
  EXPECT_EQ(svc_.requests("/enhance").size(), 2u);
  EXPECT_EQ(svc_.requests("/health").size(), 2u);  // the first call's wake-up and the retry's
}

TEST_F(AiCoreStandin, ScriptedFailures) {
  struct Case {
    const char* name;
    json script;
    int posts;
    std::string error_prefix;
  } cases[] = {
      {"service error", {{"json", {{"error", "Quota exceeded"}}}}, 1, "Quota exceeded"},
      {"off-task answer",
       {{"json", {{"enhanced_text", "Sure, here is the improved text: hello there"}}}},
       1,
       "The AI returned an off-task result. Original text was preserved."},
      {"not JSON",
       {{"body", "<html>maintenance</html>"}, {"content_type", "text/html"}},
       1,
       "An unexpected error occurred: "},
      {"JSON null", {{"json", nullptr}}, 1, "Invalid streamed response from server."},
      {"server error", {{"status", 500}, {"body", "boom"}}, 1, "Server Error (500): boom"},
      {"dropped twice",
       {{"action", "drop"}, {"times", 2}},
       2,
       "Cannot connect to server at " + svc_.base_url() + "."},
  };
  for (const Case& c : cases) {
    svc_.reset();
    json script = c.script;
    script["path"] = "/enhance";
    svc_.script(script);
    const auto out = ai::enhance_text_with_ai("hello there", false);
    ASSERT_TRUE(out.error) << c.name;
    EXPECT_EQ(out.error->rfind(c.error_prefix, 0), 0u) << c.name << ": " << *out.error;
    EXPECT_EQ(svc_.requests("/enhance").size(), static_cast<std::size_t>(c.posts)) << c.name;
  }
}

}  // namespace
