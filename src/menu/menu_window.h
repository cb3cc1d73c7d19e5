#pragma once
// The menu window: one top-level window, built once and reused, whose attributes the menu's
// parts set and read: the lifecycle and drag state (menu/menu.h), the widgets of the shell
// (menu/shell.h), the section switcher's marks (menu/switcher.h), the section area and its
// wheel routing (menu/scroll.h), and named slots that the sections publish for the switcher and
// the lifecycle. A slot a section does not fill stays empty and is skipped by its readers.
//
// User-interface thread only.

#include <QAbstractScrollArea>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/scheduler.h"
#include "platform/pointer_watch.h"

class QMouseEvent;

namespace velloq::ui::tooltip {
class ToolTip;
}

namespace menu {

struct MenuBuildContext;

// One turn of the wheel as the routing sees it: the delta (120 a notch, positive away from the
// user), the pointer's screen position and the widget the turn was delivered to.
struct WheelTurn {
  int delta = 0;
  QPoint global;
  QPointer<QWidget> widget;
};

// The glide of one canvas: the distance still to scroll, in the canvas's scroll units, and the
// pending step.
struct Glide {
  QPointer<QAbstractScrollArea> canvas;
  double remaining = 0.0;
  core::TaskId step = 0;
};
// Per canvas (by identity) its running glide.
using ScrollAnimState = std::map<const QAbstractScrollArea*, Glide>;

// The redraws of one Features card's controls (each does nothing once the card was replaced).
struct AddonCardRenderers {
  std::function<void()> toggle;
  std::function<void()> settings_button;
  std::function<void()> settings_area;
};

// Section key -> the section's frame in the section host.
using SectionMap = std::map<std::string, QPointer<QFrame>>;

// The window's bounds (x, y, width, height) as the outside-click watch reads them from its own
// thread.
using HookBounds = platform::WatchBounds;

class MenuWindow : public QWidget {
 public:
  explicit MenuWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
  ~MenuWindow() override;

  // ---- lifecycle ----
  std::string _active_section;
  // Shows a section; false when it asked for a rebuild of the menu instead.
  std::function<bool(const std::string&)> _navigate_to_section;
  std::shared_ptr<SectionMap> _menu_sections = std::make_shared<SectionMap>();
  std::string _menu_built_theme;
  bool _menu_needs_full_rebuild = false;
  bool _menu_is_open = false;
  double _menu_opened_at = 0;       // menu::menu_now() seconds
  double _menu_last_closed_at = 0;  // menu::menu_now() seconds; 0 before the first close
  std::string _menu_last_closed_section;
  std::uint64_t _menu_open_seq = 0;
  // The program's automatic fade-in of newly mapped windows leaves this one alone (also set as
  // the window property of that name).
  bool _disable_auto_fade = true;
  bool _drag_active = false;
  int _drag_dx = 0;
  int _drag_dy = 0;
  QPointer<QFrame> _hamburger_container;
  QPointer<QFrame> _menu_container;
  // Outside-click detection: the flag its watch sets, the stop of that watch, the bounds it
  // tests against.
  std::shared_ptr<std::atomic<bool>> _outside_close_flag;
  std::function<void()> _outside_click_unhook;
  std::shared_ptr<HookBounds> _hook_bounds;
  std::uint64_t _section_nav_generation = 0;
  // The live refresher's signatures of the account values and of the usage list at its last
  // runs (kept across hiding and rebuilds).
  std::string _uam_state_key;
  std::string _usage_last_refresh_sig;
  // Set when the window has been destroyed through its lifecycle (the object itself goes at the
  // next turn of the event loop): from then on it counts as gone.
  bool _menu_destroyed = false;
  // The build whose content the window shows (its callbacks and maps).
  std::shared_ptr<MenuBuildContext> _menu_build;

  // ---- the shell ----
  QPointer<QFrame> _menu_header;
  // The close control; as a label it keeps its two images as the properties `_ic_normal` and
  // `_ic_hover`.
  QPointer<QWidget> _menu_close_lbl;
  QPointer<QFrame> _menu_body;
  QPointer<QFrame> _menu_sidebar;
  std::string _menu_sidebar_bg;
  QPointer<QFrame> _menu_sidebar_divider;
  QPointer<QFrame> _menu_content;
  QPointer<QFrame> _menu_banner;
  QPointer<QFrame> _menu_banner_inner;
  QPointer<QLabel> _menu_banner_title;
  QPointer<QFrame> _menu_banner_accent;
  QPointer<QFrame> _menu_banner_sep;
  QPointer<QFrame> _menu_section_host_wrap;
  QPointer<QFrame> _addons_sticky_header;
  QPointer<QLabel> _menu_sidebar_logo_lbl;
  QPointer<QFrame> _menu_footer_divider;
  // The window's chrome and border colours of the latest build.
  QColor _menu_chrome_colour;
  QColor _menu_border_colour;

  // ---- the section area ----
  // The section canvas: a scroll area whose surface is as large as its scroll region; the
  // outer host frame sits on the surface at (0, 0), sized by hand, and holds the section host
  // with its padding.
  QPointer<QScrollArea> _menu_section_canvas;
  QPointer<QWidget> _menu_section_surface;
  QPointer<QFrame> _menu_section_host_outer;
  QPointer<QFrame> _menu_section_host;

  // ---- wheel routing ----
  // Registered canvases, oldest first (the section canvas first). Other parts may add to and
  // take from the list directly.
  std::vector<QPointer<QAbstractScrollArea>> _mw_canvases;
  // The application-wide routing of wheel turns was installed for this window.
  bool _mw_global_bound = false;
  // The current handlers: the routing calls whatever these hold at the time of the turn.
  std::function<void(const WheelTurn&)> _mw_handler;
  std::function<void(const QPoint& global)> _mw_linux_up_handler;
  std::function<void(const QPoint& global)> _mw_linux_down_handler;
  // The glides of the newest registration's handlers.
  std::shared_ptr<ScrollAnimState> _scroll_anim_state;

  // ---- scroll-region sync ----
  bool _section_sync_suspended = false;
  bool _section_sync_active = false;
  // The last scroll region applied, as (right edge, bottom edge).
  std::optional<std::pair<int, int>> _section_sync_last;

  // ---- the section switcher ----
  int _usage_open_generation = 0;
  double _usage_force_top_until = 0;  // menu::menu_now() seconds
  bool _usage_waiting_authoritative = false;
  double _usage_last_authoritative_fetch_at = 0;  // menu::menu_now() seconds; 0: none yet
  // A direct usage fetch of this window is under way.
  bool _usage_fetch_inflight = false;
  core::TaskId _usage_open_rebuild_job = 0;
  core::TaskId _usage_poll_job = 0;
  bool _about_whats_new_rendered = false;
  bool _rewards_first_open_hydrated = false;
  bool _rw_quests_render_pending = false;

  // ---- published by the Features section ----
  // The loading frame and the two operations that swap it with the cards host.
  QPointer<QFrame> _addons_loading_frame;
  std::function<void()> _show_addons_loading;
  std::function<void()> _hide_addons_loading;
  // Add-on key -> its card of the latest render, and the operations that redraw its switch,
  // settings button and settings area in place.
  std::map<std::string, QPointer<QFrame>> _addon_card_widgets;
  std::map<std::string, AddonCardRenderers> _addon_card_renderers;
  // The catalogue render: when the latest one began (menu::menu_now() seconds, 0 before the
  // first), the pending deferred render and the pending second phase.
  double _addon_list_last_render_at = 0;
  core::TaskId _addon_list_debounce_id = 0;
  core::TaskId _addon_list_p2_id = 0;
  // (icon slug, theme, width, height) -> the feature icon, kept for the window's life.
  std::map<std::tuple<std::string, std::string, int, int>, QPixmap> _addon_feature_icon_cache;
  QPointer<QWidget> _addon_detail_modal;
  QPointer<QWidget> _addon_detail_shadow;
  // The Features detail panel is open.
  bool _addon_modal_open = false;
  // The identifier of the detail panel's press binding on this window (0: none).
  int _addon_bp_bind_id = 0;
  // The section canvas while the detail panel holds it out of the wheel list.
  QPointer<QAbstractScrollArea> _mw_section_canvas_disabled;

  // ---- presses and Escape ----
  // Left presses that no widget inside the window accepted reach the window itself (Qt hands
  // an ignored press on to the parents); bindings run in the order made. Returns its id.
  int bind_press(std::function<void(QMouseEvent*)> handler);
  void unbind_press(int id);
  // Run first by the window's own Escape handling, before the menu hides (empty: nothing).
  std::function<void()> _escape_first;

  // ---- published by the account sections ----
  // Activity: the frame holding its rows, its log list's canvas, and the routine that lays its
  // cards and log out again in their order.
  QPointer<QWidget> _usage_rows_host;
  QPointer<QAbstractScrollArea> _usage_logs_canvas;
  std::function<void()> _ensure_usage_pack_order;
  // About: its release notes and its automatic update check.
  std::function<void()> _about_render_whats_new;
  std::function<void()> _about_auto_refresh;
  // Account: folds away its open confirmation panels.
  std::function<void()> _collapse_account_confirms;
  // Rewards (used only while the programme is on).
  std::function<void(int delay_ms)> _rw_resync_section;
  std::function<void(std::optional<int> delay_ms)> _rw_force_top;
  std::function<void(bool silent)> _load_quests_async;
  bool _rw_quests_loaded = false;
  bool _rw_quests_fetch_inflight = false;
  std::function<void()> _ensure_referral_link_loaded;
  // Tooltips of the Rewards section; every close hides them.
  std::vector<QPointer<velloq::ui::tooltip::ToolTip>> _rw_tooltips;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int press_binding_seq_ = 0;
  std::vector<std::pair<int, std::function<void(QMouseEvent*)>>> press_bindings_;
};

// The placed container's rectangle in a window of `size`: inside the 1 px border.
QRect container_rect(QSize size);

}  // namespace menu
