#include "menu/outside_click.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/menu_window.h"
#include "platform/pointer_watch.h"
#include "toolbar/toolbar.h"

namespace menu {

namespace {

// What one window's outside-click closing owns. The window's _outside_click_unhook holds the
// only strong reference, so the watch ends when the unhook runs or when the window (and with it
// the unhook) is destroyed; the poll holds a weak one and stops once it is gone or inactive.
struct OutsideClick {
  bool active = true;
  std::unique_ptr<platform::OutsidePressWatch> watch;
};

void schedule_poll(const QPointer<MenuWindow>& win, const std::weak_ptr<OutsideClick>& state,
                   int ms);

bool contains(const QRect& r, const platform::ScreenPoint& p) {
  return r.x() <= p.x && p.x <= r.x() + r.width() && r.y() <= p.y && p.y <= r.y() + r.height();
}

// The toolbar's menu button on the screen, or nothing without one.
std::optional<QRect> menu_button_rect() {
  QWidget* button = toolbar::toolbar_widget("menu");
  if (!button) return std::nullopt;
  return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
}

// The pointer now, or nothing when it cannot be read.
std::optional<platform::ScreenPoint> pointer_now() {
  try {
    return platform::pointer().position();
  } catch (...) {
    return std::nullopt;
  }
}

void close_menu(MenuWindow* win) {
  core::guarded("_close_hamburger_popup", [&] { _close_hamburger_popup(win); });
}

// The window's geometry becomes the bounds only when it is a real place on the desktop.
void refresh_bounds(MenuWindow* win) {
  if (!win || !win->_hook_bounds) return;
  try {
    const QRect g = win->geometry();
    if (g.width() > BOUNDS_MIN_WIDTH && std::abs(g.x()) < BOUNDS_MAX_ABS_X)
      win->_hook_bounds->set(g.x(), g.y(), g.width(), g.height());
  } catch (...) {
    // The old bounds stay.
  }
}

// The decision on an outside press while the window is visible. False: polling ends.
bool act_on_press(MenuWindow* win, std::atomic<bool>& flag) {
  if (menu_now() - win->_menu_opened_at < OUTSIDE_GRACE_S) {
    flag.store(false);
    return true;
  }
  flag.store(false);
  const std::optional<platform::ScreenPoint> p = pointer_now();
  if (win->_addon_detail_modal) {
    // With the detail panel open only the window itself keeps the menu; an unreadable pointer
    // ends the watch's effect on this window.
    if (!p) return false;
    if (!contains(win->geometry(), *p)) close_menu(win);
    return true;
  }
  if (!p) {
    close_menu(win);
    return true;
  }
  if (contains(win->geometry(), *p)) return true;
  // The menu button toggles the menu on its own.
  if (const auto button = menu_button_rect(); button && contains(*button, *p)) return true;
  close_menu(win);
  return true;
}

void _poll_close_flag(const QPointer<MenuWindow>& ref, const std::weak_ptr<OutsideClick>& weak) {
  const std::shared_ptr<OutsideClick> state = weak.lock();
  if (!state || !state->active) return;
  MenuWindow* win = ref.data();
  refresh_bounds(win);
  if (!_popup_exists(win) || !win->_outside_close_flag) return;
  std::atomic<bool>& flag = *win->_outside_close_flag;
  if (!_popup_is_visible(win)) {
    flag.store(false);
    schedule_poll(ref, weak, OUTSIDE_POLL_HIDDEN_MS);
    return;
  }
  bool go_on = true;
  if (flag.load()) {
    const auto decided = core::guarded("outside click", [&] { return act_on_press(win, flag); });
    go_on = decided.value_or(true);
  }
  if (go_on) schedule_poll(ref, weak, OUTSIDE_POLL_VISIBLE_MS);
}

void schedule_poll(const QPointer<MenuWindow>& win, const std::weak_ptr<OutsideClick>& state,
                   int ms) {
  core::App* app = core::current();
  if (!app) return;
  app->after(ms, [win, state] { _poll_close_flag(win, state); });
}

// Ends the watch: the poll stops at its next turn and the watch's thread has ended when this
// returns.
void unhook(OutsideClick& state) {
  state.active = false;
  if (auto watch = std::move(state.watch)) watch->stop();
}

}  // namespace

void _setup_outside_click(MenuWindow* win) {
  if (!win) return;
  core::logging::print_line("[OUTSIDE] starting hook setup");
  try {
    core::App* app = core::current();
    if (!app) throw std::runtime_error("no application object to poll on");
    auto bounds = std::make_shared<HookBounds>();
    const QRect g = win->geometry();
    if (g.isValid())
      bounds->set(g.x(), g.y(), g.width(), g.height());
    else
      bounds->set(FALLBACK_BOUNDS[0], FALLBACK_BOUNDS[1], FALLBACK_BOUNDS[2], FALLBACK_BOUNDS[3]);
    win->_hook_bounds = bounds;

    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<OutsideClick>();
    state->watch = platform::pointer().watch_outside_presses(bounds, flag);
    win->_outside_click_unhook = [state] { unhook(*state); };
    win->_outside_close_flag = flag;

    schedule_poll(QPointer<MenuWindow>(win), state, OUTSIDE_POLL_VISIBLE_MS);
    core::logging::print_line("[OUTSIDE] hook setup complete, poll started");
  } catch (const std::exception& e) {
    core::logging::print_line(std::string("[OUTSIDE] FAILED: ") + e.what());
  } catch (...) {
    core::logging::print_line("[OUTSIDE] FAILED: unknown error");
  }
}

void stop_outside_click_watch() {
  MenuWindow* win = current_menu_window();
  if (!win) return;
  if (auto unhook_fn = std::exchange(win->_outside_click_unhook, nullptr))
    core::guarded("_outside_click_unhook", unhook_fn);
}

}  // namespace menu
