// Times one run of the menu's live refresher with 700 cached usage rows (the most one account
// data fetch brings) and every registered value widget of the Activity and Help sections: a
// run that finds nothing changed (the common case: it is called after every cache refresh and
// at every opening) and a run that writes everything (a balance changed). Runs on the offscreen
// platform; prints the median and the 90th percentile of each.

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "accounts/account_cache.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/menu_window.h"
#include "menu/refresher.h"

namespace {

using json = nlohmann::ordered_json;
constexpr int kRows = 700;
constexpr int kRuns = 2000;

struct Figures {
  double median_us;
  double p90_us;
};

Figures summary(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

void fill_cache(int spent_today) {
  accounts::cache::with_account_cache([&](accounts::cache::AccountDataCache& c) {
    c.cached_credits = 480;
    c.cached_subscription_credits_balance = 400;
    c.cached_reward_credits_balance = 30 + spent_today % 2;
    c.cached_manual_credits_balance = 50;
    c.cached_plan_credits_per_month = 500;
    c.cached_credits_spent_today = spent_today;
    c.cached_credits_spent_this_month = 40 + spent_today;
    c.cached_reward_credits_earned_this_month = 5;
    c.cached_manual_credits_earned_this_month = 10;
    c.cached_user_id = 4242;
    json rows = json::array();
    for (int i = 0; i < kRows; ++i)
      rows.push_back({{"timestamp", "2026-01-02T10:" + std::to_string(10 + i % 50) + ":00Z"},
                      {"action", "enhance_fast"},
                      {"source", "shortcut"},
                      {"gpt_model", "gpt"},
                      {"credits_used", 1},
                      {"status", "success"}});
    c.cached_usage = std::move(rows);
  });
}

void register_widgets(menu::MenuWindow& win) {
  auto& reg = menu::ACTIVE_MENU_INDICES();
  for (const char* key : {"support_id", "usage_sub_remaining", "usage_spent_today",
                          "usage_spent_month", "usage_manual_month"})
    reg[key] = QPointer<QLabel>(new QLabel(&win));
  for (const char* key : {"usage_subscription_balance", "usage_manual_balance"}) {
    auto* cell = new QFrame(&win);
    reg[key] = menu::TwoPartCell{cell, {new QLabel(cell), new QLabel(cell)}};
  }
  auto* track = new QFrame(&win);
  track->setGeometry(0, 0, 300, 10);
  for (const char* key : {"usage_bar_seg_sub", "usage_bar_seg_reward", "usage_bar_seg_manual"})
    reg[key] = menu::BarSegment{new QFrame(track)};
  for (const char* key : {"activity_credits_bar", "usage_incremental_refresh"})
    reg[key] = std::function<void()>([] {});
}

double run_us() {
  const auto t0 = std::chrono::steady_clock::now();
  menu::_update_active_menu_from_cache();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  core::App the_app(std::make_unique<core::FakeScheduler>());
  core::set_current(&the_app);

  menu::MenuWindow win;
  win._active_section = "usage";
  menu::menu_refs().ACTIVE_MENU = &win;
  register_widgets(win);
  fill_cache(0);
  menu::_update_active_menu_from_cache();

  std::vector<double> unchanged, changed;
  for (int i = 0; i < kRuns; ++i) unchanged.push_back(run_us());
  for (int i = 0; i < kRuns; ++i) {
    // A new spent figure and reward balance each time: every label, cell and segment is
    // rewritten and the Activity bar is laid out (the usage list itself stays).
    accounts::cache::with_account_cache([&](accounts::cache::AccountDataCache& c) {
      c.cached_credits_spent_today = i + 1;
      c.cached_credits_spent_this_month = 41 + i;
      c.cached_reward_credits_balance = 30 + (i + 1) % 2;
    });
    changed.push_back(run_us());
  }
  const Figures a = summary(unchanged);
  const Figures b = summary(changed);
  std::printf("menu refresh, %d cached rows, nothing changed: median %.2f us, p90 %.2f us\n", kRows,
              a.median_us, a.p90_us);
  std::printf("menu refresh, %d cached rows, everything written: median %.2f us, p90 %.2f us\n",
              kRows, b.median_us, b.p90_us);
  menu::menu_refs().ACTIVE_MENU = nullptr;
  menu::ACTIVE_MENU_INDICES().clear();
  core::set_current(nullptr);
  return 0;
}
