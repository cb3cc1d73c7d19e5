#pragma once
// The guide's setup actions that change many settings in one go: the toolbar preference, the
// Quick Setup preset and the Customize preset.
//
// Each writes its values, saves, then runs its follow-ups (re-arming the shortcuts, the
// toolbar's layout, the shortcut map), each on its own: one that fails does not stop the next.
// A failing write stops a preset before its save. The presets write the add-on switches only and
// run no add-on hook, with one exception: Quick Setup that switches `local_llm` on from off runs
// that add-on's enable hook through the registry with the Features switch's record, so the
// download it would start is asked about first ("Not now" stores it off again). Neither preset
// changes the running theme or the toolbar's running pinned and mini state; those take the
// stored values at the next start.
//
// User-interface thread only.

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace onboarding {

inline constexpr int QUICK_SETUP_MAP_WAIT_MS = 2200;

// The ten add-ons both presets switch (on for Quick Setup, off for Customize).
inline constexpr const char* PRESET_ADDONS[] = {
    "cloud_llm",        "budget_guardrail", "language_translation",
    "privacy_shield",   "local_llm",        "custom_api_key",
    "smart_word_guard", "inline_trigger",   "personal_style_index",
    "custom_brand_icon"};
// The two language add-ons Quick Setup switches off and Customize leaves alone.
inline constexpr const char* QUICK_SETUP_OFF_ADDONS[] = {"force_enhance_language",
                                                         "translate_while_enhancing"};
inline constexpr const char* CONSENT_ADDON = "local_llm";

// "pinned", "mini", anything else (the guide passes "visible"); trimmed and lower-cased.
void _onboarding_apply_toolbar_pref(const std::string& preference);

// The yes/no question of an add-on's enable hook, asked over the guide.
using AskYesNo = std::function<bool(const QString& title, const QString& message)>;
void _onboarding_apply_quick_setup(const AskYesNo& ask_yes_no = {});

void _onboarding_apply_customize_setup();

// `local_llm` has just been switched on from off: its enable hook runs through the registry with
// the Features switch's record, asking over the guide before anything is downloaded. "Not now"
// stores the switch off again; any other outcome leaves it on.
void run_local_llm_consent(const AskYesNo& ask_yes_no);

// What the presets' follow-ups reach: the shortcut listeners, the toolbar and its shortcut map,
// the Shortcuts section's map row. Every member is called guarded.
struct PresetTargets {
  std::function<void()> rebind_global_shortcut;
  std::function<void()> rebind_mode_shortcuts;
  std::function<void()> rebind_other_shortcuts;
  // Runs only while the toolbar publishes its layout hook.
  std::function<void()> update_toolbar_layout;
  std::function<void()> rebuild_shortcuts_map;
  std::function<void(int max_wait_ms)> sync_shortcuts_map_when_ready;
  std::function<void()> destroy_shortcuts_map;
  // The Shortcuts section's redraw of its Shortcut Map row, when the section published one.
  std::function<std::function<void()>()> shortcut_map_row_refresh;
  std::function<void()> set_pinned_position;
  // Moves the toolbar window to (x, y).
  std::function<void(int x, int y)> move_toolbar;
};
PresetTargets default_preset_targets();

namespace testing {
// Replaces the follow-ups' targets (an empty value restores the real ones).
void set_preset_targets(std::function<PresetTargets()> targets);
}  // namespace testing

}  // namespace onboarding
