#include "accounts/usage_rows.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/test_env.h"

namespace {

using json = nlohmann::ordered_json;

double utc(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<double>(timegm(&tm));
}

// A local zone (no daylight saving) for the scope of a test.
struct ZoneScope {
  struct Reread {
    ~Reread() { tzset(); }  // runs after env has put TZ back
  } reread;
  testsupport::ScopedEnv env;
  explicit ZoneScope(const char* tz) : env("TZ", tz) { tzset(); }
};

TEST(ActivityTimestamp, OneInstantInEveryFormGivesOneValue) {
  ZoneScope zone("XYZ-2");  // local time two hours ahead of UTC must not matter for sorting
  const double instant = utc(2026, 3, 1, 21, 30);
  const struct {
    json ts;
    double expected;
  } cases[] = {
      {"2026-03-01T21:30:00Z", instant},
      {"2026-03-01T21:30:00+00:00", instant},
      {"2026-03-01T21:30:00", instant},  // no offset: UTC
      {"2026-03-01 21:30:00.000000", instant},
      {"Sun, 01 Mar 2026 21:30:00 GMT", instant},
      {"1 Mar 2026 21:30 +0000", instant},
      {"Sun, 01 Mar 2026 21:30:00", instant},  // no zone: UTC
      {"2026-03-01T23:30:00+02:00", instant},
      {"Sun, 01 Mar 2026 16:30:00 -0500", instant},
      {"Sun, 01 Mar 2026 13:30:00 PST", instant},
      {"Sun, 01/03/26 23:30", instant},  // the short day form is local time
      {"2026-03-01T21:30:00.250Z", instant + 0.25},
      {"2026-03-01", utc(2026, 3, 1, 0, 0)},
      {"  1772400600  ", 1772400600.0},
      {"1772400600.5", 1772400600.5},
      {1772400600, 1772400600.0},
      {"yesterday", 0.0},
      {"", 0.0},
      {nullptr, 0.0},
      {"2026-02-30T10:00:00Z", 0.0},
      {"2026-03-01T25:00:00Z", 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(accounts::_activity_ts_epoch(c.ts), c.expected) << c.ts.dump();
}

TEST(SpentFromUsage, CountsByTheLocalCalendar) {
  ZoneScope zone("XYZ-2");
  const std::time_t now = static_cast<std::time_t>(utc(2026, 3, 1, 10, 0));  // 12:00 local, 1 March
  const json rows = json::array({
      {{"timestamp", "2026-03-01T23:30:00"},
       {"credits_used", 2},
       {"action", "enhance_fast"}},                                    // local 1 Mar
      {{"timestamp", "2026-03-01T23:30:00Z"}, {"credits_used", 5}},    // local 2 Mar: month only
      {{"timestamp", "2026-03-01T08:00:00Z"}, {"credits_used", 0.5}},  // local 10:00 today
      {{"timestamp", "Sun, 01 Mar 2026 09:00:00 +0000"}, {"credits_used", 0.25}},
      {{"timestamp", "2026-02-28T23:00:00Z"}, {"credits_used", 7}},    // local 1 Mar 01:00
      {{"timestamp", "2026-02-28T21:00:00Z"}, {"credits_used", 100}},  // local 28 Feb 23:00
      {{"timestamp", "2026-03-01T09:00:00Z"}, {"credits_used", nullptr}},
      {{"timestamp", "2026-03-01T09:00:00Z"}, {"credits_used", 40}, {"action", "Deposit"}},
      {{"timestamp", "2026-03-01T09:00:00Z"},
       {"credits_used", 40},
       {"action", " CREDIT_DEPOSIT_card"}},
      {{"timestamp", "2026-03-01T09:00:00Z"}, {"credits_used", 40}, {"action", "rEwArD_streak"}},
      {{"timestamp", "2026-03-01T09:00:00Z"}, {"credits_used", "40"}},
      {{"timestamp", "not a date"}, {"credits_used", 40}},
      {{"credits_used", 40}},
      "not a row",
  });
  const auto sums = accounts::_compute_spent_from_usage(rows, now);
  EXPECT_DOUBLE_EQ(sums.today, 2 + 0.5 + 0.25 + 7);
  EXPECT_DOUBLE_EQ(sums.month, 2 + 5 + 0.5 + 0.25 + 7);
  const auto none = accounts::_compute_spent_from_usage(json::object(), now);
  EXPECT_EQ(none.today, 0.0);
  EXPECT_EQ(none.month, 0.0);
}

TEST(OverlayKey, EmptyForFalseValuesButZeroCreditsCount) {
  EXPECT_EQ(accounts::_activity_overlay_key({{"timestamp", "t"},
                                             {"action", "enhance_fast"},
                                             {"source", "byok"},
                                             {"gpt_model", "byok_openai"},
                                             {"credits_used", 0}}),
            "t|enhance_fast|byok|byok_openai|0");
  EXPECT_EQ(accounts::_activity_overlay_key(
                {{"timestamp", ""}, {"action", 0}, {"source", false}, {"credits_used", nullptr}}),
            "||||");
  EXPECT_EQ(accounts::_activity_overlay_key("not a map"), "||||");
}

}  // namespace
