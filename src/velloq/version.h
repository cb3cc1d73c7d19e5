#pragma once
// The version record: the program's version, release date and release notes; how version
// texts compare; and where the program's public releases are listed.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloq::version {

struct VersionRecord {
  std::string version;
  int year = 0;
  std::string release_date;
  std::string app_name;
  std::string description;
  std::vector<std::string> changelog;  // newest first
};

// The record shipped with the program, or nothing when it cannot be read.
const std::optional<VersionRecord>& version_record();
// Parses a record from its JSON text; nothing when a field is missing or of the wrong kind.
std::optional<VersionRecord> parse_version_record(const std::string& text);

struct ReleaseNote {
  std::string date;
  std::string text;
};

// One release-note row: "YYYY-MM-DD | version: sentence". Nothing for a row whose text is empty.
std::optional<ReleaseNote> parse_release_note_row(const std::string& row,
                                                  const std::string& release_date);
// The record's rows as notes, in order, at most `limit`.
std::vector<ReleaseNote> release_notes(const VersionRecord& record, std::size_t limit = 25);

// ---- version texts ----
using Version4 = std::array<std::int64_t, 4>;
using Version3 = std::array<std::int64_t, 3>;
// Version text to four numbers: trimmed, one leading lower-case "v" dropped, split at ".", the
// decimal digits of each field read together (0 when it has none), padded with zeros, the first
// four kept; (0, 0, 0, 0) on any failure. Compare with the array's own ordering.
Version4 _parse_ver4_tuple(std::string_view text);
// The same rule with three numbers ("1.2.7-rc1" reads 1, 2, 71).
Version3 _parse_ver_simple(std::string_view text);

// ---- the release repository ----
// The installer updates and the About section read the same repository's releases.
inline constexpr const char* RELEASE_OWNER = "quorlan";
inline constexpr const char* RELEASE_REPOSITORY = "quorlan-desktop";
inline constexpr const char* DEFAULT_RELEASE_API_BASE = "https://api.github.com";
// Points the release look-ups at another API origin (tests use the stand-in service).
inline constexpr const char* RELEASE_API_BASE_ENV = "QUORLAN_RELEASE_API_BASE";
// The release API's origin: RELEASE_API_BASE_ENV trimmed, else DEFAULT_RELEASE_API_BASE; without
// trailing "/".
std::string _release_api_base();
// The addresses of the release list and of the latest release of the release repository.
std::string _release_list_url();
std::string _latest_release_url();

}  // namespace velloq::version
