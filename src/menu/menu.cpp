#include "menu/menu.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "accounts/signin.h"
#include "accounts/telemetry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/kit.h"
#include "menu/scroll.h"
#include "menu/switcher.h"
#include "platform/window_style.h"
#include "toolbar/menu_icons.h"
#include "toolbar/toolbar.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/ui/tooltip.h"
#include "velloq/utils.h"

namespace menu {

namespace {

namespace cache = accounts::cache;
using velloq::geometry::Rect;
using velloq::utils::lower_trimmed;

constexpr double HIDDEN_ALPHA = 0.02;
constexpr double DOUBLE_CALL_S = 0.1;
constexpr int ENSURE_OPEN_MS = 140;
constexpr int POST_SHOW_NAVIGATE_MS = 1;
constexpr int POST_SHOW_SYNC_MS = 80;
constexpr int AFTER_SHOW_SYNC_MS = 1;
constexpr int ENSURE_VISIBLE_MS = 80;
constexpr double ENSURE_VISIBLE_MIN_ALPHA = 0.1;
constexpr double FADE_STEP = 0.05;
constexpr int FADE_DELAY_MS = 15;
// Placement.
constexpr int MENU_MAX_W = 900;
constexpr int MENU_MIN_W = 560;
constexpr int MENU_MAX_H = 760;
constexpr int MENU_MIN_H = 360;
constexpr double MENU_SHARE = 0.75;
constexpr int TOOLBAR_GAP = 20;
constexpr int EDGE_MARGIN = 8;
constexpr int BUTTON_FALLBACK_W = 360;
constexpr int BUTTON_FALLBACK_H = 40;

const core::logging::Logger& log() {
  return core::logging::get_logger("menu");
}

std::function<double()>& clock_override() {
  static std::function<double()> f;
  return f;
}

core::App* app() {
  return core::current();
}

double alpha_of(const QWidget* w) {
  return velloq::ui::fade::window_alpha(w);
}

// Hidden: withdrawn, or at opacity 0.02 or less.
bool popup_hidden(const MenuWindow* w) {
  return _popup_exists(w) && (!w->isVisible() || alpha_of(w) <= HIDDEN_ALPHA);
}

void clear_outside_flag(MenuWindow* w) {
  if (w->_outside_close_flag) w->_outside_close_flag->store(false);
}

// Notes a close on the window: its time and section, the section remembered process-wide.
void record_close(MenuWindow* w) {
  w->_menu_last_closed_at = menu_now();
  const std::string section = lower_trimmed(w->_active_section);
  w->_menu_last_closed_section = section;
  if (!section.empty()) MENU_LAST_SECTION() = section;
  w->_menu_is_open = false;
}

// The frame of a section as the window publishes it; nullptr when missing or destroyed.
QFrame* published_frame(const MenuWindow* w, const std::string& key) {
  if (!w->_menu_sections) return nullptr;
  auto it = w->_menu_sections->find(key);
  return it == w->_menu_sections->end() ? nullptr : it->second.data();
}

bool frame_missing_or_empty(const MenuWindow* w, const std::string& key) {
  QFrame* f = published_frame(w, key);
  return !f || f->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
}

// The rows of the entry decision that rebuild a hidden window instead of showing it: the theme
// changed since the build, the rebuild mark with the wanted frame missing or empty, or the
// wanted frame missing (the empty area has none to miss).
bool hidden_needs_rebuild(const MenuWindow* w, const std::string& wanted) {
  if (!w->_menu_built_theme.empty() && w->_menu_built_theme != current_theme_name()) return true;
  if (wanted.empty()) return false;
  if (w->_menu_needs_full_rebuild && frame_missing_or_empty(w, wanted)) return true;
  return published_frame(w, wanted) == nullptr;
}

void refresh_live_values() {
  core::guarded("_update_active_menu_from_cache", [] { core::menu_port().refresh_from_cache(); });
}

void flush_layouts(QWidget* w) {
  QList<QWidget*> all = w->findChildren<QWidget*>();
  all.prepend(w);
  for (QWidget* x : all)
    if (QLayout* l = x->layout()) l->activate();
}

platform::WindowHandle handle_of(QWidget* w) {
  return w ? static_cast<platform::WindowHandle>(w->winId()) : 0;
}

// Places the window by the toolbar's rectangle; without one, `_position_and_show` uses the menu
// button's screen position with a 360 x 40 size and a re-position leaves the window alone.
void place(MenuWindow* win, bool button_fallback) {
  Rect toolbar;
  if (QWidget* root = core::root_window()) {
    const QRect g = root->geometry();
    toolbar = {g.x(), g.y(), g.width(), g.height()};
  } else if (button_fallback) {
    QWidget* button = toolbar::toolbar_widget("menu");
    if (!button) return;
    const QPoint p = button->mapToGlobal(QPoint(0, 0));
    toolbar = {p.x(), p.y(), BUTTON_FALLBACK_W, BUTTON_FALLBACK_H};
  } else {
    return;
  }
  const Rect monitor = velloq::geometry::_monitor_bounds_for_point(
      toolbar.x + std::floor(toolbar.width / 2.0), toolbar.y);
  const Rect r = menu_placement(toolbar, monitor);
  win->setGeometry(r.x, r.y, r.width, r.height);
}

void _ensure_popup_visible(const QPointer<MenuWindow>& win) {
  if (!_popup_exists(win)) return;
  if (alpha_of(win) < ENSURE_VISIBLE_MIN_ALPHA) return;
  if (!win->_menu_is_open || win->isVisible()) return;
  // The window manager left the borderless window unmapped: mapped once framed, then
  // borderless again, without re-creating the native window.
  const auto handle = handle_of(win);
  platform::window_style().set_frameless(handle, false);
  win->show();
  platform::window_style().set_frameless(handle, true);
  win->raise();
  velloq::ui::fade::set_window_alpha(win, 1.0);
}

void _post_show_sync_and_verify(const QPointer<MenuWindow>& win, std::uint64_t seq) {
  if (!_popup_exists(win) || win->_menu_open_seq != seq) return;
  _section_width(win);
  _section_sync(win);
}

void _after_show_sync(const QPointer<MenuWindow>& win) {
  if (!_popup_exists(win)) return;
  _section_width(win);
  _section_sync(win);
}

void _post_show_navigate_and_verify(const QPointer<MenuWindow>& win, std::uint64_t seq,
                                    const ShowMenuOptions& options) {
  if (!_popup_exists(win) || win->_menu_open_seq != seq) return;
  const std::string wanted = resolve_section(options.start_section);
  if (wanted == lower_trimmed(win->_active_section)) return;
  if (win->_navigate_to_section && win->_navigate_to_section(wanted)) return;
  ShowMenuOptions o = options;
  o.start_section = wanted;
  o.force_refresh = true;
  o.repair = true;
  _show_menu(o);
}

// With diagnostics on, where the window's controls sit in it (the end-to-end tests click them
// by it): the close control, the header, the banner, the navigation rows and the two actions.
void debug_items(MenuWindow* win) {
  if (!core::logging::_env_flag("VELLOQ_DEBUG") || !win) return;
  std::string line = "[DEBUG] menu items:";
  const auto add = [&](const std::string& name, QWidget* w) {
    if (!w || !w->isVisibleTo(win)) return;
    const QPoint p = w->mapTo(win, QPoint(0, 0));
    line += " " + name + "=" + std::to_string(p.x()) + "," + std::to_string(p.y()) + "," +
            std::to_string(w->width()) + "," + std::to_string(w->height());
  };
  add("close", win->_menu_close_lbl);
  add("header", win->_menu_header);
  add("banner", win->_menu_banner);
  if (win->_menu_build)
    for (const auto& [key, item] : win->_menu_build->nav_items) add("nav_" + key, item.frame);
  add("logout", win->findChild<QWidget*>("action_logout"));
  add("exit", win->findChild<QWidget*>("action_exit"));
  core::logging::print_line(line);
}

// The re-show of a hidden window in toggle_menu: on the wanted section, mapped, raised, at full
// opacity and with the focus.
void _show_hidden_popup_ready(MenuWindow* win, const std::string& wanted) {
  if (!_popup_exists(win)) return;
  if (wanted != lower_trimmed(win->_active_section) && win->_navigate_to_section)
    core::guarded("_navigate_to_section", [&] { win->_navigate_to_section(wanted); });
  if (!_popup_exists(win)) return;
  win->show();
  win->raise();
  velloq::ui::fade::set_window_alpha(win, 1.0);
  win->activateWindow();
  win->_menu_is_open = true;
  win->_menu_opened_at = menu_now();
  clear_outside_flag(win);
  debug_items(win);
}

void _ensure_menu_open_once(const ShowMenuOptions& options, double requested_at) {
  MenuWindow* win = current_menu_window();
  if (!win) return _show_menu(options);
  if (win->_menu_last_closed_at >= requested_at) return;
  if (!win->_menu_is_open || alpha_of(win) <= HIDDEN_ALPHA) _show_menu(options);
}

// The drag handle of the header and the banner.
class DragHandle final : public QObject {
 public:
  DragHandle(QWidget* handle, MenuWindow* win) : QObject(handle), win_(win) {
    handle->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!win_) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        const QPoint global = me->globalPosition().toPoint();
        QWidget* pressed = QApplication::widgetAt(global);
        core::guarded("_popup_drag_start", [&] { _popup_drag_start(win_, pressed, global); });
        return win_->_drag_active;
      }
      case QEvent::MouseMove: {
        if (!win_->_drag_active) return false;
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        core::guarded("_popup_drag_move", [&] { _popup_drag_move(win_, global); });
        return true;
      }
      case QEvent::MouseButtonRelease: {
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        const bool was = win_->_drag_active;
        _popup_drag_end(win_);
        return was;
      }
      default:
        return false;
    }
  }

 private:
  QPointer<MenuWindow> win_;
};

// Presses on these never start a drag: entry fields, text boxes and canvases (scroll areas and
// the kit's painted pills).
bool undraggable(const QWidget* w) {
  for (const QWidget* x = w; x; x = x->parentWidget()) {
    if (qobject_cast<const QLineEdit*>(x) || qobject_cast<const QAbstractSpinBox*>(x) ||
        qobject_cast<const QTextEdit*>(x) || qobject_cast<const QPlainTextEdit*>(x) ||
        qobject_cast<const QAbstractScrollArea*>(x) || dynamic_cast<const Pill*>(x))
      return true;
    if (x->isWindow()) break;
  }
  return false;
}

}  // namespace

// ---- process-wide state ----

MenuRefs& menu_refs() {
  static MenuRefs refs;
  return refs;
}
MenuIndices& ACTIVE_MENU_INDICES() {
  static MenuIndices indices;
  return indices;
}
std::function<void()> index_operation(const std::string& key) {
  auto it = ACTIVE_MENU_INDICES().find(key);
  if (it == ACTIVE_MENU_INDICES().end()) return {};
  if (auto* op = std::get_if<std::function<void()>>(&it->second)) return *op;
  return {};
}
std::string& MENU_LAST_SECTION() {
  static std::string s = "overview";
  return s;
}
double& MENU_TOGGLE_LAST_TS() {
  static double ts = 0;
  return ts;
}
std::string& MENU_TOGGLE_LAST_SRC() {
  static std::string src;
  return src;
}

double menu_now() {
  if (clock_override()) return clock_override()();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool _popup_exists(const MenuWindow* win) {
  return win && !win->_menu_destroyed;
}

bool _popup_is_visible(const MenuWindow* win) {
  return _popup_exists(win) && win->isVisible() && alpha_of(win) > HIDDEN_ALPHA;
}

MenuWindow* current_menu_window() {
  if (MenuWindow* w = menu_refs().HAMBURGER_POPUP; _popup_exists(w)) return w;
  if (MenuWindow* w = menu_refs().ACTIVE_MENU; _popup_exists(w)) return w;
  return nullptr;
}

std::string current_theme_name() {
  std::string t = lower_trimmed(velloq::theme::CURRENT_THEME());
  if (t.empty())
    if (core::App* a = app()) {
      const auto v = a->setting("theme");
      if (v.is_string()) t = lower_trimmed(v.get<std::string>());
    }
  return t.empty() ? "dark" : t;
}

// ---- toggle_menu ----

void toggle_menu(const QEvent* event, const std::string& start_section) {
  const auto started = std::chrono::steady_clock::now();
  toolbar::MENU_PREWARM_ABORT().store(true);

  // The same kind of call twice within 0.1 s is one call.
  const std::string source = event ? "event" : "direct";
  const double now = menu_now();
  if (source == MENU_TOGGLE_LAST_SRC() && now - MENU_TOGGLE_LAST_TS() < DOUBLE_CALL_S) return;
  MENU_TOGGLE_LAST_TS() = now;
  MENU_TOGGLE_LAST_SRC() = source;
  log().debug("toggle_menu called");

  const std::string token = accounts::session::current_token();
  if (token.empty()) {
    core::guarded("menu toast", [] {
      velloq::ui::toasts::warn_toast("You must be logged in to access the menu.");
    });
    return;
  }

  // An open menu closes; an open add-on detail panel stays and reappears with it.
  MenuWindow* win = current_menu_window();
  if (win && (win->_menu_is_open || _popup_is_visible(win))) {
    record_close(win);
    velloq::ui::fade::set_window_alpha(win, 0.0);
    win->hide();
    return;
  }

  // The section: the request, or what the window was closed on, or the last section shown.
  std::string requested = lower_trimmed(start_section);
  if (requested.empty()) requested = "overview";
  if (requested == "overview" && win) {
    if (!win->_menu_last_closed_section.empty())
      requested = win->_menu_last_closed_section;
    else if (!MENU_LAST_SECTION().empty())
      requested = MENU_LAST_SECTION();
  }

  // A hidden window is shown again as it is.
  if (win && popup_hidden(win)) {
    const std::string wanted = resolve_section(requested);
    core::guarded("_reposition_menu_popup", [&] { _reposition_menu_popup(win); });
    refresh_live_values();
    core::guarded("refresh_user_info_cache_async",
                  [] { cache::refresh_user_info_cache_async(&cache::refresh_open_menu, false); });
    if (hidden_needs_rebuild(win, wanted)) {
      // After a theme switch (or with its section gone) the window must be rebuilt first.
      _show_menu(ShowMenuOptions{false, requested});
      return;
    }
    _show_hidden_popup_ready(win, wanted);
    return;
  }

  // A cache of another account is seeded for this one.
  core::guarded("menu cache seed", [&] {
    if (cache::account_cache().USER_INFO_CACHE_TOKEN == token) return;
    std::int64_t credits = 0;
    if (core::App* a = app()) {
      const auto settings = a->settings();
      const auto stored = settings.value("user_token", core::json());
      if (stored.is_string() && stored.get<std::string>() == token)
        credits = velloq::utils::whole_number(settings.value("credits", core::json(0))).value_or(0);
    }
    cache::with_account_cache([&](cache::AccountDataCache& c) {
      c.cached_tier = core::json::object();
      c.cached_credits = credits;
      c.cached_rewards = core::json::array();
      c.USER_INFO_CACHE_VALID = true;
      c.USER_INFO_CACHE_TOKEN = token;
    });
  });
  core::guarded("menu token mirror", [&] { accounts::signin::set_login_user_token(token); });
  core::guarded("open_menu event", [] { accounts::telemetry::log_event("open_menu"); });

  bool show_loading = false;
  core::guarded("menu seed check", [&] {
    if (cache::account_cache().USER_INFO_CACHE_VALID) return;
    core::App* a = app();
    if (!a) return;
    const auto s = a->settings();
    const bool has_token = s.contains("user_token") && velloq::utils::truthy(s["user_token"]);
    const bool has_credits = s.contains("credits") || s.contains("max_credits");
    show_loading = !has_token || !has_credits;
  });

  const ShowMenuOptions options{show_loading, requested};
  _show_menu(options);

  // A show that did not happen is tried once more.
  if (core::App* a = app()) {
    const double requested_at = menu_now();
    a->after(ENSURE_OPEN_MS, [options, requested_at] {
      core::guarded("_ensure_menu_open_once",
                    [&] { _ensure_menu_open_once(options, requested_at); });
    });
  }

  core::guarded("menu cache refresh", [&] {
    const cache::AccountDataCache c = cache::account_cache();
    const bool due = c.USER_INFO_LAST_REFRESH_AT <= 0 || token.empty() ||
                     c.USER_INFO_LAST_REFRESH_TOKEN != token ||
                     cache::refresh_clock_now() - c.USER_INFO_LAST_REFRESH_AT >
                         cache::USER_INFO_MIN_REFRESH_INTERVAL_S;
    if (due)
      cache::refresh_user_info_cache_async(&cache::refresh_open_menu, true);
    else if (core::App* a = app())
      a->after(0, [] { refresh_live_values(); });
    if (show_loading) cache::refresh_user_info_cache_async(&cache::refresh_open_menu, false);
  });

  core::logging::_timing_log("toggle_menu", std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - started)
                                                .count());
}

// ---- _show_menu ----

void _show_menu(bool show_loading, const std::string& start_section, bool force_refresh,
                bool prewarm) {
  ShowMenuOptions o;
  o.show_loading = show_loading;
  o.start_section = start_section;
  o.force_refresh = force_refresh;
  o.prewarm = prewarm;
  _show_menu(o);
}

void _show_menu(const ShowMenuOptions& options) {
  std::shared_ptr<const toolbar::MenuIcons> icons;
  core::guarded("_get_menu_icons", [&] { icons = toolbar::_get_menu_icons(); });
  if (!core::root_window()) return;
  if (!toolbar::toolbar_widget("menu")) {
    log().warning("menu_icon not available or not a widget");
    return;
  }
  MenuWindow* win = menu_refs().HAMBURGER_POPUP;
  if (!_popup_exists(win)) return build_menu(nullptr, options, icons);

  std::string stripped = velloq::utils::trim(options.start_section);
  if (stripped.empty()) stripped = "overview";
  const std::string wanted = resolve_section(stripped, false);
  if (options.force_refresh) return build_menu(win, options, icons);

  if (popup_hidden(win)) {
    if (hidden_needs_rebuild(win, wanted)) {
      ShowMenuOptions o = options;
      o.start_section = stripped;
      o.force_refresh = true;
      return _show_menu(o);
    }
    if (options.prewarm) return;  // stays withdrawn at opacity 0, not marked open
    show_placed(win, false, true, false);
    const std::uint64_t seq = ++win->_menu_open_seq;
    if (core::App* a = app()) {
      const QPointer<MenuWindow> ref(win);
      ShowMenuOptions o = options;
      o.start_section = stripped;
      a->after(POST_SHOW_NAVIGATE_MS, [ref, seq, o] {
        core::guarded("_post_show_navigate_and_verify",
                      [&] { _post_show_navigate_and_verify(ref, seq, o); });
      });
    }
    return;
  }

  // Visible: another section is navigated to, the one shown closes the menu.
  if (wanted != win->_active_section && win->_navigate_to_section) {
    if (!win->_navigate_to_section(wanted)) return;
    show_placed(win, false, !options.prewarm, options.prewarm);
    return;
  }
  _close_hamburger_popup(win);
}

// ---- closing and destroying ----

void _close_hamburger_popup(MenuWindow* fallback) {
  MenuWindow* win = current_menu_window();
  if (!win && _popup_exists(fallback)) win = fallback;
  if (!win) return;
  core::guarded("menu tooltips", [&] {
    for (auto& tip : win->_rw_tooltips)
      if (tip) tip->_hide_tip();
  });
  record_close(win);
  velloq::ui::fade::set_window_alpha(win, 0.0);
  core::guarded("menu detail panel", [&] {
    if (QWidget* modal = win->_addon_detail_modal) {
      modal->hide();
      modal->deleteLater();
    }
    win->_addon_detail_modal = nullptr;
    win->_addon_detail_shadow = nullptr;
    win->_addon_modal_open = false;
  });
  win->hide();
  menu_refs().HAMBURGER_POPUP = win;
  ++win->_menu_open_seq;
}

void destroy_menu_window() {
  MenuWindow* win = menu_refs().HAMBURGER_POPUP;
  if (!win) win = menu_refs().ACTIVE_MENU;
  if (win && !win->_menu_destroyed) {
    core::guarded("menu withdraw", [&] {
      velloq::ui::fade::set_window_alpha(win, 0.0);
      win->hide();
    });
    win->_menu_destroyed = true;
    win->_menu_is_open = false;
    // The caller may be a handler inside the window (the Logout row): it goes at the next turn
    // of the event loop, and counts as gone from now on.
    win->deleteLater();
    if (auto unhook = std::exchange(win->_outside_click_unhook, nullptr))
      core::guarded("_outside_click_unhook", unhook);
  }
  menu_refs() = MenuRefs{};
  ACTIVE_MENU_INDICES().clear();
}

// ---- placement and showing ----

Rect menu_placement(const Rect& tb, const Rect& mon) {
  Rect r;
  r.width = std::min(MENU_MAX_W,
                     std::max(MENU_MIN_W, static_cast<int>(std::floor(MENU_SHARE * mon.width))));
  r.height = std::min(MENU_MAX_H,
                      std::max(MENU_MIN_H, static_cast<int>(std::floor(MENU_SHARE * mon.height))));
  const int centre = static_cast<int>(std::trunc(tb.x + tb.width / 2.0));
  int x = static_cast<int>(std::trunc(centre - r.width / 2.0));
  const int min_x = mon.x + EDGE_MARGIN;
  x = std::min(std::max(x, min_x), std::max(min_x, mon.x + mon.width - r.width - EDGE_MARGIN));
  int y = tb.y - r.height - TOOLBAR_GAP;
  if (y < mon.y + EDGE_MARGIN)
    y = std::min(tb.y + tb.height + TOOLBAR_GAP,
                 std::max(mon.y + EDGE_MARGIN, mon.y + mon.height - r.height - EDGE_MARGIN));
  r.x = x;
  r.y = y;
  return r;
}

void _reposition_menu_popup(MenuWindow* win) {
  if (_popup_exists(win)) place(win, false);
}

void _position_and_show(MenuWindow* win, bool fade, bool take_focus, bool prewarm) {
  if (!_popup_exists(win)) return;
  velloq::ui::fade::set_window_alpha(win, 0.0);
  flush_layouts(win);
  if (!prewarm) refresh_live_values();
  core::guarded("menu placement", [&] { place(win, true); });
  win->show();
  win->raise();
  if (take_focus) win->activateWindow();
  win->_menu_is_open = true;
  win->_menu_opened_at = menu_now();
  clear_outside_flag(win);
  if (core::App* a = app()) {
    const QPointer<MenuWindow> ref(win);
    a->after(ENSURE_VISIBLE_MS, [ref] {
      core::guarded("_ensure_popup_visible", [&] { _ensure_popup_visible(ref); });
    });
  }
  if (fade) {
    velloq::ui::fade::fade_in(win, 1.0, FADE_STEP, FADE_DELAY_MS);
    debug_items(win);
    return;
  }
  if (!prewarm) {
    flush_layouts(win);
    velloq::ui::fade::set_window_alpha(win, 1.0);
  }
  debug_items(win);
}

void show_placed(MenuWindow* win, bool fade, bool take_focus, bool prewarm) {
  try {
    _position_and_show(win, fade, take_focus, prewarm);
  } catch (const std::exception& e) {
    log().error(std::string("Error positioning hamburger popup: ") + e.what());
  } catch (...) {
    log().error("Error positioning hamburger popup");
  }
}

void finish_build_show(MenuWindow* win, const ShowMenuOptions& options, bool fresh) {
  if (!_popup_exists(win)) return;
  if (options.prewarm) {
    velloq::ui::fade::set_window_alpha(win, 0.0);
    win->hide();
    return;
  }
  show_placed(win, fresh, fresh, false);
  const std::uint64_t seq = ++win->_menu_open_seq;
  core::App* a = app();
  if (!a) return;
  const QPointer<MenuWindow> ref(win);
  a->after(POST_SHOW_SYNC_MS, [ref, seq] {
    core::guarded("_post_show_sync_and_verify", [&] { _post_show_sync_and_verify(ref, seq); });
  });
  if (toolbar::THEME_SWITCH_IN_PROGRESS().load())
    a->after(AFTER_SHOW_SYNC_MS,
             [ref] { core::guarded("_after_show_sync", [&] { _after_show_sync(ref); }); });
}

// ---- dragging ----

QPoint drag_position(QPoint pointer, int drag_dx, int drag_dy, QSize size, const Rect& vs,
                     const std::function<Rect(int, int)>& monitor_for) {
  const int w = size.width(), h = size.height();
  int x = pointer.x() - drag_dx;
  int y = pointer.y() - drag_dy;
  const int min_x = vs.x + EDGE_MARGIN;
  x = std::min(std::max(x, min_x), std::max(min_x, vs.x + vs.width - w - EDGE_MARGIN));
  const Rect mon = monitor_for ? monitor_for(static_cast<int>(std::floor(x + w / 2.0)),
                                             static_cast<int>(std::floor(y + h / 2.0)))
                               : vs;
  const int min_y = mon.y + EDGE_MARGIN;
  y = std::min(std::max(y, min_y), std::max(min_y, mon.y + mon.height - h - EDGE_MARGIN));
  return {x, y};
}

void install_drag_handle(MenuWindow* win, QWidget* handle) {
  if (win && handle) new DragHandle(handle, win);
}

void _popup_drag_start(MenuWindow* win, QWidget* pressed, QPoint global) {
  if (!win || undraggable(pressed)) return;
  win->_drag_active = true;
  win->_drag_dx = global.x() - win->x();
  win->_drag_dy = global.y() - win->y();
}

void _popup_drag_move(MenuWindow* win, QPoint global) {
  if (!win || !win->_drag_active) return;
  const QPoint p = drag_position(
      global, win->_drag_dx, win->_drag_dy, win->size(), velloq::geometry::_virtual_screen_bounds(),
      [](int x, int y) { return velloq::geometry::_monitor_bounds_for_point(x, y); });
  win->move(p);
}

void _popup_drag_end(MenuWindow* win) {
  if (win) win->_drag_active = false;
}

// ---- the close control ----

namespace {
void swap_close_image(MenuWindow* win, bool hover) {
  auto* label = win ? qobject_cast<QLabel*>(win->_menu_close_lbl.data()) : nullptr;
  if (!label) return;
  QPixmap pix;
  if (auto icons = toolbar::_get_menu_icons()) {
    auto it = icons->find(hover ? "menu_close_x_hover" : "menu_close_x");
    if (it != icons->end()) pix = it->second;
  }
  if (pix.isNull()) pix = label->property(hover ? "_ic_hover" : "_ic_normal").value<QPixmap>();
  if (!pix.isNull()) label->setPixmap(pix);
}
}  // namespace

void _close_enter(MenuWindow* win) {
  swap_close_image(win, true);
}

void _close_leave(MenuWindow* win) {
  swap_close_image(win, false);
}

namespace testing {
void set_clock(std::function<double()> now) {
  clock_override() = std::move(now);
}
void reset() {
  MenuWindow* a = menu_refs().HAMBURGER_POPUP;
  MenuWindow* b = menu_refs().ACTIVE_MENU;
  delete a;
  if (b != a) delete b;
  menu_refs() = MenuRefs{};
  ACTIVE_MENU_INDICES().clear();
  MENU_LAST_SECTION() = "overview";
  MENU_TOGGLE_LAST_TS() = 0;
  MENU_TOGGLE_LAST_SRC().clear();
}
}  // namespace testing

}  // namespace menu
