#include "app/ports.h"

#include <memory>
#include <optional>
#include <string>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "addons/budget_guardrail/budget_guardrail.h"
#include "addons/custom_api_key/custom_api_key.h"
#include "addons/custom_brand/custom_brand.h"
#include "addons/enhance_precheck.h"
#include "addons/inline_trigger/inline_trigger.h"
#include "addons/local_llm/chat.h"
#include "addons/local_llm/local_llm.h"
#include "addons/output_language/output_language.h"
#include "addons/privacy_shield/privacy_shield.h"
#include "addons/registry.h"
#include "addons/smart_word_guard/smart_word_guard.h"
#include "addons/style_index/context.h"
#include "addons/style_index/retrieval.h"
#include "addons/style_index/store.h"
#include "addons/style_index/style_index.h"
#include "app/about_updates.h"
#include "app/autostart.h"
#include "app/restart.h"
#include "app/tray.h"
#include "app/updates_msix.h"
#include "core/app.h"
#include "core/ports.h"
#include "menu/port.h"
#include "menu/sections/about.h"
#include "menu/sections/account.h"
#include "menu/sections/activity.h"
#include "menu/sections/admin_tools.h"
#include "menu/sections/appearance.h"
#include "menu/sections/features.h"
#include "menu/sections/help.h"
#include "menu/sections/shortcuts.h"
#include "onboarding/port.h"
#include "pipeline/driver.h"
#include "pipeline/shortcuts.h"
#include "pipeline/trigger.h"
#include "platform/accessibility.h"
#include "rewards/quest_check.h"
#include "rewards/section.h"
#include "toolbar/menu_icons.h"
#include "toolbar/modes.h"
#include "toolbar/pin.h"
#include "toolbar/prewarm.h"
#include "toolbar/reveal.h"
#include "toolbar/shortcuts_map.h"
#include "toolbar/theme_switch.h"
#include "toolbar/toolbar.h"
#include "velloq/ui/toasts.h"

namespace app {

namespace {

// The toolbar with its shortcut map.
class ToolbarModule final : public core::ToolbarPort {
 public:
  void build() override { toolbar::start_mode_selector(); }
  bool is_built() override { return !toolbar::TOOLBAR_BUILD_MARKER().empty(); }
  void cancel_reveal_jobs(QWidget* root) override { toolbar::_cancel_toolbar_reveal_jobs(root); }
  void load_menu_icons() override { toolbar::_get_menu_icons(); }
  bool menu_prewarm_done() override { return toolbar::MENU_PREWARM_DONE().load(); }
  void set_menu_prewarm_done() override { toolbar::MENU_PREWARM_DONE().store(true); }
  void sync_shortcut_map_when_ready(int wait_ms) override {
    toolbar::_sync_shortcuts_map_overlay_when_toolbar_ready(wait_ms);
  }
  void destroy_shortcut_map() override { toolbar::_destroy_shortcuts_map_overlay(); }
};

// The toolbar's pin, theme switch and menu prewarm.
class ControlsModule final : public toolbar::ControlsPort {
 public:
  void toggle_pin() override { toolbar::toggle_pin(); }
  void set_pinned_position(std::optional<int> hint_x, std::optional<int> hint_y) override {
    toolbar::set_pinned_position(hint_x, hint_y);
  }
  void sync_pin_icon() override { toolbar::_sync_pin_icon(); }
  void toggle_theme() override { toolbar::toggle_theme(); }
  void schedule_menu_prewarm(const std::shared_ptr<toolbar::RevealBuild>& build) override {
    toolbar::schedule_menu_prewarm(build);
  }
};

class TrayModule final : public core::TrayPort {
 public:
  void remove_icon() override { _remove_tray_icon(); }
  void minimize_to_tray() override { app::minimize_to_tray(); }
  void show_window() override { app::show_window(); }
  void quit() override { quit_app(); }
};

class ShortcutsModule final : public core::ShortcutsPort {
 public:
  void rebind_mode_shortcuts() override { pipeline::shortcuts::rebind_mode_shortcuts(); }
  void rebind_other_shortcuts() override { pipeline::shortcuts::rebind_other_shortcuts(); }
};

// What the Account section reaches above the menu: the start-at-login entry, the packaged
// install's update checks, and the restart through the single-instance guard.
class AccountModule final : public menu::sections::AccountPort {
 public:
  bool is_in_startup() override { return app::is_in_startup(); }
  void add_to_startup() override { app::add_to_startup(); }
  void remove_from_startup() override { app::remove_from_startup(); }
  bool running_in_msix() override { return updates::_running_in_msix(); }
  void ensure_msix_update_prompt_loop_started() override {
    updates::_ensure_msix_update_prompt_loop_started();
  }
  void msix_check_for_update_async() override { updates::_msix_check_for_update_async(); }
  bool restart_app() override { return restart_program(); }
};

}  // namespace

void connect_modules(core::App& app) {
  app.set_toolbar(std::make_shared<ToolbarModule>());
  toolbar::set_controls_port(std::make_shared<ControlsModule>());
  app.set_tray(std::make_shared<TrayModule>());
  app.set_shortcuts(std::make_shared<ShortcutsModule>());
  app.set_menu(menu::make_menu_port());
  // The menu's sections that are built, and what the administrator tools reach above the menu.
  menu::sections::register_activity_section();
  menu::sections::set_style_history_clearer(addons::style_index::admin_clear_history);
  menu::sections::register_appearance_section();
  menu::sections::register_features_section();
  menu::sections::register_shortcuts_section();
  menu::sections::register_account_section();
  menu::sections::set_account_port(std::make_shared<AccountModule>());
  // The Rewards programme: its section (reached only while its switch is on) and the quest
  // check after each successful enhancement.
  rewards::register_rewards_section();
  pipeline::driver::set_after_success_hook(rewards::_check_quests_after_enhance);
  // Help reaches the guide through the guide's port; About reaches the packaged install's
  // updates through its own port.
  menu::sections::register_help_section();
  menu::sections::register_about_section();
  menu::sections::set_about_port(make_about_port());
  app.set_guide(onboarding::make_guide_port());

  pipeline::shortcuts::ShortcutActions actions;
  actions.set_mode = [](const std::string& mode) {
    if (mode == "fast")
      toolbar::set_fast_mode();
    else if (mode == "smart")
      toolbar::set_smart_mode();
    else if (mode == "manual")
      toolbar::set_manual_mode();
  };
  pipeline::shortcuts::set_actions(std::move(actions));

  // Every trigger records the writing context of the foreground application first; a browser's
  // address comes from the accessibility tree, whose bus connection is made ahead of the first.
  pipeline::set_context_key_source(addons::style_index::get_current_context_key);
  platform::accessibility().warm_up();

  // The add-ons that are built take their catalogue entries' places.
  addons::registry().replace_module(addons::custom_api_key::ADDON_KEY,
                                    addons::custom_api_key::load_addon);
  addons::registry().replace_module(addons::local_llm::ADDON_KEY, addons::local_llm::load_addon);
  addons::registry().replace_module(addons::privacy_shield::ADDON_KEY,
                                    addons::privacy_shield::load_addon);
  addons::registry().replace_module("style_index", addons::style_index::load_addon);
  // What every precheck reads besides the settings: the mode, the account data cache's usage
  // rows with their freshness, its forced refresh and the warning toast.
  addons::PrecheckSources sources;
  sources.mode_type = [] { return toolbar::mode_var(); };
  sources.cached_usage = [] { return accounts::cache::account_cache().cached_usage; };
  sources.usage_cache_valid = [] { return accounts::cache::account_cache().USAGE_CACHE_VALID; };
  sources.usage_cache_last_day_key = [] {
    return accounts::cache::account_cache().USAGE_CACHE_LAST_DAY_KEY;
  };
  sources.refresh_user_info_cache_async = [](std::function<void()> callback, bool force) {
    accounts::cache::RefreshCallback cb;
    if (callback) cb = accounts::cache::RefreshCallback::of(std::move(callback));
    accounts::cache::refresh_user_info_cache_async(std::move(cb), force);
  };
  sources.warn_toast = [](const std::string& message) { velloq::ui::toasts::warn_toast(message); };
  addons::set_precheck_sources(std::move(sources));
  addons::registry().replace_module(addons::budget_guardrail::ADDON_KEY,
                                    addons::budget_guardrail::load_addon);
  addons::registry().replace_module(addons::smart_word_guard::ADDON_KEY,
                                    addons::smart_word_guard::load_addon);
  addons::registry().replace_module(addons::custom_brand::ADDON_KEY,
                                    addons::custom_brand::load_addon);
  // The typing trigger: its keyboard hook is armed by the start-up hook registration and kept
  // in step by its switch, its panel and the Shortcuts section's typing shortcuts.
  addons::registry().replace_module(addons::inline_trigger::ADDON_KEY,
                                    addons::inline_trigger::load_addon);
  namespace language = addons::output_language;
  addons::registry().replace_module(language::ADDON_KEY, language::load_language_translation);
  addons::registry().replace_module(language::LOCK_KEY, language::load_force_enhance_language);
  addons::registry().replace_module(language::AUTO_TRANSLATE_KEY,
                                    language::load_translate_while_enhancing);
  // The local engine's chat request takes one past pair from the style memory, scored by words
  // alone: it makes no service call of its own.
  addons::local_llm::set_similar_examples_source(
      [](const std::string& text, int n, const std::string& context_key) {
        return addons::style_index::get_similar_examples(text, n, context_key);
      });
  // Sign-out and an account switch drop the own-key add-on's options; its key in the keyring
  // goes with them.
  accounts::session::add_session_listener([](accounts::session::SessionEvent) {
    addons::custom_api_key::on_account_options_removed();
  });
}

}  // namespace app
