// Times the Activity section's usage log on the offscreen platform, in a shown window of the
// menu's size: a full rebuild of 725 cached rows (the most the service and the local overlay
// give), alone and with the layout and paint of the window that follow it, and an incremental
// refresh that puts 3 new rows above 220 drawn ones (and trims the log back to 220). Prints the
// median and the 90th percentile of each.

#include <QApplication>
#include <QFrame>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "accounts/account_cache.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/menu_window.h"
#include "menu/sections/usage_log.h"
#include "menu/shell.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

using json = nlohmann::ordered_json;
constexpr int kFullRows = 725;
constexpr int kRebuildRuns = 40;
constexpr int kIncrementalRuns = 200;
constexpr int kNewRows = 3;

struct Figures {
  double median_ms;
  double p90_ms;
};

Figures summary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

// One row of every kind the log labels, `minute` minutes past 2026-01-01 00:00 UTC.
json row(int minute, int i) {
  static const char* const actions[] = {"enhance_fast", "enhance_smart", "enhance_local",
                                        "deposit",      "reward",        "enhance_manual"};
  static const char* const sources[] = {
      "shortcut", "byok_fallback:request_failed:run_button", "inline_trigger", "",
      "",         "local_fallback:local_error:shortcut"};
  const std::time_t t = 1767225600 + static_cast<std::time_t>(minute) * 60;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const int k = i % 6;
  json r{{"timestamp", ts},
         {"action", actions[k]},
         {"credits_used", 1 + i % 4},
         {"credits_base", 2 + i % 4},
         {"gpt_model", k == 2 ? "local_llm" : "gpt-4o-mini"}};
  if (*sources[k]) r["source"] = sources[k];
  if (k == 3) r["reason"] = "admin_grant -- note " + std::to_string(i);
  if (k == 4) r["reason"] = "qzt_spin: " + std::to_string(i) + " RC";
  return r;
}

void set_cache(const json& rows) {
  accounts::cache::with_account_cache([&](accounts::cache::AccountDataCache& c) {
    c.cached_usage = rows;
    c.USAGE_CACHE_VALID = true;
  });
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  core::App the_app(std::make_unique<core::FakeScheduler>());
  core::set_current(&the_app);
  velloq::fonts::_ensure_fonts_loaded();
  velloq::theme::apply_styles("dark");

  // The menu window with a log host as wide as the Activity section's.
  menu::MenuWindow win;
  win.resize(900, 600);
  auto* col = new QVBoxLayout(&win);
  auto* host = new QFrame(&win);
  host->setFixedWidth(590);
  col->addWidget(host);
  col->addStretch(1);
  win._active_section = "usage";
  win.show();

  menu::sections::UsageLogEnv env;
  env.win = &win;
  env.host = host;
  env.colors = velloq::theme::get_colors();
  const QFont normal = velloq::fonts::shared_font("FONT_NORMAL").value_or(QFont());
  const QFont bold = velloq::fonts::shared_font("FONT_BOLD").value_or(QFont());
  env.label_font = normal;
  env.note_font = normal;
  env.log_font = menu::smaller_font(normal, menu::sections::USAGE_FONT_POINTS_LESS);
  env.log_bold_font = menu::smaller_font(bold, menu::sections::USAGE_FONT_POINTS_LESS);
  auto log = menu::sections::UsageLog::create(env);

  json rows = json::array();
  for (int i = 0; i < kFullRows; ++i) rows.push_back(row(100000 - i, i));
  set_cache(rows);
  log->_rebuild_usage_view();  // the first build of the table and its fonts

  std::vector<double> rebuild, rebuild_painted;
  for (int i = 0; i < kRebuildRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    log->_rebuild_usage_view();
    rebuild.push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    log->_rebuild_usage_view();
    QCoreApplication::sendPostedEvents();
    win.repaint();
    rebuild_painted.push_back(ms_since(t0));
  }

  // 220 rows on screen: the first incremental refresh after a rebuild cuts the log to them.
  log->_incremental_refresh();
  std::vector<double> incremental;
  int newest = 100000;
  for (int i = 0; i < kIncrementalRuns; ++i) {
    json fresh = json::array();
    for (int k = kNewRows; k >= 1; --k) fresh.push_back(row(newest + k, i * kNewRows + k));
    newest += kNewRows;
    for (const auto& r : rows) fresh.push_back(r);
    rows = std::move(fresh);
    set_cache(rows);
    const auto t0 = std::chrono::steady_clock::now();
    log->_incremental_refresh();
    incremental.push_back(ms_since(t0));
  }
  const int shown = log->rows_frame() ? log->rows_frame()->count() : -1;

  const Figures a = summary(rebuild);
  const Figures b = summary(rebuild_painted);
  const Figures c = summary(incremental);
  std::printf("usage log rebuild, %d rows: median %.2f ms, p90 %.2f ms\n", kFullRows, a.median_ms,
              a.p90_ms);
  std::printf("usage log rebuild, %d rows, with layout and paint: median %.2f ms, p90 %.2f ms\n",
              kFullRows, b.median_ms, b.p90_ms);
  std::printf("usage log incremental refresh, %d new rows over %d: median %.3f ms, p90 %.3f ms\n",
              kNewRows, shown, c.median_ms, c.p90_ms);
  log.reset();
  core::set_current(nullptr);
  return 0;
}
