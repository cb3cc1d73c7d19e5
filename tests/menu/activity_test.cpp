// The Activity section in the real menu window on the virtual clock, signed in to the stand-in
// service: the widgets it registers (Rewards programme off and on) and the refresher writing
// them, the figure waiting for its track, the details card kept open across closing and
// reopening, the log cut to 220 rows, a vanished row redrawing everything, the watchdog of a
// table left without rows, new rows on top
// with the reader's rows kept in view (and the top within 2.5 s of entering), the messages and
// the first rows after one, the debug line, and the enhancement driver's today marker.

#include "menu/sections/activity.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <thread>

#include "menu/menu_fixture.h"
#include "menu/refresher.h"
#include "pipeline/driver.h"

namespace menu_test {
namespace {

namespace cache = accounts::cache;
namespace s = menu::sections;

// A history of n enhancement rows, newest first, one minute apart, the newest at `newest_min`
// minutes past 2026-01-01 00:00 UTC.
json history(int n, int newest_min = 1000) {
  json rows = json::array();
  for (int i = 0; i < n; ++i) {
    const int m = newest_min - i;
    const std::time_t t = 1767225600 + static_cast<std::time_t>(m) * 60;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char ts[32];
    std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &utc);
    rows.push_back({{"timestamp", ts},
                    {"action", "enhance_fast"},
                    {"source", "shortcut"},
                    {"credits_used", 1 + i % 3},
                    {"reason", "row " + std::to_string(m)}});
  }
  return rows;
}

class ActivityTest : public MenuFixture {
 protected:
  ActivityTest() {
    s::register_activity_section();
    pipeline::driver::testing::set_enhance_in_progress(false);
    cache::with_account_cache(
        [](cache::AccountDataCache& c) { c.USER_INFO_CACHE_TOKEN = DEMO_TOKEN; });
  }

  // The account's history at the service and in the cache alike.
  void set_history(const json& rows) {
    json accounts = standin_->state()["accounts"];
    accounts[0]["usage"] = rows;
    standin_->patch_state({{"accounts", accounts}});
    cache::with_account_cache([&](cache::AccountDataCache& c) {
      c.cached_usage = rows;
      c.USAGE_CACHE_VALID = true;
    });
  }
  // Rows put in front of the history, at the service and in the cache.
  void add_newer(const json& newest_first) {
    json rows = newest_first;
    for (const auto& r : cache::account_cache().cached_usage) rows.push_back(r);
    set_history(rows);
  }

  // Runs what the workers hand back until `done` holds (real time, at most 5 s).
  template <class Pred>
  bool wait_until(Pred done) {
    for (int i = 0; i < 500; ++i) {
      clock->run_due();
      deferred_deletes();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Opens the menu at Activity, with the account's values fetched, and waits for the section's
  // direct usage fetch.
  void open_activity() {
    cache::refresh_user_info_cache();
    core::menu_port().show("usage", false, false);
    ASSERT_TRUE(window());
    ASSERT_TRUE(wait_until([this] { return !window()->_usage_fetch_inflight; }));
    flush(window());
    clock->run_due();
  }
  bool go(const std::string& key) { return window()->_navigate_to_section(key); }

  s::ActivitySection* section() { return s::activity_section_of(window()); }
  s::UsageLog* log() { return section() ? section()->log() : nullptr; }
  int rows() { return log() && log()->rows_frame() ? log()->rows_frame()->count() : -1; }
  std::string row_key(int i) {
    auto* r = log()->rows_frame()->row(i);
    return r ? r->key() : "";
  }
  std::string cell(const char* key) {
    auto it = menu::ACTIVE_MENU_INDICES().find(key);
    if (it == menu::ACTIVE_MENU_INDICES().end()) return "<none>";
    if (auto* l = std::get_if<QPointer<QLabel>>(&it->second)) return (*l)->text().toStdString();
    if (auto* c = std::get_if<menu::TwoPartCell>(&it->second))
      return (c->_value_parts.first->text() + c->_value_parts.second->text()).toStdString();
    return "<operation>";
  }
  std::set<std::string> activity_keys() {
    std::set<std::string> out;
    for (const auto& [k, v] : menu::ACTIVE_MENU_INDICES())
      if (k.rfind("label_", 0) != 0 && k.rfind("op_", 0) != 0) out.insert(k);
    return out;
  }
  static void click(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }
  static std::string text(QLabel* l) { return l ? l->text().toStdString() : "<none>"; }
};

TEST_F(ActivityTest, ItRegistersExactlyItsWidgetsAndTheRefresherWritesThem) {
  open_activity();
  EXPECT_EQ(activity_keys(),
            (std::set<std::string>{"activity_credits_bar", "usage_incremental_refresh",
                                   "usage_manual_balance", "usage_manual_month", "usage_rebuild",
                                   "usage_spent_month", "usage_spent_today",
                                   "usage_subscription_balance"}));
  // The demo account: 400 subscription and 50 reward credits count as 450 subscription.
  EXPECT_EQ(cell("usage_subscription_balance"), "450 (90%)");
  EXPECT_EQ(cell("usage_manual_balance"), "50 (10%)");
  EXPECT_EQ(cell("usage_manual_month"), "+0");
  EXPECT_EQ(text(section()->figure()), "500/500  (100%)");

  cache::with_account_cache([](cache::AccountDataCache& c) {
    c.cached_subscription_credits_balance = 30;
    c.cached_reward_credits_balance = 10;
    c.cached_manual_credits_balance = 20;
    c.cached_credits = 60;
    c.cached_credits_spent_today = 3;
  });
  the_app->set_setting("max_credits", 100);
  core::menu_port().refresh_from_cache();
  EXPECT_EQ(cell("usage_subscription_balance"), "40 (67%)");
  EXPECT_EQ(cell("usage_manual_balance"), "20 (33%)");
  EXPECT_EQ(cell("usage_spent_today"), "3");
  EXPECT_EQ(text(section()->figure()), "60/100  (60%)");
  const int w = section()->track()->width();
  ASSERT_GT(w, 100);
  EXPECT_EQ(section()->segment(0)->geometry(), QRect(0, 0, std::lround(0.4 * w), 7));
  EXPECT_EQ(section()->segment(1)->width(), 0);
  EXPECT_EQ(section()->segment(2)->geometry().left(), std::lround(0.4 * w));
  EXPECT_EQ(section()->segment(2)->width(), std::lround(0.6 * w) - std::lround(0.4 * w));
}

TEST_F(ActivityTest, WithTheRewardsProgrammeOnRewardsGetRowsAndKeysOfTheirOwn) {
  menu::SectionEntry on;
  on.build = [](menu::MenuBuildContext& ctx) { s::ActivitySection::build(ctx, true); };
  menu::register_section("usage", on);
  open_activity();
  const auto keys = activity_keys();
  EXPECT_TRUE(keys.count("usage_rewards_balance"));
  EXPECT_TRUE(keys.count("usage_rewards_month"));
  std::vector<std::string> labels;
  for (QLabel* l : section()->details_card()->findChildren<QLabel*>())
    if (l->text().contains("balance") || l->text().contains("earned"))
      labels.push_back(l->text().toStdString());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Subscription balance", "Rewards balance", "Manual balance",
                                      "Rewards earned (month)", "Manual earned (month)"}));
}

TEST_F(ActivityTest, TheFigureWaitsForItsTrackAndTheFirstSizeChangeFillsItIn) {
  open_activity();
  QWidget* track = section()->track();
  section()->figure()->clear();
  track->resize(1, 7);
  section()->_act_place_bar();
  EXPECT_EQ(text(section()->figure()), "");
  track->resize(300, 7);
  EXPECT_EQ(text(section()->figure()), "500/500  (100%)");
  // 450 of 500 credits in the subscription, 50 manual: the whole track, 9 to 1.
  EXPECT_EQ(section()->segment(0)->geometry(), QRect(0, 0, 270, 7));
  EXPECT_EQ(section()->segment(2)->geometry(), QRect(270, 0, 30, 7));
}

TEST_F(ActivityTest, AnOpenedDetailsCardStaysOpenAcrossClosingAndReopening) {
  open_activity();
  ASSERT_FALSE(section()->details_card()->isVisibleTo(window()));
  EXPECT_EQ(text(section()->details_link()), "More about credits and discounts");
  click(section()->details_link());
  EXPECT_TRUE(section()->details_card()->isVisibleTo(window()));
  EXPECT_EQ(text(section()->details_link()), "Less about credits and discounts");
  // Laid out between the summary card and the log host.
  auto* col = section()->frame()->layout();
  EXPECT_LT(col->indexOf(section()->summary_card()), col->indexOf(section()->details_card()));
  EXPECT_LT(col->indexOf(section()->details_card()), col->indexOf(section()->log_host()));

  menu::_close_hamburger_popup();
  advance(500);
  core::menu_port().toggle("usage");
  advance(200);
  // Entering the section rebuilt the log and its link: the card is still open.
  EXPECT_TRUE(section()->details_card()->isVisibleTo(window()));
  EXPECT_EQ(text(section()->details_link()), "Less about credits and discounts");
  click(section()->details_link());
  EXPECT_FALSE(section()->details_card()->isVisibleTo(window()));
  EXPECT_EQ(text(section()->details_link()), "More about credits and discounts");
}

TEST_F(ActivityTest, ALongHistoryIsCutTo220AndAVanishedRowRedrawsEverything) {
  set_history(history(300));
  open_activity();
  EXPECT_EQ(rows(), 220);
  EXPECT_EQ(log()->rendered_keys().size(), 300u);
  EXPECT_EQ(row_key(0), s::_usage_row_key(history(300)[0]));
  const QPointer<QWidget> old_top = log()->rows_frame()->row(0);

  json fewer = history(300);
  fewer.erase(fewer.begin() + 10);
  set_history(fewer);
  menu::index_operation("usage_incremental_refresh")();
  EXPECT_TRUE(old_top.isNull()) << "every row was drawn again";
  EXPECT_EQ(rows(), 299);
  EXPECT_EQ(log()->rendered_keys().size(), 299u);
  // The next refresh keeps the newest 220 again.
  menu::index_operation("usage_incremental_refresh")();
  EXPECT_EQ(rows(), 220);
}

TEST_F(ActivityTest, ATableLeftWithoutRowsDrawsTheNewest80From220MsLater) {
  set_history(json::array());
  open_activity();
  advance(1000);  // the entry's own later rebuilds are over
  cache::with_account_cache([](cache::AccountDataCache& c) { c.cached_usage = history(100); });
  menu::index_operation("usage_rebuild")();
  // Rows that never got laid out: the watchdog looks again.
  log()->rows_frame()->clear();
  advance(219);
  EXPECT_EQ(rows(), 0);
  advance(1);
  EXPECT_EQ(rows(), 80);
  EXPECT_EQ(row_key(0), s::_usage_row_key(history(100)[0]));
}

TEST_F(ActivityTest, NewRowsGoOnTopAndAReaderScrolledDownKeepsSeeingTheSameRows) {
  set_history(history(100));
  open_activity();
  advance(3000);  // past the first 2.5 s of the visit
  QScrollBar* bar = log()->canvas()->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  bar->setValue(bar->maximum() / 2);
  const int value = bar->value();
  const std::string in_view = log()->rows_frame()->row_at(value)->key();

  add_newer(history(3, 1003));
  core::menu_port().refresh_from_cache();
  ASSERT_EQ(rows(), 103);
  EXPECT_EQ(row_key(0), s::_usage_row_key(history(3, 1003)[0]));
  EXPECT_EQ(row_key(2), s::_usage_row_key(history(3, 1003)[2]));
  const int pitch = log()->rows_frame()->row(1)->y() - log()->rows_frame()->row(0)->y();
  EXPECT_EQ(bar->value(), value + 3 * pitch);
  EXPECT_EQ(log()->rows_frame()->row_at(bar->value())->key(), in_view);

  // Within 2.5 s of entering the section the log shows its top.
  go("help");
  go("usage");
  bar = log()->canvas()->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  add_newer(history(3, 1006));
  core::menu_port().refresh_from_cache();
  EXPECT_EQ(row_key(0), s::_usage_row_key(history(3, 1006)[0]));
  EXPECT_EQ(bar->value(), 0);
  clock->run_due();
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(ActivityTest, WithoutRowsAMessageShowsAndTheFirstRowsReplaceIt) {
  set_history(json::array());
  open_activity();
  ASSERT_TRUE(log()->message());
  EXPECT_EQ(text(log()->message()), "No usage yet.");
  EXPECT_EQ(log()->canvas(), nullptr);

  struct Case {
    bool valid;
    bool waiting;
    double failed_ago_s;  // 0: no failure
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {true, false, 0, "No usage yet."},
           {true, true, 0, "Refreshing activity log..."},
           {false, false, 600, "Can\u2019t load usage right now (backend unreachable)."},
           {false, false, 1200, "Refreshing activity log..."}}) {
    cache::with_account_cache([&](cache::AccountDataCache& a) {
      a.USAGE_CACHE_VALID = c.valid;
      a.BACKEND_LAST_FAILURE_AT = c.failed_ago_s > 0 ? now_s() - c.failed_ago_s : 0;
    });
    window()->_usage_waiting_authoritative = c.waiting;
    menu::index_operation("usage_rebuild")();
    EXPECT_EQ(text(log()->message()), c.message);
  }

  cache::with_account_cache([](cache::AccountDataCache& a) { a.cached_usage = history(2); });
  menu::index_operation("usage_incremental_refresh")();
  EXPECT_TRUE(log()->showing_rows());
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(window()->_usage_rows_host.data(), log()->rows_frame());
}

TEST_F(ActivityTest, TheDebugLineTellsFetchAgeNaBeforeAnyDirectFetch) {
  set_history(history(4));
  the_app->set_setting("activity_debug_marker", true);
  open_activity();
  window()->_usage_last_authoritative_fetch_at = 0;
  window()->_usage_waiting_authoritative = false;
  menu::index_operation("usage_rebuild")();
  ASSERT_TRUE(log()->debug_line());
  EXPECT_EQ(text(log()->debug_line()), "debug activity: wait=0 rows=4 fetch_age=na newest=" +
                                           history(4)[0]["timestamp"].get<std::string>());
}

TEST_F(ActivityTest, TheTodayMarkerIsNeitherDrawnNorCounted) {
  set_history(history(5));
  open_activity();
  const QPointer<QWidget> top = log()->rows_frame()->row(0);
  // The driver's marker after a first success of the day: the next refresh draws nothing new.
  cache::with_account_cache([](cache::AccountDataCache& c) {
    c.cached_usage.insert(c.cached_usage.begin(), json{{"timestamp", "2026-03-05T09:00:00"}});
  });
  menu::index_operation("usage_incremental_refresh")();
  EXPECT_EQ(rows(), 5);
  menu::index_operation("usage_rebuild")();
  EXPECT_EQ(rows(), 5);
  EXPECT_EQ(log()->rendered_keys().count("2026-03-05T09:00:00||||"), 0u);
  // The fetch that lacks it is no vanished row: nothing is redrawn.
  const QPointer<QWidget> rebuilt_top = log()->rows_frame()->row(0);
  cache::with_account_cache([](cache::AccountDataCache& c) { c.cached_usage = history(5); });
  menu::index_operation("usage_incremental_refresh")();
  EXPECT_FALSE(rebuilt_top.isNull());
  EXPECT_TRUE(top.isNull()) << "the rebuild drew its own rows";
}

}  // namespace
}  // namespace menu_test
