// The shared style database: created with its tables where it is missing, left alone when it
// is up to date, and brought up to date when an older file lacks the later columns.

#include "addons/style_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "support/test_env.h"

namespace {

namespace db = addons::style_db;

std::set<std::string> names(sqlite3* conn, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  std::set<std::string> out;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    out.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return out;
}

std::string journal_mode(sqlite3* conn) {
  auto modes = names(conn, "PRAGMA journal_mode");
  return modes.empty() ? "" : *modes.begin();
}

std::set<std::string> columns(sqlite3* conn) {
  return names(conn, "SELECT name FROM pragma_table_info('enhancements')");
}

const std::set<std::string> kAllColumns = {
    "id", "original_text", "enhanced_text", "mode",        "user_token",
    "ts", "char_count",    "rejected",      "context_key", "embedding"};

TEST(StyleDb, CreatesFolderDatabaseAndTablesUnderTheLocalDataFolder) {
  testsupport::TempDir local;
  testsupport::ScopedEnv env("LOCALAPPDATA", local.path().string());
  ASSERT_FALSE(std::filesystem::exists(local.path() / "Quorlan"));
  std::lock_guard lock(db::DB_LOCK());
  {
    auto conn = db::_get_conn();
    EXPECT_EQ(db::db_path(), local.path() / "Quorlan" / "style" / "style_index.db");
    EXPECT_TRUE(std::filesystem::exists(db::db_path()));
    EXPECT_EQ(journal_mode(conn->get()), "wal");
    EXPECT_EQ(columns(conn->get()), kAllColumns);
    EXPECT_EQ(names(conn->get(),
                    "SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT "
                    "LIKE 'sqlite_%'"),
              (std::set<std::string>{"enhancements", "style_briefs", "idx_enh_user_ts",
                                     "idx_enh_context", "idx_enh_recent"}));
    ASSERT_EQ(
        sqlite3_exec(
            conn->get(),
            "INSERT INTO enhancements (original_text, enhanced_text, ts) VALUES ('a', 'b', 1)",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  // A second open keeps what is there.
  auto again = db::_get_conn();
  EXPECT_EQ(names(again->get(), "SELECT enhanced_text FROM enhancements"),
            std::set<std::string>{"b"});
}

TEST(StyleDb, HomeFolderStandsInWithoutTheLocalDataFolder) {
  testsupport::TempDir home;
  testsupport::ScopedEnv local("LOCALAPPDATA", "");
  testsupport::ScopedEnv env("HOME", home.path().string());
  EXPECT_EQ(db::style_dir(), home.path() / "Quorlan" / "style");
}

TEST(StyleDb, OlderFileGainsTheLaterColumnsAndKeepsItsRows) {
  testsupport::TempDir local;
  testsupport::ScopedEnv env("LOCALAPPDATA", local.path().string());
  std::filesystem::create_directories(db::style_dir());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db::db_path().string().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(
          raw,
          "CREATE TABLE enhancements (id INTEGER PRIMARY KEY AUTOINCREMENT, original_text TEXT NOT "
          "NULL,"
          " enhanced_text TEXT NOT NULL, mode TEXT NOT NULL DEFAULT '', user_token TEXT NOT NULL "
          "DEFAULT '',"
          " ts INTEGER NOT NULL, char_count INTEGER NOT NULL DEFAULT 0, rejected INTEGER NOT NULL "
          "DEFAULT 0);"
          "INSERT INTO enhancements (original_text, enhanced_text, ts) VALUES ('old', 'kept', 5);",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(raw);

  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  EXPECT_EQ(columns(conn->get()), kAllColumns);
  EXPECT_EQ(names(conn->get(), "SELECT enhanced_text || '/' || context_key FROM enhancements"),
            std::set<std::string>{"kept/"});
}

TEST(StyleDb, UnusableFolderIsReportedAsAnError) {
  testsupport::TempDir local;
  testsupport::write_file(local.path() / "Quorlan", "a file where the folder should be");
  testsupport::ScopedEnv env("LOCALAPPDATA", local.path().string());
  std::lock_guard lock(db::DB_LOCK());
  EXPECT_THROW(db::_get_conn(), db::StyleDbError);
}

}  // namespace
