// Telemetry events against the stand-in: the record the service receives, the token read at the
// call, the cost to the caller when the service is gone, and the exit record.

#include "accounts/telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "accounts_env.h"
#include "velloq/fake_http_transport.h"

namespace {

using accountstest::AccountsEnv;
using accountstest::DEMO_TOKEN;
using json = nlohmann::ordered_json;
namespace http = velloq::http_client;
namespace telemetry = accounts::telemetry;

// What a caller may pay for one event: starting a thread. Sanitizer builds start threads an
// order of magnitude slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double CALLER_COST_LIMIT_MS = 50.0;
#else
constexpr double CALLER_COST_LIMIT_MS = 5.0;
#endif

class Telemetry : public AccountsEnv {};

TEST_F(Telemetry, TheServiceReceivesTheRecordWithTheTokenOfTheMomentOfTheCall) {
  struct Case {
    const char* event;
    json data;
    bool signed_in;
    json expected_data;
  };
  const Case cases[] = {
      {"select_mode", {{"mode", "fast"}}, true, {{"mode", "fast"}}},
      {"open_menu", json::object(), true, json::object()},
      {"shortcut_set",
       {{"setting", "shortcut"}, {"enabled", true}, {"keys", {"ctrl", "c", "c"}}},
       true,
       {{"setting", "shortcut"}, {"enabled", true}, {"keys", {"ctrl", "c", "c"}}}},
      {"minimize", nullptr, false, json::object()},
      {"restore_from_tray", false, false, json::object()},
  };
  std::set<std::string> expected;
  for (const auto& c : cases) {
    sign_in(c.signed_in ? DEMO_TOKEN : "");
    telemetry::log_event(c.event, c.data);
    // Signing out right after the call does not take the token out of an event already raised.
    if (c.signed_in) sign_in("");
    expected.insert(json{{"token", c.signed_in ? DEMO_TOKEN : ""},
                         {"event_type", c.event},
                         {"event_data", c.expected_data}}
                        .dump());
  }
  const json recorded = wait_for_requests("/log-session", std::size(cases));
  std::set<std::string> received;
  std::set<long> ports;
  for (const auto& r : recorded) {
    received.insert(r["json"].dump());
    ports.insert(r["remote_port"].get<long>());
  }
  EXPECT_EQ(received, expected) << "events may arrive in any order";
  EXPECT_EQ(ports.size(), std::size(cases)) << "each event on a connection of its own";
}

TEST_F(Telemetry, EventsAndTheExitRecordUseTheirOwnConnectionWithThreeSecondLimits) {
  http::FakeTransport fake;
  http::ScopedTransport use(fake);
  telemetry::log_event("exit_app");
  ASSERT_TRUE(fake.wait_for_calls(1));
  telemetry::log_session_end();
  settle();
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.request.method, "POST");
    EXPECT_EQ(call.request.url, standin_->url("/log-session"));
    EXPECT_EQ(call.request.timeout, http::Timeout(3.0, 3.0));
    EXPECT_EQ(call.connection, http::Connection::Own);
  }
  EXPECT_EQ(*calls[1].request.options.json_body,
            json({{"token", DEMO_TOKEN}, {"event_type", "session_end"}}))
      << "the exit record has no event data";
}

TEST_F(Telemetry, AStoppedOrStalledServiceCostsTheCallerNothing) {
  // A call that waited for the service would take the whole 3 s limit; the bound on the slowest
  // call only leaves room for a busy machine's scheduling.
  const auto costs_ms = [] {
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      telemetry::log_event("enhance_trigger", {{"source", "shortcut"}, {"mode", "fast"}});
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
  };
  standin_->script({{"path", "/log-session"},
                    {"action", "stall"},
                    {"stall_ms", 3000},
                    {"json", json::object()},
                    {"times", 21}});
  const auto stalled = costs_ms();
  const std::string nowhere =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  app_->with_settings([&](json& s) { s["backend_url"] = nowhere; });
  const auto stopped = costs_ms();
  for (const auto* ms : {&stalled, &stopped}) {
    EXPECT_LT((*ms)[ms->size() / 2], CALLER_COST_LIMIT_MS) << "median";
    EXPECT_LT(ms->back(), 20 * CALLER_COST_LIMIT_MS) << "slowest";
  }
  RecordProperty("log_event_median_ms_stopped", std::to_string(stopped[stopped.size() / 2]));
  RecordProperty("log_event_slowest_ms_stopped", std::to_string(stopped.back()));
  const auto t0 = std::chrono::steady_clock::now();
  telemetry::log_session_end();  // awaited, and still quick: nothing listens
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  standin_->reset();  // wakes the stalled handlers
  // A request still on its way when the stand-in was reset ends at its own 3 s limit at the
  // latest; a loaded machine can take that long to deliver it.
  settle(std::chrono::seconds(6));
}

TEST_F(Telemetry, TheExitRecordIsAwaitedAndReachesTheService) {
  sign_in("");
  telemetry::log_session_end();
  const json recorded = standin_->requests("/log-session");
  ASSERT_EQ(recorded.size(), 1u) << "sent before log_session_end returned";
  EXPECT_EQ(recorded[0]["json"], json({{"token", ""}, {"event_type", "session_end"}}));
}

}  // namespace
