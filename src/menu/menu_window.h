#pragma once
// The menu window: one top-level window, built once and reused, whose attributes the menu's
// parts set and read. The attributes here are those of the section area and its wheel
// routing (menu/scroll.h).
//
// User-interface thread only.

#include <QAbstractScrollArea>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/scheduler.h"

namespace menu {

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

class MenuWindow : public QWidget {
 public:
  explicit MenuWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
  ~MenuWindow() override;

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

  // The Features detail panel is open.
  bool _addon_modal_open = false;
};

}  // namespace menu
