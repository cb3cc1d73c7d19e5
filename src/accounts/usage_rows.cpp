#include "accounts/usage_rows.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "velloq/utils.h"

namespace accounts {

namespace {

// Actions that add credits rather than spend them.
constexpr std::array<std::string_view, 3> NOT_SPENT_ACTION_PREFIXES = {"deposit", "credit_deposit",
                                                                       "reward"};
constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"mon", "tue", "wed", "thu",
                                                      "fri", "sat", "sun"};
struct NamedZone {
  std::string_view name;
  int hours;
};
constexpr std::array<NamedZone, 12> RFC_ZONES = {{{"ut", 0},
                                                  {"utc", 0},
                                                  {"gmt", 0},
                                                  {"z", 0},
                                                  {"est", -5},
                                                  {"edt", -4},
                                                  {"cst", -6},
                                                  {"cdt", -5},
                                                  {"mst", -7},
                                                  {"mdt", -6},
                                                  {"pst", -8},
                                                  {"pdt", -7}}};

// A small cursor over the text being parsed.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  char peek() const { return done() ? '\0' : s[i]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  void blanks() {
    while (!done() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  // Exactly `min`..`max` digits.
  std::optional<int> digits(int min, int max) {
    int n = 0, value = 0;
    while (n < max && !done() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      value = value * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    if (n < min) return std::nullopt;
    return value;
  }
  std::string word() {
    std::string w;
    while (!done() && std::isalpha(static_cast<unsigned char>(s[i])))
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++])));
    return w;
  }
};

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int days_in_month(int y, int m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

bool set_fields(ParsedTime& t, int y, int mo, int d, int h, int mi, int sec) {
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || sec > 59)
    return false;
  t.fields = std::tm{};
  t.fields.tm_year = y - 1900;
  t.fields.tm_mon = mo - 1;
  t.fields.tm_mday = d;
  t.fields.tm_hour = h;
  t.fields.tm_min = mi;
  t.fields.tm_sec = sec;
  t.fields.tm_isdst = -1;
  return true;
}

// "+HH:MM", "+HHMM", "+HH" or "+HH:MM:SS" (and "-"); seconds east of UTC.
std::optional<long> numeric_offset(Cursor& c, bool allow_colon) {
  const char sign = c.peek();
  if (sign != '+' && sign != '-') return std::nullopt;
  ++c.i;
  const auto hh = c.digits(2, 2);
  if (!hh) return std::nullopt;
  int mm = 0, ss = 0;
  if (allow_colon && c.eat(':')) {
    const auto m = c.digits(2, 2);
    if (!m) return std::nullopt;
    mm = *m;
    if (c.eat(':')) {
      const auto s = c.digits(2, 2);
      if (!s) return std::nullopt;
      ss = *s;
    }
  } else if (const auto m = c.digits(2, 2)) {
    mm = *m;
  }
  if (*hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  const long off = *hh * 3600L + mm * 60L + ss;
  return sign == '-' ? -off : off;
}

double utc_epoch(const ParsedTime& t) {
  std::tm tm = t.fields;
  return static_cast<double>(timegm(&tm)) + t.fraction -
         static_cast<double>(t.offset_seconds.value_or(0));
}

// The instant of a parsed time; one without an offset read as local time.
double local_or_offset_epoch(const ParsedTime& t) {
  if (t.offset_seconds) return utc_epoch(t);
  std::tm tm = t.fields;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm)) + t.fraction;
}

// A decimal number: optional sign, digits, optional fraction.
std::optional<double> decimal_number(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0 || i != text.size()) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

std::string key_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

std::optional<ParsedTime> parse_iso8601(std::string_view text) {
  Cursor c{text};
  const auto y = c.digits(4, 4);
  if (!y || !c.eat('-')) return std::nullopt;
  const auto mo = c.digits(2, 2);
  if (!mo || !c.eat('-')) return std::nullopt;
  const auto d = c.digits(2, 2);
  if (!d) return std::nullopt;
  ParsedTime t;
  int h = 0, mi = 0, sec = 0;
  if (!c.done()) {
    if (!c.eat('T') && !c.eat(' ')) return std::nullopt;
    const auto hh = c.digits(2, 2);
    if (!hh) return std::nullopt;
    h = *hh;
    if (c.eat(':')) {
      const auto m = c.digits(2, 2);
      if (!m) return std::nullopt;
      mi = *m;
      if (c.eat(':')) {
        const auto s = c.digits(2, 2);
        if (!s) return std::nullopt;
        sec = *s;
        if (c.eat('.') || c.eat(',')) {
          const std::size_t start = c.i;
          if (!c.digits(1, 9)) return std::nullopt;
          t.fraction =
              std::strtod(("0." + std::string(text.substr(start, c.i - start))).c_str(), nullptr);
        }
      }
    }
    if (c.eat('Z')) {
      t.offset_seconds = 0;
    } else if (c.peek() == '+' || c.peek() == '-') {
      t.offset_seconds = numeric_offset(c, true);
      if (!t.offset_seconds) return std::nullopt;
    }
  }
  if (!c.done()) return std::nullopt;
  if (!set_fields(t, *y, *mo, *d, h, mi, sec)) return std::nullopt;
  return t;
}

std::optional<ParsedTime> parse_rfc2822(std::string_view text) {
  Cursor c{text};
  c.blanks();
  const std::size_t before = c.i;
  const std::string first = c.word();
  if (!first.empty()) {
    // A weekday name, then a comma (the comma may be left out).
    bool known = false;
    for (const auto w : WEEKDAYS) known = known || first.substr(0, 3) == w;
    if (!known) return std::nullopt;
    c.eat(',');
  } else {
    c.i = before;
  }
  c.blanks();
  const auto d = c.digits(1, 2);
  if (!d) return std::nullopt;
  c.blanks();
  const std::string month = c.word();
  int mo = 0;
  for (std::size_t k = 0; k < MONTHS.size(); ++k)
    if (month.size() >= 3 && month.substr(0, 3) == MONTHS[k]) mo = static_cast<int>(k) + 1;
  if (mo == 0) return std::nullopt;
  c.blanks();
  const std::size_t year_start = c.i;
  auto y = c.digits(2, 4);
  if (!y) return std::nullopt;
  if (c.i - year_start == 2)
    *y += *y > 68 ? 1900 : 2000;
  else if (c.i - year_start != 4)
    return std::nullopt;
  c.blanks();
  const auto hh = c.digits(1, 2);
  if (!hh || !c.eat(':')) return std::nullopt;
  const auto mi = c.digits(2, 2);
  if (!mi) return std::nullopt;
  int sec = 0;
  if (c.eat(':')) {
    const auto s = c.digits(2, 2);
    if (!s) return std::nullopt;
    sec = *s;
  }
  ParsedTime t;
  c.blanks();
  if (c.peek() == '+' || c.peek() == '-') {
    const bool minus_zero = text.substr(c.i) == "-0000";
    const auto off = numeric_offset(c, false);
    if (!off) return std::nullopt;
    if (!minus_zero) t.offset_seconds = off;  // "-0000": the zone is unknown
  } else if (!c.done()) {
    const std::string zone = c.word();
    bool found = false;
    for (const auto& z : RFC_ZONES) {
      if (zone == z.name) {
        t.offset_seconds = z.hours * 3600L;
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  c.blanks();
  if (!c.done()) return std::nullopt;
  if (!set_fields(t, *y, mo, *d, *hh, *mi, sec)) return std::nullopt;
  return t;
}

std::optional<ParsedTime> parse_short_day_form(std::string_view text) {
  Cursor c{text};
  const std::string day_name = c.word();
  bool known = false;
  for (const auto w : WEEKDAYS) known = known || day_name == w;
  if (!known || !c.eat(',')) return std::nullopt;
  c.blanks();
  const auto d = c.digits(1, 2);
  if (!d || !c.eat('/')) return std::nullopt;
  const auto mo = c.digits(1, 2);
  if (!mo || !c.eat('/')) return std::nullopt;
  auto y = c.digits(2, 2);
  if (!y) return std::nullopt;
  *y += *y >= 69 ? 1900 : 2000;
  c.blanks();
  const auto hh = c.digits(1, 2);
  if (!hh || !c.eat(':')) return std::nullopt;
  const auto mi = c.digits(1, 2);
  if (!mi || !c.done()) return std::nullopt;
  ParsedTime t;
  if (!set_fields(t, *y, *mo, *d, *hh, *mi, 0)) return std::nullopt;
  return t;
}

double _activity_ts_epoch(const json& ts) {
  try {
    if (ts.is_number()) return ts.get<double>();
    if (!ts.is_string()) return 0.0;
    const std::string text = velloq::utils::trim(ts.get<std::string>());
    if (text.empty()) return 0.0;
    if (const auto n = decimal_number(text)) return *n;
    if (const auto iso = parse_iso8601(text)) return utc_epoch(*iso);  // no offset: UTC
    if (const auto short_form = parse_short_day_form(text))
      return local_or_offset_epoch(*short_form);
    if (const auto rfc = parse_rfc2822(text)) return utc_epoch(*rfc);  // no zone: UTC
  } catch (...) {
  }
  return 0.0;
}

SpentSums _compute_spent_from_usage(const json& rows) {
  return _compute_spent_from_usage(rows, std::time(nullptr));
}

SpentSums _compute_spent_from_usage(const json& rows, std::time_t now) {
  SpentSums sums;
  if (!rows.is_array()) return sums;
  std::tm today{};
  localtime_r(&now, &today);
  for (const auto& row : rows) {
    try {
      if (!row.is_object()) continue;
      const auto credits = row.find("credits_used");
      if (credits == row.end() || credits->is_null()) continue;
      const auto action = row.find("action");
      if (action != row.end() && action->is_string()) {
        const std::string a =
            velloq::utils::to_lower_ascii(velloq::utils::trim(action->get<std::string>()));
        bool not_spent = false;
        for (const auto prefix : NOT_SPENT_ACTION_PREFIXES)
          not_spent = not_spent || a.rfind(prefix, 0) == 0;
        if (not_spent) continue;
      }
      if (!credits->is_number()) continue;
      const auto stamp = row.find("timestamp");
      if (stamp == row.end() || !stamp->is_string()) continue;
      const std::string text = velloq::utils::trim(stamp->get<std::string>());
      std::optional<ParsedTime> parsed = parse_iso8601(text);
      if (!parsed) parsed = parse_rfc2822(text);
      if (!parsed) continue;
      const auto when = static_cast<std::time_t>(std::floor(local_or_offset_epoch(*parsed)));
      std::tm local{};
      localtime_r(&when, &local);
      const double value = credits->get<double>();
      if (local.tm_year == today.tm_year && local.tm_mon == today.tm_mon) {
        sums.month += value;
        if (local.tm_mday == today.tm_mday) sums.today += value;
      }
    } catch (...) {
    }
  }
  return sums;
}

std::string _activity_overlay_key(const json& row) {
  const json& r = row.is_object() ? row : json::object();
  std::string key;
  for (const char* field : {"timestamp", "action", "source", "gpt_model"}) {
    const auto it = r.find(field);
    key += (it != r.end() && velloq::utils::truthy(*it)) ? key_text(*it) : std::string();
    key += '|';
  }
  const auto credits = r.find("credits_used");
  if (credits != r.end() && !credits->is_null()) key += key_text(*credits);
  return key;
}

}  // namespace accounts
