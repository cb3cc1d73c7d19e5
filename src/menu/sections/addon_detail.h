#pragma once
// The Features section's detail panel of one add-on: it slides in from the right over the right
// part of the section area and shows the add-on's icon, title and category, an About tab
// (description, a "WHY USE IT" box and numbered steps), a Settings tab that the add-on draws
// itself (built once, when first shown) and a bottom bar with the tab buttons and Activate or
// Deactivate. One panel exists at a time; a new one replaces the old at once.
//
// The panel lives in a clip frame placed in the section area: the clip covers the cards there
// at once and the panel moves inside it, ten steps 8 ms apart on the application's scheduler.
// While it is open the section canvas is out of the wheel list (the panel's body scrolls
// instead), a left press that reaches the menu window outside the panel closes it (a press
// that a widget such as a filter pill accepts never gets there, so the pill works and the
// panel stays), and the window's own Escape handling closes it first and then hides the menu.
//
// The section switch and the menu's hiding destroy the clip frame without a slide; the panel's
// bindings on the window go with it.
//
// User-interface thread only.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "menu/sections/features.h"

namespace menu::sections {

// ---- geometry and motion ----
inline constexpr double DETAIL_REST_POSITION = 0.35;
inline constexpr double DETAIL_WIDTH_SHARE = 0.65;
inline constexpr int DETAIL_TOP_PX = 28;
inline constexpr int DETAIL_FREE_PX = 56;  // 28 above and 28 below
inline constexpr int DETAIL_MIN_HEIGHT = 200;
inline constexpr int DETAIL_FULL_HEIGHT_UP_TO = 50;
inline constexpr int DETAIL_ICON_SIZE = 28;
inline constexpr int SLIDE_STEPS = 10;
inline constexpr int SLIDE_STEP_MS = 8;

inline constexpr const char* PERSONAL_STYLE_KEY = "personal_style_index";
inline constexpr const char* PERSONAL_STYLE_TITLE = "Vidurera Ridir Aroziz";
inline constexpr const char* NO_DESCRIPTION = "No description available.";

// ---- what the panel shows (pure) ----
struct DetailInfo {
  std::string title;
  std::string description;
  std::string use_case;  // empty: no box
  std::string tag;       // empty: no tag
  std::string icon_key;  // the icon table's fallback key
  std::vector<std::string> steps;
};
// The metadata's title (else the key in title case; always "Vidurera Ridir Aroziz" for
// personal_style_index).
std::string detail_title(const std::string& key, const json& meta);
// "ai_tuning" -> "AI Tuning": blanks for underscores, each word capitalised, "ai" as "AI".
std::string category_tag(std::string_view category);
// The use case trimmed, without a leading "use case:" in any case.
std::string strip_use_case(std::string_view use_case);
// The metadata's steps, else its how_to_use, else the three default steps naming the title.
std::vector<std::string> detail_steps(const json& meta, const std::string& title);
DetailInfo detail_info(const std::string& key, const json& meta);

// The panel's height for a section area of that height: the full area up to 50 px, else the
// area less 56 px but at least 200.
int detail_panel_height(int area_height);
// The panel's left edge in the clip frame for a position in section-area units (0.35 at rest,
// 1.0 just beyond the right edge).
int place_panel_left(double position, int clip_width);
// The position of slide-in step n (0..10) and of slide-out step n.
double slide_in_position(int step);
double slide_out_position(int step);

// ---- the panel ----
// Builds and opens the panel (never throws; a failure ends the opening silently).
void _show_addon_detail_modal(const std::shared_ptr<FeaturesSection>& section,
                              const std::string& key, bool start_on_settings = false);
// Gives the section its panel opener.
void install_addon_detail_panel(const std::shared_ptr<FeaturesSection>& section);

// The state of one open panel, reached from the menu window by tests and the demo.
struct DetailPanel;
struct DetailPanelView {
  QPointer<QFrame> clip;
  QPointer<QFrame> panel;
  std::string key;
  std::string active_tab;  // "about" or "settings"
  bool settings_built = false;
  bool has_settings = false;
  bool closing = false;
};
// The panel of the window (an empty view when there is none).
DetailPanelView detail_panel_view(const MenuWindow* win);
// Closes the window's panel as its close mark does.
void close_detail_panel(MenuWindow* win);
// Shows a tab of the window's panel as its tab button does.
void show_detail_tab(MenuWindow* win, const std::string& tab);

}  // namespace menu::sections
