#include "addons/style_index/store.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>

#include "addons/style_db.h"
#include "addons/style_index/sql.h"
#include "addons/style_index/text.h"
#include "velloq/utils.h"

namespace addons::style_index {

namespace {

namespace db = addons::style_db;

std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;

}  // namespace

std::int64_t _unix_now() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> log_enhancement(const std::string& original,
                                            const std::string& enhanced, const std::string& mode,
                                            const std::string& context_key) {
  const std::string o = velloq::utils::trim(original);
  const std::string e = velloq::utils::trim(enhanced);
  if (o.empty() || e.empty()) return std::nullopt;
  try {
    const auto char_count = static_cast<std::int64_t>(velloq::utils::code_point_length(o));
    const std::int64_t ts = _unix_now();
    std::lock_guard lock(db::DB_LOCK());
    auto conn = db::_get_conn();
    Statement insert(conn->get(),
                     "INSERT INTO enhancements (original_text, enhanced_text, mode, user_token, ts,"
                     " char_count, context_key) VALUES (?, ?, ?, '', ?, ?, ?)");
    insert.bind(1, first_chars(o, STORED_TEXT_MAX_CHARS));
    insert.bind(2, first_chars(e, STORED_TEXT_MAX_CHARS));
    insert.bind(3, first_chars(mode, STORED_MODE_MAX_CHARS));
    insert.bind(4, ts);
    insert.bind(5, char_count);
    insert.bind(6, first_chars(context_key, STORED_CONTEXT_MAX_CHARS));
    insert.run();
    return sqlite3_last_insert_rowid(conn->get());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

json admin_clear_history() {
  try {
    std::lock_guard lock(db::DB_LOCK());
    auto conn = db::_get_conn();
    Statement del(conn->get(), "DELETE FROM enhancements");
    del.run();
    return json{{"ok", true}, {"deleted", sqlite3_changes(conn->get())}};
  } catch (const std::exception& e) {
    return json{{"ok", false}, {"error", e.what()}};
  }
}

namespace testing {
void set_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}
}  // namespace testing

}  // namespace addons::style_index
