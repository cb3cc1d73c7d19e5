#include "toolbar/reveal.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <atomic>

#include "accounts/account_cache.h"
#include "accounts/signin.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "platform/window_style.h"
#include "platform/windows.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"

namespace toolbar {

namespace {

// Set on the root window once the toolbar has stood visible there.
constexpr const char* REVEALED_PROPERTY = "_qz_revealed";

using core::guarded;
using json = nlohmann::ordered_json;

constexpr double QUICK_SAFETY_ALPHA = 0.1;
constexpr int MIN_FORCED_W = 200;
constexpr int MIN_FORCED_H = 30;
constexpr int STRANDED_EDGE = 12;
constexpr int EDGE_MARGIN = 10;
constexpr int TINY = 10;
constexpr int READY_CANVAS_W = 50;
constexpr int READY_CANVAS_H = 20;

std::atomic<bool> g_shown_once{false};
int g_icon_retries = 0;
std::function<void(std::function<void()>)> g_refresh_override;

bool flag(const QWidget* w, const char* name) {
  return w && w->property(name).toBool();
}
void set_flag(QWidget* w, const char* name, bool on) {
  if (w) w->setProperty(name, on);
}
core::TaskId task_prop(const QWidget* w, const char* name) {
  return w->property(name).toULongLong();
}

core::ProcessState* state() {
  return core::current() ? &core::current()->state() : nullptr;
}
bool in_tray() {
  return state() && (state()->START_IN_TRAY.load() || state()->is_in_tray.load());
}
bool pinned() {
  return state() && state()->IS_PINNED.load();
}
bool login_window_open() {
  bool open = false;
  guarded("sign-in window", [&] { open = accounts::signin::_login_win_ref() != nullptr; });
  return open;
}
double target_alpha() {
  return velloq::theme::_toolbar_target_alpha();
}
bool shown(const QWidget* root) {
  return velloq::ui::fade::window_alpha(root) >= VISIBLE_ALPHA && root->isVisible();
}

platform::WindowHandle handle_of(QWidget* w) {
  return w ? static_cast<platform::WindowHandle>(w->winId()) : 0;
}
void lift_on_top(QWidget* root) {
  // Raised without activation: the toolbar never takes the focus from the user's application.
  root->raise();
  platform::windows().set_always_on_top(handle_of(root), true);
}
void on_top_again(QWidget* root) {
  root->raise();
  platform::windows().set_always_on_top(handle_of(root), false);
  platform::windows().set_always_on_top(handle_of(root), true);
}

// "Let pending geometry work finish": activate the layouts, never spin the event loop.
QSize settle() {
  QSize content;
  if (QWidget* frame = toolbar_content_frame()) {
    if (frame->layout()) frame->layout()->activate();
    content = frame->sizeHint();
  }
  return content;
}

std::optional<std::int64_t> int_setting(const json& s, const char* key) {
  auto it = s.find(key);
  if (it == s.end() || it->is_null()) return std::nullopt;
  return velloq::utils::whole_number(*it);
}
json live_settings() {
  return core::current() ? core::current()->settings() : json::object();
}

int clamp_lower_wins(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<int>(std::max(lo, std::min(v, hi)));
}

std::optional<int> first_int(const json& s, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (auto v = int_setting(s, k)) return static_cast<int>(*v);
  return std::nullopt;
}
void snap_pinned() {
  const json s = live_settings();
  controls().set_pinned_position(first_int(s, {"pinned_x", "pin_hint_x", "last_pos_x"}),
                                 first_int(s, {"pinned_y", "pin_hint_y", "last_pos_y"}));
}

void debug_state(QWidget* root, const std::string& what) {
  core::logging::print_line(
      what + " alpha=" + std::to_string(velloq::ui::fade::window_alpha(root)) +
      " geometry=" + std::to_string(root->width()) + "x" + std::to_string(root->height()) + "+" +
      std::to_string(root->x()) + "+" + std::to_string(root->y()) + " viewable=" +
      (root->isVisible() ? "1" : "0") + " state=" + (root->isVisible() ? "normal" : "withdrawn"));
}

void request_account_refresh(std::function<void()> callback) {
  if (g_refresh_override) {
    g_refresh_override(std::move(callback));
    return;
  }
  accounts::cache::refresh_user_info_cache_async(
      accounts::cache::RefreshCallback::of(std::move(callback)), false);
}

// A failure of the test itself counts as ready.
bool _is_ready(QWidget* root) {
  try {
    return toolbar_ready(root);
  } catch (...) {
    return true;
  }
}

// The size the forcing failsafes give a window that reports none worth showing.
QSize forced_size(QWidget* root) {
  const QSize content = settle();
  const int pad =
      root->property("frame_padding").isValid() ? root->property("frame_padding").toInt() : 5;
  const int border = root->property("frame_border_width").isValid()
                         ? root->property("frame_border_width").toInt()
                         : 1;
  const int inset = 2 * (pad + border);
  return {std::max(MIN_FORCED_W, content.width() + inset),
          std::max(MIN_FORCED_H, content.height() + inset)};
}

void mark_revealed(QWidget* root) {
  g_shown_once = true;
  guarded("reveal note", [root] { note_revealed(root, /*force=*/true); });
}

bool failsafe_may_act(const std::shared_ptr<RevealBuild>& b) {
  QWidget* root = b->root;
  return root && b->_reveal_is_current() && !in_tray() && !login_window_open() &&
         !flag(root, "_reveal_after_layout") && !flag(root, "_perms_reveal_pending");
}

void _force_show_later(const std::shared_ptr<RevealBuild>& b) {
  if (!failsafe_may_act(b)) return;
  QWidget* root = b->root;
  root->show();
  lift_on_top(root);
  if (velloq::ui::fade::window_alpha(root) < VISIBLE_ALPHA) {
    velloq::ui::fade::set_window_alpha(root, target_alpha());
    mark_revealed(root);
  }
}

void _force_reveal_failsafe(const std::shared_ptr<RevealBuild>& b) {
  if (!failsafe_may_act(b)) return;
  QWidget* root = b->root;
  if (shown(root)) return;
  debug_state(root, "[DEBUG] force reveal failsafe running");
  set_flag(root, "_reveal_after_layout", false);
  const QSize size = forced_size(root);
  int x = root->x(), y = root->y();
  const json s = live_settings();
  std::optional<std::int64_t> lx = state() ? state()->LAST_POS_X() : std::nullopt;
  if (!lx) lx = int_setting(s, "last_pos_x");
  if (lx && (x <= STRANDED_EDGE || y <= STRANDED_EDGE)) {
    std::optional<std::int64_t> ly = state() ? state()->LAST_POS_Y() : std::nullopt;
    if (!ly) ly = int_setting(s, "last_pos_y");
    x = static_cast<int>(*lx);
    y = static_cast<int>(ly.value_or(10));
  }
  if (auto* screen = QGuiApplication::primaryScreen()) {
    const QSize sz = screen->size();
    if (sz.width() > 0 && sz.height() > 0) {
      x = clamp_lower_wins(x, EDGE_MARGIN, sz.width() - size.width() - EDGE_MARGIN);
      y = clamp_lower_wins(y, EDGE_MARGIN, sz.height() - size.height() - EDGE_MARGIN);
    }
  }
  root->setGeometry(x, y, size.width(), size.height());
  root->show();
  velloq::ui::fade::set_window_alpha(root, target_alpha());
  lift_on_top(root);
  mark_revealed(root);
}

void _hard_reveal_if_still_hidden(const std::shared_ptr<RevealBuild>& b) {
  if (!failsafe_may_act(b)) return;
  QWidget* root = b->root;
  const bool tiny = root->width() <= TINY || root->height() <= TINY;
  if (shown(root) && !tiny) return;
  debug_state(root, "[DEBUG] hard reveal: forcing toolbar visible");
  set_flag(root, "_reveal_after_layout", false);
  root->show();
  if (tiny) {
    const QSize size = forced_size(root);
    root->resize(size);
  }
  root->show();
  if (!root->isVisible()) {
    platform::window_style().set_frameless(handle_of(root), false);
    root->show();
    platform::window_style().set_frameless(handle_of(root), true);
  }
  velloq::ui::fade::set_window_alpha(root, target_alpha());
  on_top_again(root);
  mark_revealed(root);
  debug_state(root, "[DEBUG] hard reveal: done");
}

void _fallback_toggle_if_needed(const std::shared_ptr<RevealBuild>& b) {
  QWidget* root = b->root;
  if (!root || !b->_reveal_is_current() || root->isVisible()) return;
  // A window manager that left the borderless window unmapped maps a framed one; switching the
  // frame back afterwards keeps the toolbar borderless.
  root->setWindowTitle(velloq::config::APP_NAME);
  platform::window_style().set_tool_window(handle_of(root), false);
  platform::window_style().set_frameless(handle_of(root), false);
  root->show();
  platform::window_style().set_frameless(handle_of(root), true);
}

void reveal_pass(const std::weak_ptr<RevealBuild>& weak, bool reveal_now) {
  if (auto b = weak.lock()) _finalize_layout(b, reveal_now);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void _cancel_toolbar_reveal_jobs(QWidget* root_win) {
  if (!root_win) return;
  guarded("reveal generation", [&] {
    const QVariant g = root_win->property("_toolbar_reveal_generation");
    bool ok = true;
    const qlonglong old = g.isValid() ? g.toLongLong(&ok) : 0;
    root_win->setProperty("_toolbar_reveal_generation", ok ? old + 1 : 1);
  });
  core::App* a = core::current();
  for (const char* key :
       {"_layout_finalize_job", "_layout_finalize_job2", "_startup_icon_retry_job"}) {
    guarded("cancel job", [&] {
      if (const core::TaskId id = task_prop(root_win, key); id && a) a->cancel(id);
    });
    root_win->setProperty(key, QVariant());
  }
  for (const QVariant& v : root_win->property("_toolbar_reveal_jobs").toList())
    guarded("cancel job", [&] {
      if (a) a->cancel(v.toULongLong());
    });
  root_win->setProperty("_toolbar_reveal_jobs", QVariantList());
  root_win->setProperty("_toolbar_reveal_token", QVariant());
}

bool is_parked(const QPoint& pos) {
  return pos.x() <= PARKED_LIMIT || pos.y() <= PARKED_LIMIT;
}

void note_revealed(QWidget* root, bool force) {
  if (!root || !root->isVisible() || is_parked(root->pos())) return;
  if (force || velloq::ui::fade::window_alpha(root) >= VISIBLE_ALPHA)
    root->setProperty(REVEALED_PROPERTY, true);
}

bool was_revealed(const QWidget* root) {
  return root && root->property(REVEALED_PROPERTY).toBool();
}

bool TOOLBAR_HAS_SHOWN_ONCE() {
  return g_shown_once.load();
}

bool RevealBuild::_reveal_is_current() const {
  return root && root->property("_toolbar_reveal_generation").toLongLong() == generation &&
         !flag(root, "_login_screen_active");
}

core::TaskId RevealBuild::_schedule_reveal_job(int delay_ms, std::function<void()> fn) {
  core::App* a = core::current();
  if (!a || !root) return 0;
  core::TaskId id = 0;
  guarded("schedule reveal job", [&] {
    RevealBuild self = *this;
    id = a->after(delay_ms, [self, fn = std::move(fn)] {
      if (!self._reveal_is_current()) return;
      guarded("reveal job", fn);
    });
    QVariantList jobs = root->property("_toolbar_reveal_jobs").toList();
    jobs.push_back(QVariant::fromValue<qulonglong>(id));
    root->setProperty("_toolbar_reveal_jobs", jobs);
  });
  return id;
}

void decide_hidden_build(RevealBuild& b) {
  QWidget* root = b.root;
  if (!root) return;
  const bool withdrawn = !root->isVisible();
  double alpha = 1.0;
  guarded("alpha", [&] { alpha = velloq::ui::fade::window_alpha(root); });
  b.first_show = !g_shown_once.load();
  const bool asked = flag(root, "_reveal_after_layout");
  b.hidden = withdrawn || alpha < VISIBLE_ALPHA || b.first_show || asked;
  if (asked) set_flag(root, "_reveal_after_layout", false);
  if (b.first_show) {
    root->hide();
  }
  if (b.hidden) {
    // Without a compositor a mapped window at opacity 0 is still drawn: a hidden build keeps a
    // withdrawn window unmapped until its reveal, and one already on screen stays mapped.
    velloq::ui::fade::set_window_alpha(root, 0.0);
  } else {
    root->show();
    lift_on_top(root);
  }
}

bool core_icons_ready_or_retry(RevealBuild& b, bool every_core_icon_has_image,
                               std::function<void()> rebuild) {
  QWidget* root = b.root;
  if (!root) return true;
  if (every_core_icon_has_image || g_icon_retries >= ICON_MAX_RETRIES) {
    g_icon_retries = 0;
    return true;
  }
  ++g_icon_retries;
  velloq::ui::fade::set_window_alpha(root, 0.0);
  root->hide();
  core::App* a = core::current();
  if (!a) return false;
  if (const core::TaskId old = task_prop(root, "_startup_icon_retry_job")) a->cancel(old);
  RevealBuild self = b;
  const core::TaskId id = a->after(ICON_RETRY_MS, [self, rebuild] {
    if (!self._reveal_is_current()) return;
    guarded("_retry_startup_build", rebuild);
  });
  root->setProperty("_startup_icon_retry_job", QVariant::fromValue<qulonglong>(id));
  return false;
}

void schedule_finalize(const std::shared_ptr<RevealBuild>& b) {
  QWidget* root = b->root;
  core::App* a = core::current();
  if (!root || !a) return;
  for (const char* key : {"_layout_finalize_job", "_layout_finalize_job2"}) {
    if (const core::TaskId id = task_prop(root, key)) a->cancel(id);
    root->setProperty(key, QVariant());
  }
  const std::weak_ptr<RevealBuild> weak = b;
  const auto store = [root](const char* key, core::TaskId id) {
    root->setProperty(key, QVariant::fromValue<qulonglong>(id));
  };
  if (!b->hidden) {
    store("_layout_finalize_job",
          b->_schedule_reveal_job(PLAIN_PASS_MS, [weak] { reveal_pass(weak, false); }));
    store("_layout_finalize_job2",
          b->_schedule_reveal_job(PLAIN_PASS2_MS, [weak] { reveal_pass(weak, false); }));
    return;
  }
  store("_layout_finalize_job", b->_schedule_reveal_job(0, [weak] { reveal_pass(weak, false); }));
  if (flag(root, "_quick_reveal")) {
    set_flag(root, "_quick_reveal", false);
    set_flag(root, "_perms_reveal_pending", true);
    b->_schedule_reveal_job(QUICK_FINALIZE_MS, [weak] {
      auto bb = weak.lock();
      if (!bb || !bb->root) return;
      set_flag(bb->root, "_perms_reveal_pending", false);
      _finalize_layout(bb, true);
    });
    b->_schedule_reveal_job(QUICK_SAFETY_MS, [weak] {
      auto bb = weak.lock();
      if (!bb || !bb->root) return;
      if (velloq::ui::fade::window_alpha(bb->root) >= QUICK_SAFETY_ALPHA) return;
      set_flag(bb->root, "_perms_reveal_pending", false);
      _finalize_layout(bb, true);
    });
    return;
  }
  set_flag(root, "_perms_reveal_pending", true);
  guarded("account refresh for the reveal", [&] {
    request_account_refresh([weak] {
      auto bb = weak.lock();
      if (!bb || !bb->root || !bb->_reveal_is_current() || login_window_open()) return;
      QWidget* r = bb->root;
      const bool already = shown(r);
      set_flag(r, "_perms_reveal_pending", false);
      if (!already) _finalize_layout(bb, true);
    });
  });
  b->_schedule_reveal_job(SAFETY_REVEAL_MS, [weak] {
    auto bb = weak.lock();
    if (!bb || !bb->root || login_window_open()) return;
    if (velloq::ui::fade::window_alpha(bb->root) >= VISIBLE_ALPHA) return;
    set_flag(bb->root, "_perms_reveal_pending", false);
    _finalize_layout(bb, true);
  });
}

void _finalize_layout(const std::shared_ptr<RevealBuild>& b, bool reveal_now) {
  QWidget* root = b->root;
  // Only the current build; held in the tray it never shows.
  if (!root || !b->_reveal_is_current()) return;
  const bool tray = in_tray();
  if (tray) reveal_now = false;
  const int W = b->size.width(), H = b->size.height();

  // The canvas takes the laid-out size.
  guarded("finalize: canvas", [&] {
    settle();
    if (QWidget* canvas = toolbar_canvas()) canvas->resize(W, H);
  });
  // Placed: snapped into its pin corner, else kept inside the desktop.
  guarded("finalize: place", [&] {
    if (pinned()) {
      snap_pinned();
      return;
    }
    int x = root->x(), y = root->y();
    const auto vb = velloq::geometry::_virtual_screen_bounds();
    if (vb.width > 0 && vb.height > 0) {
      x = clamp_lower_wins(x, vb.x + EDGE_MARGIN, vb.right() - W - EDGE_MARGIN);
      y = clamp_lower_wins(y, vb.y + EDGE_MARGIN, vb.bottom() - H - EDGE_MARGIN);
    }
    root->setGeometry(x, y, W, H);
  });
  // The content frame fits inside the border; decorations are redrawn.
  guarded("finalize: content", [&] {
    if (QWidget* frame = toolbar_content_frame())
      frame->resize(std::max(1, W - 2 * 6), std::max(1, H - 2 * 6));
    if (b->relayout_decorations) b->relayout_decorations();
    settle();
  });
  // A plain pass of a hidden build, and every pass while the toolbar is held in the tray,
  // stop before showing anything.
  if ((!reveal_now && b->hidden) || tray) {
    if (flag(root, "_reveal_after_layout")) velloq::ui::fade::set_window_alpha(root, 0.0);
    return;
  }

  // A reveal now: shown transparent, then faded to its target opacity.
  if (reveal_now) {
    velloq::ui::fade::set_window_alpha(root, 0.0);
    root->show();
    const int tries = root->property("_reveal_ready_tries").toInt();
    if (!_is_ready(root) && tries < READY_MAX_TRIES) {
      root->setProperty("_reveal_ready_tries", tries + 1);
      b->_schedule_reveal_job(READY_RETRY_MS,
                              [weak = std::weak_ptr<RevealBuild>(b)] { reveal_pass(weak, true); });
      return;
    }
    root->setProperty("_reveal_ready_tries", 0);
    velloq::ui::fade::set_window_alpha(root, target_alpha());
    guarded("reveal: place", [&] {
      if (pinned()) return;
      if (const auto saved = velloq::geometry::_load_account_pos()) {
        const auto vb = velloq::geometry::_virtual_screen_bounds();
        const int w = root->width(), h = root->height();
        root->move(clamp_lower_wins(saved->x, vb.x, vb.right() - std::max(w, TINY)),
                   clamp_lower_wins(saved->y, vb.y, vb.bottom() - std::max(h, TINY)));
        return;
      }
      settle();
      const int w = root->width(), h = root->height();
      const json s = live_settings();
      double hx = root->x(), hy = root->y();
      for (const auto& [kx, ky] :
           {std::pair{"post_login_monitor_hint_x", "post_login_monitor_hint_y"},
            std::pair{"login_monitor_hint_x", "login_monitor_hint_y"},
            std::pair{"last_login_popup_x", "last_login_popup_y"}}) {
        const auto px = int_setting(s, kx), py = int_setting(s, ky);
        if (px && py) {
          hx = static_cast<double>(*px);
          hy = static_cast<double>(*py);
          break;
        }
      }
      const auto m = velloq::geometry::_monitor_bounds_for_point(hx, hy);
      if (w <= TINY || h <= TINY || m.width <= 0 || m.height <= 0) return;
      int x = static_cast<int>(m.x + (m.width - w) / 2.0);
      int y = m.y + m.height - h - 80;
      x = clamp_lower_wins(x, m.x + EDGE_MARGIN, m.x + m.width - w - EDGE_MARGIN);
      y = clamp_lower_wins(y, m.y + EDGE_MARGIN, m.y + m.height - h - EDGE_MARGIN);
      root->move(x, y);
      if (state()) state()->set_LAST_POS(x, y);
      if (core::App* a = core::current()) {
        a->with_settings([&](json& live) {
          live["last_pos_x"] = x;
          live["last_pos_y"] = y;
          for (const char* k : {"post_login_monitor_hint_x", "post_login_monitor_hint_y",
                                "login_monitor_hint_x", "login_monitor_hint_y"})
            live.erase(k);
        });
        a->save_settings();
      }
    });
  } else {
    root->show();
  }

  // Shown as it is, with one hide-and-show later should the window manager not map it.
  root->show();
  b->_schedule_reveal_job(FALLBACK_TOGGLE_MS, [weak = std::weak_ptr<RevealBuild>(b)] {
    if (auto bb = weak.lock()) _fallback_toggle_if_needed(bb);
  });
  guarded("borderless", [&] { platform::window_style().set_frameless(handle_of(root), true); });
  guarded("on top", [&] { on_top_again(root); });

  // The reveal is noted and its flags cleared.
  if (reveal_now) {
    set_flag(root, "_reveal_after_layout", false);
    mark_revealed(root);
    if (!flag(root, "_debug_reveal_logged")) {
      set_flag(root, "_debug_reveal_logged", true);
      debug_state(root, "[DEBUG] reveal_now: toolbar visible");
    }
  } else if (flag(root, "_reveal_after_layout")) {
    velloq::ui::fade::set_window_alpha(root, 0.0);
  }
}

void finish_build(const std::shared_ptr<RevealBuild>& b) {
  QWidget* root = b->root;
  if (!root) return;
  const std::weak_ptr<RevealBuild> weak = b;
  // A hidden build stays transparent; a visible one is shown at once.
  if (b->hidden) {
    velloq::ui::fade::set_window_alpha(root, 0.0);
  } else {
    velloq::ui::fade::set_window_alpha(root, target_alpha());
    mark_revealed(root);
  }
  // Forced reveals should no layout pass reveal it.
  for (int ms : FORCE_REVEAL_MS)
    b->_schedule_reveal_job(ms, [weak] {
      if (auto bb = weak.lock()) _force_reveal_failsafe(bb);
    });
  // A hidden build whose window is withdrawn stays so until its reveal.
  if (!b->first_show && !in_tray() && !flag(root, "_login_screen_active") &&
      (!b->hidden || root->isVisible())) {
    root->show();
    lift_on_top(root);
  }
  // Forced shows of a window that never mapped.
  for (int ms : FORCE_SHOW_MS)
    b->_schedule_reveal_job(ms, [weak] {
      if (auto bb = weak.lock()) _force_show_later(bb);
    });
  b->_schedule_reveal_job(HARD_REVEAL_MS, [weak] {
    if (auto bb = weak.lock()) _hard_reveal_if_still_hidden(bb);
  });
}

void _prefetch_account_data() {
  if (g_refresh_override)
    g_refresh_override({});
  else
    accounts::cache::_prefetch_user_info_cache();
}

namespace testing {
void reset_reveal() {
  g_shown_once = false;
  g_icon_retries = 0;
  g_refresh_override = nullptr;
}
void set_account_refresh(std::function<void(std::function<void()>)> refresh) {
  g_refresh_override = std::move(refresh);
}
}  // namespace testing

}  // namespace toolbar
