// The composition root: what the session asks of the modules above it through its ports
// reaches the real tray icon, the real shortcut listeners and the real menu icon table.

#include <QAbstractButton>

#include "accounts/session.h"
#include "accounts/signin.h"
#include "addons/custom_api_key/config.h"
#include "addons/local_llm/setup.h"
#include "addons/registry.h"
#include "app/ports.h"
#include "app/tray.h"
#include "pipeline/shortcuts.h"
#include "platform/fake_secret_store.h"
#include "startup_fixture.h"
#include "toolbar/menu_icons.h"
#include "toolbar/shortcuts_map.h"
#include "toolbar/toolbar.h"

namespace {

using namespace startup_test;
namespace sc = pipeline::shortcuts;

class WiringTest : public AppFixture {
 protected:
  WiringTest() {
    app::connect_modules(*the_app);
    the_app->replace_settings({{"user_token", "tok-wiring-0001"},
                               {"backend_url", "http://127.0.0.1:9"},
                               {"shortcut_fast_enabled", true},
                               {"shortcut_fast", {"ctrl", "alt", "f"}},
                               {"shortcut_open_menu_enabled", true},
                               {"shortcut_open_menu", {"ctrl", "alt", "m"}}});
  }
  ~WiringTest() override {
    sc::unregister_all_shortcuts();
    delete accounts::signin::_login_win_ref();
  }
};

TEST_F(WiringTest, SignOutTakesTheTrayIconAwayAndDisarmsThePerModeShortcuts) {
  sc::rebind_mode_shortcuts();
  sc::rebind_other_shortcuts();
  ASSERT_NE(sc::listener_keys(sc::listener_slots().FAST_SHORTCUT_LISTENER), nullptr);
  ASSERT_NE(sc::listener_keys(sc::listener_slots().OPEN_MENU_SHORTCUT_LISTENER), nullptr);
  shown_root();
  app::minimize_to_tray(false);
  clock->advance(1000);
  ASSERT_NE(app::tray_icon_obj(), nullptr);

  accounts::session::logout();

  EXPECT_EQ(app::tray_icon_obj(), nullptr);
  EXPECT_FALSE(the_app->state().is_in_tray);
  const auto armed = sc::listener_slots();
  EXPECT_EQ(sc::listener_keys(armed.FAST_SHORTCUT_LISTENER), nullptr)
      << "re-armed from the switched-off setting";
  EXPECT_EQ(sc::listener_keys(armed.OPEN_MENU_SHORTCUT_LISTENER), nullptr);
  EXPECT_NE(accounts::signin::_login_win_ref(), nullptr) << "the sign-in window is open";
}

TEST_F(WiringTest, TheToolbarCountsAsBuiltOnceItsBuildRan) {
  EXPECT_FALSE(core::toolbar_port().is_built());
  shown_root();
  toolbar::start_mode_selector();
  EXPECT_TRUE(core::toolbar_port().is_built()) << "the terms prompt's scheduler waits for this";
}

TEST_F(WiringTest, SignOutRemovesTheShortcutMapAndThePinButtonReachesThePin) {
  shown_root();
  toolbar::start_mode_selector();
  clock->advance(6000);  // revealed
  auto* pin = dynamic_cast<QAbstractButton*>(toolbar::toolbar_widget("pin"));
  ASSERT_NE(pin, nullptr);
  pin->click();
  EXPECT_TRUE(the_app->state().IS_PINNED.load());

  the_app->with_settings([](json& s) { s["shortcuts_map_enabled"] = true; });
  core::toolbar_port().sync_shortcut_map_when_ready(3500);
  clock->advance(200);
  const QPointer<QWidget> card = toolbar::SHORTCUTS_MAP_OVERLAY();
  ASSERT_TRUE(card) << "the start-up wait reached the real map";
  accounts::session::logout();
  EXPECT_EQ(toolbar::SHORTCUTS_MAP_OVERLAY(), nullptr);
  EXPECT_EQ(the_app->setting("shortcuts_map_enabled"), false);
  toolbar::testing::reset();
}

TEST_F(WiringTest, LoadingTheMenuIconsBuildsTheRealTable) {
  toolbar::invalidate_menu_icons_cache();
  core::toolbar_port().load_menu_icons();
  ASSERT_NE(toolbar::MENU_ICON_CACHE(), nullptr);
  EXPECT_EQ(toolbar::_get_menu_icons(), toolbar::MENU_ICON_CACHE());
  EXPECT_FALSE(toolbar::MENU_ICON_CACHE()->at("nav_shortcuts").isNull());
  toolbar::invalidate_menu_icons_cache();
}

}  // namespace

TEST_F(WiringTest, TheLocalEngineTakesItsCatalogueEntrysPlaceWithItsRouteSwitchPanelAndLife) {
  const auto local = addons::registry().get_addon_module("local_llm");
  ASSERT_NE(local, nullptr);
  for (const addons::Hook hook :
       {addons::Hook::on_app_start, addons::Hook::on_app_quit, addons::Hook::enhance_override,
        addons::Hook::on_enabled, addons::Hook::on_disabled, addons::Hook::render_settings})
    EXPECT_TRUE(local->has_hook(hook)) << static_cast<int>(hook);
  EXPECT_EQ(addons::registry().get_addon_meta("local_llm").value("title", ""), "Local LLM");

  // Quitting reaches the engine through the registry: a running setup is told to stop.
  addons::local_llm::_cancel_requested() = false;
  addons::registry().on_app_quit();
  EXPECT_TRUE(addons::local_llm::_cancel_requested().load());
}

TEST_F(WiringTest, TheStyleMemoryTakesItsCatalogueEntrysPlaceWithItsRequestAndSwitchHooks) {
  const auto style = addons::registry().get_addon_module("personal_style_index");
  ASSERT_NE(style, nullptr);
  for (auto hook : {addons::Hook::apply_ai_payload, addons::Hook::on_enhance_completed,
                    addons::Hook::on_disabled})
    EXPECT_TRUE(style->has_hook(hook));
  EXPECT_FALSE(style->has_hook(addons::Hook::render_settings)) << "the panel comes later";
  EXPECT_EQ(addons::registry().get_addon_meta("personal_style_index").value("category", ""),
            "ai_tuning");
}

TEST_F(WiringTest, TheOwnKeyAddOnAndZazudavIdivavTakeTheirPlaces) {
  const auto own = addons::registry().get_addon_module("custom_api_key");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->has_hook(addons::Hook::enhance_override));
  EXPECT_TRUE(own->has_hook(addons::Hook::on_enabled));
  EXPECT_EQ(addons::registry().get_addon_meta("custom_api_key").value("category", ""), "ai_tuning");
  EXPECT_EQ(addons::registry().get_addon_meta("privacy_shield").value("icon_key", ""), "shield");
}

TEST_F(WiringTest, SignOutAndAnAccountSwitchTakeTheOwnKeyOutOfTheKeyring) {
  auto fake = std::make_unique<platform::FakeSecretStore>();
  platform::FakeSecretStore& store = *fake;
  platform::ScopedSecretStore use(std::move(fake));
  const std::string entry = std::string(addons::custom_api_key::KEYRING_SERVICE) + "/" +
                            addons::custom_api_key::KEYRING_ENTRY;

  store.put(addons::custom_api_key::KEYRING_SERVICE, addons::custom_api_key::KEYRING_ENTRY, "sk-1");
  accounts::signin::_prepare_session_token_change("tok-wiring-0001");
  EXPECT_TRUE(store.entries().contains(entry)) << "the same account keeps its key";
  accounts::signin::_prepare_session_token_change("tok-another-account");
  EXPECT_FALSE(store.entries().contains(entry));

  store.put(addons::custom_api_key::KEYRING_SERVICE, addons::custom_api_key::KEYRING_ENTRY, "sk-2");
  accounts::session::logout();
  EXPECT_FALSE(store.entries().contains(entry));
}
