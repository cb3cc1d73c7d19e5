#include "addons/inline_trigger/inline_trigger.h"

#include <QWidget>
#include <exception>

#include "accounts/legal.h"
#include "addons/inline_trigger/panel.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "platform/keyboard.h"
#include "toolbar/toolbar.h"
#include "velloq/ui/toasts.h"

namespace addons::inline_trigger {

namespace {

const core::logging::Logger& log() {
  return core::logging::get_logger(LOGGER_NAME);
}

struct HookSlot {
  bool installed = false;
  platform::HookId handle = 0;
  bool failure_reported = false;
};
HookSlot& slot() {
  static HookSlot s;
  return s;
}

bool switched_on(const SettingsRef& settings) {
  return settings.read([](const json& s) {
    if (!s.is_object()) return false;
    const json addons = s.value("addons", json::object());
    return addons.is_object() && addons.value(ADDON_KEY, json(false)) == json(true);
  });
}

void report_install_failure(const std::string& what) {
  log().log_with_trace(core::logging::Level::ERROR,
                       "Inline Trigger hook registration failed: " + what, what);
  HookSlot& s = slot();
  if (s.failure_reported) return;
  s.failure_reported = true;
  if (core::App* a = core::current())
    a->ui_post(
        [] { core::guarded("toast", [] { velloq::ui::toasts::warn_toast(START_FAILED_TOAST); }); });
}

// Posts the toolbar's re-layout so that its typing dot follows (when the toolbar is built).
void post_toolbar_layout() {
  core::App* a = core::current();
  if (!a) return;
  a->ui_post([] {
    QWidget* root = core::root_window();
    if (!root || !root->property("_update_toolbar_layout").toBool()) return;
    core::guarded("update_toolbar_layout", [] { toolbar::update_toolbar_layout(); });
  });
}

class InlineTriggerAddon final : public AddonBase<InlineTriggerAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override { return META(); }

  void on_enabled(const SwitchUi& ui) override { _register_hook(ui.settings); }
  void on_disabled(const SwitchUi&) override { _unregister_hook(); }
  void apply_side_effects(const SideEffectsUi& ui) override {
    core::guarded("inline trigger side effects", [&] { apply_hook_state_for(ui.settings); });
    core::guarded("inline trigger toolbar", [] { post_toolbar_layout(); });
  }
  void apply_hook_state(const SettingsRef& settings) override { apply_hook_state_for(settings); }
  void render_settings(QWidget* parent, const PanelUi& ui) override { render_panel(parent, ui); }
};

}  // namespace

json META() {
  return json{
      {"id", ADDON_KEY},
      {"feature_key", ADDON_KEY},
      {"title", "Inline Trigger"},
      {"hidden", false},
      {"description",
       "Enhance text without leaving your keyboard. Type a trigger combo (e.g. \".a\" + Enter) "
       "and Quorlan automatically captures the last sentence and enhances it in place."},
      {"use_case",
       "Perfect for writers, support agents, or anyone who types long texts and wants to "
       "enhance individual sentences on the fly without switching context."},
      {"category", "enhancement"},
      {"icon_key", "enhance"},
      {"learn_more", accounts::legal::product_site_url() + "/help#inline-trigger"},
      {"steps", json::array({"Enable 'Inline Trigger' using the ON/OFF toggle on the card.",
                             "Configure your combo shortcuts in the Settings tab below.",
                             "Type normally in any app, then type your combo (e.g. .a) and press "
                             "Enter to trigger an enhancement."})},
  };
}

std::mutex& _hook_lock() {
  static std::mutex m;
  return m;
}

void _register_hook(const SettingsRef& settings) {
  std::lock_guard lock(_hook_lock());
  HookSlot& s = slot();
  if (s.installed) return;
  try {
    _reset_hook_state();
    platform::SuppressingKeyHandler handler = _build_keyboard_handler(settings);
    // The key goes through when the handler fails.
    auto _blocking_handler = [handler](const platform::KeyEvent& event) {
      try {
        return handler(event);
      } catch (...) {
        return platform::KeyDecision::pass;
      }
    };
    s.handle = platform::keyboard().hook_suppressing(_blocking_handler);
    s.installed = true;
    s.failure_reported = false;
  } catch (const std::exception& e) {
    report_install_failure(e.what());
  } catch (...) {
    report_install_failure("unknown error");
  }
}

void _unregister_hook() {
  std::lock_guard lock(_hook_lock());
  HookSlot& s = slot();
  if (!s.installed) return;
  try {
    platform::keyboard().unhook(s.handle);
  } catch (const std::exception& e) {
    log().log_with_trace(core::logging::Level::ERROR,
                         std::string("Inline Trigger hook removal failed: ") + e.what(), e.what());
  } catch (...) {
    log().error("Inline Trigger hook removal failed: unknown error");
  }
  s.handle = 0;
  _reset_hook_state();
  s.installed = false;
}

void apply_hook_state_for(const SettingsRef& settings) {
  try {
    if (switched_on(settings)) {
      _register_hook(settings);
      _update_settings_ref(settings);
    } else {
      _unregister_hook();
    }
  } catch (...) {
  }
}

void _apply_hook_state() {
  core::App* a = core::current();
  if (!a) return;
  apply_hook_state_for(SettingsRef::of_app(*a));
}

bool hook_installed() {
  std::lock_guard lock(_hook_lock());
  return slot().installed;
}

std::shared_ptr<Addon> load_addon() {
  return std::make_shared<InlineTriggerAddon>();
}

}  // namespace addons::inline_trigger
