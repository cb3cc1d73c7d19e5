// The section switcher on the virtual clock with fake builders: the Features row with its
// detail panel open, Help then About within 80 ms, a destroyed frame, timers silenced by the
// next switch, the Activity entry with its direct usage fetch against the stand-in (8 s apart,
// failed and odd replies, a reply across an account change, a visit left before the reply) and
// the 45 s poll (none during an enhancement).

#include <thread>

#include "menu/menu_fixture.h"
#include "pipeline/driver.h"

namespace menu_test {
namespace {

namespace cache = accounts::cache;

class SwitcherTest : public MenuFixture {
 protected:
  SwitcherTest() {
    // An Activity section with a row host, built from the cached rows.
    menu::SectionEntry usage;
    usage.build = [this](menu::MenuBuildContext& ctx) {
      ++builds["usage"];
      QFrame* f = ctx.section_frame("usage");
      auto* col = new QVBoxLayout(f);
      auto* rows = new QFrame(f);
      new QVBoxLayout(rows);
      col->addWidget(rows);
      ctx.popup->_usage_rows_host = rows;
      const QPointer<QFrame> host(rows);
      menu::ACTIVE_MENU_INDICES()["usage_rebuild"] = std::function<void()>([this, host] {
        ++ops["usage_rebuild"];
        if (!host) return;
        for (QWidget* w : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
        for (const auto& row : cache::account_cache().cached_usage)
          host->layout()->addWidget(
              new QLabel(QString::fromStdString(row.value("action", "")), host));
      });
      menu::ACTIVE_MENU_INDICES()["usage_incremental_refresh"] =
          std::function<void()>([this] { ++ops["usage_incremental_refresh"]; });
    };
    menu::register_section("usage", usage);
    pipeline::driver::testing::set_enhance_in_progress(false);
    // The cache belongs to the signed-in account and holds one older row.
    cache::with_account_cache([](cache::AccountDataCache& c) {
      c.USER_INFO_CACHE_TOKEN = DEMO_TOKEN;
      c.cached_usage = json::array({{{"timestamp", "2026-01-01T10:00:00Z"}, {"action", "old"}}});
      c.cached_credits = 5;
    });
    core::menu_port().show("shortcuts", false, false);
  }
  ~SwitcherTest() override { pipeline::driver::testing::set_enhance_in_progress(false); }

  bool go(const std::string& key) { return window()->_navigate_to_section(key); }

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
  bool reply_applied() {
    return wait_until([this] { return !window()->_usage_fetch_inflight; });
  }
  std::size_t fetches() { return standin_->requests("/user-usage").size(); }
  std::size_t refreshes() { return standin_->requests("/level-milestones").size(); }
  json usage_rows() { return cache::account_cache().cached_usage; }
};

TEST_F(SwitcherTest, TheFeaturesRowWithItsPanelOpenChangesNothing) {
  go("addons");
  const auto generation = window()->_section_nav_generation;
  auto* panel = new QFrame(window());
  window()->_addon_detail_modal = panel;
  window()->_addon_modal_open = true;
  EXPECT_TRUE(go("addons"));
  EXPECT_EQ(window()->_section_nav_generation, generation);
  EXPECT_EQ(window()->_addon_detail_modal, panel);
  // Any other section closes the panel.
  go("help");
  EXPECT_FALSE(window()->_addon_modal_open);
  EXPECT_FALSE(window()->_addon_detail_modal);
}

TEST_F(SwitcherTest, HelpThenAboutWithin80MsLeavesAboutVisible) {
  int notes = 0, checks = 0;
  window()->_about_render_whats_new = [&] { ++notes; };
  window()->_about_auto_refresh = [&] { ++checks; };
  go("help");
  EXPECT_FALSE(window()->_menu_section_host_outer->isVisibleTo(window()));
  advance(30);
  go("about");
  EXPECT_TRUE(window()->_menu_section_host_outer->isVisibleTo(window()));
  advance(100);
  EXPECT_TRUE(window()->_menu_section_host_outer->isVisibleTo(window()));
  EXPECT_EQ(banner(), "About");
  EXPECT_EQ(packed_section(), "about");
  // The release notes once per window, the update check at every visit.
  go("help");
  go("about");
  advance(5);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(checks, 2);
}

TEST_F(SwitcherTest, ADestroyedFrameIsRebuiltWithThatSectionAndTheSwitchAnswersFalse) {
  const int before = builds["account"];
  delete (*window()->_menu_sections)["account"].data();
  EXPECT_FALSE(go("account"));
  EXPECT_EQ(builds["account"], before + 1);
  EXPECT_EQ(window()->_active_section, "account");
  EXPECT_EQ(packed_section(), "account");
}

TEST_F(SwitcherTest, DirectFetchesAreEightSecondsApartAndASkippedOneStopsTheWaiting) {
  go("usage");
  EXPECT_TRUE(window()->_usage_waiting_authoritative);
  ASSERT_TRUE(reply_applied());
  EXPECT_EQ(fetches(), 1u);
  EXPECT_FALSE(window()->_usage_waiting_authoritative);
  // The reply replaces the cached row with the stand-in account's history and marks it valid.
  EXPECT_EQ(usage_rows(), standin_->state()["accounts"][0]["usage"]);
  EXPECT_TRUE(cache::account_cache().USAGE_CACHE_VALID);
  EXPECT_EQ(cache::account_cache().cached_credits, 500);

  advance(3000);
  go("help");
  go("usage");  // a new visit 3 s later: no fetch, and nothing left to wait for
  EXPECT_FALSE(window()->_usage_waiting_authoritative);
  advance(6000);
  go("usage");
  EXPECT_TRUE(window()->_usage_waiting_authoritative);
  ASSERT_TRUE(reply_applied());
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(SwitcherTest, FailedAndOddRepliesWriteNothingOrOnlyWhatTheyHold) {
  struct Case {
    const char* name;
    json script;
    bool rows_kept;
    std::int64_t credits;
  };
  const Case cases[] = {
      {"500", {{"path", "/user-usage"}, {"status", 500}, {"json", {{"error", "down"}}}}, true, 5},
      {"not JSON",
       {{"path", "/user-usage"},
        {"body", "<html>Bad gateway</html>"},
        {"content_type", "text/html"}},
       true,
       5},
      {"usage not a list",
       {{"path", "/user-usage"},
        {"json", {{"tier", {{"name", "Pro"}}}, {"credits", 77}, {"usage", "nope"}}}},
       true,
       77},
  };
  for (const Case& c : cases) {
    const json before = usage_rows();
    standin_->script(c.script);
    advance(9000);
    go("help");
    go("usage");
    ASSERT_TRUE(reply_applied()) << c.name;
    EXPECT_EQ(usage_rows(), before) << c.name;
    EXPECT_FALSE(cache::account_cache().USAGE_CACHE_VALID) << c.name;
    EXPECT_EQ(cache::account_cache().cached_credits, c.credits) << c.name;
    EXPECT_FALSE(window()->_usage_waiting_authoritative) << c.name;
  }
  EXPECT_EQ(cache::account_cache().cached_tier, json({{"name", "Pro"}}));
}

TEST_F(SwitcherTest, AReplyAcrossAnAccountChangeIsDroppedAndALeftVisitOnlyUpdatesTheCache) {
  // Rows at the service, a reply that takes its time.
  json state = standin_->state();
  state["accounts"][0]["usage"] =
      json::array({{{"timestamp", "2026-03-10T11:00:00Z"}, {"action", "enhance"}}});
  standin_->patch_state({{"accounts", state["accounts"]}});
  standin_->script(
      {{"path", "/user-usage"}, {"delay_ms", 300}, {"json", {{"usage", json::array()}}}});
  go("usage");
  the_app->with_settings([](json& s) { s["user_token"] = "other-token-000000000000"; });
  ASSERT_TRUE(reply_applied());
  EXPECT_EQ(usage_rows()[0]["action"], "old");
  EXPECT_EQ(cache::account_cache().cached_credits, 5);
  EXPECT_FALSE(window()->_usage_waiting_authoritative);

  // Back on the account: a visit left before its reply still fills the cache, but the section
  // is not rebuilt.
  the_app->with_settings([](json& s) { s["user_token"] = DEMO_TOKEN; });
  advance(9000);
  standin_->script({{"path", "/user-usage"},
                    {"delay_ms", 300},
                    {"json", {{"credits", 42}, {"usage", state["accounts"][0]["usage"]}}}});
  go("help");
  go("usage");
  go("account");
  const int rebuilds = ops["usage_rebuild"];
  ASSERT_TRUE(reply_applied());
  EXPECT_EQ(usage_rows()[0]["action"], "enhance");
  EXPECT_EQ(cache::account_cache().cached_credits, 42);
  EXPECT_EQ(ops["usage_rebuild"], rebuilds);

  // A visit that lasts shows the rows the reply brought.
  advance(9000);
  go("usage");
  ASSERT_TRUE(reply_applied());
  EXPECT_GT(ops["usage_incremental_refresh"], 0);
  EXPECT_EQ(window()->_usage_rows_host->findChildren<QLabel*>().size(), 1);
}

TEST_F(SwitcherTest, ThePollAsksForARefreshEvery45SecondsButNotDuringAnEnhancement) {
  go("usage");
  ASSERT_TRUE(reply_applied());
  const auto before = refreshes();
  pipeline::driver::testing::set_enhance_in_progress(true);
  advance(45000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(refreshes(), before);
  pipeline::driver::testing::set_enhance_in_progress(false);
  advance(45000);  // the chain went on
  EXPECT_TRUE(wait_until([&] { return refreshes() == before + 1; }));

  // Leaving Activity ends the chain, even for a return to it later.
  go("shortcuts");
  advance(100000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(refreshes(), before + 1);
  EXPECT_EQ(window()->_usage_poll_job, 0u);
}

TEST_F(SwitcherTest, TimersOfASwitchDieWithTheNextOneEvenBackToTheSameSection) {
  go("usage");
  int fired = 0;
  const auto generation = window()->_section_nav_generation;
  menu::_section_after(window(), generation, "usage", 50, [&] { ++fired; });
  go("usage");
  advance(100);
  EXPECT_EQ(fired, 0);
  menu::_section_after(window(), window()->_section_nav_generation, "usage", 50, [&] { ++fired; });
  advance(100);
  EXPECT_EQ(fired, 1);
  // A failing timer is contained.
  menu::_section_after(window(), window()->_section_nav_generation, "usage", 0,
                       [] { throw std::runtime_error("timer"); });
  EXPECT_NO_THROW(advance(10));
}

TEST(UsageSignature, CountsNewestTimeAndTheFirst200RowsFields) {
  const json rows = json::array({{{"timestamp", "2026-03-10T12:00:00Z"},
                                  {"action", "enhance"},
                                  {"source", "shortcut"},
                                  {"gpt_model", "m"},
                                  {"credits_used", 0}},
                                 "not a record",
                                 {{"timestamp", 1773100000}, {"credits_used", 1.5}}});
  EXPECT_EQ(menu::_usage_sig(rows),
            "3||1773144000||2026-03-10T12:00:00Z|enhance|shortcut|m|0||||||||1773100000||||1.5");
  EXPECT_EQ(menu::_usage_sig(json("nope")), menu::_usage_sig(json::array()));
  EXPECT_EQ(menu::_usage_sig(json::array()), "0||0");
  json many = json::array();
  for (int i = 0; i < 250; ++i) many.push_back({{"action", "a" + std::to_string(i)}});
  const std::string sig = menu::_usage_sig(many);
  EXPECT_NE(sig.find("a199"), std::string::npos);
  EXPECT_EQ(sig.find("a200"), std::string::npos);
}

}  // namespace
}  // namespace menu_test
