// Zazudav Idivav's masked cloud route through the enhancement core and the registry, on the fake
// transport: the checks of the service base, the masked body with its header and time-out, the
// answer put back, the texts and switches that leave the request to the core's own call, and
// every failure ending the request without the unmasked text ever being sent.

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "addons/privacy_shield/cloud_route.h"
#include "addons/privacy_shield/privacy_shield.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/logging.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/ai_core.h"
#include "velloq/fake_http_transport.h"

namespace {

namespace ai = velloq::ai_core;
namespace http = velloq::http_client;
namespace shield = addons::privacy_shield;
using json = nlohmann::ordered_json;
using http::ErrorKind;
using http::FakeTransport;

constexpr const char* BASE = "http://127.0.0.1:5999";
constexpr const char* TOKEN = "tok-123456";
constexpr const char* PERSONAL = "Hi John, write to john@example.com";
constexpr const char* MASKED = "Hi [NAME_1], write to [EMAIL_1]";
constexpr const char* ADDRESS = "john@example.com";
constexpr const char* HTML = "<html><body>Bad gateway</body></html>";

// ---- the service base ----

TEST(PrivacyCloudBase, SanitizedBaseAndApiAddress) {
  struct Case {
    const char* url;
    const char* base;  // nullptr: refused with `error`
    const char* error;
  } cases[] = {
      {"  HTTPS://Svc.Example.com/api/v2/  ", "https://Svc.Example.com/api/v2", nullptr},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", nullptr},
      {"http://host/base;params?query=1#frag", "http://host/base", nullptr},
      {"https://host///", "https://host", nullptr},
      {"http://[::1]:9000/x", "http://[::1]:9000/x", nullptr},
      {"", nullptr, shield::INVALID_BACKEND_URL},
      {"   ", nullptr, shield::INVALID_BACKEND_URL},
      {"http://host/a\nb", nullptr, shield::INVALID_BACKEND_URL},
      {"http://host/\tx", nullptr, shield::INVALID_BACKEND_URL},
      {"http://host/api/../admin", nullptr, shield::INVALID_BACKEND_URL},
      {"http://host/api/%2E%2e/admin", nullptr, shield::INVALID_BACKEND_URL},
      {"ftp://host/x", nullptr, shield::UNSUPPORTED_SCHEME},
      {"host.example/x", nullptr, shield::UNSUPPORTED_SCHEME},
      {"localhost:8000", nullptr, shield::UNSUPPORTED_SCHEME},
      {"http://", nullptr, shield::MISSING_HOST},
      {"https:///path", nullptr, shield::MISSING_HOST},
      {"http://:8080/x", nullptr, shield::MISSING_HOST},
      {"http://user@host", nullptr, shield::CREDENTIALS_NOT_ALLOWED},
      {"https://user:secret@host/api", nullptr, shield::CREDENTIALS_NOT_ALLOWED},
  };
  for (const Case& c : cases) {
    if (c.base) {
      EXPECT_EQ(shield::_sanitize_backend_base_url(c.url), c.base) << c.url;
      continue;
    }
    try {
      shield::_sanitize_backend_base_url(c.url);
      ADD_FAILURE() << "accepted " << c.url;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error) << c.url;
    }
  }
  EXPECT_EQ(shield::_backend_api_url("https://h/api", "/enhance"), "https://h/api/enhance");
  EXPECT_EQ(shield::_backend_api_url("https://h", "health"), "https://h/health");
  EXPECT_EQ(shield::_backend_api_url("https://h/api", ""), "https://h/api");
}

// ---- the route in the enhancement ----

class PrivacyCloudRoute : public ::testing::Test {
 public:
  void set(const char* key, json value) {
    app_.with_settings([&](json& s) { s[key] = std::move(value); });
  }

 protected:
  void SetUp() override {
    core::set_current(&app_);
    ai::testing::reset();
    http::testing::reset_warm_state();
    app_.replace_settings(json{{"user_token", TOKEN},
                               {"backend_url", BASE},
                               {"addons", {{"privacy_shield", true}}},
                               {"addons_config", json::object()}});
    ai::set_core_state({[] {
                          return json{{"type", "fast"}};
                        },
                        [this](const std::string& m) { errors_.push_back(m); },
                        [this](const std::string& m) { warnings_.push_back(m); }});
    ai::set_root(&root_);
  }
  void TearDown() override {
    ai::testing::reset();
    core::set_current(nullptr);
  }

  ai::EnhanceOutcome enhance(const std::string& text) {
    auto out = ai::enhance_text_with_ai(text, true, std::nullopt, "shortcut");
    scheduler_->run_due();
    return out;
  }
  // "POST /enhance", "GET /health": every call, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& c : fake_.calls())
      out.push_back(c.request.method + " " + c.request.url.substr(std::string(BASE).size()));
    return out;
  }
  // Every body that was sent, as text.
  std::string all_bodies() const {
    std::string out;
    for (const auto& c : fake_.calls())
      if (c.request.options.json_body) out += c.request.options.json_body->dump();
    return out;
  }
  std::vector<FakeTransport::Call> enhance_calls() const {
    std::vector<FakeTransport::Call> out;
    for (const auto& c : fake_.calls())
      if (c.request.url.find("/enhance") != std::string::npos) out.push_back(c);
    return out;
  }

  testsupport::ConfigSandbox sandbox_;
  core::FakeScheduler* scheduler_ = new core::FakeScheduler();
  core::App app_{std::unique_ptr<core::Scheduler>(scheduler_)};
  QWidget root_;
  std::vector<std::string> errors_, warnings_;
  FakeTransport fake_;
  http::ScopedTransport use_fake_{fake_};
  addons::Registry registry_{{{"privacy_shield", shield::load_addon}}};
  addons::ScopedRegistry use_registry_{registry_};
};

TEST_F(PrivacyCloudRoute, SendsTheMaskedTextWithItsHeaderAndRestoresTheAnswer) {
  fake_.script("/enhance", FakeTransport::reply(200, {{"enhanced_text",
                                                       "Hi [name_1], write to "
                                                       "[EMAIL_1] today."},
                                                      {"credits", 41},
                                                      {"credits_used", 1}}));
  const auto out = enhance(PERSONAL);

  ASSERT_TRUE(out.text) << (out.error ? *out.error : "");
  EXPECT_EQ(*out.text, "Hi John, write to john@example.com today.");
  ASSERT_TRUE(out.meta);
  EXPECT_EQ((*out.meta)["provider"], "cloud");
  EXPECT_EQ(app_.setting("credits"), 41);

  const auto sent = enhance_calls();
  ASSERT_EQ(sent.size(), 1u);
  const http::Request& r = sent[0].request;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, std::string(BASE) + "/enhance");
  EXPECT_EQ(r.headers.at("X-Privacy-Shield"), "1");
  EXPECT_EQ(r.headers.at("Content-Type"), "application/json");
  EXPECT_EQ(r.timeout, http::Timeout(60.0));
  const json& body = *r.options.json_body;
  EXPECT_EQ(body["text"], MASKED);
  // Every other field as the core built it.
  EXPECT_EQ(body["token"], TOKEN);
  EXPECT_EQ(body["mode"], "fast");
  EXPECT_EQ(body["source"], "shortcut");
  EXPECT_EQ(all_bodies().find(ADDRESS), std::string::npos);
}

TEST_F(PrivacyCloudRoute, TextsAndSwitchesThatLeaveTheRequestToTheCoreWithoutTheHeader) {
  struct Case {
    const char* name;
    const char* text;
    std::function<void(PrivacyCloudRoute&)> setup;
  } cases[] = {
      {"nothing to mask", "the plan works fine", {}},
      {"cloud switch off", PERSONAL,
       [](PrivacyCloudRoute& t) {
         t.set("addons_config", {{"privacy_shield", {{"apply_cloud", false}}}});
       }},
      {"add-on off", PERSONAL,
       [](PrivacyCloudRoute& t) {
         t.set("addons", {{"privacy_shield", false}});
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    fake_.clear();
    if (c.setup) c.setup(*this);
    const std::string improved = std::string(c.text) + ".";
    fake_.script("/enhance", FakeTransport::reply(200, {{"enhanced_text", improved}}));
    const auto out = enhance(c.text);
    EXPECT_EQ(out.text.value_or(""), improved) << c.name;
    const auto sent = enhance_calls();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].request.headers.count("X-Privacy-Shield"), 0u) << c.name;
    EXPECT_EQ((*sent[0].request.options.json_body)["text"], c.text) << c.name;
  }
}

TEST_F(PrivacyCloudRoute, AnUnusableServiceBaseMakesNoMaskedCall) {
  // The route declines without a call; what the core then does with the address is its own.
  for (const char* url : {"", "http://127.0.0.1:5999/api/../x"}) {
    fake_.clear();
    set("backend_url", url);
    json request{{"text", PERSONAL}, {"token", TOKEN}};
    addons::OverrideRuntime rt;
    rt.text = PERSONAL;
    const addons::OverrideAnswer a = shield::cloud_enhance_override(rt, request, app_.settings());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(a)) << url;
    EXPECT_EQ(fake_.call_count(), 0u) << url;
  }
}

TEST_F(PrivacyCloudRoute, FailuresEndTheRequestWithTheCoresTextAndNothingGoesUnmasked) {
  const std::string cannot = ai::cannot_connect_message(BASE);
  struct Case {
    const char* name;
    std::vector<http::Response> outcomes;  // of the /enhance calls, in order
    std::vector<std::string> calls;
    std::string error;  // empty: the answer below
    std::string answer;
  } cases[] = {
      {"502 HTML twice",
       {FakeTransport::text_reply(502, HTML), FakeTransport::text_reply(502, HTML)},
       {"POST /enhance", "GET /health", "POST /enhance"},
       ai::server_error_message(502, HTML, false)},
      {"503 HTML, then an answer",
       {FakeTransport::text_reply(503, HTML),
        FakeTransport::reply(200, {{"enhanced_text", "Hi [NAME_1], write to [EMAIL_1]."}})},
       {"POST /enhance", "GET /health", "POST /enhance"},
       "",
       "Hi John, write to john@example.com."},
      {"refused twice",
       {FakeTransport::failure(ErrorKind::ConnectFailed),
        FakeTransport::failure(ErrorKind::ConnectFailed)},
       {"POST /enhance", "GET /health", "POST /enhance"},
       cannot},
      {"read time-out twice",
       {FakeTransport::failure(ErrorKind::ReadTimeout, true),
        FakeTransport::failure(ErrorKind::ReadTimeout, true)},
       {"POST /enhance", "GET /health", "POST /enhance"},
       ai::TIMEOUT_MESSAGE},
      {"lost connection, then a reply that is not JSON",
       {FakeTransport::failure(ErrorKind::ConnectionLost, true),
        FakeTransport::text_reply(200, "data: {\"token\": \"Hi\"}")},
       {"POST /enhance", "GET /health", "POST /enhance"},
       ai::unexpected_error_message("the reply is not JSON")},
      {"200 not JSON: no retry",
       {FakeTransport::text_reply(200, HTML)},
       {"POST /enhance"},
       ai::unexpected_error_message("the reply is not JSON")},
      {"500 HTML: no retry",
       {FakeTransport::text_reply(500, HTML)},
       {"POST /enhance"},
       ai::server_error_message(500, HTML, false)},
      {"502 JSON with an error: no retry",
       {FakeTransport::reply(502, {{"error", "Upstream busy"}})},
       {"POST /enhance"},
       "Upstream busy"},
      {"the service's refusal",
       {FakeTransport::reply(402, {{"error", "Not enough credits"}})},
       {"POST /enhance"},
       "Not enough credits"},
      {"blank answer",
       {FakeTransport::reply(200, {{"enhanced_text", "   "}})},
       {"POST /enhance"},
       ai::INVALID_REPLY_MESSAGE},
      {"answer not a text",
       {FakeTransport::reply(200, {{"enhanced_text", 5}})},
       {"POST /enhance"},
       ai::INVALID_REPLY_MESSAGE},
      {"a list",
       {FakeTransport::reply(200, json::array({1, 2}))},
       {"POST /enhance"},
       ai::INVALID_REPLY_MESSAGE},
  };
  for (const Case& c : cases) {
    SetUp();
    fake_.clear();
    errors_.clear();
    for (const http::Response& r : c.outcomes) fake_.script("/enhance", r);
    const auto out = enhance(PERSONAL);
    EXPECT_EQ(calls(), c.calls) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(out.text.value_or(""), c.answer) << c.name;
    } else {
      EXPECT_FALSE(out.text) << c.name;
      EXPECT_EQ(out.error.value_or(""), c.error) << c.name;
      EXPECT_EQ(errors_, std::vector<std::string>{c.error}) << c.name;
    }
    for (const auto& sent : enhance_calls()) {
      EXPECT_EQ(sent.request.headers.at("X-Privacy-Shield"), "1") << c.name;
      EXPECT_EQ((*sent.request.options.json_body)["text"], MASKED) << c.name;
    }
    EXPECT_EQ(all_bodies().find(ADDRESS), std::string::npos) << c.name;
  }
}

TEST_F(PrivacyCloudRoute, TheLogNamesTheFailureAndThePlaceholdersButNoValue) {
  testsupport::ScopedEnv debug("VELLOQ_DEBUG", "1");
  const auto log_file = sandbox_.dir() / "privacy.log";
  core::logging::shutdown_logging();
  core::logging::testing::set_log_file(log_file);
  core::logging::_setup_logging();

  fake_.script("/enhance", FakeTransport::reply(200, {{"enhanced_text", "Hi [NAME_1]."}}));
  enhance(PERSONAL);
  fake_.script("/enhance", FakeTransport::failure(ErrorKind::ConnectFailed));
  fake_.script("/enhance", FakeTransport::failure(ErrorKind::ConnectFailed));
  enhance(PERSONAL);
  core::logging::shutdown_logging();

  const std::string log = testsupport::read_file(log_file);
  EXPECT_NE(log.find("[PrivacyShield] Protected 2 PII item(s): [EMAIL_1], [NAME_1]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[PrivacyShield] Backend call failed ("), std::string::npos) << log;
  EXPECT_NE(log.find(") \u2014 request stopped, nothing sent unmasked"), std::string::npos) << log;
  EXPECT_EQ(log.find(ADDRESS), std::string::npos) << log;
  EXPECT_EQ(log.find("John"), std::string::npos) << log;
}

}  // namespace
