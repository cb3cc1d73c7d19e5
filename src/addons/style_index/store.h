#pragma once
// The style memory's history: recording one enhancement pair and clearing them all, in the
// shared style database (addons/style_db.h: its lock, connection and schema). Every value
// reaches SQL as a bound parameter; no operation holds the lock during a network call.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace addons::style_index {

using json = nlohmann::ordered_json;

// What a recorded pair keeps at most, in characters.
inline constexpr std::size_t STORED_TEXT_MAX_CHARS = 2000;
inline constexpr std::size_t STORED_MODE_MAX_CHARS = 64;
inline constexpr std::size_t STORED_CONTEXT_MAX_CHARS = 128;

// Records the pair (both trimmed, each cut to 2,000 characters; `char_count` the length of the
// whole trimmed original; the account token never stored) at the current time. The new row's
// id, or nothing when a text is empty or the write failed (no row is left then).
std::optional<std::int64_t> log_enhancement(const std::string& original,
                                            const std::string& enhanced, const std::string& mode,
                                            const std::string& context_key);

// Removes every recorded pair; the cached style briefs and the sync state stay.
// {ok: true, deleted: n} or {ok: false, error: the database's text}.
json admin_clear_history();

// The wall clock of the records, in whole seconds since the Unix epoch.
std::int64_t _unix_now();

namespace testing {
// Replaces the wall clock (an empty function restores it).
void set_clock(std::function<std::int64_t()> clock);
}  // namespace testing

}  // namespace addons::style_index
