#pragma once
// What the style memory's tests share: a style folder of their own (LOCALAPPDATA), the
// memory's wall clock held by the test, an application object for its workers, and direct
// access to the database's rows.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "addons/style_db.h"
#include "addons/style_index/store.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "support/test_env.h"

namespace style_test {

using json = nlohmann::ordered_json;
namespace db = addons::style_db;

inline constexpr std::int64_t kNow = 1'760'000'000;

// Runs SQL on the database outside the memory's own code (the tests' view of the file).
inline void exec_sql(const std::string& sql) {
  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  char* err = nullptr;
  if (sqlite3_exec(conn->get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(msg + " in: " + sql);
  }
}

// Every row of a query, each as a list of its columns (texts, numbers or null).
inline json query(const std::string& sql) {
  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn->get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(conn->get()));
  json rows = json::array();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    json row = json::array();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row.push_back(nullptr);
          break;
        case SQLITE_INTEGER:
          row.push_back(sqlite3_column_int64(stmt, i));
          break;
        default:
          row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

inline std::int64_t count(const std::string& where = "") {
  return query("SELECT COUNT(*) FROM enhancements" + (where.empty() ? "" : " WHERE " + where))[0][0]
      .get<std::int64_t>();
}

// One row written as an older version or a restore would have it.
struct Seed {
  std::string original;
  std::string enhanced;
  std::string context_key;
  std::int64_t ts = kNow;
  std::optional<std::string> embedding;  // the stored JSON text
  int rejected = 0;
};

inline std::int64_t seed(const Seed& s) {
  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn->get(),
                     "INSERT INTO enhancements (original_text, enhanced_text, ts, char_count, "
                     "rejected, context_key, embedding) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, s.original.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, s.enhanced.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 3, s.ts);
  sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(s.original.size()));
  sqlite3_bind_int(stmt, 5, s.rejected);
  sqlite3_bind_text(stmt, 6, s.context_key.c_str(), -1, SQLITE_TRANSIENT);
  if (s.embedding)
    sqlite3_bind_text(stmt, 7, s.embedding->c_str(), -1, SQLITE_TRANSIENT);
  else
    sqlite3_bind_null(stmt, 7);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return sqlite3_last_insert_rowid(conn->get());
}

// Waits up to `limit` for `done` to hold.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A style folder of the test's own, the memory's clock at `now`, an application object.
class StyleEnv {
 public:
  StyleEnv() : local_("LOCALAPPDATA", dir_.path().string()) {
    addons::style_index::testing::set_clock([this] { return now.load(); });
    core::set_current(&app);
  }
  ~StyleEnv() {
    app.workers().stop_and_wait(std::chrono::seconds(20));
    core::set_current(nullptr);
    addons::style_index::testing::set_clock({});
  }
  const std::filesystem::path& local_dir() const { return dir_.path(); }

  std::atomic<std::int64_t> now{kNow};
  core::App app{std::make_unique<core::FakeScheduler>()};

 private:
  testsupport::TempDir dir_;
  testsupport::ScopedEnv local_;
};

}  // namespace style_test
