// The end-to-end tests' view of the style database under $LOCALAPPDATA (the same file the
// program uses): its rows as JSON, and rows recorded the way the program records them.
//
//   style_db_tool rows              one JSON array: {id, original_text, enhanced_text, mode,
//                                   user_token, char_count, context_key, embedded}
//   style_db_tool seed N CONTEXT    records N pairs of that context

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "addons/style_db.h"
#include "addons/style_index/store.h"

int main(int argc, char** argv) {
  using json = nlohmann::ordered_json;
  namespace db = addons::style_db;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "rows") {
    json rows = json::array();
    std::lock_guard lock(db::DB_LOCK());
    auto conn = db::_get_conn();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn->get(),
                       "SELECT id, original_text, enhanced_text, mode, user_token, char_count, "
                       "context_key, embedding IS NOT NULL FROM enhancements ORDER BY id",
                       -1, &stmt, nullptr);
    const auto text = [&](int i) {
      const auto* p = sqlite3_column_text(stmt, i);
      return std::string(p ? reinterpret_cast<const char*>(p) : "");
    };
    while (sqlite3_step(stmt) == SQLITE_ROW)
      rows.push_back(json{{"id", sqlite3_column_int64(stmt, 0)},
                          {"original_text", text(1)},
                          {"enhanced_text", text(2)},
                          {"mode", text(3)},
                          {"user_token", text(4)},
                          {"char_count", sqlite3_column_int64(stmt, 5)},
                          {"context_key", text(6)},
                          {"embedded", sqlite3_column_int(stmt, 7) != 0}});
    sqlite3_finalize(stmt);
    std::printf("%s\n", rows.dump().c_str());
    return 0;
  }
  if (command == "seed" && argc > 3) {
    const int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      if (!addons::style_index::log_enhancement("seeded draft number " + k,
                                                "Seeded draft number " + k + ".", "fast", argv[3]))
        return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: %s rows | seed N CONTEXT\n", argv[0]);
  return 2;
}
