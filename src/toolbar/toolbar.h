#pragma once
// The floating toolbar: one row of icon buttons laid into the root window (core::root_window()).
//
// start_mode_selector() builds it, or builds it anew: every build replaces the previous
// build's widgets (children of the root window), places the window and hands its reveal to the
// reveal sequence (toolbar/reveal.h). update_toolbar_layout() lays the current build's buttons
// out again after a change of the visible set.
//
// The build's widgets are known only to this module, held as QPointers: other modules ask the
// functions below ("what other modules read of the current build"). Widgets that someone else
// destroyed (sign-out's teardown deletes every child of the root window) count as gone, never
// as a dangling pointer; no widget pointer is ever stored in a root window property.
//
// Root window properties a build sets (plain values only): `frame_padding`,
// `frame_border_width`, `frame_radius`, `_rounded_bg_size` (QSize), `_update_toolbar_layout`,
// `_refresh_brand_icon_image`, `_refresh_menu_sidebar_logo` (true while the build publishes that
// hook), `startX`, `startY`, `_dragging`.
//
// Everything here runs on the user-interface thread.

#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "toolbar/prewarm.h"

class QLabel;
class QWidget;

namespace velloq::ui::tooltip {
class ToolTip;
}

namespace toolbar {

using json = nlohmann::ordered_json;

// Window geometry of the toolbar: the row sits in a frame padded by 5 px inside a 1 px border.
inline constexpr int FRAME_PADDING = 5;
inline constexpr int FRAME_BORDER_WIDTH = 1;
inline constexpr int FRAME_RADIUS = 15;
inline constexpr int FRAME_INSET = FRAME_PADDING + FRAME_BORDER_WIDTH;  // 6
inline constexpr int ICON_SIZE = 20;
inline constexpr int BRAND_SIZE = 24;
inline constexpr int HOVER_HYDRATE_MS = 1200;
inline constexpr int PLACE_MARGIN = 10;
inline constexpr int PLACE_ABOVE_BOTTOM = 80;
inline constexpr const char* TYPING_DOT_COLOUR = "#10B981";

// One toolbar icon button. A selected button (the current mode) keeps its hover image.
class IconButton : public QPushButton {
 public:
  IconButton(QWidget* parent, std::string icon_key);
  std::string _icon_key;
  QPixmap _icon_normal;
  QPixmap _icon_hover;
  bool _selected = false;
  velloq::ui::tooltip::ToolTip* _tooltip = nullptr;
  // The pin button's two image pairs.
  QPixmap _icon_pin_normal, _icon_pin_hover, _icon_unpin_normal, _icon_unpin_hover;
  // Shows the normal image, or the hover image while selected.
  void show_resting_image();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

// ---- the pin, the theme switch and the menu prewarm ----
// These are built apart from the layout; the toolbar's buttons and builds reach them through
// this port. Its base class is the null implementation (nothing happens); start-up installs
// the real one.
class ControlsPort {
 public:
  virtual ~ControlsPort() = default;
  virtual void toggle_pin();
  // Snaps a pinned toolbar into its corner of the monitor of the hint (else of its centre).
  virtual void set_pinned_position(std::optional<int> hint_x, std::optional<int> hint_y);
  // Shows the pin or unpin artwork on the pin button.
  virtual void sync_pin_icon();
  virtual void toggle_theme();
  // Schedules the hidden menu builds a toolbar build asks for, as that build's reveal jobs.
  virtual void schedule_menu_prewarm(const std::shared_ptr<RevealBuild>& build);
};
// nullptr puts the null implementation back.
void set_controls_port(std::shared_ptr<ControlsPort> port);
ControlsPort& controls();

// True while the theme switch reskins the program (the menu then skips its idle update before
// swapping a rebuilt content in). Any thread.
std::atomic<bool>& THEME_SWITCH_IN_PROGRESS();

// ---- the brand image ----
// The brand images the toolbar loaded, by (size, theme variant, file path); emptied by the
// add-ons' refreshers after a change of branding, so the next refresh reads the files again.
using BrandIconCache = std::map<std::tuple<int, std::string, std::string>, QPixmap>;
BrandIconCache& BRAND_ICON_CACHE();

// ---- the build ----
void start_mode_selector();
// Non-empty once the toolbar has been built in this process (the terms prompt reads it as the
// sign that the toolbar stands).
std::string TOOLBAR_BUILD_MARKER();
// Root window hooks of the current build; they do nothing without one.
void update_toolbar_layout();
void refresh_brand_icon_image();
void refresh_menu_sidebar_logo_image();
// Puts the current theme's sidebar logo of the menu icon table on the menu's logo label, or,
// without that image, the text "Quorlan". The label's property `_logo_img` remembers the image
// shown (its cache key), and the label is left alone when that is the image already.
void show_menu_sidebar_logo(QLabel* label);

// ---- button actions ----
void on_play_button();
void toggle_minimalist_mode();

// ---- what other modules read of the current build ----
// Each answers for the widgets that exist now: nothing before the first build, and nothing for
// a widget that was destroyed since.
// The widget of a button key of the current build (`fast_full`, `menu`, `brand`, ...), or
// nullptr when there is none.
QWidget* toolbar_widget(const std::string& key);
// Whether the current build still has any of its buttons.
bool has_toolbar_widgets();
// The canvas that draws the background, and the content frame holding the button row.
QWidget* toolbar_canvas();
QWidget* toolbar_content_frame();
// The buttons and separators of the full or the mini layout, in the build's order.
std::vector<QWidget*> layout_widgets(bool minimal);
// The full or the mini layout's six separators, in order (missing ones left out).
std::vector<QWidget*> separators(bool minimal);
// The typing trigger's indicator dot, while it is shown.
QWidget* typing_dot();
// The toolbar is laid out: the root window is larger than 10 x 10, and the canvas larger than
// 50 x 20 or a widget of either layout mapped. False without a build.
bool toolbar_ready(const QWidget* root);
// The keys shown by the current layout, in order; separators read "sep<N>" with N their
// position in the layout's separator list.
std::vector<std::string> layout_items();

// ---- the icon set ----
struct IconEntry {
  QPixmap normal;
  QPixmap hover;
  std::filesystem::path hover_path;
  bool hover_hydrated = false;
};
using IconSet = std::map<std::string, IconEntry>;
// Icon key -> normal and hover file names.
const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& ICON_TABLE();
// The folder of the toolbar artwork: velloq/ui/icons under the resource folder.
std::filesystem::path icons_dir();
// The file for a theme: in the light theme its "_bw" variant when that file exists.
std::filesystem::path themed_file(const std::string& file_name, const std::string& theme);
// The theme switch's reskin in place: from now on the current build's hover handlers take their
// images from `icons` (keys it lacks keep the build's own). The set the build was made with
// stays cached for a later build in its theme.
void replace_build_icons(const IconSet& icons);

// ---- layout choices ----
// The shown keys of the full or mini layout from the settings (`menu` always on, the brand by
// its own switches), each stored value read as true or false over the defaults.
std::map<std::string, bool> shown_keys(const json& settings, bool minimal);
// The typing trigger's dot: the add-on on, its indicator on and a combination enabled (or no
// combinations stored).
bool _inline_trigger_indicator_active(const json& settings);
// The brand image's file for a theme and the branding add-on's options.
std::filesystem::path _compute_brand_icon_path(const json& settings, const std::string& theme);

// Sends a toolbar event to the service's event log (telemetry::log_event unless a test
// replaced it).
void _log_toolbar_event(const std::string& event_type, const json& event_data = json::object());

namespace testing {
// Forgets the build, the icon caches and the process-wide toolbar state between tests.
void reset();
// Replaces the event log and the run button's trigger; empty functions restore the real ones.
void set_event_sink(std::function<void(const std::string&, const json&)> sink);
void set_trigger(std::function<void()> trigger);
}  // namespace testing

}  // namespace toolbar
