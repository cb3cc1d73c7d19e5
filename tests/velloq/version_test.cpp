#include "velloq/version.h"

#include <gtest/gtest.h>

#include "velloq/config.h"

namespace {

namespace v = velloq::version;

TEST(VersionRecord, ShippedRecordIsReadAndNamesTheProgramVersion) {
  const auto& record = v::version_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->version, "1.2.7");
  EXPECT_EQ(record->app_name, "Quorlan");
  EXPECT_EQ(velloq::config::APP_VERSION(), record->version);
  // Every shipped row must read as a dated note, or the About list would show stray dates.
  for (const auto& row : record->changelog) {
    const auto note = v::parse_release_note_row(row, "x");
    ASSERT_TRUE(note.has_value()) << row;
    EXPECT_NE(note->date, "x") << row;
  }
}

TEST(VersionRecord, BrokenRecordTextGivesNothing) {
  for (const char* text : {"", "[]", "{\"version\": 3}", "{\"version\": \"1.0\"}", "not json"}) {
    EXPECT_FALSE(v::parse_version_record(text).has_value()) << text;
  }
}

TEST(ReleaseNoteRow, SplitsAtTheFirstBarOnlyWhenADateStandsBeforeIt) {
  const struct {
    const char* row;
    const char* date;
    const char* text;
  } cases[] = {
      {"2026-08-30 | 1.2.7: Faster start.", "2026-08-30", "1.2.7: Faster start."},
      {"  2026-01-02|1.0.0: A | B  ", "2026-01-02", "1.0.0: A | B"},
      {"26-08-30 | 1.2.7: Short year.", "REL", "26-08-30 | 1.2.7: Short year."},
      {"2026-8-30 | 1.2.7: One-digit month.", "REL", "2026-8-30 | 1.2.7: One-digit month."},
      {"No date here.", "REL", "No date here."},
      {"abcd-ef-gh | text", "REL", "abcd-ef-gh | text"},
  };
  for (const auto& c : cases) {
    const auto note = v::parse_release_note_row(c.row, "REL");
    ASSERT_TRUE(note.has_value()) << c.row;
    EXPECT_EQ(note->date, c.date) << c.row;
    EXPECT_EQ(note->text, c.text) << c.row;
  }
  EXPECT_FALSE(v::parse_release_note_row("2026-08-30 |   ", "REL").has_value());
  EXPECT_FALSE(v::parse_release_note_row("   ", "REL").has_value());
}

TEST(ReleaseNotes, SkipEmptyRowsAndStopAtTheLimit) {
  v::VersionRecord record;
  record.release_date = "2026-08-30";
  record.changelog = {"2026-08-30 | a", "", "2026-08-29 |  ", "plain", "2026-08-01 | c"};
  const auto notes = v::release_notes(record, 2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text, "a");
  EXPECT_EQ(notes[1].text, "plain");
  EXPECT_EQ(notes[1].date, "2026-08-30");
}

}  // namespace
