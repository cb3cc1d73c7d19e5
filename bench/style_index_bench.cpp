// The style memory's cost on the request path, without the network's share: the stand-in
// service answers /embed at once on loopback.
//
//   - apply_ai_payload on a database of 10,000 pairs whose rows hold 384-number embeddings
//     (the brief cached and fresh, as on every request but the first of a context): the query's
//     /embed, the three tiers read and scored, the brief read. Held to under 60 ms.
//   - get_current_context_key for the foreground window, when a display is there (run it
//     through bench/style_index_bench.sh, which puts mousepad in front). Held to under 10 ms.
//
// Prints the median of each.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "addons/style_db.h"
#include "addons/style_index/context.h"
#include "addons/style_index/style_index.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "platform/accessibility.h"
#include "support/standin.h"
#include "support/test_env.h"

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10000;
constexpr int kDims = 384;
constexpr int kRuns = 101;
constexpr int kContextRuns = 201;
constexpr const char* TOKEN = "demo-token-0000000000000000";
constexpr const char* CONTEXTS[] = {"app:MOUSEPAD",
                                    "app:WINWORD.EXE",
                                    "app:SLACK",
                                    "browser:mail.google.com",
                                    "browser:docs.google.com",
                                    "browser:github.com",
                                    "browser:notion.so",
                                    "app:CODE"};
const char* const WORDS[] = {
    "the",     "team",    "reviewed", "every",    "proposal", "before",  "meeting",  "and",
    "agreed",  "that",    "schedule", "should",   "change",   "because", "several",  "clients",
    "asked",   "for",     "earlier",  "delivery", "while",    "factory", "reported", "delays",
    "please",  "send",    "report",   "today",    "thanks",   "budget",  "review",   "quarter",
    "invoice", "payment", "customer", "support",  "ticket",   "release", "notes",    "friday"};

std::string sentence(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i)
    out += (i ? " " : "") + std::string(WORDS[rng() % std::size(WORDS)]);
  return out;
}

std::string vector_json(std::mt19937& rng) {
  std::normal_distribution<double> d;
  json v = json::array();
  for (int i = 0; i < kDims; ++i) v.push_back(d(rng));
  return v.dump();
}

void seed_database(std::mt19937& rng) {
  namespace db = addons::style_db;
  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  sqlite3_exec(conn->get(), "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn->get(),
                     "INSERT INTO enhancements (original_text, enhanced_text, mode, ts, "
                     "char_count, context_key, embedding) VALUES (?, ?, 'fast', ?, ?, ?, ?)",
                     -1, &stmt, nullptr);
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  for (int i = 0; i < kRows; ++i) {
    const std::string original = sentence(rng, 20 + static_cast<int>(rng() % 25));
    const std::string enhanced = original + ".";
    const std::string embedding = vector_json(rng);
    sqlite3_bind_text(stmt, 1, original.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, enhanced.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, now - (kRows - i) * 60);
    sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(original.size()));
    sqlite3_bind_text(stmt, 5, CONTEXTS[i % std::size(CONTEXTS)], -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 6, embedding.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(conn->get(), "COMMIT", nullptr, nullptr, nullptr);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  testsupport::TempDir dir;
  testsupport::ScopedEnv local("LOCALAPPDATA", dir.path().string());
  testsupport::Standin svc;
  core::App app(std::make_unique<core::FakeScheduler>());
  core::set_current(&app);
  app.replace_settings(json{{"user_token", TOKEN},
                            {"backend_url", svc.base_url()},
                            {"addons", {{"personal_style_index", true}}}});

  std::mt19937 rng(7);
  const auto s0 = Clock::now();
  seed_database(rng);
  std::printf("seeded %d rows with %d-number embeddings in %.1f s\n", kRows, kDims,
              std::chrono::duration<double>(Clock::now() - s0).count());

  auto addon = addons::style_index::load_addon();
  const addons::SettingsRef settings = addons::SettingsRef::of_app(app);
  std::vector<double> costs;
  std::size_t examples = 0;
  bool brief = false;
  for (int run = -1; run < kRuns; ++run) {
    json payload{{"text", sentence(rng, 30)},
                 {"token", TOKEN},
                 {"mode", "fast"},
                 {"context_key", "app:MOUSEPAD"}};
    const auto t0 = Clock::now();
    addon->apply_ai_payload(payload, settings, json::object());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (run < 0) {
      std::printf("first request (the brief generated and cached): %.1f ms\n", ms);
      continue;
    }
    costs.push_back(ms);
    examples += payload.value("psi_examples", json::array()).size();
    brief = brief || payload.contains("style_brief");
  }
  std::printf(
      "apply_ai_payload, 10,000 rows: median %.2f ms over %d requests (limit 60 ms); "
      "%.1f examples a request, brief %s\n",
      median(costs), kRuns, static_cast<double>(examples) / kRuns, brief ? "sent" : "missing");

  if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) {
    platform::accessibility().warm_up();
    std::vector<double> key_costs;
    std::string key;
    for (int run = 0; run < kContextRuns; ++run) {
      const auto t0 = Clock::now();
      key = addons::style_index::get_current_context_key();
      key_costs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("get_current_context_key (%s): median %.3f ms over %d readings (limit 10 ms)\n",
                key.c_str(), median(key_costs), kContextRuns);
  } else {
    std::printf("get_current_context_key: no display (run bench/style_index_bench.sh)\n");
  }
  core::set_current(nullptr);
  return 0;
}
