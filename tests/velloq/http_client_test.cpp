// The HTTP layer against the stand-in service on loopback: connection reuse and its limits,
// time-outs as silence between bytes, no retries, redirects, TLS verification, the safety
// rules for credentials, and redaction of error texts.

#include "velloq/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace velloq::http_client {
// Failure messages name the kind instead of its bytes.
void PrintTo(ErrorKind kind, std::ostream* os) {
  *os << error_kind_name(kind);
}
}  // namespace velloq::http_client

namespace {

namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using http::ErrorKind;
using testsupport::ScopedEnv;
using testsupport::Standin;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The stand-in records a request as it arrives; a failed call may return a moment earlier.
json requests_settled(const Standin& svc, const std::string& path, std::size_t expected) {
  json r;
  for (int i = 0; i < 50; ++i) {
    r = svc.requests(path);
    if (r.size() >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and nothing after it
  return svc.requests(path);
}

TEST(HttpPool, SequentialCallsFromSeveralThreadsReuseConnections) {
  Standin svc;
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i)
        if (http::http_get(svc.url("/health"), {3.05, 8}).status == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kCallsEach);
  EXPECT_EQ(svc.requests("/health").size(), static_cast<std::size_t>(kThreads * kCallsEach));
  // Never more connections than calls running at once.
  EXPECT_LE(svc.accepted_connections(), kThreads);
}

TEST(HttpPool, EachConcurrentCallGetsItsOwnConnectionAndNoneWaits) {
  Standin svc;
  constexpr int kCalls = 12;  // more than the pool keeps per origin
  constexpr int kKept = 10;
  constexpr int kDelayMs = 600;
  const auto round = [&] {
    svc.script(
        {{"path", "/slow"}, {"delay_ms", kDelayMs}, {"json", {{"ok", true}}}, {"times", kCalls}});
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i)
      threads.emplace_back([&] {
        if (http::http_get(svc.url("/slow"), {3.05, 8}).status == 200) ++ok;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kCalls);
    // All ran side by side: had one waited for a free connection it would take two delays.
    EXPECT_LT(seconds_since(start), 2 * kDelayMs / 1000.0);
  };
  round();
  EXPECT_EQ(svc.accepted_connections(), kCalls);
  // Ten connections were kept: the second round reuses them and opens two more.
  round();
  EXPECT_EQ(svc.accepted_connections(), kCalls + (kCalls - kKept));
}

TEST(HttpTimeouts, ReadLimitIsSilenceNotTotalTime) {
  Standin svc;
  svc.script({{"path", "/trickle"}, {"action", "trickle"}, {"body", "abcd"}, {"trickle_ms", 1000}});
  const auto start = Clock::now();
  const http::Response r = http::http_get(svc.url("/trickle"), {3.05, 1.5});
  EXPECT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(r.body, "abcd");
  EXPECT_GT(seconds_since(start), 2.5);  // longer than the read limit in all
}

TEST(HttpTimeouts, RefusedPortFailsAtOnceWithoutConnection) {
  const int port = testsupport::unused_loopback_port();
  const auto start = Clock::now();
  const http::Response r =
      http::http_get("http://127.0.0.1:" + std::to_string(port) + "/health", {3.05, 8});
  EXPECT_EQ(r.error, ErrorKind::ConnectFailed);
  EXPECT_FALSE(r.connected);
  EXPECT_TRUE(r.network_failure());
  EXPECT_LT(seconds_since(start), 0.5);
}

TEST(HttpTimeouts, ConnectLimitBoundsAServerThatNeverAccepts) {
  // A listener whose backlog is full drops further connection attempts, so connecting hangs.
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 0), 0);
  ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  const http::Response r =
      http::http_get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", {0.8, 8});
  const double took = seconds_since(start);
  for (int fd : fillers) ::close(fd);
  ::close(lfd);
  EXPECT_EQ(r.error, ErrorKind::ConnectTimeout) << r.error_text;
  EXPECT_FALSE(r.connected);
  EXPECT_GT(took, 0.7);
  EXPECT_LT(took, 2.0);
}

// Every failure reaches the caller after exactly one request: nothing is ever sent again.
TEST(HttpTimeouts, FailuresAreNeverRetried) {
  struct Case {
    const char* name;
    json script;
    const char* method;
    ErrorKind expected;
    long status;
  };
  const Case cases[] = {
      {"stall past the read limit",
       {{"action", "stall"}, {"stall_ms", 5000}},
       "GET",
       ErrorKind::ReadTimeout,
       0},
      {"stalled POST",
       {{"action", "stall"}, {"stall_ms", 5000}},
       "POST",
       ErrorKind::ReadTimeout,
       0},
      {"connection closed mid-body",
       {{"action", "close_mid_body"}, {"body", "0123456789"}},
       "GET",
       ErrorKind::ConnectionLost,
       200},
      {"closed mid-body after POST",
       {{"action", "close_mid_body"}, {"body", "0123456789"}},
       "POST",
       ErrorKind::ConnectionLost,
       200},
      // On a reused connection libcurl would send the request again on a new one.
      {"dropped without reply", {{"action", "drop"}}, "GET", ErrorKind::ConnectionLost, 0},
      {"POST dropped without reply", {{"action", "drop"}}, "POST", ErrorKind::ConnectionLost, 0},
      {"service unavailable",
       {{"status", 503}, {"json", {{"error", "asleep"}}}},
       "POST",
       ErrorKind::None,
       503},
  };
  Standin svc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.reset();
    ASSERT_EQ(http::http_get(svc.url("/health"), {3.05, 8}).status, 200);  // a connection to reuse
    json s = c.script;
    s["path"] = "/x";
    svc.script(s);
    const auto start = Clock::now();
    http::Options o;
    o.json_body = json{{"text", "hello"}};
    const http::Response r = std::string(c.method) == "GET"
                                 ? http::http_get(svc.url("/x"), {3.05, 1.0})
                                 : http::http_post(svc.url("/x"), {3.05, 1.0}, {}, o);
    EXPECT_EQ(r.error, c.expected) << r.error_text;
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.connected);
    if (c.expected == ErrorKind::ReadTimeout) {
      EXPECT_GT(seconds_since(start), 0.9);
      EXPECT_LT(seconds_since(start), 2.2);
    }
    EXPECT_EQ(requests_settled(svc, "/x", 1).size(), 1u);
  }
}

TEST(HttpTimeouts, RefusingServiceSeesNoRequestAndTheCallFailsAsConnect) {
  Standin svc;
  svc.refuse(true);
  const auto start = Clock::now();
  const http::Response r = http::http_once("GET", svc.url("/health"), 3.0);
  EXPECT_EQ(r.error, ErrorKind::ConnectFailed);
  EXPECT_FALSE(r.connected);
  EXPECT_LT(seconds_since(start), 0.5);
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(svc.accepted_connections(), 0);
  svc.refuse(false);
  EXPECT_EQ(http::http_once("GET", svc.url("/health"), 3.0).status, 200);
  EXPECT_EQ(svc.requests().size(), 1u);
}

TEST(HttpRequests, HeadersBodiesAndQueries) {
  Standin svc;
  ScopedEnv profile("VELLOQ_PROFILE", "1");
  http::Options o;
  o.json_body = json{{"text", "ünïcode"}, {"n", 2}};
  o.params = {{"q", "a b&c"}, {"lang", "pt-PT"}};
  // Large enough that libcurl would otherwise ask for 100-continue first.
  o.json_body->operator[]("pad") = std::string(1'200'000, 'x');
  const http::Response r =
      http::http_post(svc.url("/echo"), {3.05, 8}, {{"x-profile", "2"}, {"X-Extra", "e"}}, o);
  ASSERT_TRUE(r.ok()) << r.error_text;
  const json rec = svc.requests("/echo").at(0);
  EXPECT_EQ(rec["method"], "POST");
  EXPECT_EQ(nlohmann::json(rec["query"]), (nlohmann::json{{"q", "a b&c"}, {"lang", "pt-PT"}}));
  EXPECT_EQ(rec["json"]["text"], "ünïcode");
  EXPECT_EQ(rec["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(rec["headers"]["X-Profile"], "2");  // the caller's header wins, whatever its case
  EXPECT_EQ(rec["headers"]["X-Extra"], "e");
  EXPECT_EQ(rec["headers"]["User-Agent"], "Quorlan/" + velloq::config::APP_VERSION());
  EXPECT_FALSE(rec["headers"].contains("Expect"));
}

TEST(HttpRequests, DefaultHeadersFollowProfilingAndOwnConnectionsHaveNone) {
  Standin svc;
  {
    ScopedEnv profile("VELLOQ_PROFILE", "1");
    http::http_get(svc.url("/a"), {3.05, 8});
    http::http_once("GET", svc.url("/b"), 3.0);
  }
  http::http_get(svc.url("/c"), {3.05, 8});
  EXPECT_EQ(svc.requests("/a").at(0)["headers"].value("X-Profile", ""), "1");
  EXPECT_FALSE(svc.requests("/b").at(0)["headers"].contains("X-Profile"));
  EXPECT_FALSE(svc.requests("/c").at(0)["headers"].contains("X-Profile"));
}

TEST(HttpRequests, OwnConnectionsAreNeverReused) {
  Standin svc;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(http::http_once("GET", svc.url("/health"), 3.0).status, 200);
  EXPECT_EQ(svc.used_connections(), 3);
}

TEST(HttpRequests, StreamedLinesAndBodySink) {
  Standin svc;
  svc.script({{"path", "/lines"}, {"body", "one\ntwo\r\n\nthree"}});
  std::vector<std::string> lines;
  http::Options o;
  o.on_line = [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  };
  http::Response r = http::http_get(svc.url("/lines"), {3.05, 8}, {}, o);
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_TRUE(r.body.empty());

  // A download: the head arrives first (for its length), then the chunks; the sink can stop it.
  svc.script({{"path", "/file"}, {"body", std::string(200'000, 'z')}});
  std::string length;
  std::size_t received = 0;
  http::Options d;
  d.on_head = [&](const http::Response& head) { length = head.header("content-length"); };
  d.on_body = [&](std::string_view chunk) {
    EXPECT_FALSE(length.empty());
    received += chunk.size();
    return true;
  };
  r = http::http_once("GET", svc.url("/file"), {3.05, 8}, {}, d);
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(length, "200000");
  EXPECT_EQ(received, 200000u);

  svc.script({{"path", "/file"}, {"body", std::string(200'000, 'z')}});
  d.on_body = [](std::string_view) { return false; };
  r = http::http_once("GET", svc.url("/file"), {3.05, 8}, {}, d);
  EXPECT_EQ(r.error, ErrorKind::Other);
  EXPECT_FALSE(r.network_failure());
}

// A body kept in memory is bounded: past the bound the reply keeps its status and headers but no
// body, and reads as not JSON; a body within it arrives whole, and a sink sees every byte.
TEST(HttpRequests, BodiesKeptInMemoryAreBounded) {
  Standin svc;
  const std::size_t over = http::MAX_REPLY_BODY_BYTES + 1;
  svc.script({{"path", "/big"}, {"status", 500}, {"body", std::string(over, 'x')}});
  http::Response r = http::http_get(svc.url("/big"), {3.05, 20});
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body_too_large);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(r.parse_json());

  const std::string ten_mb(10 * 1024 * 1024, 'y');
  svc.script({{"path", "/big"}, {"body", ten_mb}});
  r = http::http_get(svc.url("/big"), {3.05, 20});
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_FALSE(r.body_too_large);
  EXPECT_EQ(r.body.size(), ten_mb.size());

  svc.script({{"path", "/big"}, {"body", std::string(over, 'z')}});
  std::size_t received = 0;
  http::Options sink;
  sink.on_body = [&](std::string_view chunk) {
    received += chunk.size();
    return true;
  };
  r = http::http_once("GET", svc.url("/big"), {3.05, 20}, {}, sink);
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ(received, over);
  EXPECT_FALSE(r.body_too_large);
  // The pool goes on working after a cut transfer.
  EXPECT_EQ(http::http_get(svc.url("/health"), {3.05, 8}).status, 200);
}

// Redirects: followed, except where that would move credentials or a body somewhere else.
// 127.0.0.1 and localhost are different hosts to the rules, though the same stand-in.
TEST(HttpRedirects, FollowedAsAllowed) {
  Standin svc;
  struct Case {
    const char* name;
    const char* method;
    int status;
    std::string location;
    http::Headers headers;
    bool allow;
    ErrorKind expected;
    long final_status;
    const char* final_method;  // what reached /target, or "" when nothing did
    bool body_resent;
  };
  const std::string same = svc.url("/target");
  const std::string other = svc.url("/target", "localhost");
  const Case cases[] = {
      {"same host GET", "GET", 302, same, {}, true, ErrorKind::None, 200, "GET", false},
      {"relative location", "GET", 301, "/target", {}, true, ErrorKind::None, 200, "GET", false},
      {"not followed on request", "GET", 302, same, {}, false, ErrorKind::None, 302, "", false},
      {"same host 307 POST keeps body",
       "POST",
       307,
       same,
       {},
       true,
       ErrorKind::None,
       200,
       "POST",
       true},
      {"same host 302 POST turns GET",
       "POST",
       302,
       same,
       {},
       true,
       ErrorKind::None,
       200,
       "GET",
       false},
      {"other host GET", "GET", 302, other, {}, true, ErrorKind::None, 200, "GET", false},
      {"other host with authorisation",
       "GET",
       302,
       other,
       {{"Authorization", "Bearer s3cr3t-tok"}},
       true,
       ErrorKind::Insecure,
       0,
       "",
       false},
      {"other host with admin header",
       "GET",
       302,
       other,
       {{"X-Admin-Token", "adm1n-secret"}},
       true,
       ErrorKind::Insecure,
       0,
       "",
       false},
      {"other host 307 POST body", "POST", 307, other, {}, true, ErrorKind::Insecure, 0, "", false},
      {"other host 308 POST body", "POST", 308, other, {}, true, ErrorKind::Insecure, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.reset();
    svc.script({{"path", "/from"},
                {"status", c.status},
                {"headers", {{"Location", c.location}}},
                {"body", ""}});
    svc.script({{"path", "/target"}, {"json", {{"ok", true}}}});
    http::Options o;
    o.allow_redirects = c.allow;
    if (std::string(c.method) == "POST") o.json_body = json{{"token", "tok-in-body-123"}};
    const http::Response r = std::string(c.method) == "GET"
                                 ? http::http_get(svc.url("/from"), {3.05, 8}, c.headers, o)
                                 : http::http_post(svc.url("/from"), {3.05, 8}, c.headers, o);
    EXPECT_EQ(r.error, c.expected) << r.error_text;
    EXPECT_EQ(r.status, c.final_status);
    if (!c.allow) {
      EXPECT_EQ(r.header("Location"), c.location);
    }
    const json reached = svc.requests("/target");
    if (std::string(c.final_method).empty()) {
      EXPECT_TRUE(reached.empty());
    } else {
      ASSERT_EQ(reached.size(), 1u);
      EXPECT_EQ(reached[0]["method"], c.final_method);
      EXPECT_EQ(reached[0]["body"] != "", c.body_resent);
    }
  }
}

TEST(HttpRedirects, NeverFromHttpsToHttp) {
  http::testing::set_ca_file(testsupport::test_ca_file());
  Standin tls({.tls_cert = "localhost.pem"});
  Standin plain;
  tls.script({{"path", "/from"},
              {"status", 302},
              {"headers", {{"Location", plain.url("/target")}}},
              {"body", ""}});
  const http::Response r = http::http_get(tls.url("/from", "localhost"), {3.05, 8});
  http::testing::set_ca_file("");
  EXPECT_EQ(r.error, ErrorKind::Insecure) << r.error_text;
  EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpTls, CertificatesAndHostNamesVerifiedOnEveryConnection) {
  struct Case {
    const char* cert;
    const char* host;
    bool trust_test_ca;
    bool ok;
  };
  const Case cases[] = {
      {"localhost.pem", "localhost", true, true},
      {"localhost.pem", "127.0.0.1", true, true},
      {"localhost.pem", "localhost", false, false},  // the system's roots do not know the test CA
      {"wrong_host.pem", "localhost", true, false},
      {"untrusted_localhost.pem", "localhost", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " as " + c.host + (c.trust_test_ca ? " with" : " without") +
                 " test CA");
    Standin svc({.tls_cert = c.cert});
    http::testing::set_ca_file(c.trust_test_ca ? testsupport::test_ca_file() : "");
    const http::Response pooled = http::http_get(svc.url("/health", c.host), {3.05, 8});
    const http::Response own = http::http_once("GET", svc.url("/health", c.host), 3.0);
    http::testing::set_ca_file("");
    for (const auto* r : {&pooled, &own}) {
      EXPECT_EQ(r->ok(), c.ok) << r->error_text;
      if (!c.ok) {
        EXPECT_EQ(r->error, ErrorKind::ConnectFailed);
      }
    }
    EXPECT_EQ(svc.requests("/health").size(), c.ok ? 2u : 0u);
  }
}

TEST(HttpSafety, SecretsNeverTravelInTheClearBeyondLoopback) {
  Standin svc;
  struct Case {
    const char* name;
    std::string url;
    json body;  // null: none
    http::Headers headers;
    http::Query params;
    ErrorKind expected;
  };
  // ".invalid" never resolves: a call that is not refused fails to connect instead.
  const Case cases[] = {
      {"token in body",
       "http://service.invalid/x",
       {{"token", "abcd-token"}},
       {},
       {},
       ErrorKind::Insecure},
      {"password in body",
       "http://service.invalid/x",
       {{"email", "a@b"}, {"password", "pw-1234"}},
       {},
       {},
       ErrorKind::Insecure},
      {"code in body",
       "http://service.invalid/x",
       {{"code", "123456"}},
       {},
       {},
       ErrorKind::Insecure},
      {"bearer header",
       "http://service.invalid/x",
       nullptr,
       {{"Authorization", "Bearer abcd-token"}},
       {},
       ErrorKind::Insecure},
      {"token in query",
       "http://service.invalid/x",
       nullptr,
       {},
       {{"user_token", "abcd-token"}},
       ErrorKind::Insecure},
      {"no secret",
       "http://service.invalid/x",
       {{"text", "hello"}},
       {},
       {},
       ErrorKind::ConnectFailed},
      {"empty token",
       "http://service.invalid/x",
       {{"token", ""}},
       {},
       {},
       ErrorKind::ConnectFailed},
      {"https is fine",
       "https://service.invalid/x",
       {{"token", "abcd-token"}},
       {},
       {},
       ErrorKind::ConnectFailed},
      {"loopback address", svc.url("/x"), {{"token", "abcd-token"}}, {}, {}, ErrorKind::None},
      {"localhost", svc.url("/x", "localhost"), {{"token", "abcd-token"}}, {}, {}, ErrorKind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Options o;
    if (!c.body.is_null()) o.json_body = c.body;
    o.params = c.params;
    const http::Response pooled = http::http_post(c.url, {2, 3}, c.headers, o);
    const http::Response own = http::http_once("POST", c.url, {2, 3}, c.headers, o);
    for (const auto* r : {&pooled, &own}) {
      EXPECT_EQ(r->error, c.expected) << r->error_text;
      if (c.expected == ErrorKind::Insecure) {
        EXPECT_FALSE(r->connected);
        EXPECT_FALSE(r->network_failure());
      }
    }
  }
}

TEST(HttpSafety, LoopbackHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.200.3.4", true},
      {"::1", true},
      {"[::1]", true},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"10.0.0.1", false},
      {"localhost.example.com", false},
      {"::ffff:127.0.0.1", false},
      {"", false},
  };
  for (const auto& [host, loopback] : cases)
    EXPECT_EQ(http::is_loopback_host(host), loopback) << host;
}

TEST(HttpSafety, ErrorTextsHoldNoSecretsOrQueries) {
  const int port = testsupport::unused_loopback_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  http::Options o;
  o.params = {{"user_token", "QSECRET-9876"}};
  o.json_body = json{{"token", "BSECRET-5432"}};
  const http::Response refused = http::http_post(base + "/x?code=CSECRET-1111", {2, 3}, {}, o);
  const http::Response insecure =
      http::http_post("http://service.invalid/x?code=CSECRET-1111", {2, 3}, {}, o);
  for (const auto* r : {&refused, &insecure}) {
    EXPECT_FALSE(r->ok());
    for (const char* secret : {"QSECRET", "BSECRET", "CSECRET", "?"}) {
      EXPECT_EQ(r->error_text.find(secret), std::string::npos) << r->error_text;
      EXPECT_EQ(r->url.find(secret), std::string::npos) << r->url;
    }
  }
}

}  // namespace
