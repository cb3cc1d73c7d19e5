#pragma once
// The add-on contract: what every add-on declares (its key, its description for the Features
// section, whether it has a settings panel) and the hooks it may implement, with the records
// that travel through them.
//
// A hook the add-on does not implement throws NotImplemented, so the registry can tell "has no
// such hook" (skipped) from "the hook failed" (logged, skipped). has_hook() answers the same
// question without calling the hook; AddonBase<Self> derives it from which hooks Self overrides,
// so the two answers cannot drift apart.
//
// Hooks never get a copy of the settings map: they get a SettingsRef to the live map, read and
// changed under the application object's lock, and its save() persists that live map.

#include <QFont>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "addons/addon_keys.h"

class QWidget;

namespace core {
class App;
}

namespace addons {

using json = nlohmann::ordered_json;

// DEFAULT_COMBOS as the records a stored `combos` list holds: `sequence`, `trigger`, `mode`,
// `enabled`.
json default_combo_records();

// ---- access to the live settings map ----

class SettingsRef {
 public:
  // Runs the given function with the live map locked.
  using Access = std::function<void(const std::function<void(json&)>&)>;

  SettingsRef() = default;
  SettingsRef(Access access, std::function<void()> save)
      : access_(std::move(access)), save_(std::move(save)) {}

  // The application object's live map (locked access, App::save_settings).
  static SettingsRef of_app(core::App& app);
  // A map of its own behind its own lock, saved by `save` (tests, tools).
  static SettingsRef of_map(std::shared_ptr<json> map, std::function<void()> save = {});

  // False for a default-constructed reference: it reads as an empty record.
  bool valid() const { return static_cast<bool>(access_); }

  // Runs fn(const json&) under the lock and returns its result.
  template <class F>
  auto read(F&& fn) const {
    using R = std::invoke_result_t<F, const json&>;
    if constexpr (std::is_void_v<R>) {
      if (!access_) {
        const json empty = json::object();
        fn(empty);
        return;
      }
      access_([&](json& s) { fn(static_cast<const json&>(s)); });
    } else {
      if (!access_) {
        const json empty = json::object();
        return fn(empty);
      }
      std::optional<R> result;
      access_([&](json& s) { result.emplace(fn(static_cast<const json&>(s))); });
      return std::move(*result);
    }
  }
  // Runs fn(json&) under the lock; fn may change the live map. Without access nothing runs.
  void update(const std::function<void(json&)>& fn) const {
    if (access_) access_(fn);
  }
  // A copy of the live map (an empty record without access).
  json copy() const {
    return read([](const json& s) { return s.is_object() ? s : json::object(); });
  }
  // Persists the live map (and refreshes it with what was written).
  void save() const {
    if (save_) save_();
  }

 private:
  Access access_;
  std::function<void()> save_;
};

// ---- runtime records of the pipeline hooks ----

using SaveSettingsFn = std::function<void()>;
using ToastFn = std::function<void(const std::string&)>;
using RefreshUsageFn = std::function<void(std::function<void()> callback, bool force)>;

// Before an enhancement or a Refine starts (user-interface thread).
struct PrecheckRuntime {
  SettingsRef settings;
  std::string text;
  std::string mode;  // type of the mode record, empty when none
  json cached_usage = json::array();
  bool usage_cache_valid = false;
  std::string usage_cache_last_day_key;
  RefreshUsageFn refresh_user_info_cache_async;
  ToastFn warn_toast;
  SaveSettingsFn save_settings;
  // What an allowing precheck undoes when a later one blocks the same request (a reservation
  // it made); the registry runs them, newest first, once a precheck says no.
  std::shared_ptr<std::vector<std::function<void()>>> undo_when_blocked =
      std::make_shared<std::vector<std::function<void()>>>();
};

// Offered to the engines before the service request (enhancement worker).
struct OverrideRuntime {
  SettingsRef settings;
  json* payload = nullptr;  // the request record itself, not a copy
  std::string text;         // the capped text
  json mode;                // the request's mode (text or null)
  std::optional<std::string> invocation_source;
  std::string context_key;
};

// After every successful enhancement from an engine or the service (enhancement worker).
struct CompletedRuntime {
  SettingsRef settings;
  std::string text;
  std::string enhanced_text;
  json mode;
  std::string context_key;
  std::string user_token;
};

// After a failed enhancement or Refine (user-interface thread).
struct FailedRuntime {
  SettingsRef settings;
  SaveSettingsFn save_settings;
};

// After the account's usage rows were fetched (account refresh worker).
struct UsageRuntime {
  SettingsRef settings;
  json cached_usage = json::array();
  SaveSettingsFn save_settings;
};

// ---- ui records of the panels and switches (every member optional: empty means missing) ----

using RefreshFn = std::function<void()>;
// Runs fn on the user-interface thread after `ms` milliseconds: a negative delay counts as 0, a
// fractional one as its whole part.
using ScheduleUiAfterFn = std::function<void(double ms, std::function<void()> fn)>;
using GetAddonConfigFn = std::function<json(const std::string& key)>;
using SetAddonConfigValueFn =
    std::function<void(const std::string& key, const std::string& option, const json& value)>;

// How a panel's pill looks: "toggle" (active or not), "primary", "secondary", ...; a compact
// pill is at least 26 px high with 8 px side margins.
struct PanelPillLook {
  std::string variant = "toggle";
  bool compact = false;
  std::optional<QFont> font_override;
};

struct PanelUi {
  json colors = json::object();
  QString card_bg;
  SettingsRef settings;
  QFont addon_desc_font;
  QFont menu_label_font;
  // The menu's pill-shaped button maker: parent, label, active, action, look -> the button.
  std::function<QWidget*(QWidget* parent, const QString& text, bool active,
                         std::function<void()> on_click, const PanelPillLook& look)>
      pill;
  std::function<QString()> browse_image_file;  // empty when the user chose nothing
  GetAddonConfigFn get_addon_config;
  SetAddonConfigValueFn set_addon_config_value;
  SaveSettingsFn save_settings;
  ToastFn success_toast;
  ToastFn warn_toast;
  RefreshFn invalidate_brand_icon_cache;
  RefreshFn invalidate_menu_icons_cache;
  RefreshFn refresh_brand_icon;
  RefreshFn refresh_menu_sidebar_logo;
  RefreshFn refresh_startup_logo;
  RefreshFn refresh_full_ui;
  ScheduleUiAfterFn schedule_ui_after;
  std::function<void(QWidget* canvas)> bind_canvas_mousewheel;
  std::function<bool(const std::string& key)> is_addon_enabled;
  std::function<void(const std::string& key, bool wanted)> toggle_addon_enabled;
  RefreshFn refresh_addons_ui;
};

struct SwitchUi {
  SettingsRef settings;
  GetAddonConfigFn get_addon_config;
  SetAddonConfigValueFn set_addon_config_value;
  SaveSettingsFn save_settings;
  std::function<bool(const QString& title, const QString& message)> ask_yes_no;
  RefreshFn revert_consent_denied;
  RefreshFn open_addon_settings;
};

struct SideEffectsUi {
  SettingsRef settings;
  RefreshFn invalidate_brand_icon_cache;
  RefreshFn invalidate_menu_icons_cache;
  RefreshFn refresh_brand_icon;
  RefreshFn refresh_menu_sidebar_logo;
  RefreshFn refresh_startup_logo;
  RefreshFn refresh_full_ui;
  ScheduleUiAfterFn schedule_ui_after;
  SaveSettingsFn save_settings;  // the guide's presets
  QWidget* root = nullptr;       // the guide's presets
};

// ---- the add-on ----

// What a take-over hook answers: nothing (declines), a plain text, or an override_result record.
using OverrideAnswer = std::variant<std::monostate, std::string, json>;
// The streamed-token callback of a take-over; the pipeline always passes an empty one.
using ChunkCallback = std::function<void(const std::string& chunk)>;

enum class Hook {
  render_settings,
  on_enabled,
  on_disabled,
  apply_side_effects,
  apply_ai_payload,
  precheck_enhance,
  enhance_override,
  on_enhance_completed,
  on_enhance_failed,
  on_usage_refreshed,
  on_app_start,
  apply_hook_state,
  on_app_quit,
};

// Thrown by every hook an add-on does not implement; not a failure.
struct NotImplemented {
  Hook hook;
};

class Addon {
 public:
  virtual ~Addon() = default;

  // ADDON_KEY: the add-on's name in the settings maps `addons` and `addons_config`.
  virtual std::string key() const = 0;
  // META: its description for the Features section.
  virtual json meta() const = 0;
  // HAS_SETTINGS.
  virtual bool has_settings() const { return false; }
  // Whether the add-on implements the hook.
  virtual bool has_hook(Hook hook) const = 0;

  virtual void render_settings(QWidget* parent, const PanelUi& ui);
  virtual void on_enabled(const SwitchUi& ui);
  virtual void on_disabled(const SwitchUi& ui);
  virtual void apply_side_effects(const SideEffectsUi& ui);
  virtual void apply_ai_payload(json& request, const SettingsRef& settings, const json& options);
  virtual bool precheck_enhance(const PrecheckRuntime& runtime, bool reserve);
  virtual OverrideAnswer enhance_override(const OverrideRuntime& runtime, json& request,
                                          const SettingsRef& settings, const json& options,
                                          const ChunkCallback& on_chunk);
  virtual void on_enhance_completed(const CompletedRuntime& runtime);
  virtual void on_enhance_failed(const FailedRuntime& runtime);
  virtual void on_usage_refreshed(const UsageRuntime& runtime);

  // ---- the program's own life (start-up and quit reach add-ons only through these) ----
  // Start-up, for add-ons that are on: their background work (a worker thread).
  virtual void on_app_start(const SettingsRef& settings);
  // Every loaded add-on, on or off, after the global shortcuts were registered and whenever
  // the switches change: arms or disarms what the add-on hooks into (its keyboard hook) by its
  // own switch. Any thread.
  virtual void apply_hook_state(const SettingsRef& settings);
  // Every loaded add-on, on or off, when the program quits: stops what it started.
  virtual void on_app_quit();
};

// Derives has_hook() from the hooks Self overrides: a member pointer to a hook Self inherits
// names the class Addon, one to a hook Self overrides names Self.
template <class Self>
class AddonBase : public Addon {
 public:
  bool has_hook(Hook hook) const override {
    switch (hook) {
      case Hook::render_settings:
        return overrides(&Self::render_settings);
      case Hook::on_enabled:
        return overrides(&Self::on_enabled);
      case Hook::on_disabled:
        return overrides(&Self::on_disabled);
      case Hook::apply_side_effects:
        return overrides(&Self::apply_side_effects);
      case Hook::apply_ai_payload:
        return overrides(&Self::apply_ai_payload);
      case Hook::precheck_enhance:
        return overrides(&Self::precheck_enhance);
      case Hook::enhance_override:
        return overrides(&Self::enhance_override);
      case Hook::on_enhance_completed:
        return overrides(&Self::on_enhance_completed);
      case Hook::on_enhance_failed:
        return overrides(&Self::on_enhance_failed);
      case Hook::on_usage_refreshed:
        return overrides(&Self::on_usage_refreshed);
      case Hook::on_app_start:
        return overrides(&Self::on_app_start);
      case Hook::apply_hook_state:
        return overrides(&Self::apply_hook_state);
      case Hook::on_app_quit:
        return overrides(&Self::on_app_quit);
    }
    return false;
  }

 private:
  template <class R, class C, class... A>
  static constexpr bool overrides(R (C::*)(A...)) {
    return !std::is_same_v<C, Addon>;
  }
};

}  // namespace addons
