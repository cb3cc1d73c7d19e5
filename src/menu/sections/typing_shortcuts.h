#pragma once
// The typing shortcuts of the Shortcuts section and its "Apps tested" box.
//
// The typing trigger add-on (`inline_trigger`) enhances the sentence just typed when the user
// types a short sequence and then its trigger key; its combinations, one per mode, are shown
// here in the fixed order Active, Fast, Smart, Manual: the saved ones merged over the default
// four. A row edits its sequence (an ordinary text field; "Done" saves), switches its trigger
// between Enter and Shift+Enter, switches the combination on or off (switching off the last one
// that is on switches the add-on off), and resets or clears it. Every write keeps the saved
// list's order and each record's other fields, adds a record for a mode the list lacks, arms
// the typing trigger's keyboard hook again, queues the shortcut map's refresh and lets the
// toolbar show or hide its typing dot.
//
// The rows can be edited only while the add-on is on. The heading's colour and the typing
// "Reset all" pill are fixed when the section is built; everything else follows the add-on
// through a poll every 700 ms that lives as long as the build and leaves alone a row whose edit
// is pending or whose field has the focus.
//
// Under the card, the "Apps tested" box lists the applications the shortcuts were tested in,
// the default Enhance shortcut as a tip, and two links to the product web site's shortcuts
// page.
//
// User-interface thread only.

#include <QBoxLayout>
#include <QPixmap>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "menu/sections/shortcuts.h"

namespace menu::sections {

using json = nlohmann::ordered_json;

inline constexpr const char* INLINE_TRIGGER_KEY = "inline_trigger";
inline constexpr int IT_POLL_MS = 700;

// ---- combinations (pure) ----
struct ItCombo {
  std::string sequence;
  std::string trigger;  // "enter" or "shift+enter"
  std::string mode;
  bool enabled = false;
  bool operator==(const ItCombo&) const = default;
};
// "active", "fast", "smart", "manual".
const std::vector<std::string>& _IT_MODE_ORDER();
// "Active", "Fast", "Smart", "Manual" (a mode of another name in title case).
QString it_mode_label(const std::string& mode);
// "shift+enter" when the value holds "shift" in any case, else "enter".
std::string normalize_trigger(const json& value);
// The add-on switch `addons.inline_trigger` is on.
bool _it_feature_active(const json& settings);
// The stored `addons_config.inline_trigger.combos` (null when there is none).
json saved_combos(const json& settings);
// The rows to show: the defaults, each saved record with a mode laid over its mode's row (a
// later one of the same mode wins; records without a mode and other values are skipped),
// in the order of _IT_MODE_ORDER (other modes dropped).
std::vector<ItCombo> _normalize_it_combos(const json& saved);
// Writes one mode's combination into the settings: into the saved list, or into the default
// four when none is saved; the first record of that mode becomes an updated copy of itself (a
// record of empty sequence, "enter", the mode and off is appended when there is none) and gets
// each given value. False, with the settings unchanged, when the add-on's options (or
// `addons_config`) are there but are no record.
bool write_inline_combo(json& settings, const std::string& mode,
                        const std::optional<std::string>& sequence,
                        const std::optional<std::string>& trigger,
                        const std::optional<bool>& enabled);
// Whether any combination of the saved list (the defaults when none is saved) is on, a record
// without `enabled` counting as off; with `change`, that mode's record (or the one a write
// would append) counted with the given state.
bool any_combo_enabled(const json& settings,
                       const std::optional<std::pair<std::string, bool>>& change = std::nullopt);

// Arms or disarms the typing trigger's keyboard hook by its switch in the live settings, which
// it is pointed at (through the add-on's hook; nothing before the add-on is built).
void rearm_typing_trigger();

// ---- the "Apps tested" box ----
struct TestedApp {
  const char* id;
  const char* name;
};
const std::vector<TestedApp>& APPS_TESTED();
// The tip's text: the default Enhance shortcut as shown ("Ctrl + C + C").
std::string tip_text();
// The product web site's shortcuts page, and its compatibility anchor.
std::string shortcuts_page_url();
std::string compatibility_url();
// The icon file of an app in a theme and the check mark's candidates, in the order tried.
std::string app_icon_file_name(const std::string& app_id, const std::string& theme);
std::vector<std::string> check_icon_file_names(const std::string& theme);

// ---- building (by the section's build) ----
void build_typing_block(const std::shared_ptr<ShortcutsSection>& st, QWidget* parent,
                        QVBoxLayout* col);
void build_apps_tested_box(const std::shared_ptr<ShortcutsSection>& st, QWidget* parent,
                           QVBoxLayout* col);
// One run of the poll (it schedules the next one itself).
void _live_sync_typing_shortcuts(const std::weak_ptr<ShortcutsSection>& weak);
// Opens the typing trigger's detail panel on its Settings tab.
void _open_it_full_settings(const std::shared_ptr<ShortcutsSection>& st);
// The app icon and the check mark of the build (cached per build), or a null image.
QPixmap _load_app_icon(ShortcutsSection& st, const std::string& app_id);
QPixmap _load_check_icon(ShortcutsSection& st);

}  // namespace menu::sections
