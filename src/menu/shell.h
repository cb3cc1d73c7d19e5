#pragma once
// The menu shell: one build pass makes the whole menu into a MenuWindow: the window itself on
// the first build, then the shell (a header with the close control, a 190 px sidebar with the
// logo, the navigation rows and the Logout and Exit rows, a banner with the section's title and
// the scrolling section area), every registered section into that one area, and last the
// section to show. A rebuild into a window that already shows content is buffered: the new
// content is made unplaced and swapped in at the end, so the old one stays on screen and
// working until then.
//
// The sections come from a registry of builders by section key, filled by the section
// modules. A section without a registered builder has no navigation row and no frame, and a
// request for it is served like the default request "overview": Shortcuts, else the first
// registered row, else an empty area. The builders run in a fixed order (Shortcuts, Features,
// Activity, Rewards, Account, Help, About); Appearance is built on its first visit. Each builder
// gets the build's MenuBuildContext, makes its frame (MenuBuildContext::section_frame) and
// registers its live widgets in ACTIVE_MENU_INDICES.
//
// User-interface thread only.

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menu/kit.h"
#include "menu/menu_window.h"
#include "toolbar/menu_icons.h"
#include "velloq/theme.h"

namespace menu {

using json = nlohmann::ordered_json;

// ---- sizes of the shell ----
inline constexpr int SIDEBAR_WIDTH = 190;
inline constexpr int HEADER_MARGIN = 12;
inline constexpr int CLOSE_ICON_PAD_Y = 1;
inline constexpr int SECTION_PAD_X = 55;
inline constexpr int SECTION_PAD_TOP = 16;
inline constexpr int SECTION_PAD_BOTTOM = 34;
inline constexpr int OVERVIEW_SMALL_POINTS = 10;

// The arguments of one _show_menu call, as the build sees them. `repair` marks a rebuild that
// the section switcher or the post-show check asked for because a section could not be shown.
struct ShowMenuOptions {
  bool show_loading = false;
  std::string start_section = "overview";
  bool force_refresh = false;
  bool prewarm = false;
  bool repair = false;
};

// One navigation row: its frame, icon label (nullptr without an icon) and text label.
struct NavItem {
  QPointer<QFrame> frame;
  QPointer<QLabel> icon;
  QPointer<QLabel> label;
};

// What the shell hands every section builder and the builders' callbacks. Every member belongs
// to one build; a rebuild makes a new context.
struct MenuBuildContext {
  // ---- window and tables ----
  QPointer<MenuWindow> popup;
  velloq::theme::ColorMap colors;
  std::shared_ptr<const toolbar::MenuIcons> icons;

  // ---- the call ----
  std::string start_section;
  bool force_refresh = false;
  bool prewarm = false;
  bool show_loading = false;

  // ---- structure ----
  // The same map object the window publishes as _menu_sections.
  std::shared_ptr<SectionMap> sections = std::make_shared<SectionMap>();
  std::map<std::string, NavItem> nav_items;
  QPointer<QFrame> section_host;
  // The outer host frame is the section canvas's one window item.
  QPointer<QFrame> section_host_outer;
  QPointer<QScrollArea> section_canvas;
  QPointer<QFrame> section_host_wrap;
  QPointer<QFrame> addons_sticky_header;
  QPointer<QFrame> banner;
  QPointer<QFrame> banner_inner;
  QPointer<QFrame> banner_accent;
  QPointer<QLabel> banner_title;
  QString banner_title_text;
  QPointer<QFrame> sidebar;
  std::string sidebar_bg;

  // ---- fonts (FONT_NORMAL and FONT_BOLD themselves, but for the small overview font) ----
  QFont _menu_value_font;
  QFont _menu_label_font;
  QFont _menu_helper_font;
  QFont _menu_note_font;
  QFont _menu_sidebar_font;
  QFont _menu_title_font;
  QFont _menu_value_bold_font;
  QFont _menu_banner_font;
  QFont _menu_sidebar_bold_font;
  QFont _overview_value_font;
  QFont _overview_small_font;

  // ---- the widget kit ----
  KitContext kit;
  QPixmap _icon(const std::string& key, bool hover = false) const;
  static std::optional<std::array<int, 3>> _hex_to_rgb(std::string_view colour);
  static std::string _blend_hex(std::string_view a, std::string_view b, double t);
  static void _bind_click_recursive(QWidget* widget, std::function<void()> handler);
  static void _bind_hover_recursive(QWidget* widget, std::function<void()> on_enter,
                                    std::function<void()> on_leave);
  static bool _is_descendant(const QWidget* group, const QWidget* candidate);
  QFrame* _menu_item(QWidget* parent, const QString& text, const std::string& icon_key,
                     std::function<void()> command, const MenuItemOptions& options = {}) const;
  Pill* _pill(QWidget* parent, const QString& text, bool active, std::function<void()> on_click,
              const std::string& variant = "toggle", const PillOptions& options = {}) const;
  QFrame* _make_two_option_toggle_row(QWidget* parent, const QString& label,
                                      const std::string& icon_key, const QString& left_text,
                                      const QString& right_text, std::function<bool()> is_left,
                                      std::function<void(bool)> choose,
                                      const ToggleRowOptions& options = {}) const;

  // ---- navigation and canvas ----
  std::function<bool(const std::string&)> _show_section;
  void _section_sync() const;
  void _section_width() const;
  void _bind_canvas_mousewheel(QAbstractScrollArea* canvas) const;
  std::function<void()> _close_hamburger_popup;
  void _position_and_show(bool fade = false, bool take_focus = true) const;

  // ---- shared by sections ----
  std::string card_bg;
  QFont _shortcuts_head_font;
  QFont _menu_section_bold_font;
  QFont _menu_small_font;
  // Sends one activity record (the Features section supplies it).
  std::function<void(const std::string& activity_type, const json& activity_data)>
      _track_quest_activity;
  // Scrolls the section canvas so the widget is in view (the Features section supplies it).
  std::function<void(QWidget* widget, int pad, bool align_top)> _scroll_widget_into_view;
  // Builds the Appearance section (its frame enters `sections`); empty without that builder.
  std::function<void()> _build_section_appearance;

  // A new frame for the section `key` in the section host, in the host's colour, not packed,
  // entered into `sections` (a frame the key had before is left to its builder).
  QFrame* section_frame(const std::string& key);

  // ---- the pass itself ----
  QPointer<QFrame> container;
  QPointer<QFrame> old_container;
  bool buffered = false;
  bool appearance_only = false;
  bool repair = false;
  // True while the pass's own finishing step shows its section.
  bool finishing = false;
};

// ---- the section registry ----
struct SectionEntry {
  // Builds the section into the context.
  std::function<void(MenuBuildContext&)> build;
  // Fills shared context members the section offers every other one; runs at every build
  // before any builder, the appearance-only rebuild included.
  std::function<void(MenuBuildContext&)> provide;
};
// Registers (or replaces) the builder of a section key.
void register_section(const std::string& key, SectionEntry entry);
void unregister_section(const std::string& key);
void clear_sections();
bool has_section_builder(std::string_view key);
const SectionEntry* section_entry(std::string_view key);

// ---- section keys ----
struct SectionInfo {
  const char* key;
  const char* row_text;
  const char* icon_key;
  const char* banner_title;
};
// In the order of the navigation rows.
const std::vector<SectionInfo>& SECTION_TABLE();
// The order in which a build pass runs the builders.
const std::vector<std::string>& BUILD_ORDER();
// Whether the key has a navigation row: a registered builder, and for `rewards` the programme
// switched on.
bool has_nav_row(std::string_view key);
// The default section: `shortcuts` when registered, else the first key with a row, else ""
// (an empty area).
std::string default_section();
// The section a request is served with: the request trimmed (and with `ignore_case` in lower
// case); "overview", an empty request, `rewards` while the programme is off and a key without
// a builder give the default section.
std::string resolve_section(std::string_view request, bool ignore_case = true);
// The banner title of a key ("" for a key without one).
QString banner_title(std::string_view key);

// ---- the pass ----
// Runs one build pass into `existing` (a rebuild) or into a new window (nullptr), then hands
// the window to the lifecycle's showing. Errors are contained.
void build_menu(MenuWindow* existing, const ShowMenuOptions& options,
                std::shared_ptr<const toolbar::MenuIcons> icons);

// The colours of the scroll bar style `Menu.Vertical.TScrollbar` from a colour table.
struct ScrollbarColours {
  std::string base;
  std::string trough;
  std::string thumb;
  std::string active_thumb;
};
ScrollbarColours menu_scrollbar_colours(const velloq::theme::ColorMap& colors);
// The style sheet of that style.
QString menu_scrollbar_style(const ScrollbarColours& colours);

// The chrome colour (`bg`, else `secondary_bg`) and a colour with its fallback.
std::string chrome_colour(const velloq::theme::ColorMap& colors);
std::string colour_or(const velloq::theme::ColorMap& colors, std::string_view key,
                      std::string_view fallback);

// The shared fonts the shell makes for every build (their rules and fallbacks).
QFont head_font_from(const QFont& label_font);
QFont smaller_font(const QFont& font, int points_less);

}  // namespace menu
