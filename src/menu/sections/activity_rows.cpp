#include "menu/sections/activity_rows.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "accounts/usage_rows.h"
#include "menu/kit.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using velloq::utils::lower_trimmed;
using velloq::utils::trim;

constexpr const char* NONE_TEXT = "--";
constexpr const char* ELLIPSIS = "\u2026";
constexpr const char* BULLET = " \u2022 ";
constexpr std::size_t SPIN_PREFIX_LEN = 9;  // "qzt_spin:"
constexpr std::size_t SHORT_STREAK_CHARS = 30;
constexpr double HEADER_BLEND = 0.38;
constexpr double HEADER_BLEND_AGAIN = 0.55;
constexpr double LUMA_R = 0.2126, LUMA_G = 0.7152, LUMA_B = 0.0722;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_deposit_or_reward(std::string_view action) {
  return starts_with(action, "deposit") || starts_with(action, "credit_deposit") ||
         starts_with(action, "reward");
}

bool is_run_source(std::string_view source) {
  return source == "run_button" || source == "run_ai" || source == "button";
}

// A JSON number (a truth value is none).
bool is_number(const json& v) {
  return v.is_number();
}

// The whole part of a number, cut toward zero and held inside 64 bits.
std::int64_t whole_part(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  const double d = std::trunc(v.get<double>());
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

const json& field(const json& row, std::string_view name) {
  static const json none;
  if (!row.is_object()) return none;
  auto it = row.find(name);
  return it == row.end() ? none : *it;
}

std::string lower_field(const json& row, std::string_view name) {
  return lower_trimmed(usage_field_text(row, name));
}

// The first `n` code points of the text.
std::string first_chars(std::string_view text, std::size_t n) {
  const std::u32string cps = velloq::utils::decode_utf8_lossy(text);
  std::string out;
  for (std::size_t i = 0; i < cps.size() && i < n; ++i) velloq::utils::append_utf8(out, cps[i]);
  return out;
}

std::vector<std::string> split_fields(std::string_view tag) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = tag.find(':', start);
    out.push_back(trim(tag.substr(start, colon == std::string_view::npos ? colon : colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

// The label of a fallback tag's reason, then how the request was invoked.
std::string fallback_details(std::string_view source, bool local) {
  const std::vector<std::string> parts = split_fields(source);
  const std::string reason = parts.size() > 1 ? parts[1] : std::string();
  std::string label;
  if (local) {
    if (reason == "long_text_threshold")
      label = "Long text";
    else if (reason == "empty_or_truncated")
      label = "Local output truncated";
    else if (reason == "local_error")
      label = "Local error";
    else if (reason == "credit_cache_empty")
      label = "No local credits cache";
    else
      label = "Fallback";
  } else {
    if (reason == "provider_not_ready")
      label = "BYOK provider SOON";
    else if (reason == "config_error")
      label = "BYOK config issue";
    else if (reason == "empty_result")
      label = "BYOK empty output";
    else if (reason == "request_failed")
      label = "BYOK request failed";
    else if (reason == "long_text_threshold")
      label = "BYOK long text routing";
    else
      label = "BYOK fallback";
  }
  const std::string invoked = parts.size() > 2 ? parts[2] : std::string();
  if (is_run_source(invoked))
    label += std::string(BULLET) + "Run AI";
  else if (!invoked.empty())
    label += std::string(BULLET) + "Shortcut";
  return label;
}

// Each run of letters begun with a capital and continued in lower case.
std::string title_case(const std::string& text) {
  QString q = QString::fromStdString(text);
  bool in_word = false;
  for (qsizetype i = 0; i < q.size(); ++i) {
    const QChar c = q.at(i);
    if (c.isLetter()) {
      q[i] = in_word ? c.toLower() : c.toUpper();
      in_word = true;
    } else {
      in_word = false;
    }
  }
  return q.toStdString();
}

std::string provider_label(std::string_view model) {
  if (!starts_with(model, "byok_")) return "BYOK";
  const std::string provider = trim(model.substr(5));
  if (provider.empty()) return "BYOK";
  if (provider == "deepseek") return "DeepSeek";
  std::string spaced = provider;
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return title_case(spaced);
}

// The saving of an enhancement, or 0.
std::int64_t saving(const json& row) {
  const json& base = field(row, "credits_base");
  const json& used = field(row, "credits_used");
  if (!is_number(base) || !is_number(used)) return 0;
  const json& saved = field(row, "credits_saved");
  std::int64_t n = 0;
  if (is_number(saved)) {
    n = whole_part(saved);
  } else {
    const std::int64_t b = whole_part(base), u = whole_part(used);
    if (__builtin_sub_overflow(b, u, &n)) n = b > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  return std::max<std::int64_t>(0, n);
}

std::string two_digits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

// ---- the columns ----

const std::array<UsageColumn, USAGE_COLUMNS>& _cfg_usage_cols() {
  static const std::array<UsageColumn, USAGE_COLUMNS> cols = {{
      {"Date", 132, false},
      {"Action", 98, false},
      {"AI Model", 144, false},
      {"Details", 60, false},
      {"Credits", 56, true},
  }};
  return cols;
}

// ---- the rows ----

bool is_today_marker(const json& row) {
  return row.is_object() && row.size() == 1 && row.contains("timestamp");
}

std::vector<json> usage_log_rows(const json& cached_usage) {
  std::vector<json> out;
  if (!cached_usage.is_array()) return out;
  out.reserve(cached_usage.size());
  for (const json& row : cached_usage)
    if (row.is_object() && !is_today_marker(row)) out.push_back(row);
  return out;
}

std::vector<json> usage_log_rows(json&& cached_usage) {
  std::vector<json> out;
  if (!cached_usage.is_array()) return out;
  out.reserve(cached_usage.size());
  for (json& row : cached_usage)
    if (row.is_object() && !is_today_marker(row)) out.push_back(std::move(row));
  return out;
}

void sort_newest_first(std::vector<json>& rows) {
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double t = 0.0;
    const json& ts = field(rows[i], "timestamp");
    if (!ts.is_null()) t = accounts::_activity_ts_epoch(ts);
    if (std::isnan(t)) t = 0.0;
    order.emplace_back(t, i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<json> sorted;
  sorted.reserve(rows.size());
  for (const auto& [t, i] : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

std::string usage_field_text(const json& row, std::string_view name) {
  const json& v = field(row, name);
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::string _usage_row_key(const json& row) {
  std::string key = usage_field_text(row, "timestamp");
  for (const char* name : {"action", "source", "credits_used", "reason"}) {
    key += '|';
    key += usage_field_text(row, name);
  }
  return key;
}

// ---- the cells ----

std::string _mode_from_action(std::string_view action) {
  if (starts_with(action, "reward")) return "Reward";
  if (starts_with(action, "deposit") || starts_with(action, "credit_deposit")) return "Deposit";
  if (ends_with(action, "_fast")) return "Fast Enhance";
  if (ends_with(action, "_smart")) return "Smart Enhance";
  if (ends_with(action, "_manual")) return "Manual Enhance";
  if (ends_with(action, "_refine")) return "Refine";
  if (ends_with(action, "_local")) return "Local Enhance";
  if (starts_with(action, "enhance")) return "Enhance";
  return "Action";
}

std::string usage_route_label(std::string_view action, std::string_view source,
                              std::string_view model) {
  const bool enhance = starts_with(action, "enhance");
  if (model == "local_llm" || model == "local" || model == "llama" || model == "llama.cpp" ||
      starts_with(action, "enhance_local") || source == "local_llm")
    return "Local LLM";
  if ((starts_with(model, "byok_") || source == "byok") && enhance)
    return "BYOK LLM (" + provider_label(model) + ")";
  if (starts_with(source, "byok_fallback") && enhance) return "Cloud LLM (BYOK fallback)";
  if (starts_with(source, "local_fallback") && enhance) return "Cloud LLM (fallback)";
  if (enhance) return "Cloud LLM";
  return NONE_TEXT;
}

std::string usage_deposit_details(const json& row) {
  std::string text = trim(usage_field_text(row, "reason"));
  if (text.empty()) text = trim(usage_field_text(row, "source"));
  if (text.empty()) return NONE_TEXT;
  if (const std::size_t cut = text.find("--"); cut != std::string::npos) {
    text = trim(text.substr(0, cut));
    if (text.empty()) return NONE_TEXT;
  }
  const std::string lower = lower_trimmed(text);
  if (starts_with(lower, "qzt_spin:")) {
    const std::string rest = trim(text.substr(SPIN_PREFIX_LEN));
    return rest.empty() ? "Spin Win" : "Spin: " + rest;
  }
  if (starts_with(lower, "quest_reward") || starts_with(lower, "quest_complete"))
    return "Quest Reward";
  if (starts_with(lower, "streak_reward") ||
      (lower.find("streak") != std::string::npos &&
       velloq::utils::code_point_length(text) < SHORT_STREAK_CHARS))
    return "Streak Reward";
  if (starts_with(lower, "review_claim:")) return "Review Claim";
  if (starts_with(lower, "referral")) return "Referral";
  if (starts_with(lower, "daily_enhancement")) return "Daily Bonus";
  if (starts_with(lower, "admin_grant") || starts_with(lower, "manual_grant"))
    return "Credit Grant";
  if (lower == "daily_free_credits" || lower == "free credits" || lower == "free_credits")
    return "Daily free credits";
  return text;
}

std::string usage_source_details(std::string_view source) {
  if (starts_with(source, "local_fallback")) return fallback_details(source, true);
  if (starts_with(source, "byok_fallback")) return fallback_details(source, false);
  if (is_run_source(source)) return "Run AI";
  if (!source.empty()) return "Shortcut";
  return NONE_TEXT;
}

std::string usage_credits_text(std::string_view action, const json& credits_used) {
  const bool number = is_number(credits_used);
  const std::int64_t n = number ? whole_part(credits_used) : 0;
  if (starts_with(action, "enhance")) {
    if (!number) return "-1";
    if (n == 0) return "0";
    if (n > 0) return "-" + std::to_string(n);
    return std::to_string(n);
  }
  if (number && n > 0 && is_deposit_or_reward(action)) return "+" + std::to_string(n);
  if (number) return std::to_string(n);
  return NONE_TEXT;
}

std::string usage_date_text(const json& timestamp) {
  const double epoch = timestamp.is_null() ? 0.0 : accounts::_activity_ts_epoch(timestamp);
  if (epoch > 0.0 && std::isfinite(epoch) && epoch < 253402300800.0) {
    const std::time_t t = static_cast<std::time_t>(std::floor(epoch));
    std::tm local{};
    if (localtime_r(&t, &local)) {
      static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
      const int wday = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
      return std::string(DAYS[wday]) + ", " + two_digits(local.tm_mday) + "/" +
             two_digits(local.tm_mon + 1) + "/" + two_digits((local.tm_year + 1900) % 100) + " " +
             two_digits(local.tm_hour) + ":" + two_digits(local.tm_min);
    }
  }
  return trim(timestamp.is_string() ? timestamp.get<std::string>()
                                    : (timestamp.is_null() ? "" : timestamp.dump()));
}

UsageRowTexts _render_usage_row(const json& row) {
  if (!row.is_object()) throw std::invalid_argument("a usage row is no record");
  const std::string action = lower_field(row, "action");
  const std::string source = lower_field(row, "source");
  const std::string model = lower_field(row, "gpt_model");
  UsageRowTexts t;
  t.cells[0] = _ellipsize(usage_date_text(field(row, "timestamp")), USAGE_DATE_CHARS);
  t.cells[1] = _ellipsize(_mode_from_action(action), USAGE_ACTION_CHARS);
  t.cells[2] = usage_route_label(action, source, model);
  std::string details =
      is_deposit_or_reward(action) ? usage_deposit_details(row) : usage_source_details(source);
  if (starts_with(action, "enhance")) {
    if (const std::int64_t saved = saving(row); saved > 0)
      details = details == NONE_TEXT ? "Saved " + std::to_string(saved)
                                     : details + BULLET + "Saved " + std::to_string(saved);
  }
  t.cells[3] = _ellipsize(details, USAGE_DETAILS_CHARS);
  t.cells[4] = usage_credits_text(action, field(row, "credits_used"));
  return t;
}

UsageRowTexts plain_usage_row(const json& row) {
  const auto or_text = [&](std::string_view name, const char* fallback) {
    const std::string v = trim(usage_field_text(row, name));
    return v.empty() ? std::string(fallback) : v;
  };
  UsageRowTexts t;
  t.cells[0] = first_chars(or_text("timestamp", "-"), USAGE_DATE_CHARS);
  t.cells[1] = first_chars(or_text("action", "Action"), USAGE_ACTION_CHARS);
  t.cells[2] = first_chars(or_text("gpt_model", NONE_TEXT), PLAIN_MODEL_CHARS);
  std::string details = trim(usage_field_text(row, "reason"));
  if (details.empty()) details = or_text("source", NONE_TEXT);
  t.cells[3] = first_chars(details, PLAIN_DETAILS_CHARS);
  t.cells[4] = or_text("credits_used", NONE_TEXT);
  return t;
}

UsageRowTexts usage_row_texts(const json& row) {
  try {
    return _render_usage_row(row);
  } catch (...) {
    return plain_usage_row(row);
  }
}

std::string _ellipsize(std::string_view text, std::size_t limit) {
  const std::string t = trim(text);
  const std::u32string cps = velloq::utils::decode_utf8_lossy(t);
  if (cps.size() <= limit) return t;
  std::u32string cut = cps.substr(0, limit > 0 ? limit - 1 : 0);
  while (!cut.empty() && (cut.back() == U' ' || cut.back() == U'\t')) cut.pop_back();
  std::string out;
  for (char32_t c : cut) velloq::utils::append_utf8(out, c);
  return out + ELLIPSIS;
}

// ---- around the rows ----

double _hex_luma(std::string_view colour) {
  const auto rgb = menu::_hex_to_rgb(colour);
  if (!rgb) return 1.0;
  return (LUMA_R * (*rgb)[0] + LUMA_G * (*rgb)[1] + LUMA_B * (*rgb)[2]) / 255.0;
}

std::string usage_header_colour(const velloq::theme::ColorMap& colors) {
  const auto get = [&](std::string_view key) -> std::optional<std::string> {
    auto it = colors.find(key);
    if (it == colors.end()) return std::nullopt;
    return it->second;
  };
  const std::string base = get("secondary_bg").value_or("#3C3C3C");
  std::optional<std::string> darkest;
  double darkest_luma = 0.0;
  for (const char* key : {"border", "menu_bg", "bg"}) {
    const auto c = get(key);
    if (!c || !starts_with(*c, "#")) continue;
    const double l = _hex_luma(*c);
    if (!darkest || l < darkest_luma) {
      darkest = c;
      darkest_luma = l;
    }
  }
  if (!darkest) return base;
  const std::string once = menu::_blend_hex(base, *darkest, HEADER_BLEND);
  if (velloq::utils::to_lower_ascii(once) != velloq::utils::to_lower_ascii(base)) return once;
  return menu::_blend_hex(base, *darkest, HEADER_BLEND_AGAIN);
}

std::string usage_empty_message(bool usage_cache_valid, bool waiting_authoritative,
                                double last_failure_at, double now) {
  std::string msg = USAGE_MSG_REFRESHING;
  if (usage_cache_valid && !waiting_authoritative) msg = USAGE_MSG_EMPTY;
  if (!usage_cache_valid && last_failure_at > 0.0 && now - last_failure_at < USAGE_FAILURE_RECENT_S)
    msg = USAGE_MSG_UNREACHABLE;
  return msg;
}

std::string usage_debug_line(bool waiting_authoritative, const std::vector<json>& rows,
                             std::optional<double> fetch_age_s) {
  std::string line = "debug activity: wait=";
  line += waiting_authoritative ? "1" : "0";
  line += " rows=" + std::to_string(rows.size());
  line += " fetch_age=";
  if (fetch_age_s) {
    const double age = std::max(0.0, std::trunc(*fetch_age_s));
    line += std::to_string(static_cast<long long>(age)) + "s";
  } else {
    line += "na";
  }
  line += " newest=";
  if (rows.empty()) return line + NONE_TEXT;
  const json* newest = &rows.front();
  double newest_t = -1.0;
  for (const json& row : rows) {
    const json& ts = field(row, "timestamp");
    const double t = ts.is_null() ? 0.0 : accounts::_activity_ts_epoch(ts);
    if (t > newest_t) {
      newest_t = t;
      newest = &row;
    }
  }
  return line + usage_field_text(*newest, "timestamp");
}

}  // namespace menu::sections
