// Recording and clearing the style memory's pairs: what a row keeps (cuts in characters, the
// whole length, no token, the clock's time), what is not recorded, an older file's rows kept,
// and what clearing leaves.

#include <gtest/gtest.h>

#include "addons/style_index/store.h"
#include "style_env.h"

namespace {

namespace si = addons::style_index;
using namespace style_test;

class StyleStore : public ::testing::Test, protected StyleEnv {};

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(StyleStore, ARowKeepsTheCutTextsTheWholeLengthAndNoToken) {
  struct Case {
    const char* name;
    std::string original, enhanced, mode, context;
    std::string stored_original, stored_enhanced, stored_mode, stored_context;
    std::int64_t char_count;
  };
  const Case cases[] = {
      {"long original", repeat("a", 2500), "short", "fast", "app:MOUSEPAD", repeat("a", 2000),
       "short", "fast", "app:MOUSEPAD", 2500},
      // characters, not bytes: 2,500 two-byte letters keep 2,000 of them
      {"multi-byte", repeat("é", 2500), repeat("ü", 2100), "smart", "browser:github.com",
       repeat("é", 2000), repeat("ü", 2000), "smart", "browser:github.com", 2500},
      {"trimmed", "  hello there \n", "\tHello there.  ", "", "", "hello there", "Hello there.", "",
       "", 11},
      {"long mode and key", "one", "One.", repeat("m", 70), repeat("k", 130), "one", "One.",
       repeat("m", 64), repeat("k", 128), 3},
      // quotes and SQL in the texts are stored as they are
      {"sql in text", "it's'); DROP TABLE enhancements; --", "It's fine.", "fast", "app:'x'",
       "it's'); DROP TABLE enhancements; --", "It's fine.", "fast", "app:'x'", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = si::log_enhancement(c.original, c.enhanced, c.mode, c.context);
    ASSERT_TRUE(id);
    const json row = query(
        "SELECT original_text, enhanced_text, mode, user_token, ts, char_count, "
        "rejected, context_key, embedding FROM enhancements WHERE id = " +
        std::to_string(*id))[0];
    EXPECT_EQ(row[0], c.stored_original);
    EXPECT_EQ(row[1], c.stored_enhanced);
    EXPECT_EQ(row[2], c.stored_mode);
    EXPECT_EQ(row[3], "");
    EXPECT_EQ(row[4], kNow);
    EXPECT_EQ(row[5], c.char_count);
    EXPECT_EQ(row[6], 0);
    EXPECT_EQ(row[7], c.stored_context);
    EXPECT_TRUE(row[8].is_null());
  }
  EXPECT_EQ(count(), 5);
}

TEST_F(StyleStore, AnEmptyTextRecordsNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "result"}, {"text", ""}, {"   \n", "result"}, {"text", "\t "}, {"", ""}};
  for (const auto& [original, enhanced] : cases)
    EXPECT_FALSE(si::log_enhancement(original, enhanced, "fast", "app:X"))
        << original << "|" << enhanced;
  EXPECT_EQ(count(), 0);
}

TEST_F(StyleStore, AnOlderFileGainsItsColumnsAndKeepsItsRows) {
  std::filesystem::create_directories(db::style_dir());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db::db_path().string().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE enhancements (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " original_text TEXT NOT NULL, enhanced_text TEXT NOT NULL, mode TEXT NOT "
                         "NULL DEFAULT '', user_token TEXT NOT NULL DEFAULT '', ts INTEGER NOT "
                         "NULL, char_count INTEGER NOT NULL DEFAULT 0, rejected INTEGER NOT NULL "
                         "DEFAULT 0);"
                         "INSERT INTO enhancements (original_text, enhanced_text, mode, "
                         "user_token, ts, char_count) VALUES ('old one', 'Old one.', 'fast', "
                         "'old-token', 5, 7), ('old two', 'Old two.', 'smart', '', 6, 7);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  const auto id = si::log_enhancement("new one", "New one.", "manual", "app:MOUSEPAD");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 3);
  EXPECT_EQ(query("SELECT original_text, user_token, context_key, embedding FROM enhancements "
                  "ORDER BY id"),
            json::parse(R"([["old one", "old-token", "", null], ["old two", "", "", null],
                            ["new one", "", "app:MOUSEPAD", null]])"));
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_enh_context'")[0][0], 1);
}

TEST_F(StyleStore, ClearingRemovesEveryPairAndLeavesBriefsAndTheSyncState) {
  EXPECT_EQ(si::admin_clear_history(), json({{"ok", true}, {"deleted", 0}}));

  si::log_enhancement("one", "One.", "fast", "app:A");
  si::log_enhancement("two", "Two.", "fast", "browser:x.com");
  seed({"three", "Three.", "", 1, std::nullopt, 1});  // a rejected row of an older version
  exec_sql(
      "INSERT INTO style_briefs (context_key, brief, generated_at, record_count_at_gen) "
      "VALUES ('app:A', 'Plain and short.', 10, 2)");
  testsupport::write_file(db::style_dir() / "sync_state.json", R"({"last_upload": 1})");

  EXPECT_EQ(si::admin_clear_history(), json({{"ok", true}, {"deleted", 3}}));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(query("SELECT context_key, brief FROM style_briefs"),
            json::parse(R"([["app:A", "Plain and short."]])"));
  EXPECT_EQ(testsupport::read_file(db::style_dir() / "sync_state.json"), R"({"last_upload": 1})");
  // Recording goes on afterwards.
  EXPECT_TRUE(si::log_enhancement("four", "Four.", "fast", ""));
}

TEST_F(StyleStore, AnUnusableFolderRecordsNothingAndClearingSaysWhy) {
  testsupport::TempDir other;
  testsupport::write_file(other.path() / "Quorlan", "a file where the folder should be");
  testsupport::ScopedEnv env("LOCALAPPDATA", other.path().string());
  EXPECT_FALSE(si::log_enhancement("one", "One.", "fast", ""));
  const json cleared = si::admin_clear_history();
  EXPECT_EQ(cleared["ok"], false);
  EXPECT_FALSE(cleared.value("error", "").empty());
}

}  // namespace
