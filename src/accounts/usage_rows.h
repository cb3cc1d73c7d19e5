#pragma once
// Usage rows from the service carry text time stamps in several forms. These rules turn them into
// points in time (to sort rows and judge their age) and count the credits spent today and this
// month by the local calendar.

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace accounts {

using json = nlohmann::ordered_json;

// Seconds since the epoch for a row's time stamp (a number, a text, or nothing); 0 when it cannot
// be read. A time stamp without an offset counts as UTC here. Any thread.
double _activity_ts_epoch(const json& ts);

struct SpentSums {
  double today = 0.0;
  double month = 0.0;
};
// Credits spent today and this month by the local calendar, unrounded; deposits and rewards do
// not count, and a time stamp without an offset counts as local time here. Any thread.
SpentSums _compute_spent_from_usage(const json& rows);
// The same, with "now" given (seconds since the epoch), for tests.
SpentSums _compute_spent_from_usage(const json& rows, std::time_t now);

// The key that tells overlay rows apart: timestamp|action|source|gpt_model|credits_used.
std::string _activity_overlay_key(const json& row);

// A parsed date-time: the wall-clock fields and, when the text gave one, the offset from UTC.
struct ParsedTime {
  std::tm fields{};
  double fraction = 0.0;               // of a second
  std::optional<long> offset_seconds;  // east of UTC
};
// ISO 8601 date or date-time ("Z" is UTC; a blank may stand for the "T").
std::optional<ParsedTime> parse_iso8601(std::string_view text);
// RFC 2822 date ("Mon, 21 Dec 2026 17:20:00 +0100"; weekday and seconds optional; GMT, UT, Z and
// the North American zone names understood; "-0000" and no zone give no offset).
std::optional<ParsedTime> parse_rfc2822(std::string_view text);
// "%a, %d/%m/%y %H:%M" with English weekday abbreviations; no offset.
std::optional<ParsedTime> parse_short_day_form(std::string_view text);

}  // namespace accounts
