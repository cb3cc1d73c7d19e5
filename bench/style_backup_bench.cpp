// The style backup file with 10,000 pairs of 500 characters each (non-ASCII among them): the
// time to export them (rows read, key derivation at 600,000 iterations, encryption, the file
// written) and to import the file into an empty history (read, derivation, decryption, one
// transaction). Each is held to under 1.5 s. Prints the median of five runs of each.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "addons/style_db.h"
#include "addons/style_index/backup.h"

namespace {

namespace db = addons::style_db;
namespace si = addons::style_index;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 10000;
constexpr int kChars = 500;
constexpr int kRuns = 5;
constexpr double kLimitS = 1.5;

// 500 characters: letters with an accented one every 50.
std::string text_of(int i, char base) {
  std::string out;
  for (int k = 0; k < kChars; ++k) {
    if (k % 50 == 49)
      out += "\u00e9";
    else
      out += static_cast<char>(base + (i + k) % 26);
  }
  return out;
}

void exec(sqlite3* conn, const char* sql) {
  if (sqlite3_exec(conn, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void seed() {
  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  exec(conn->get(), "DELETE FROM enhancements");
  exec(conn->get(), "BEGIN");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn->get(),
                     "INSERT INTO enhancements (original_text, enhanced_text, mode, ts, char_count,"
                     " context_key) VALUES (?, ?, 'fast', ?, ?, 'app:WINWORD.EXE')",
                     -1, &stmt, nullptr);
  for (int i = 0; i < kPairs; ++i) {
    const std::string o = text_of(i, 'a'), e = text_of(i, 'A');
    sqlite3_bind_text(stmt, 1, o.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, e.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, 1700000000 + i);
    sqlite3_bind_int64(stmt, 4, kChars);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  exec(conn->get(), "COMMIT");
}

void empty_history() {
  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  exec(conn->get(), "DELETE FROM enhancements");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("quorlan-backup-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  const std::filesystem::path file = dir / "bench.quorlan";

  std::vector<double> exports, imports;
  std::uintmax_t size = 0;
  for (int run = 0; run < kRuns; ++run) {
    seed();
    auto t0 = Clock::now();
    const auto out = si::export_encrypted(file, "bench passphrase");
    exports.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (out.value("count", 0) != kPairs) {
      std::fprintf(stderr, "export failed: %s\n", out.dump().c_str());
      return 1;
    }
    size = std::filesystem::file_size(file);
    empty_history();
    t0 = Clock::now();
    const auto in = si::import_encrypted(file, "bench passphrase");
    imports.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (in.value("imported", 0) != kPairs) {
      std::fprintf(stderr, "import failed: %s\n", in.dump().c_str());
      return 1;
    }
  }
  std::filesystem::remove_all(dir);
  const double e = median(exports), i = median(imports);
  std::printf("style backup, %d pairs of %d characters (file %.1f MB), median of %d runs:\n",
              kPairs, kChars, static_cast<double>(size) / 1e6, kRuns);
  std::printf("  export: %.3f s (limit %.1f s) %s\n", e, kLimitS, e < kLimitS ? "ok" : "OVER");
  std::printf("  import: %.3f s (limit %.1f s) %s\n", i, kLimitS, i < kLimitS ? "ok" : "OVER");
  return e < kLimitS && i < kLimitS ? 0 : 1;
}
