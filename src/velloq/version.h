#pragma once
// The version record: the program's version, release date and release notes.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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

}  // namespace velloq::version
