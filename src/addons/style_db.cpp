#include "addons/style_db.h"

#include <sqlite3.h>

#include <cstdlib>
#include <set>
#include <string>

namespace addons::style_db {

namespace {

constexpr const char* STYLE_SUBDIR_APP = "Quorlan";
constexpr const char* STYLE_SUBDIR = "style";
constexpr const char* DB_FILE = "style_index.db";
constexpr int BUSY_TIMEOUT_MS = 5000;

constexpr const char* CREATE_ENHANCEMENTS =
    "CREATE TABLE IF NOT EXISTS enhancements ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " original_text TEXT NOT NULL,"
    " enhanced_text TEXT NOT NULL,"
    " mode TEXT NOT NULL DEFAULT '',"
    " user_token TEXT NOT NULL DEFAULT '',"
    " ts INTEGER NOT NULL,"
    " char_count INTEGER NOT NULL DEFAULT 0,"
    " rejected INTEGER NOT NULL DEFAULT 0)";
constexpr const char* CREATE_USER_TS_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_enh_user_ts ON enhancements (user_token, ts)";
constexpr const char* CREATE_CONTEXT_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_enh_context ON enhancements (context_key, ts)";
// The newest counted rows, in time order, with their context: what every lookup and count of
// the history reads, so none of them has to go through the rows' texts and vectors.
constexpr const char* CREATE_RECENT_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_enh_recent ON enhancements (rejected, ts, context_key)";
constexpr const char* CREATE_STYLE_BRIEFS =
    "CREATE TABLE IF NOT EXISTS style_briefs ("
    " context_key TEXT PRIMARY KEY,"
    " brief TEXT NOT NULL DEFAULT '',"
    " generated_at INTEGER NOT NULL DEFAULT 0,"
    " record_count_at_gen INTEGER NOT NULL DEFAULT 0)";

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw StyleDbError(msg);
  }
}

std::set<std::string> column_names(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA table_info(enhancements)", -1, &stmt, nullptr) != SQLITE_OK)
    throw StyleDbError(sqlite3_errmsg(db));
  std::set<std::string> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(stmt, 1);
    if (name) out.insert(reinterpret_cast<const char*>(name));
  }
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace

std::mutex& DB_LOCK() {
  static std::mutex lock;
  return lock;
}

Connection::~Connection() {
  if (db_) sqlite3_close(db_);
}

std::filesystem::path style_dir() {
  const char* local = std::getenv("LOCALAPPDATA");
  std::filesystem::path base;
  if (local && *local) {
    base = local;
  } else {
    const char* home = std::getenv("HOME");
    base = home && *home ? std::filesystem::path(home) : std::filesystem::current_path();
  }
  return base / STYLE_SUBDIR_APP / STYLE_SUBDIR;
}

std::filesystem::path db_path() {
  return style_dir() / DB_FILE;
}

std::unique_ptr<Connection> _get_conn() {
  std::error_code ec;
  std::filesystem::create_directories(style_dir(), ec);
  if (ec) throw StyleDbError("cannot create the style folder: " + ec.message());

  sqlite3* raw = nullptr;
  // FULLMUTEX: the connection may be used on another thread than the one that opened it.
  const int rc =
      sqlite3_open_v2(db_path().string().c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto conn = std::make_unique<Connection>(raw);
  if (rc != SQLITE_OK)
    throw StyleDbError(raw ? sqlite3_errmsg(raw) : "cannot open the style database");
  sqlite3* db = conn->get();
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "BEGIN");
  exec(db, CREATE_ENHANCEMENTS);
  exec(db, CREATE_USER_TS_INDEX);
  const auto cols = column_names(db);
  if (!cols.count("context_key"))
    exec(db, "ALTER TABLE enhancements ADD COLUMN context_key TEXT NOT NULL DEFAULT ''");
  if (!cols.count("embedding"))
    exec(db, "ALTER TABLE enhancements ADD COLUMN embedding TEXT DEFAULT NULL");
  exec(db, CREATE_CONTEXT_INDEX);
  exec(db, CREATE_RECENT_INDEX);
  exec(db, CREATE_STYLE_BRIEFS);
  exec(db, "COMMIT");
  return conn;
}

}  // namespace addons::style_db
