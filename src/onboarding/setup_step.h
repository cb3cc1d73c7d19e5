#pragma once
// The guide's Guided Setup step: the Enhance shortcut, the shortcut map, the theme, the
// toolbar's pin, tray and mini states and the switches of nine add-ons. Every control reads the
// settings when the step is drawn, writes and saves at once, applies the change to the running
// program, mirrors it in an open menu window and draws the step again at the same scroll
// position (Set alone leaves the field as typed).
//
// The switches run no add-on enable or disable hook, with two exceptions about the local engine:
// switching `local_llm` on from off runs its enable hook, which asks before the download, and
// switching it off while its setup runs runs its disable hook, which stops the download.
//
// User-interface thread only; the follow-ups that wait (the map's rebuild, the redraw after the
// toolbar went to or came back from the tray) are scheduled calls.

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "onboarding/presets.h"

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace onboarding {

class GuideWindow;

// ---- texts ----
inline constexpr const char* ENHANCE_SHORTCUT_UPDATED = "Enhance shortcut updated.";
inline constexpr const char* ENTER_TWO_KEYS = "Enter at least 2 keys, e.g.";

// ---- timings ----
inline constexpr int SETUP_MAP_WAIT_MS = 2200;
inline constexpr int SETUP_MAP_REBUILD_AGAIN_MS = 120;
inline constexpr int SETUP_MAP_POSITION_AGAIN_MS = 160;
inline constexpr int SETUP_TRAY_REDRAW_MS = 180;

// ---- the add-on grid ----
inline constexpr std::size_t ADDON_DESCRIPTION_MAX_CHARS = 74;
inline constexpr std::size_t ADDON_DESCRIPTION_KEPT_CHARS = 71;

struct SetupAddon {
  const char* key;
  const char* name;
  const char* description;
};
inline constexpr SetupAddon SETUP_ADDONS[] = {
    {"custom_api_key", "Custom API Key", "Use your own model provider key."},
    {"inline_trigger", "Inline Trigger", "Trigger enhancement while typing."},
    {"local_llm", "Local LLM", "Run enhancement locally for extra privacy."},
    {"personal_style_index", "Vidurera Ridir Aroziz", "Adapt output to your writing style."},
    {"privacy_shield", "Zazudav Idivav", "Hide sensitive data before enhancement."},
    {"smart_word_guard", "Smart Word Check", "Warn for repeated words in long text."},
    {"budget_guardrail", "Budget Guardrail", "Limits daily/monthly credit usage."},
    {"custom_brand_icon", "Custom Branding", "Customize toolbar brand visuals."},
    {"language_translation", "Output language", "Translate while enhancing output text."},
};

// ---- pure rules ----

// The field's starting text: each non-empty key of the stored `shortcut` list (the default
// sequence when the value is no list) with its first letter upper-case and the rest lower-case,
// joined by " + "; the default label when that leaves nothing.
std::string core_shortcut_field_text(const nlohmann::ordered_json& stored);
// What Set makes of the field's text: "+" read as a blank, split at white space, each part
// lower-cased.
std::vector<std::string> parse_core_shortcut(const std::string& text);
// An add-on card's description: beyond 74 characters, the first 71 without trailing blanks and
// "...".
std::string addon_card_description(const std::string& description);
// The toolbar state the chips show: "pinned" when `pinned`, else "mini" when `minimalist`, else
// "visible".
std::string stored_toolbar_state(const nlohmann::ordered_json& settings);

// ---- the step ----

// A flat chip with the guide's look: accented while active (also when pressed), in the inactive
// colours otherwise; a click runs `action`, on the active chip too.
QPushButton* _toggle_chip(GuideWindow& guide, QWidget* parent, const QString& text, bool active,
                          std::function<void()> action);

// Draws the step into `page`.
void render_setup_step(GuideWindow& guide, QWidget* page, QVBoxLayout* column);

// The handlers behind the step's controls. Each swallows failures: what was written before a
// failure stays and the step keeps working.
void _save_core_shortcut(GuideWindow& guide);
void _clear_core_shortcut(GuideWindow& guide);
void _set_shortcut_map(GuideWindow& guide, bool on);
void _set_theme(GuideWindow& guide, const std::string& theme);
// "pinned", "mini", "visible", "hide" or "unhide".
void _tb_apply(GuideWindow& guide, const std::string& action);
void _set_addon_state(GuideWindow& guide, const std::string& key, bool on);

// The guide's chrome in the colours of the running theme.
void recolour_guide_chrome(GuideWindow& guide);

// What the handlers reach beyond the guide and the settings. Every member is called guarded.
struct SetupTargets {
  std::function<void(const std::string& event_type, const nlohmann::ordered_json& data)> log_event;
  std::function<void()> rebind_global_shortcut;
  std::function<void()> refresh_shortcuts_menu;
  std::function<void()> refresh_addons_menu;
  std::function<void(const std::string& preferred)> refresh_menu_section;
  std::function<void()> destroy_shortcuts_map;
  std::function<void()> build_shortcuts_map;
  std::function<void()> position_shortcuts_map;
  std::function<void(int max_wait_ms)> sync_shortcuts_map_when_ready;
  // The Shortcuts section's redraw of its Shortcut Map row, when the section published one.
  std::function<std::function<void()>()> shortcut_map_row_refresh;
  std::function<void()> toggle_theme;
  std::function<void(const std::string& theme)> apply_styles;
  std::function<void()> minimize_to_tray;
  std::function<void()> show_window;
  // The yes/no question of the local engine's enable hook, over `owner`.
  std::function<bool(QWidget* owner, const QString& title, const QString& message)> ask_yes_no;
  // Whether the local engine's setup is running now.
  std::function<bool()> local_setup_running;
};
SetupTargets default_setup_targets();

namespace testing {
// Replaces the handlers' targets (an empty value restores the real ones).
void set_setup_targets(std::function<SetupTargets()> targets);
}  // namespace testing

}  // namespace onboarding
