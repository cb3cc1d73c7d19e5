// The live refresher: its figures as one pure function against a table of edge cases (the
// worked example with its segments, half-even shares, allowances, folding, the support IDs),
// the signatures, and a run over fake registrations in a real menu window signed in to the
// stand-in service: new balances after a forced refresh, a second run writing nothing, a
// destroyed window, the active section's refresh operations, and an enhancement through the
// driver.

#include "menu/refresher.h"

#include <QFrame>
#include <QHBoxLayout>
#include <thread>

#include "accounts/terms.h"
#include "menu/menu_fixture.h"
#include "pipeline/driver.h"
#include "platform/clipboard.h"
#include "platform/fake_clipboard.h"

namespace menu_test {
namespace {

using menu::CachedValues;
using menu::SegmentPlace;

// ---- the pure rules ----

TEST(MenuFigures, BucketsTotalsAllowanceBarAndBalanceTexts) {
  struct Case {
    const char* what;
    json sub, reward, manual, credits, plan, max_credits;
    bool rewards_enabled;
    // expected
    std::int64_t allowance;
    double fill;
    const char* sub_text;
    const char* manual_text;
    const char* reward_text;
    const char* sub_remaining;
    SegmentPlace seg_sub, seg_reward, seg_manual;
  };
  const json none;
  const Case cases[] = {
      {"the worked example: 50/30/20 with rewards off, allowance 200",
       50,
       30,
       20,
       0,
       200,
       none,
       false,
       200,
       0.5,
       "80 (80%)",
       "20 (20%)",
       "0 (0%)",
       "50",
       {0, 0.4},
       {0, 0},
       {0.4, 0.1}},
      {"the same with the programme on: three segments, the last takes the room left",
       50,
       30,
       20,
       0,
       200,
       none,
       true,
       200,
       0.5,
       "50 (50%)",
       "20 (20%)",
       "30 (30%)",
       "50",
       {0, 0.25},
       {0.25, 0.15},
       {0.4, 0.1}},
      {"no balance: texts --, the subscription segment shows the credits",
       none,
       none,
       none,
       30,
       none,
       none,
       false,
       100,
       0.3,
       "--",
       "--",
       "--",
       "0",
       {0, 0.3},
       {0, 0},
       {0, 0}},
      {"all three 0: 0 (0%) and no segment",
       0,
       0,
       0,
       80,
       500,
       none,
       false,
       500,
       0.0,
       "0 (0%)",
       "0 (0%)",
       "0 (0%)",
       "0",
       {0, 0},
       {0, 0},
       {0, 0}},
      {"plan 0 and max_credits 0: allowance 100, overfull bar",
       150,
       none,
       none,
       0,
       0,
       0,
       false,
       100,
       1.0,
       "150 (100%)",
       "0 (0%)",
       "0 (0%)",
       "150",
       {0, 1},
       {0, 0},
       {0, 0}},
      {"no plan: max_credits is the allowance",
       100,
       none,
       100,
       0,
       none,
       400,
       false,
       400,
       0.5,
       "100 (50%)",
       "100 (50%)",
       "0 (0%)",
       "100",
       {0.25, 0.25},
       {0, 0},
       {0, 0.25}},
      {"a share of 12.5% goes down to 12, 87.5% up to 88",
       1,
       none,
       7,
       0,
       8,
       none,
       false,
       8,
       1.0,
       "1 (12%)",
       "7 (88%)",
       "0 (0%)",
       "1",
       {0.875, 0.125},
       {0, 0},
       {0, 0.875}},
      {"13.5% goes up to 14, 86.5% down to 86",
       27,
       none,
       173,
       0,
       200,
       none,
       false,
       200,
       1.0,
       "27 (14%)",
       "173 (86%)",
       "0 (0%)",
       "27",
       {0.865, 0.135},
       {0, 0},
       {0, 0.865}},
      {"negatives count 0, texts are read and cut",
       -5,
       " 12.9 ",
       "abc",
       0,
       "40",
       none,
       true,
       40,
       0.3,
       "0 (0%)",
       "0 (0%)",
       "12 (100%)",
       "0",
       {0, 0},
       {0, 0.3},
       {0, 0}},
  };
  for (const Case& c : cases) {
    CachedValues v;
    v.subscription_balance = c.sub;
    v.reward_balance = c.reward;
    v.manual_balance = c.manual;
    v.credits = c.credits;
    v.plan_credits_per_month = c.plan;
    const auto f = menu::derive_menu_figures(v, c.max_credits, none, c.rewards_enabled);
    EXPECT_EQ(f.allowance, c.allowance) << c.what;
    EXPECT_DOUBLE_EQ(f.fill, c.fill) << c.what;
    EXPECT_EQ(f.subscription_balance, c.sub_text) << c.what;
    EXPECT_EQ(f.manual_balance, c.manual_text) << c.what;
    EXPECT_EQ(f.rewards_balance, c.reward_text) << c.what;
    EXPECT_EQ(f.sub_remaining, c.sub_remaining) << c.what;
    for (const auto& [got, want, name] : {std::tuple{f.seg_sub, c.seg_sub, "subscription"},
                                          std::tuple{f.seg_reward, c.seg_reward, "reward"},
                                          std::tuple{f.seg_manual, c.seg_manual, "manual"}}) {
      EXPECT_NEAR(got.x, want.x, 1e-9) << c.what << ": " << name;
      EXPECT_NEAR(got.width, want.width, 1e-9) << c.what << ": " << name;
    }
  }
}

TEST(MenuFigures, ActivityLabelsAndSupportIds) {
  CachedValues v;
  v.spent_today = "3.7";
  v.spent_month = 12.2;
  v.manual_earned_month = 5;
  auto f = menu::derive_menu_figures(v, json(), json(), false);
  EXPECT_EQ(f.spent_today, "3");
  EXPECT_EQ(f.spent_month, "12");
  EXPECT_EQ(f.manual_month, "+5");
  EXPECT_EQ(f.rewards_month, "--") << "missing";
  v.spent_today = json();
  EXPECT_EQ(menu::derive_menu_figures(v, json(), json(), false).spent_today, "0");

  struct Id {
    json cached, setting;
    const char* shown;
  };
  const Id ids[] = {
      {42, json(), "QZ-42"},      {42.9, json(), "QZ-42"}, {" 42 ", json(), "QZ-42"},
      {json(), "7", "QZ-7"},      {"  ", 9, "QZ-9"},       {"user-abc", 9, "user-abc"},
      {" ab c ", json(), "ab c"}, {json(), json(), "--"},  {json(), "   ", "--"},
  };
  for (const Id& id : ids)
    EXPECT_EQ(menu::_fmt_support_id(id.cached, id.setting), id.shown)
        << id.cached.dump() << " / " << id.setting.dump();
}

TEST(MenuFigures, WholeValuesAndTwoPartTexts) {
  const std::pair<json, std::int64_t> values[] = {
      {json(), 0},
      {"", 0},
      {"  ", 0},
      {12, 12},
      {7.9, 7},
      {-7.9, -7},
      {"12.9", 12},
      {"-3.7", -3},
      {"+4", 4},
      {"1e3", 1000},
      {".5", 0},
      {"abc", 0},
      {"0x10", 0},
      {"12 apples", 0},
      {true, 0},
      {json::array(), 0},
      {"1e999", INT64_MAX},
  };
  for (const auto& [value, whole] : values) EXPECT_EQ(menu::_n(value), whole) << value.dump();

  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(menu::_split_value_parts("80 (80%)"), (P{"80", " (80%)"}));
  EXPECT_EQ(menu::_split_value_parts("--"), (P{"--", ""}));
  EXPECT_EQ(menu::_split_value_parts(" (5%)"), (P{" (5%)", ""})) << "the bracket at the start";
  EXPECT_EQ(menu::_split_value_parts("12 (3"), (P{"12 (3", ""})) << "no closing bracket";
}

TEST(MenuSignatures, MissingAndZeroAreAlikeANewTopRowIsNot) {
  CachedValues a;
  CachedValues b;
  b.subscription_balance = 0;
  const json rows = json::array(
      {{{"timestamp", "2026-01-02T10:00:00Z"}, {"action", "enhance"}, {"credits_used", 2}}});
  EXPECT_EQ(menu::_uam_signature(a, rows), menu::_uam_signature(b, rows));
  b.subscription_balance = 1;
  EXPECT_NE(menu::_uam_signature(a, rows), menu::_uam_signature(b, rows));

  json more = rows;
  more.insert(
      more.begin(),
      json{{"timestamp", "2026-01-02T11:00:00Z"}, {"action", "enhance"}, {"credits_used", 1}});
  EXPECT_NE(menu::_uam_signature(a, rows), menu::_uam_signature(a, more));
  EXPECT_NE(menu::_usage_refresh_signature(rows), menu::_usage_refresh_signature(more));
  EXPECT_EQ(menu::_usage_refresh_signature(json::array()), menu::_usage_refresh_signature(json()));
  // The log's signature follows the newest time, wherever that row is in the list.
  json shuffled = json::array({more[1], more[0]});
  EXPECT_EQ(menu::_usage_refresh_signature(more), menu::_usage_refresh_signature(shuffled));
}

// ---- a run over fake registrations ----

class RefresherTest : public MenuFixture {
 protected:
  RefresherTest() {
    auto clip = std::make_unique<platform::FakeClipboard>();
    platform::set_clipboard(std::move(clip));
    menu::SectionEntry usage;
    usage.build = [this](menu::MenuBuildContext& ctx) { build_usage(ctx); };
    menu::register_section("usage", std::move(usage));
    menu::SectionEntry help;
    help.build = [this](menu::MenuBuildContext& ctx) {
      QFrame* f = ctx.section_frame("help");
      new QHBoxLayout(f);
      support = new QLabel("support", f);
      f->layout()->addWidget(support);
      menu::ACTIVE_MENU_INDICES()["support_id"] = QPointer<QLabel>(support.data());
    };
    menu::register_section("help", std::move(help));
  }
  ~RefresherTest() override {
    pipeline::driver::testing::set_enhancer({});
    platform::set_clipboard(std::make_unique<platform::FakeClipboard>());
  }

  void build_usage(menu::MenuBuildContext& ctx) {
    QFrame* f = ctx.section_frame("usage");
    auto* row = new QHBoxLayout(f);
    auto& reg = menu::ACTIVE_MENU_INDICES();
    for (const char* key :
         {"usage_sub_remaining", "usage_spent_today", "usage_spent_month", "usage_manual_month"}) {
      auto* l = new QLabel("built", f);
      row->addWidget(l);
      labels[key] = l;
      reg[key] = QPointer<QLabel>(l);
    }
    for (const char* key : {"usage_subscription_balance", "usage_manual_balance"}) {
      auto* cell = new QFrame(f);
      auto* bold = new QLabel("built", cell);
      auto* suffix = new QLabel("built", cell);
      row->addWidget(cell);
      cells[key] = {bold, suffix};
      reg[key] = menu::TwoPartCell{cell, {bold, suffix}};
    }
    track = new QFrame(f);
    track->setGeometry(0, 0, 200, 10);
    for (const char* key : {"usage_bar_seg_sub", "usage_bar_seg_reward", "usage_bar_seg_manual"}) {
      auto* s = new QFrame(track);
      segments[key] = s;
      reg[key] = menu::BarSegment{s};
    }
    for (const char* op : {"activity_credits_bar", "usage_incremental_refresh", "usage_rebuild",
                           "rewards_balance_refresh", "spin_state_refresh"})
      reg[op] = std::function<void()>([this, op] { ++calls[op]; });
  }

  // Runs the user-interface side until `done` holds (workers reply through posts).
  bool settle(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      clock->run_due();
      deferred_deletes();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string text(const char* key) { return labels[key] ? labels[key]->text().toStdString() : ""; }
  std::string cell(const char* key) {
    auto& c = cells[key];
    return c.first && c.second ? (c.first->text() + "|" + c.second->text()).toStdString() : "";
  }
  QRect seg(const char* key) { return segments[key] ? segments[key]->geometry() : QRect(); }
  // Every registered value widget set to a text the refresher never writes.
  void overwrite_all() {
    for (auto& [k, l] : labels) l->setText("sentinel");
    for (auto& [k, c] : cells) c.first->setText("sentinel"), c.second->setText("sentinel");
    for (auto& [k, s] : segments) s->setGeometry(1, 1, 1, 1);
    support->setText("sentinel");
  }
  void patch_account(const json& fields) {
    json accounts = standin_->state()["accounts"];
    accounts[0].update(fields);
    standin_->patch_state({{"accounts", accounts}});
  }
  void set_cache(const std::function<void(accounts::cache::AccountDataCache&)>& fn) {
    accounts::cache::with_account_cache(fn);
  }
  void run() { core::menu_port().refresh_from_cache(); }

  std::map<std::string, QPointer<QLabel>> labels;
  std::map<std::string, std::pair<QPointer<QLabel>, QPointer<QLabel>>> cells;
  std::map<std::string, QPointer<QFrame>> segments;
  QPointer<QFrame> track;
  QPointer<QLabel> support;
  std::map<std::string, int> calls;
};

TEST_F(RefresherTest, TheOpenedMenuShowsTheServicesBalancesAndAForcedRefreshTheNewOnes) {
  press_menu_button(400);
  // The opening's own refresh fetched the demo account: 400 subscription, 50 reward (folded in
  // while the programme is off), 50 manual, an allowance of 500.
  ASSERT_TRUE(settle([&] { return cell("usage_subscription_balance") == "450| (90%)"; }))
      << cell("usage_subscription_balance");
  EXPECT_EQ(cell("usage_manual_balance"), "50| (10%)");
  EXPECT_EQ(text("usage_sub_remaining"), "400") << "never folded";
  EXPECT_EQ(text("usage_manual_month"), "+0");
  EXPECT_EQ(support->text(), "QZ-1001");
  EXPECT_EQ(seg("usage_bar_seg_sub"), QRect(0, 0, 180, 10));
  EXPECT_EQ(seg("usage_bar_seg_manual"), QRect(180, 0, 20, 10));
  EXPECT_EQ(seg("usage_bar_seg_reward").width(), 0);

  // New balances at the service; equal subscription and manual: manual is laid first.
  patch_account({{"subscription_credits_balance", 100},
                 {"reward_credits_balance", 0},
                 {"manual_credits_balance", 100},
                 {"plan_credits_per_month", 400},
                 {"credits_spent_today", 7},
                 {"user_id", 42}});
  accounts::cache::refresh_user_info_cache_async(&accounts::cache::refresh_open_menu, true);
  ASSERT_TRUE(settle([&] { return cell("usage_subscription_balance") == "100| (50%)"; }))
      << cell("usage_subscription_balance");
  EXPECT_EQ(cell("usage_manual_balance"), "100| (50%)");
  EXPECT_EQ(text("usage_spent_today"), "7");
  EXPECT_EQ(support->text(), "QZ-42");
  EXPECT_EQ(seg("usage_bar_seg_manual"), QRect(0, 0, 50, 10));
  EXPECT_EQ(seg("usage_bar_seg_sub"), QRect(50, 0, 50, 10));

  // The segments keep their places when the track is resized (a hidden section's track gets
  // its resize when it is shown).
  track->resize(400, 10);
  ASSERT_TRUE(window()->_navigate_to_section("usage"));
  EXPECT_EQ(seg("usage_bar_seg_sub"), QRect(100, 0, 100, 10));
}

TEST_F(RefresherTest, ASecondRunWithTheSameValuesWritesAndCallsNothing) {
  press_menu_button(400);
  ASSERT_TRUE(settle([&] { return text("usage_sub_remaining") == "400"; }));
  window()->_active_section = "usage";
  set_cache([](auto& c) { c.cached_credits_spent_this_month = 11; });
  run();
  EXPECT_EQ(text("usage_spent_month"), "11");
  const auto calls_before = calls;
  overwrite_all();

  run();
  for (auto& [k, l] : labels) EXPECT_EQ(l->text(), "sentinel") << k;
  for (auto& [k, c] : cells) EXPECT_EQ(c.first->text(), "sentinel") << k;
  for (auto& [k, s] : segments) EXPECT_EQ(s->geometry(), QRect(1, 1, 1, 1)) << k;
  EXPECT_EQ(calls, calls_before);

  // A balance going from missing to 0 is no change either; a real change writes everything.
  set_cache([](auto& c) { c.cached_reward_credits_earned_this_month = nullptr; });
  run();
  const auto calls_mid = calls;
  overwrite_all();
  set_cache([](auto& c) { c.cached_reward_credits_earned_this_month = 0; });
  run();
  EXPECT_EQ(text("usage_spent_month"), "sentinel");
  EXPECT_EQ(calls, calls_mid);
  set_cache([](auto& c) { c.cached_credits_spent_this_month = 12; });
  run();
  EXPECT_EQ(text("usage_spent_month"), "12");
  EXPECT_EQ(text("usage_sub_remaining"), "400");
  EXPECT_EQ(cell("usage_subscription_balance"), "450| (90%)");
  EXPECT_NE(seg("usage_bar_seg_sub"), QRect(1, 1, 1, 1));
}

TEST_F(RefresherTest, AWindowDestroyedElsewhereEmptiesTheRegistryAndIsForgotten) {
  run();  // never built: nothing happens
  EXPECT_TRUE(menu::ACTIVE_MENU_INDICES().empty());

  press_menu_button(400);
  ASSERT_FALSE(menu::ACTIVE_MENU_INDICES().empty());
  delete window();  // the root window's teardown at an invalid session deletes its children
  run();
  EXPECT_TRUE(menu::ACTIVE_MENU_INDICES().empty());
  EXPECT_FALSE(menu::menu_refs().ACTIVE_MENU);
  EXPECT_TRUE(calls.empty());
}

TEST_F(RefresherTest, ActivityRefreshesItsLogOnceForANewTopRowOtherSectionsGetNoCalls) {
  press_menu_button(400);
  ASSERT_TRUE(settle([&] { return text("usage_sub_remaining") == "400"; }));
  const json first{
      {"timestamp", "2026-01-02T10:00:00Z"}, {"action", "enhance_fast"}, {"credits_used", 2}};
  const json second{
      {"timestamp", "2026-01-02T10:05:00Z"}, {"action", "enhance_smart"}, {"credits_used", 3}};

  struct Case {
    const char* section;
    bool activity;
  };
  const Case cases[] = {
      {"account", false}, {"appearance", false}, {"help", false}, {"usage", true}};
  int n = 0;
  for (const Case& c : cases) {
    calls.clear();
    window()->_active_section = c.section;
    set_cache([&](auto& cache) {
      cache.cached_usage = json::array({first});
      cache.cached_credits_spent_today = ++n;
    });
    overwrite_all();
    run();
    EXPECT_EQ(text("usage_spent_today"), std::to_string(n)) << c.section << ": labels written";
    EXPECT_EQ(support->text(), "QZ-1001") << c.section;
    EXPECT_EQ(calls["activity_credits_bar"], c.activity ? 1 : 0) << c.section;
    EXPECT_EQ(calls["usage_incremental_refresh"], c.activity ? 1 : 0) << c.section;
    EXPECT_EQ(calls["usage_rebuild"], 0) << c.section;
    EXPECT_EQ(calls["rewards_balance_refresh"] + calls["spin_state_refresh"], 0) << c.section;
  }

  // A new row at the top: one incremental refresh; the same list again: none.
  set_cache([&](auto& cache) { cache.cached_usage = json::array({second, first}); });
  run();
  EXPECT_EQ(calls["usage_incremental_refresh"], 2);
  set_cache([&](auto& cache) { cache.cached_credits_spent_today = 99; });
  run();
  EXPECT_EQ(calls["activity_credits_bar"], 3) << "Activity's bar at every run that gets through";
  EXPECT_EQ(calls["usage_incremental_refresh"], 2) << "the list did not change";

  // Without an incremental refresh the rebuild stands in, but not for an empty list.
  menu::ACTIVE_MENU_INDICES().erase("usage_incremental_refresh");
  set_cache([&](auto& cache) { cache.cached_usage = json::array(); });
  run();
  EXPECT_EQ(calls["usage_rebuild"], 0);
  set_cache([&](auto& cache) { cache.cached_usage = json::array({first}); });
  run();
  EXPECT_EQ(calls["usage_rebuild"], 1);
}

TEST_F(RefresherTest, AnEnhancementThroughTheDriverUpdatesTheSpentLabel) {
  press_menu_button(400);
  ASSERT_TRUE(settle([&] { return text("usage_sub_remaining") == "400"; }));
  press_menu_button();  // a closed menu is refreshed as well
  ASSERT_FALSE(shown());
  ASSERT_EQ(text("usage_spent_today"), "0");
  accounts::terms::testing::reset();
  const std::int64_t before = accounts::cache::account_cache().cached_credits;
  pipeline::driver::testing::set_enhancer(
      [before](const std::string&, const std::string&, const std::string&) {
        return velloq::ai_core::EnhanceOutcome{"Better.", std::nullopt, json{{"provider", "cloud"}},
                                               json(before - 3)};
      });
  pipeline::driver::enhance_and_update_menu("text");
  ASSERT_TRUE(settle([&] { return !pipeline::driver::ENHANCE_IN_PROGRESS(); }));
  EXPECT_TRUE(settle([&] { return text("usage_spent_today") == "3"; }))
      << text("usage_spent_today");
  EXPECT_EQ(text("usage_spent_month"), "3");
}

}  // namespace
}  // namespace menu_test
