#pragma once
// What the Activity section's usage log shows of the account's usage rows, as plain functions:
// which cached entries are rows at all, their order, the key that tells two rows apart, the
// five cell texts of a row (date, action, AI route, details, credits), the raw form of a row
// that cannot be read, the colour of the header, and the texts the log shows instead of rows.
//
// Action, source and model are compared trimmed and in lower case. Texts are cut by code
// points, never inside a character.
//
// Any thread; nothing here touches a widget.

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velloq/theme.h"

namespace menu::sections {

using json = nlohmann::ordered_json;

// ---- the columns ----
inline constexpr int USAGE_COLUMNS = 5;
struct UsageColumn {
  const char* header;
  int min_width;  // px
  bool right_aligned;
};
// Date, Action, AI Model, Details (takes the spare width), Credits.
const std::array<UsageColumn, USAGE_COLUMNS>& _cfg_usage_cols();
inline constexpr int USAGE_DETAILS_COLUMN = 3;

// Cell limits, in code points.
inline constexpr std::size_t USAGE_DATE_CHARS = 26;
inline constexpr std::size_t USAGE_ACTION_CHARS = 20;
inline constexpr std::size_t USAGE_DETAILS_CHARS = 24;
inline constexpr std::size_t PLAIN_MODEL_CHARS = 24;
inline constexpr std::size_t PLAIN_DETAILS_CHARS = 28;

// ---- the rows ----
// The entries of `cached_usage` the log draws, in cache order: records only (anything else, or
// a list that is no list, gives none), without the enhancement driver's today marker (a record
// holding nothing but `timestamp`), which is no activity.
std::vector<json> usage_log_rows(const json& cached_usage);
// The same from a copy that is no longer needed: its rows are moved out.
std::vector<json> usage_log_rows(json&& cached_usage);
// The driver's today marker.
bool is_today_marker(const json& row);
// Newest first by _activity_ts_epoch of `timestamp` (unreadable times count as 0); rows with
// equal times keep their order.
void sort_newest_first(std::vector<json>& rows);

// A field's text: a text as it is, a number or truth value as JSON writes it, nothing (or a
// missing field) as the empty text. The one number-to-text rule of the row key.
std::string usage_field_text(const json& row, std::string_view field);
// timestamp|action|source|credits_used|reason; two rows with the same key are the same row.
std::string _usage_row_key(const json& row);

// ---- the cells ----
struct UsageRowTexts {
  std::array<std::string, USAGE_COLUMNS> cells;
  bool operator==(const UsageRowTexts&) const = default;
};
// The normal row; throws when the row cannot be read as one.
UsageRowTexts _render_usage_row(const json& row);
// The raw fields cut without an ellipsis, for a row that cannot be drawn normally.
UsageRowTexts plain_usage_row(const json& row);
// The normal row, else the plain row.
UsageRowTexts usage_row_texts(const json& row);

// The action's label ("Fast Enhance", "Deposit", ...).
std::string _mode_from_action(std::string_view action);
// The label of the route that served the row ("Cloud LLM", "BYOK LLM (DeepSeek)", ...).
std::string usage_route_label(std::string_view action, std::string_view source,
                              std::string_view model);
// Details of a deposit or a reward, from its reason (else source), relabelled.
std::string usage_deposit_details(const json& row);
// Details of every other action, from its source: how it was invoked, or why it fell back.
std::string usage_source_details(std::string_view source);
// The credits cell: spent with a minus sign, deposits and rewards with a plus sign.
std::string usage_credits_text(std::string_view action, const json& credits_used);
// The date cell: the time in the local zone as "%a, %d/%m/%y %H:%M" (English weekday names)
// when the time stamp gives a time after the epoch, else the time stamp's own text, trimmed.
std::string usage_date_text(const json& timestamp);

// Trimmed; a text longer than `limit` code points is cut to limit - 1, its trailing blanks
// removed and "…" appended.
std::string _ellipsize(std::string_view text, std::size_t limit);

// ---- around the rows ----
// Relative luminance of "#RRGGBB" on 0..1; any other text counts as 1.0 (the brightest).
double _hex_luma(std::string_view colour);
// `secondary_bg` blended 38 % toward the darkest of `border`, `menu_bg` and `bg` (55 % when
// that leaves it unchanged); `secondary_bg` itself without a candidate.
std::string usage_header_colour(const velloq::theme::ColorMap& colors);

inline constexpr const char* USAGE_MSG_REFRESHING = "Refreshing activity log...";
inline constexpr const char* USAGE_MSG_EMPTY = "No usage yet.";
inline constexpr const char* USAGE_MSG_UNREACHABLE =
    "Can\u2019t load usage right now (backend unreachable).";
inline constexpr double USAGE_FAILURE_RECENT_S = 900.0;
// The message of a log without rows. `last_failure_at` and `now` are wall-clock seconds
// (0: no failure recorded).
std::string usage_empty_message(bool usage_cache_valid, bool waiting_authoritative,
                                double last_failure_at, double now);

// The debug line: the wait flag, the number of rows, the age of the last direct fetch in
// whole seconds (nothing: none started) and the time stamp text of the newest row.
std::string usage_debug_line(bool waiting_authoritative, const std::vector<json>& rows,
                             std::optional<double> fetch_age_s);

}  // namespace menu::sections
