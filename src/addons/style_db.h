#pragma once
// The style-memory database shared by the style add-on and its readers (the result window's
// VOICE score among them): its lock, its connection and its schema, in one place so that every
// user opens the same file with the same tables.
//
// `style_index.db` lives in the style folder `Quorlan/style` under $LOCALAPPDATA (the home
// folder when that is unset or empty). Every use of the database holds DB_LOCK from opening
// its connection to closing it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

struct sqlite3;

namespace addons::style_db {

class StyleDbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Serialises every use of the database. Not re-entrant.
std::mutex& DB_LOCK();

// An open connection; closes itself when it goes.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_;
};

std::filesystem::path style_dir();
std::filesystem::path db_path();

// Opens a new connection with the schema in place: creates the folder, the database and its
// tables when missing (write-ahead log, 5 s busy time-out); on an up-to-date file it changes
// nothing. The caller holds DB_LOCK while it uses the connection. Throws StyleDbError.
std::unique_ptr<Connection> _get_conn();

}  // namespace addons::style_db
