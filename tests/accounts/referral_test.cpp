// The referral client: the link's one form as a table, and the three calls through the fake
// transport (address, body, the caller's read time-out, and what each failure comes to).

#include "accounts/referral.h"

#include <gtest/gtest.h>

#include "accounts_env.h"
#include "velloq/fake_http_transport.h"

namespace {

using json = nlohmann::ordered_json;
namespace http = velloq::http_client;
namespace referral = accounts::referral;
using http::ErrorKind;
using http::FakeTransport;

TEST(ReferralLink, TakesTheRefQueryIntoThePath) {
  struct Case {
    const char* link;
    const char* normalised;
  };
  const Case cases[] = {
      {"https://quorlan.app/join/?ref=abc&x=1", "https://quorlan.app/join/ref/abc"},
      {"  https://quorlan.app/signup/?ref=AB12&src=app  ", "https://quorlan.app/signup/ref/AB12"},
      {"https://quorlan.app/join?ref=abc", "https://quorlan.app/join/ref/abc"},
      {"https://quorlan.app/join//?ref=a?ref=b&c", "https://quorlan.app/join/ref/a?ref=b"},
      // An empty code, or no "?ref=": the trimmed text stands.
      {"https://quorlan.app/join/?ref=&x=1", "https://quorlan.app/join/?ref=&x=1"},
      {" https://quorlan.app/r/abc ", "https://quorlan.app/r/abc"},
      {"https://quorlan.app/join/&ref=abc", "https://quorlan.app/join/&ref=abc"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(referral::normalize_link(c.link), c.normalised) << c.link;
}

class ReferralCalls : public accountstest::AccountsEnv {
 protected:
  FakeTransport fake;
  http::ScopedTransport use{fake};

  const FakeTransport::Call& only_call() {
    EXPECT_EQ(fake.call_count(), 1u);
    calls_ = fake.calls();
    return calls_.at(0);
  }

 private:
  std::vector<FakeTransport::Call> calls_;
};

TEST_F(ReferralCalls, EachCallPostsTheTokenWithTheCallersReadTimeOut) {
  struct Case {
    const char* path;
    std::function<void()> call;
    json body;
    double read_s;
  };
  const Case cases[] = {
      {"/referral/me", [] { referral::fetch_summary("tok-1", 20); }, {{"token", "tok-1"}}, 20},
      {"/referral/list", [] { referral::fetch_history("tok-1", 15); }, {{"token", "tok-1"}}, 15},
      {"/referral/redeem",
       [] { referral::redeem("tok-1", " F-25 ", 25); },
       {{"token", "tok-1"}, {"code", " F-25 "}},
       25},
  };
  for (const Case& c : cases) {
    fake.clear();
    c.call();
    const auto& call = only_call();
    EXPECT_EQ(call.request.method, "POST") << c.path;
    EXPECT_EQ(call.request.url, standin_->url(c.path));
    EXPECT_EQ(call.request.timeout, http::Timeout(3.05, c.read_s)) << c.path;
    EXPECT_EQ(call.request.options.json_body, c.body) << c.path;
  }
}

TEST_F(ReferralCalls, TheSummaryAndTheHistoryAreEmptyOnEveryFailure) {
  const json summary{{"url", "https://quorlan.app/join/?ref=Q1"}, {"monthly_limit", 5}};
  const json history{{"referrals", json::array({{{"email", "a@x"}}, "not a record", 7})}};
  fake.script("/referral/me", FakeTransport::reply(200, summary));
  fake.script("/referral/list", FakeTransport::reply(200, history));
  EXPECT_EQ(referral::fetch_summary("t", 20), summary);
  EXPECT_EQ(referral::fetch_history("t", 20), json::array({{{"email", "a@x"}}}));

  const http::Response failures[] = {
      FakeTransport::failure(ErrorKind::ReadTimeout),
      FakeTransport::failure(ErrorKind::ConnectFailed),
      FakeTransport::reply(500, summary),
      FakeTransport::text_reply(200, "<html>busy</html>"),
      FakeTransport::text_reply(200, ""),
      FakeTransport::reply(200, json::array()),
  };
  for (const auto& f : failures) {
    fake.script("/referral/me", f);
    EXPECT_EQ(referral::fetch_summary("t", 20), json::object()) << f.status << f.body;
    fake.script("/referral/list", f);
    EXPECT_EQ(referral::fetch_history("t", 20), json::array()) << f.status << f.body;
  }
  fake.script("/referral/list", FakeTransport::reply(200, {{"referrals", "none"}}));
  EXPECT_EQ(referral::fetch_history("t", 20), json::array());
}

TEST_F(ReferralCalls, ARedeemTellsTheServicesRefusalFromATransportFailure) {
  struct Case {
    http::Response reply;
    bool ok;
    std::string error;
    bool failure;
  };
  const Case cases[] = {
      {FakeTransport::reply(200, {{"success", true}}), true, "", false},
      {FakeTransport::text_reply(201, ""), true, "", false},
      {FakeTransport::reply(404, {{"error", "  Invalid referral code "}}), false,
       "Invalid referral code", false},
      {FakeTransport::reply(400, {{"message", "no error field"}}), false, "", false},
      {FakeTransport::text_reply(502, "<html>Bad gateway</html>"), false, "", true},
      {FakeTransport::failure(ErrorKind::ReadTimeout, true), false, "", true},
  };
  for (const Case& c : cases) {
    fake.script("/referral/redeem", c.reply);
    const referral::RedeemOutcome r = referral::redeem("t", "CODE", 20);
    EXPECT_EQ(r.ok, c.ok) << c.reply.status;
    EXPECT_EQ(r.error, c.error) << c.reply.status;
    EXPECT_EQ(!r.failure.empty(), c.failure) << c.reply.status << " " << r.failure;
  }
}

}  // namespace
