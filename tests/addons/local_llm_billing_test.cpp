// The local engine's usage billing against the stand-in service: the three results, the credit
// cache per account, the offline queue and its drain (other accounts' lines, old lines, lines
// queued while a batch is on its way, lines of the older form), and the token never written to
// either file. The time-out pairs are read off the fake transport.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "addons/local_llm/billing.h"
#include "addons/local_llm/server.h"
#include "addons/local_llm/text_prep.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"

namespace {

namespace fs = std::filesystem;
namespace llm = addons::local_llm;
namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

const std::string DEMO = "demo-token-0000000000000000";  // the stand-in's account, 500 credits
const std::string OTHER = "other-account-token";

std::int64_t now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

json line_of(const std::string& token, std::int64_t chars, std::int64_t age = 0) {
  return json{{"token_hash", llm::_token_hash(token)}, {"char_count", chars}, {"ts", now() - age}};
}

class Billing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { svc_ = new testsupport::Standin(); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  void SetUp() override {
    svc_->reset();
    std::error_code ec;
    fs::remove_all(llm::_llm_base_dir(), ec);
    llm::testing::reset_prompts_cache();
    app_ = std::make_unique<core::App>(std::make_unique<core::FakeScheduler>());
    core::set_current(app_.get());
  }
  void TearDown() override {
    app_->workers().stop_and_wait(std::chrono::seconds(20));
    core::set_current(nullptr);
    app_.reset();
  }

  static json settings(const std::string& token = DEMO, std::string base = "") {
    if (base.empty()) base = svc_->base_url() + "/";
    return json{{"backend_url", base}, {"user_token", "  " + token + " "}};
  }
  static std::string dead_base() {
    return "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  }
  // The drains billing started have ended.
  void wait_for_drains() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app_->workers().running() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(app_->workers().running(), 0u);
  }
  static std::vector<json> requests(const std::string& path) {
    std::vector<json> out;
    for (const auto& r : svc_->requests(path)) out.push_back(r["json"]);
    return out;
  }

  static std::string text_of(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? testsupport::read_file(p) : std::string("<none>");
  }
  static std::vector<json> queue() {
    std::vector<json> out;
    std::ifstream in(llm::_pending_usage_path());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  static void write_queue(const std::vector<json>& lines) {
    fs::create_directories(llm::_llm_base_dir());
    std::string text;
    for (const json& l : lines) text += l.dump() + "\n";
    testsupport::write_file(llm::_pending_usage_path(), text);
  }
  static void write_cache(const json& cache) {
    fs::create_directories(llm::_llm_base_dir());
    testsupport::write_file(llm::_credit_cache_path(), cache.dump());
  }

  static testsupport::Standin* svc_;
  std::unique_ptr<core::App> app_;
};

testsupport::Standin* Billing::svc_ = nullptr;

// ---- billing ----

TEST_F(Billing, AnOnlineBillingReportsTheUsageAndCachesTheBalance) {
  EXPECT_EQ(llm::_bill_local_usage(settings(), 42, "shortcut", "fast"), 499);
  wait_for_drains();

  const auto sent = requests(llm::USAGE_PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            (json{{"token", DEMO}, {"char_count", 42}, {"source", "shortcut"}, {"mode", "fast"}}));
  const json cache = json::parse(testsupport::read_file(llm::_credit_cache_path()));
  EXPECT_EQ(cache["token_hash"], llm::_token_hash(DEMO));
  EXPECT_EQ(cache["credits"], 499);
  EXPECT_LE(std::abs(cache["ts"].get<std::int64_t>() - now()), 5);
  EXPECT_EQ(llm::_read_credit_cache(DEMO), 499);
  EXPECT_EQ(svc_->state()["accounts"][0]["credits"], 499);
  // Nothing was queued, so no batch went out.
  EXPECT_TRUE(requests(llm::USAGE_BATCH_PATH).empty());

  // No source or mode: the body has neither; a negative count is sent as 0.
  EXPECT_EQ(llm::_bill_local_usage(settings(), -5), 498);
  EXPECT_EQ(requests(llm::USAGE_PATH).back(), (json{{"token", DEMO}, {"char_count", 0}}));

  // The service's rate for local use decides the deduction.
  svc_->patch_state({{"app_config", {{"local_llm_credits_per_enhance", 3}}}});
  EXPECT_EQ(llm::_bill_local_usage(settings(), 10), 495);
  EXPECT_EQ(llm::_read_credit_cache(DEMO), 495);
}

TEST_F(Billing, TheServicesAnswersGiveTheThreeResults) {
  struct Case {
    std::string name;
    std::string token;
    std::optional<std::int64_t> cached;  // the balance cached for the token beforehand
    json usage_script;  // what /api/local-enhance-usage does (null: the route; "broke": no credits)
    bool dead_service;
    std::optional<std::int64_t> result;
    std::optional<std::int64_t> cached_after;
    std::size_t queued_after;
  };
  const json fail500{{"path", llm::USAGE_PATH}, {"status", 500}, {"json", {{"error", "down"}}}};
  const std::vector<Case> cases = {
      {"offline without a cache", DEMO, std::nullopt, nullptr, true, -1, std::nullopt, 0},
      {"offline with 5 cached", DEMO, 5, nullptr, true, 4, 4, 1},
      {"offline with 0 cached", DEMO, 0, nullptr, true, -1, 0, 0},
      {"500 with 1 cached", DEMO, 1, fail500, false, 0, 0, 1},
      {"a reply without credits", DEMO, 7,
       json{{"path", llm::USAGE_PATH}, {"json", {{"ok", true}}}}, false, std::nullopt, 7, 0},
      {"null credits", DEMO, 7, json{{"path", llm::USAGE_PATH}, {"json", {{"credits", nullptr}}}},
       false, std::nullopt, 7, 0},
      {"400: out of credits", DEMO, 5, json{{"broke", true}}, false, -1, 5, 0},
      {"403: an unknown token", OTHER, 5, nullptr, false, -1, 5, 0},
  };
  for (const Case& c : cases) {
    svc_->reset();
    std::error_code ec;
    fs::remove_all(llm::_llm_base_dir(), ec);
    if (c.cached) llm::_write_credit_cache(c.token, *c.cached);
    if (c.usage_script.is_object() && c.usage_script.value("broke", false)) {
      json accounts = svc_->state()["accounts"];
      accounts[0]["credits"] = 0;
      svc_->patch_state({{"accounts", accounts}});
    } else if (!c.usage_script.is_null()) {
      svc_->script(c.usage_script);
    }
    // The batch fails too, so no drain can take the line queued meanwhile.
    svc_->script({{"path", llm::USAGE_BATCH_PATH}, {"status", 500}, {"json", json::object()}});
    const std::string before = text_of(llm::_credit_cache_path());

    const json s = c.dead_service ? settings(c.token, dead_base()) : settings(c.token);
    EXPECT_EQ(llm::_bill_local_usage(s, 321), c.result) << c.name;
    wait_for_drains();

    EXPECT_EQ(llm::_read_credit_cache(c.token), c.cached_after) << c.name;
    if (c.cached_after == c.cached) {
      EXPECT_EQ(text_of(llm::_credit_cache_path()), before) << c.name << ": the cache was written";
    }
    const auto lines = queue();
    ASSERT_EQ(lines.size(), c.queued_after) << c.name;
    if (!lines.empty()) {
      EXPECT_EQ(lines[0]["token_hash"], llm::_token_hash(c.token)) << c.name;
      EXPECT_EQ(lines[0]["char_count"], 321) << c.name;
    }
  }
}

TEST_F(Billing, WithoutServiceAddressOrTokenNothingIsSentQueuedOrDrained) {
  write_queue({line_of(DEMO, 3)});
  llm::_write_credit_cache(DEMO, 5);
  const std::string queue_before = text_of(llm::_pending_usage_path());
  for (const json& s : {json{{"backend_url", svc_->base_url()}, {"user_token", "   "}},
                        json{{"backend_url", "  /"}, {"user_token", DEMO}},
                        json{{"user_token", DEMO}}, json{{"backend_url", svc_->base_url()}}}) {
    EXPECT_EQ(llm::_bill_local_usage(s, 10), std::nullopt) << s.dump();
    EXPECT_EQ(app_->workers().running(), 0u) << s.dump();
  }
  EXPECT_TRUE(svc_->requests().empty());
  EXPECT_EQ(text_of(llm::_pending_usage_path()), queue_before);
  EXPECT_EQ(llm::_read_credit_cache(DEMO), 5);
}

TEST_F(Billing, TheNextOnlineBillingSendsTheQueue) {
  llm::_write_credit_cache(DEMO, 5);
  EXPECT_EQ(llm::_bill_local_usage(settings(DEMO, dead_base()), 11), 4);
  EXPECT_EQ(llm::_bill_local_usage(settings(DEMO, dead_base()), 12), 3);
  wait_for_drains();
  ASSERT_EQ(queue().size(), 2u);

  // The batch and the billing reach the service in either order.
  EXPECT_THAT(llm::_bill_local_usage(settings(), 13), AnyOf(Optional(499), Optional(497)));
  wait_for_drains();
  const auto batches = requests(llm::USAGE_BATCH_PATH);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0],
            (json{{"token", DEMO},
                  {"entries", json::array({{{"char_count", 11}}, {{"char_count", 12}}})}}));
  EXPECT_FALSE(fs::exists(llm::_pending_usage_path()));
}

// ---- the credit cache ----

TEST_F(Billing, TheCacheFollowsTheAccountAndAges) {
  const std::string hash = llm::_token_hash(DEMO);
  struct Case {
    json cache;
    std::optional<std::int64_t> read;
  };
  const std::int64_t month = llm::CREDIT_CACHE_MAX_AGE_SECS;
  const std::vector<Case> cases = {
      {json{{"token_hash", hash}, {"credits", 9}, {"ts", now()}}, 9},
      {json{{"token_hash", hash}, {"credits", -3}, {"ts", now()}}, 0},
      {json{{"token_hash", hash}, {"credits", 9}, {"ts", now() - month + 60}}, 9},
      {json{{"token_hash", hash}, {"credits", 9}, {"ts", now() - month - 60}}, std::nullopt},
      {json{{"token_hash", hash}, {"credits", 9}}, std::nullopt},  // no time: as old as can be
      {json{{"token_hash", llm::_token_hash(OTHER)}, {"credits", 9}, {"ts", now()}}, std::nullopt},
      {json{{"token", DEMO}, {"credits", 9}, {"ts", now()}}, std::nullopt},
      {json::array({1}), std::nullopt},
  };
  for (const Case& c : cases) {
    write_cache(c.cache);
    EXPECT_EQ(llm::_read_credit_cache(DEMO), c.read) << c.cache.dump();
  }
  testsupport::write_file(llm::_credit_cache_path(), "{not json");
  EXPECT_EQ(llm::_read_credit_cache(DEMO), std::nullopt);
  fs::remove(llm::_credit_cache_path());
  EXPECT_EQ(llm::_read_credit_cache(DEMO), std::nullopt);

  llm::_write_credit_cache(DEMO, -4);
  EXPECT_EQ(json::parse(testsupport::read_file(llm::_credit_cache_path()))["credits"], 0);
  EXPECT_EQ(llm::_token_hash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- the queue ----

TEST_F(Billing, ADrainSendsOnlyItsAccountsFreshLinesAndKeepsTheOthers) {
  const json a1 = line_of(OTHER, 1), a2 = line_of(OTHER, 2);
  const json b1 = line_of(DEMO, 10), b2 = line_of(DEMO, 20), b_old = line_of(DEMO, 30, 8 * 86400);
  const json b_same = line_of(DEMO, 10);  // the same record as b1: both go, once each
  write_queue({a1, b1, b_old, a2, b2, b_same});
  testsupport::write_file(llm::_pending_usage_path(),
                          testsupport::read_file(llm::_pending_usage_path()) + "\n  \nnot json\n");

  llm::_drain_queue(svc_->base_url(), DEMO);

  const auto batches = requests(llm::USAGE_BATCH_PATH);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["token"], DEMO);
  EXPECT_EQ(batches[0]["entries"],
            json::array({{{"char_count", 10}}, {{"char_count", 20}}, {{"char_count", 10}}}));
  EXPECT_THAT(queue(), ElementsAre(a1, a2));

  // The other account's token is unknown to the service: its batch is refused, its lines stay.
  llm::_drain_queue(svc_->base_url(), OTHER);
  EXPECT_EQ(requests(llm::USAGE_BATCH_PATH).size(), 2u);  // refused with 403: the lines stay
  EXPECT_THAT(queue(), ElementsAre(a1, a2));
}

TEST_F(Billing, AnOldLineIsNeverSentAndGoesWithTheNextSuccessfulDrain) {
  const json old = line_of(DEMO, 30, 8 * 86400);
  write_queue({old});
  llm::_drain_queue(svc_->base_url(), DEMO);
  EXPECT_TRUE(requests(llm::USAGE_BATCH_PATH).empty());
  EXPECT_THAT(queue(), ElementsAre(old));  // nothing to send: the file as it was

  const json fresh = line_of(DEMO, 5);
  write_queue({old, fresh});
  svc_->script({{"path", llm::USAGE_BATCH_PATH}, {"status", 502}, {"json", json::object()}});
  llm::_drain_queue(svc_->base_url(), DEMO);
  EXPECT_THAT(queue(), ElementsAre(old, fresh));  // a failed batch changes nothing

  llm::_drain_queue(svc_->base_url(), DEMO);
  EXPECT_EQ(requests(llm::USAGE_BATCH_PATH).back()["entries"], json::array({{{"char_count", 5}}}));
  EXPECT_FALSE(fs::exists(llm::_pending_usage_path()));

  // A file of blank lines only goes too.
  testsupport::write_file(llm::_pending_usage_path(), "\n \n");
  llm::_drain_queue(svc_->base_url(), DEMO);
  EXPECT_FALSE(fs::exists(llm::_pending_usage_path()));
}

TEST_F(Billing, LinesQueuedWhileTheBatchIsOnItsWaySurvive) {
  write_queue({line_of(DEMO, 10)});
  svc_->script({{"path", llm::USAGE_BATCH_PATH}, {"delay_ms", 1500}, {"json", {{"ok", true}}}});
  std::thread drain([&] { llm::_drain_queue(svc_->base_url(), DEMO); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (svc_->requests(llm::USAGE_BATCH_PATH).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(svc_->requests(llm::USAGE_BATCH_PATH).size(), 1u);

  // Meanwhile: another line, and a second drain that finds the first one running.
  llm::_enqueue_usage(DEMO, 77);
  llm::_drain_queue(svc_->base_url(), DEMO);
  drain.join();

  EXPECT_EQ(svc_->requests(llm::USAGE_BATCH_PATH).size(), 1u);
  const auto lines = queue();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["char_count"], 77);
}

TEST_F(Billing, LinesOfTheOlderFormAreReadByHashAndWrittenBackHashed) {
  const json legacy_other{{"token", OTHER}, {"char_count", 4}, {"ts", now()}};
  const json legacy_own{{"token", DEMO}, {"char_count", 6}, {"ts", now()}};
  write_queue({legacy_other, legacy_own});

  llm::_drain_queue(svc_->base_url(), DEMO);

  EXPECT_EQ(requests(llm::USAGE_BATCH_PATH).at(0)["entries"], json::array({{{"char_count", 6}}}));
  EXPECT_THAT(queue(), ElementsAre(json{{"token_hash", llm::_token_hash(OTHER)},
                                        {"char_count", 4},
                                        {"ts", legacy_other["ts"]}}));
}

TEST_F(Billing, TheTokenIsWrittenToNeitherFile) {
  llm::_write_credit_cache(DEMO, 3);
  EXPECT_EQ(llm::_bill_local_usage(settings(DEMO, dead_base()), 5), 2);
  // The drain this bill started must be over, or it would turn the next one away.
  wait_for_drains();
  write_queue({line_of(OTHER, 1), json{{"token", OTHER}, {"char_count", 2}, {"ts", now()}},
               line_of(DEMO, 3)});
  EXPECT_THAT(llm::_bill_local_usage(settings(), 5), AnyOf(Optional(499), Optional(498)));
  wait_for_drains();
  EXPECT_EQ(queue().size(), 2u);  // the other account's two lines, rewritten
  for (const fs::path& p : {llm::_credit_cache_path(), llm::_pending_usage_path()}) {
    const std::string text = text_of(p);
    EXPECT_THAT(text, Not(HasSubstr(DEMO))) << p;
    EXPECT_THAT(text, Not(HasSubstr(OTHER))) << p;
  }
}

// ---- the requests' time-outs and headers ----

TEST(BillingRequests, UseTheSharedSessionWithTheirTimeOuts) {
  core::App app(std::make_unique<core::FakeScheduler>());
  core::set_current(&app);
  http::FakeTransport fake;
  http::ScopedTransport use(fake);
  fake.script(llm::USAGE_PATH, http::FakeTransport::reply(200, {{"credits", 9}}));

  EXPECT_EQ(llm::_bill_local_usage(
                json{{"backend_url", "https://svc.quorlan.test"}, {"user_token", DEMO}}, 1),
            9);
  llm::_post_json("https://svc.quorlan.test" + std::string(llm::USAGE_BATCH_PATH), json::object(),
                  llm::USAGE_BATCH_READ_TIMEOUT_S);
  llm::_refresh_prompts_cache("https://svc.quorlan.test");
  app.workers().stop_and_wait(std::chrono::seconds(5));

  std::map<std::string, http::FakeTransport::Call> by_path;
  for (const auto& call : fake.calls())
    by_path.emplace(call.request.url.substr(std::string("https://svc.quorlan.test").size()), call);
  const auto& usage = by_path.at(llm::USAGE_PATH);
  EXPECT_EQ(usage.request.timeout, http::Timeout(3.05, 10));
  EXPECT_EQ(usage.connection, http::Connection::Pooled);
  EXPECT_EQ(usage.request.headers.at("Content-Type"), "application/json");
  const auto& batch = by_path.at(llm::USAGE_BATCH_PATH);
  EXPECT_EQ(batch.request.timeout, http::Timeout(3.05, 15));
  const auto& prompts = by_path.at(llm::PROMPTS_PATH);
  EXPECT_EQ(prompts.request.method, "GET");
  EXPECT_EQ(prompts.request.timeout, http::Timeout(5, 5));
  EXPECT_FALSE(prompts.request.options.json_body);

  // A status of 400 or more is a failure that carries it; a body that is no object is empty.
  fake.script("/x", http::FakeTransport::reply(404, {{"credits", 1}}));
  try {
    llm::_post_json("https://svc.quorlan.test/x", json::object());
    ADD_FAILURE() << "404 was taken as a reply";
  } catch (const llm::PostJsonError& e) {
    EXPECT_EQ(e.status(), 404);
  }
  fake.script("/y", http::FakeTransport::text_reply(200, "[1, 2]"));
  EXPECT_EQ(llm::_post_json("https://svc.quorlan.test/y", json::object()), json::object());
  fake.script("/z", http::FakeTransport::text_reply(200, ""));
  EXPECT_EQ(llm::_post_json("https://svc.quorlan.test/z", json::object()), json::object());
  EXPECT_THROW(llm::_post_json("https://user:pw@svc.quorlan.test/z", json::object()),
               llm::PostJsonError);
  core::set_current(nullptr);
}

}  // namespace
