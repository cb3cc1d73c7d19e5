// The Rewards section with its switch turned on through the tests' seam, built by the menu shell
// against the stand-in service on the virtual clock: the tabs and "?", quests loading into both
// groups with the Quests count, a claim, a spin to prize 0, a perk activation, the invite view's
// referral load that the Account form shows, and the quest loader's retries. Also: with the switch
// as shipped, the section is built but cannot be reached.

#include "rewards/section.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>

#include "accounts/account_cache.h"
#include "core/process_state.h"
#include "menu/menu_fixture.h"
#include "menu/sections/account.h"
#include "rewards/quest_check.h"
#include "rewards/registry.h"
#include "rewards/section_util.h"
#include "velloq/ui/toasts.h"
#include "velloq/ui/tooltip.h"

namespace {

using menu_test::DEMO_TOKEN;
using menu_test::MenuFixture;
namespace cache = accounts::cache;
namespace toasts = velloq::ui::toasts;
using json = nlohmann::ordered_json;

class RewardsSectionTest : public MenuFixture {
 protected:
  RewardsSectionTest() {
    core::testing::set_rewards_enabled(true);
    // A menu built ahead with the fake sections goes; the next opening builds the real ones.
    core::menu_port().destroy();
    deferred_deletes();
    rewards::register_rewards_section();
    menu::sections::register_account_section();
    cache::with_account_cache(
        [](cache::AccountDataCache& c) { c.USER_INFO_CACHE_TOKEN = DEMO_TOKEN; });
  }
  ~RewardsSectionTest() override {
    the_app->workers().stop_and_wait(std::chrono::seconds(5));
    core::testing::set_rewards_enabled(false);
  }

  template <class Pred>
  bool wait_until(Pred done, int tries = 500, int step_ms = 0) {
    for (int i = 0; i < tries; ++i) {
      clock->run_due();
      if (step_ms) clock->advance(step_ms);
      deferred_deletes();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::size_t requests(const std::string& path) { return standin_->requests(path).size(); }
  rewards::RewardsSection* section() { return rewards::rewards_section_of(window()); }
  void open_rewards() {
    core::menu_port().show("rewards", false, false);
    ASSERT_TRUE(window());
    ASSERT_TRUE(section());
    flush(window());
    clock->run_due();
  }
  bool toasted(const std::string& kind, const std::string& text) {
    return toasts::_last_toast_shown_at(kind, text).has_value();
  }
  static QLabel* child_label(QWidget* w, const char* name) {
    return w ? w->findChild<QLabel*>(name) : nullptr;
  }
  // The quest card of an id in a host, or nullptr.
  static QFrame* card(QWidget* host, const std::string& id) {
    if (!host) return nullptr;
    for (auto* f : host->findChildren<QFrame*>("rw_quest_card"))
      if (f->property("quest_id").toString().toStdString() == id) return f;
    return nullptr;
  }
  bool quests_shown() {
    return section() && section()->quest_renders() > 0 && section()->quest_badge() > 0;
  }
  // The entry's own loads have all come back.
  void settle_loads() {
    advance(600);
    ASSERT_TRUE(wait_until([&] { return !window()->_rw_quests_fetch_inflight; }));
    advance(200);
  }
};

TEST_F(RewardsSectionTest, TabsTheHelpControlAndTheSidebarRow) {
  open_rewards();
  auto* s = section();
  EXPECT_EQ(banner(), "Rewards");
  const auto keys = nav_keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "rewards"), keys.end());
  ASSERT_EQ(s->tab_captions().size(), 4u);
  EXPECT_EQ(s->tab_captions()[0], "Missions");
  EXPECT_EQ(s->tab_captions()[3], "Guide");
  EXPECT_EQ(s->active_tab(), 0);
  ASSERT_TRUE(s->help_control());
  EXPECT_EQ(s->help_control()->text(), "?");
  auto* canvas = window()->_menu_section_canvas.data();
  ASSERT_TRUE(canvas);
  canvas->verticalScrollBar()->setValue(canvas->verticalScrollBar()->maximum());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2),
                    s->help_control()->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(s->help_control(), &press);
  EXPECT_EQ(s->active_tab(), 3);
  EXPECT_TRUE(s->tab_frame(3)->isVisibleTo(window()));
  EXPECT_FALSE(s->tab_frame(0)->isVisibleTo(window()));
  EXPECT_EQ(canvas->verticalScrollBar()->value(), 0);
  // The invite view is built but never shown.
  ASSERT_TRUE(s->invite_frame());
  EXPECT_FALSE(s->invite_frame()->isVisibleTo(window()));
  // The balance pill from the account cache.
  cache::with_account_cache([](cache::AccountDataCache& c) {
    c.cached_total_credits_earned = 600;
    c.cached_reward_credits_balance = 45;
  });
  s->_rw_render_balance();
  EXPECT_EQ(s->balance_xp_text(), "600 / 1000 XP");
  EXPECT_EQ(s->balance_rc_text(), "45");
  // No enhancement this week: today's cell invites one, the other days are dots.
  const auto cells = s->streak_cells();
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_EQ(cells[6], "Today");
  EXPECT_EQ(cells[0], QString::fromUtf8("·"));
}

TEST_F(RewardsSectionTest, QuestsLoadIntoBothGroupsAndAClaimPays) {
  open_rewards();
  ASSERT_TRUE(wait_until([&] { return quests_shown(); }, 500, 100));
  settle_loads();
  auto* s = section();
  EXPECT_EQ(s->tab_captions()[1], "Quests [2]");
  EXPECT_TRUE(card(s->daily_host(), "daily_enhance"));
  for (const char* id : {"weekly_writer", "feature_explorer", "marathon"})
    EXPECT_TRUE(card(s->quests_host(), id)) << id;
  ASSERT_TRUE(s->claim_button("marathon"));
  EXPECT_FALSE(s->claim_button("marathon")->isEnabled());  // 4/25: in progress
  QPushButton* claim = s->claim_button("weekly_writer");
  ASSERT_TRUE(claim && claim->isEnabled());
  claim->click();
  EXPECT_FALSE(claim->isEnabled());  // pending
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Reward claimed! +30 credits"); }));
  EXPECT_EQ(the_app->setting("reward_credits_balance"), 80);
  EXPECT_EQ(cache::account_cache().cached_reward_credits_balance, 80);
  EXPECT_EQ(s->balance_rc_text(), "80");
  // The silent reload after the claim shows the quest as done.
  ASSERT_TRUE(wait_until(
      [&] {
        return s->claim_button("weekly_writer") == nullptr && s->tab_captions()[1] == "Quests [1]";
      },
      500, 100));
  QFrame* done = card(s->quests_host(), "weekly_writer");
  ASSERT_TRUE(done);
  EXPECT_TRUE(child_label(done, "rw_done"));
}

TEST_F(RewardsSectionTest, AnEmptyReplyKeepsTheCardsAndRetriesWhileShown) {
  open_rewards();
  ASSERT_TRUE(wait_until([&] { return quests_shown(); }, 500, 100));
  settle_loads();
  const int renders = section()->quest_renders();
  const std::size_t before = requests("/quests");
  standin_->script({{"path", "/quests"}, {"json", {{"quests", json::array()}}}, {"times", 1}});
  section()->_rw_load_quests_async(true);
  ASSERT_TRUE(wait_until([&] { return requests("/quests") == before + 1; }));
  // Kept: nothing new to draw; and 1200 ms later a silent load asks again.
  ASSERT_TRUE(wait_until([&] { return requests("/quests") >= before + 2; }, 500, 100));
  advance(300);
  EXPECT_EQ(section()->quest_renders(), renders);
  EXPECT_TRUE(card(section()->quests_host(), "weekly_writer"));
}

TEST_F(RewardsSectionTest, ChangeToastsBetweenLoudLoads) {
  open_rewards();
  ASSERT_TRUE(wait_until([&] { return quests_shown(); }, 500, 100));
  settle_loads();
  // One quest turned claimable, another completed: only the completion is toasted.
  json quests = standin_->state()["accounts"][0]["quests"];
  quests[3]["progress"] = 25;
  quests[3]["eligible"] = true;
  quests[1]["completed"] = true;
  quests[1]["status"] = "completed";
  standin_->script({{"path", "/quests"}, {"json", {{"quests", quests}}}});
  section()->_rw_load_quests_async(false);
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Quest completed. Reward applied."); }));
  EXPECT_FALSE(toasted("quest", "New reward available — open Rewards to claim."));
  quests[2]["eligible"] = false;
  quests[2]["progress"] = 0;
  standin_->script({{"path", "/quests"}, {"json", {{"quests", quests}}}});
  const std::size_t before = requests("/quests");
  section()->_rw_load_quests_async(false);
  ASSERT_TRUE(wait_until(
      [&] { return requests("/quests") > before && !window()->_rw_quests_fetch_inflight; }));
  quests[2]["eligible"] = true;
  quests[2]["progress"] = 3;
  standin_->script({{"path", "/quests"}, {"json", {{"quests", quests}}}});
  section()->_rw_load_quests_async(false);
  ASSERT_TRUE(wait_until(
      [&] { return toasted("quest", "New reward available — open Rewards to claim."); }));
}

TEST_F(RewardsSectionTest, ASpinToPrizeZeroEndsWithSlotZeroUnderThePointers) {
  standin_->patch_state({{"spin_prize_index", 0}});
  open_rewards();
  auto* s = section();
  s->_rw_switch_tab(2);
  ASSERT_TRUE(s->spin_button());
  EXPECT_TRUE(s->spin_button()->isEnabled());  // 50 RC from the cache's first refresh or the total
  s->spin_button()->click();
  EXPECT_TRUE(s->spinning());
  EXPECT_EQ(s->spin_button()->text(), QString::fromUtf8("Spinning…"));
  s->_rw_do_spin();  // a second press while it runs does nothing
  ASSERT_TRUE(wait_until([&] { return !s->spinning(); }, 1000, 16));
  EXPECT_EQ(requests("/spin"), 1u);
  EXPECT_EQ(s->last_spin_final_offset(), 2813);
  EXPECT_EQ(s->roulette()->offset(), 533);
  EXPECT_EQ(((s->roulette()->offset() + rewards::POINTER_X) % rewards::STRIP_LEN) / rewards::SLOT_W,
            0);
  EXPECT_TRUE(toasted("success", "You won: +25 RC!  (+25 RC)"));
  EXPECT_EQ(s->spin_button()->text(), QString::fromUtf8("✦  Spin to Win  (costs 20 RC)"));
  // The flash: outlined at once, cleared after its six steps.
  EXPECT_TRUE(s->roulette()->outlined());
  advance(6 * rewards::FLASH_MS + 10);
  EXPECT_FALSE(s->roulette()->outlined());
  EXPECT_EQ(cache::account_cache().cached_credits, 505);  // 500 - 20 + 25
}

TEST_F(RewardsSectionTest, AnActivatedPerkIsMarkedActive) {
  the_app->with_settings([](json& s) {
    s["reward_credits_balance"] = 50;
    s["active_boosts"] = json::array();
  });
  cache::with_account_cache(
      [](cache::AccountDataCache& c) { c.cached_reward_credits_balance = 50; });
  open_rewards();
  auto* s = section();
  s->_rw_render_perks();
  advance(60);
  ASSERT_TRUE(s->perk_button("Daily 2x"));
  EXPECT_FALSE(s->perk_button("+10% Discount  7d"));  // 90 RC: "Need 40 more RC"
  EXPECT_FALSE(child_label(s->perk_card("Daily 2x"), "rw_perk_active"));
  s->perk_button("Daily 2x")->click();
  ASSERT_TRUE(wait_until([&] { return toasted("success", "Daily 2x activated!"); }));
  advance(60);
  QLabel* active = child_label(s->perk_card("Daily 2x"), "rw_perk_active");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->text(), " ACTIVE");
  EXPECT_EQ(the_app->setting("reward_credits_balance"), 30);
  const json boosts = the_app->setting("active_boosts");
  ASSERT_EQ(boosts.size(), 1u);
  EXPECT_EQ(boosts[0]["boost_type"], "daily_multiplier");
  // Too poor for a discount: the stand-in refuses, the toast names why.
  s->activate_perk(rewards::RW_PERKS()[7]);
  ASSERT_TRUE(wait_until([&] { return toasted("warning", "Not enough RC"); }));
}

TEST_F(RewardsSectionTest, TheInviteViewsLoadWritesWhatTheAccountFormShows) {
  the_app->with_settings([](json& s) {
    s.erase("refer_friend_url");
    s.erase("referral_credits");
  });
  open_rewards();
  const std::string link = "https://quorlan.app/join/ref/DEMO1001";
  ASSERT_TRUE(
      wait_until([&] { return the_app->setting("refer_friend_url") == json(link); }, 500, 10));
  EXPECT_EQ(the_app->setting("referral_credits"), 25);
  EXPECT_EQ(the_app->setting("referral_friends_credited_this_month"), 1);
  auto* s = section();
  EXPECT_EQ(s->ref_link_entry()->text().toStdString(), link);
  EXPECT_EQ(s->ref_header()->text(), "Earn +25 Manual Credits per Friend");
  EXPECT_EQ(s->ref_count_line()->text(), "1 friend referred this month");
  const auto cells = s->ref_slot_texts();
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0], QString::fromUtf8("✓"));
  EXPECT_EQ(cells[1], "+25 MC");
  ASSERT_TRUE(wait_until([&] { return requests("/referral/list") == 1; }, 500, 10));
  // Once per window: a second entry loads nothing.
  window()->_navigate_to_section("account");
  window()->_navigate_to_section("rewards");
  advance(100);
  EXPECT_EQ(requests("/referral/me"), 1u);
  // The Account form of a new build shows the saved link.
  core::menu_port().show("account", true, false);
  auto* account = menu::sections::account_section_of(window());
  ASSERT_TRUE(account && account->referral_form());
  EXPECT_EQ(account->referral_form()->link_entry()->text().toStdString(), link);
}

TEST_F(RewardsSectionTest, RedeemNeedsACodeAndCopyNeedsALink) {
  open_rewards();
  auto* s = section();
  s->ref_code_entry()->setText("   ");
  s->_rw_redeem_code();
  EXPECT_TRUE(toasted("warning", "Enter a referral code."));
  s->ref_code_entry()->setText("NOPE");
  s->_rw_redeem_code();
  ASSERT_TRUE(wait_until([&] { return toasted("error", "Invalid referral code"); }));
  EXPECT_EQ(s->ref_code_entry()->text(), "NOPE");  // the code stays
  s->ref_link_entry()->clear();
  s->_rw_copy_link();
  EXPECT_TRUE(toasted("info", "Referral link unavailable"));
}

// Without a token the loader tries again ten times, 700 ms apart: a token that comes before the
// last retry is used, one that comes after it is not.
TEST_F(RewardsSectionTest, TheLoaderRetriesTenTimesForAToken) {
  for (const auto& [token_at_ms, loads] : {std::pair{6900, 1u}, std::pair{7100, 0u}}) {
    core::menu_port().destroy();
    deferred_deletes();
    accounts::session::set_USER_TOKEN("");
    the_app->with_settings([](json& s) { s["user_token"] = ""; });
    const std::size_t before = requests("/quests");
    // Opened on another section, only the build's silent prefetch asks for quests.
    core::menu_port().show("shortcuts", false, false);
    ASSERT_TRUE(section());
    advance(token_at_ms);
    accounts::session::set_USER_TOKEN(DEMO_TOKEN);
    the_app->with_settings([](json& s) { s["user_token"] = DEMO_TOKEN; });
    wait_until([] { return false; }, 60, 200);
    EXPECT_EQ(requests("/quests") - before, loads) << token_at_ms;
  }
}

// After each successful enhancement: the service's whole list goes to the registry, which
// toasts a quest it has not seen before; nothing at all while the switch is off.
TEST_F(RewardsSectionTest, TheCheckAfterAnEnhancementToastsNewQuests) {
  rewards::registry::testing::reset();
  rewards::_check_quests_after_enhance();
  ASSERT_TRUE(wait_until([&] { return requests("/quests") == 1; }));
  EXPECT_EQ(standin_->requests("/quests")[0]["json"], (json{{"token", DEMO_TOKEN}}));
  wait_until([] { return false; }, 30);  // the reply reaches the registry
  EXPECT_FALSE(toasted("quest", "New reward available — open Rewards to claim."));
  json account = standin_->state()["accounts"][0];
  account["quests"].push_back(json{{"id", "brand_new"}, {"name", "Brand New"}, {"status", "live"}});
  standin_->patch_state({{"accounts", json::array({account})}});
  rewards::_check_quests_after_enhance();
  ASSERT_TRUE(wait_until(
      [&] { return toasted("quest", "New reward available — open Rewards to claim."); }));
  core::testing::set_rewards_enabled(false);
  rewards::_check_quests_after_enhance();
  wait_until([] { return false; }, 20);
  EXPECT_EQ(requests("/quests"), 2u);
  rewards::registry::testing::reset();
}

// The switch as shipped: the section exists in the window but nothing reaches it.
TEST_F(RewardsSectionTest, AsShippedTheSectionIsBuiltButUnreachable) {
  core::testing::set_rewards_enabled(false);
  core::menu_port().show("rewards", false, false);
  ASSERT_TRUE(window());
  EXPECT_TRUE(section());
  EXPECT_NE(packed_section(), "rewards");
  const auto keys = nav_keys();
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "rewards"), keys.end());
  EXPECT_FALSE(window()->_navigate_to_section("rewards") && window()->_active_section == "rewards");
  window()->_load_quests_async(false);
  wait_until([] { return false; }, 30, 100);
  EXPECT_EQ(requests("/quests"), 0u);
  EXPECT_EQ(requests("/referral/me"), 0u);
}

// Attaching a tooltip again replaces the earlier one and leaves the widget's other child
// objects alone (a press handler here), which a lookup by Qt's meta-object would not tell apart.
TEST_F(RewardsSectionTest, ATooltipAttachedAgainReplacesOnlyTheEarlierTooltip) {
  QWidget widget;
  int presses = 0;
  rewards::on_press(&widget, [&] { ++presses; });
  rewards::_rw_attach_tooltip(nullptr, &widget, "first");
  rewards::_rw_attach_tooltip(nullptr, &widget, "second");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int tips = 0;
  for (QObject* child : widget.children())
    if (dynamic_cast<velloq::ui::tooltip::ToolTip*>(child)) ++tips;
  EXPECT_EQ(tips, 1);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &press);
  EXPECT_EQ(presses, 1) << "the press handler was taken for the earlier tooltip";
}

}  // namespace
