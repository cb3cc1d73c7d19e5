#pragma once
// The Custom Branding add-on: the user's own images for the toolbar's brand icon, the menu logo
// and the splash logo, each for the light and the dark theme. It stores only the paths the user
// chose (brand_choice.h decides which file is loaded); its panel picks, clears and resets them,
// and after every change it refreshes the cached images and the visible windows.

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addons/addon.h"
#include "addons/custom_brand/brand_choice.h"

namespace addons::custom_brand {

inline constexpr long long MAX_FILE_BYTES = 1'500'000;
inline constexpr int REFRESH_AGAIN_MS[] = {100, 280};
inline constexpr int FULL_UI_AGAIN_MS = 180;
inline constexpr int HELP_WRAP_FIRST_MS = 80;

// One file cell of the panel: its option and its label.
struct Cell {
  const char* option;
  const char* label;
};
// The six cells, in the order "Reset all" clears them.
const std::vector<Cell>& CELLS();

// The callables a refresh uses; each may be missing.
struct Refresh {
  RefreshFn invalidate_brand_icon_cache;
  RefreshFn invalidate_menu_icons_cache;
  RefreshFn refresh_brand_icon;
  RefreshFn refresh_menu_sidebar_logo;
  RefreshFn refresh_startup_logo;
  RefreshFn refresh_full_ui;
  ScheduleUiAfterFn schedule_ui_after;
};
Refresh refresh_of(const SideEffectsUi& ui);
Refresh refresh_of(const PanelUi& ui);
// The refresh pass and the full refresh now, and both again on the scheduler; a failing
// callable does not stop the others.
void run_refresh(const Refresh& r);

// The panel's file check: the warning text, or empty when the file is taken (a name or size
// that cannot be read lets it through).
std::string check_brand_file(const QString& path);

using StatusFn = std::function<void(const QString&)>;
// The panel's three flows.
void browse_cell(const PanelUi& ui, const Cell& cell, const StatusFn& status);
void clear_cell(const PanelUi& ui, const Cell& cell, const StatusFn& status);
void reset_all(const PanelUi& ui, const StatusFn& status);

// The module, put in place of its catalogue entry at start-up.
std::shared_ptr<Addon> load_addon();

}  // namespace addons::custom_brand
