// Times the result window's metrics refresh after an edit of a 300-word AFTER text: the word
// and character count, the metrics record, the two similarities to the first text, the two
// voice scores and the metrics strip update, as the window runs them 400 ms after the last key.
// Every dictionary is loaded first and the style history holds 500 rows, the most the window
// reads. Runs on the offscreen platform; prints the median, the 90th percentile and the worst.

#include <sqlite3.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "addons/style_db.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "pipeline/metrics.h"
#include "pipeline/result_window.h"

namespace {

constexpr int kWords = 300;
constexpr int kRuns = 200;
constexpr int kHistoryRows = 500;

const char* const kVocabulary[] = {
    "the",      "team",     "reviewed", "proposal",  "carefully", "and",    "decided", "to",
    "move",     "forward",  "with",     "plan",      "because",   "it",     "offers",  "clear",
    "benefits", "for",      "our",      "customers", "however",   "we",     "shoud",   "considr",
    "costs",    "timeline", "before",   "final",     "approval",  "is",     "given",   "next",
    "week",     "meeting",  "will",     "focus",     "on",        "budget", "risks",   "recieve"};

std::string text_of(int words, int shift) {
  std::string out;
  const int n = static_cast<int>(std::size(kVocabulary));
  for (int i = 0; i < words; ++i) {
    if (i) out += (i % 17 == 0) ? ". " : " ";
    out += kVocabulary[(i * 7 + shift) % n];
  }
  return out + ".";
}

void fill_history() {
  namespace db = addons::style_db;
  std::lock_guard lock(db::DB_LOCK());
  auto conn = db::_get_conn();
  sqlite3_exec(conn->get(), "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kHistoryRows; ++i) {
    const std::string sql =
        "INSERT INTO enhancements (original_text, enhanced_text, ts) VALUES ('x', '" +
        text_of(40, i) + "', " + std::to_string(i) + ")";
    sqlite3_exec(conn->get(), sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(conn->get(), "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const auto local =
      std::filesystem::temp_directory_path() / ("quorlan-bench-" + std::to_string(::getpid()));
  ::setenv("LOCALAPPDATA", local.c_str(), 1);
  QApplication qapp(argc, argv);
  auto owned = std::make_unique<core::FakeScheduler>();
  core::FakeScheduler* clock = owned.get();
  core::App the_app(std::move(owned));
  core::set_current(&the_app);

  pipeline::metrics::_preload_spellcheckers();
  fill_history();

  const std::string original = text_of(kWords, 0);
  const std::string improved = text_of(kWords, 3);
  auto* w = pipeline::result_window::show_popup(original, improved);
  w->begin_edit();

  std::vector<double> ms;
  for (int run = 0; run < kRuns; ++run) {
    w->after_area()->setPlainText(QString::fromStdString(text_of(kWords, run % 11)));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(w->after_area(), &release);
    clock->advance(399);
    const auto t0 = std::chrono::steady_clock::now();
    clock->advance(1);  // the refresh runs here
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::size_t dicts = 0;
  for (const auto& [code, d] : *pipeline::metrics::SC_DICT_CACHE()) dicts += d != nullptr;
  std::printf(
      "metrics refresh after an edit, %d words, %zu dictionaries, %d history rows, %d runs:\n",
      kWords, dicts, kHistoryRows, kRuns);
  std::printf("  median %.3f ms  p90 %.3f ms  worst %.3f ms\n", ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], ms.back());
  delete w;
  core::set_current(nullptr);
  std::filesystem::remove_all(local);
  return 0;
}
