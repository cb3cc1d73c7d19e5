#include "app/tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <set>

#include "accounts/signin.h"
#include "accounts/telemetry.h"
#include "addons/registry.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "menu/outside_click.h"
#include "pipeline/shortcuts.h"
#include "platform/keyboard.h"
#include "platform/window_style.h"
#include "platform/windows.h"
#include "toolbar/reveal.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"

namespace app {

using core::_find_app_icon_path;
using core::App;
using core::current;
using core::guarded;
using core::ProcessState;
namespace logging = core::logging;

namespace {

using json = nlohmann::ordered_json;
using startup::call_out;

// ---- constants ----
constexpr int TRANSPARENT_ICON_SIZE = 32;
constexpr double QUIT_FADE_MIN_ALPHA = 0.05;
constexpr const char* MINIMIZED_TEXT = "Minimized to system tray.";
constexpr const char* RESTORED_TEXT = "Quorlan toolbar is now open.";

std::optional<bool>& tray_available_override() {
  static std::optional<bool> value;
  return value;
}

QPointer<QSystemTrayIcon>& tray_slot() {
  static QPointer<QSystemTrayIcon> icon;
  return icon;
}

bool viewable(const QWidget* w) {
  return w && w->isVisible() && !w->isMinimized();
}

platform::WindowHandle handle_of(QWidget* w) {
  return w ? static_cast<platform::WindowHandle>(w->winId()) : 0;
}

void save_live_settings(App& a) {
  guarded("save settings", [&] { a.save_settings(); });
}

// A root window op with its start-up trace records.
void traced(QWidget* root, const char* op, const std::function<void()>& fn) {
  logging::traced_root_call(root, op, json::array(), json::object(), fn);
}

void flush_layout(QWidget* root) {
  if (root && root->layout()) root->layout()->activate();
}

// Where the toolbar stands, for the settings: nothing while it is parked off-screen or was
// never shown in this process (that place is not one the user chose).
std::optional<QPoint> position_to_keep(QWidget* root) {
  if (!root || !toolbar::was_revealed(root)) return std::nullopt;
  const QPoint pos = root->pos();
  if (toolbar::is_parked(pos)) return std::nullopt;
  return pos;
}

void stop_tray_icon() {
  if (QSystemTrayIcon* icon = tray_slot()) {
    icon->hide();
    icon->deleteLater();
  }
  tray_slot() = nullptr;
}

void start_tray_icon(App& a) {
  auto* icon = new QSystemTrayIcon(QIcon(QPixmap::fromImage(create_tray_icon_image())),
                                   QCoreApplication::instance());
  icon->setToolTip(velloq::config::APP_NAME);
  auto* menu = new QMenu();
  QAction* show = menu->addAction("Show");
  QAction* exit = menu->addAction("Exit");
  menu->setDefaultAction(show);
  // The handlers hand their work to the loop, so the menu has closed before it runs.
  QObject::connect(show, &QAction::triggered, icon, [&a] { a.ui_post([] { show_window(); }); });
  QObject::connect(exit, &QAction::triggered, icon, [&a] { a.ui_post([] { quit_app(); }); });
  QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                   [&a](QSystemTrayIcon::ActivationReason r) {
                     if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                       a.ui_post([] { show_window(); });
                   });
  QObject::connect(icon, &QObject::destroyed, menu, &QObject::deleteLater);
  icon->setContextMenu(menu);
  // Recorded before it is shown, so a restore right after hiding always finds and stops it.
  tray_slot() = icon;
  icon->show();
}

void finish_minimize(bool show_toast) {
  App* a = current();
  if (!a) return;
  ProcessState& s = a->state();
  QWidget* root = core::root_window();
  if (!root) return;
  guarded("tray position", [&] {
    flush_layout(root);
    if (auto pos = position_to_keep(root)) {
      s.set_LAST_POS(pos->x(), pos->y());
      a->with_settings([&](json& m) {
        m["last_pos_x"] = pos->x();
        m["last_pos_y"] = pos->y();
      });
    }
    a->with_settings([](json& m) { m["start_in_tray"] = true; });
    save_live_settings(*a);
  });
  guarded("tray withdraw", [&] { traced(root, "withdraw", [&] { root->hide(); }); });
  s.is_in_tray = true;
  s.START_IN_TRAY = false;
  call_out("tray_icon", [&] { start_tray_icon(*a); });
  call_out("log_event:minimize", [] { accounts::telemetry::log_event("minimize"); });
  if (show_toast)
    call_out(std::string("toast:") + MINIMIZED_TEXT,
             [] { velloq::ui::toasts::info_toast(MINIMIZED_TEXT); });
}

void fade_in_attempt(QPointer<QWidget> root) {
  App* a = current();
  if (!a || !root) return;
  const int attempts = root->property("_restore_fade_attempts").toInt();
  if (_toolbar_ready(root) || attempts >= RESTORE_FADE_MAX_ATTEMPTS) {
    const double target = velloq::theme::_toolbar_target_alpha();
    toolbar::note_revealed(root, /*force=*/true);
    if (!guarded("restore fade", [&] { velloq::ui::fade::fade_in(root, target); }))
      velloq::ui::fade::set_window_alpha(root, target);
    return;
  }
  root->setProperty("_restore_fade_attempts", attempts + 1);
  a->after(RESTORE_FADE_RETRY_MS, [root] { fade_in_attempt(root); });
}

void restore(QPointer<QWidget> root) {
  App* a = current();
  if (!a || !root) return;
  guarded("restore title", [&] {
    root->setWindowTitle(velloq::config::APP_NAME);
    platform::window_style().set_tool_window(handle_of(root), false);
  });
  guarded("restore position", [&] {
    const auto pos = velloq::geometry::_load_account_pos();
    if (!pos) return;
    // Kept inside the desktop by the toolbar's own placement rule, counting its size.
    const velloq::geometry::Rect vb = velloq::geometry::_virtual_screen_bounds();
    const int w = root->width(), h = root->height();
    const auto clamp = [](std::int64_t v, int lo, int hi) {
      return static_cast<int>(std::clamp<std::int64_t>(v, lo, std::max(lo, hi)));
    };
    const int x = clamp(pos->x, vb.x + RESTORE_EDGE_MARGIN, vb.right() - w - RESTORE_EDGE_MARGIN);
    const int y = clamp(pos->y, vb.y + RESTORE_EDGE_MARGIN, vb.bottom() - h - RESTORE_EDGE_MARGIN);
    traced(root, "geometry", [&] { root->move(x, y); });
  });
  guarded("restore map", [&] {
    traced(root, "deiconify", [&] { root->show(); });
    traced(root, "update_idletasks", [&] { flush_layout(root); });
  });
  guarded("restore raise", [&] {
    traced(root, "lift", [&] { root->raise(); });
    // Off and on again, so the window manager puts it back above the others.
    traced(root, "attributes", [&] {
      platform::windows().set_always_on_top(handle_of(root), false);
      platform::windows().set_always_on_top(handle_of(root), true);
    });
  });
  root->setProperty("_restore_fade_attempts", 0);
  a->after(RESTORE_FALLBACK_MS, [root] {
    if (!root || viewable(root)) return;
    // The window manager would not show it: map it again framed, then borderless once more.
    guarded("restore fallback", [&] {
      traced(root, "overrideredirect",
             [&] { platform::window_style().set_frameless(handle_of(root), false); });
      traced(root, "deiconify", [&] { root->show(); });
      traced(root, "overrideredirect",
             [&] { platform::window_style().set_frameless(handle_of(root), true); });
    });
  });
  a->after(RESTORE_FADE_RETRY_MS, [root] { fade_in_attempt(root); });
}

void announce_restore(QPointer<QWidget> root) {
  App* a = current();
  if (!a || !root) return;
  bool is_viewable = true;
  if (!guarded("restore announce", [&] { is_viewable = viewable(root); })) is_viewable = true;
  if (!is_viewable) {
    a->after(RESTORE_ANNOUNCE_RETRY_MS, [root] { announce_restore(root); });
    return;
  }
  call_out(std::string("toast:") + RESTORED_TEXT,
           [] { velloq::ui::toasts::info_toast(RESTORED_TEXT); });
}

// The guide's windows: the recorded one and every top-level child of the root marked as one.
std::vector<QPointer<QWidget>> guide_windows(QWidget* root) {
  std::vector<QPointer<QWidget>> out;
  std::set<QWidget*> seen;
  const auto add = [&](QWidget* w) {
    if (w && seen.insert(w).second) out.emplace_back(w);
  };
  add(core::guide_port().window());
  if (root) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (w->isWindow() && w->property("_is_onboarding_window").toBool()) add(w);
    }
  }
  return out;
}

}  // namespace

bool tray_available() {
  if (const auto& forced = tray_available_override()) return *forced;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

QSystemTrayIcon* tray_icon_obj() {
  return tray_slot().data();
}

void _remove_tray_icon() {
  stop_tray_icon();
  if (App* a = current()) a->state().is_in_tray = false;
}

QImage create_tray_icon_image() {
  const auto path = _find_app_icon_path();
  if (!path.empty()) {
    QImage image(QString::fromStdString(path.string()));
    if (!image.isNull()) return image;
  }
  QImage blank(TRANSPARENT_ICON_SIZE, TRANSPARENT_ICON_SIZE, QImage::Format_ARGB32);
  blank.fill(Qt::transparent);
  return blank;
}

bool _toolbar_ready(const QWidget* root) {
  try {
    return toolbar::toolbar_ready(root);
  } catch (...) {
    return true;  // a failure while counting mapped widgets counts as ready
  }
}

void minimize_to_tray(bool show_toast) {
  App* a = current();
  if (!a) return;
  QWidget* root = core::root_window();
  if (!root || tray_slot()) return;  // no toolbar, or already in the tray
  toolbar::note_revealed(root);
  const bool started = guarded("tray fade", [&] {
    velloq::ui::fade::fade_out(root, [show_toast] { finish_minimize(show_toast); });
  });
  if (!started) finish_minimize(show_toast);
}

void show_window() {
  App* a = current();
  if (!a) return;
  ProcessState& s = a->state();
  s.START_IN_TRAY = false;
  guarded("restore settings", [&] {
    a->with_settings([](json& m) { m["start_in_tray"] = false; });
    save_live_settings(*a);
  });
  guarded("tray stop", [&] { stop_tray_icon(); });
  QPointer<QWidget> root = core::root_window();
  if (!root) return;
  // Only a toolbar that exists is restored. Without one (not built yet, or torn down by a
  // rejected session or a sign-out) the root window is an empty frame: it stays hidden, and the
  // sign-in window, when it is open, is brought forward instead. A build still to come reveals
  // itself now that the tray no longer holds it.
  if (!toolbar::has_toolbar_widgets()) {
    s.is_in_tray = false;
    guarded("restore: sign-in window", [] {
      if (QWidget* login = accounts::signin::_login_win_ref()) {
        login->show();
        login->raise();
        login->activateWindow();
      }
    });
    return;
  }
  root->setProperty("_reveal_after_layout", false);
  velloq::ui::fade::set_window_alpha(root, 0.0);
  if (!guarded("restore post", [&] { a->ui_post([root] { restore(root); }); })) restore(root);
  s.is_in_tray = false;
  a->after(RESTORE_ANNOUNCE_MS, [root] { announce_restore(root); });
  call_out("log_event:restore_from_tray",
           [] { accounts::telemetry::log_event("restore_from_tray"); });
}

void quit_app(bool _skip_fade) {
  App* a = current();
  if (!a) {
    startup::end_process(0);
    return;
  }
  ProcessState& s = a->state();
  QPointer<QWidget> root = core::root_window();
  guarded("quit reveal note", [&] { toolbar::note_revealed(root); });

  // The guide first, without its close confirmation.
  guarded("close guide", [&] {
    for (const QPointer<QWidget>& w : guide_windows(root)) {
      if (!w) continue;
      guarded("close guide window", [&] {
        if (QWidget::keyboardGrabber() == w) w->releaseKeyboard();
        if (QWidget::mouseGrabber() == w) w->releaseMouse();
        platform::windows().set_always_on_top(handle_of(w), false);
        w->hide();
        w->deleteLater();
      });
    }
    core::guide_port().destroy_window();
  });
  // Pending layout work is flushed.
  guarded("quit layout", [&] { flush_layout(root); });
  if (!_skip_fade) {
    // The shortcut map goes; a visible toolbar fades out first.
    call_out("_destroy_shortcuts_map_overlay", [] { core::toolbar_port().destroy_shortcut_map(); });
    if (root && viewable(root) && velloq::ui::fade::window_alpha(root) > QUIT_FADE_MIN_ALPHA) {
      s.APP_EXITING = true;
      if (guarded("quit fade", [&] { velloq::ui::fade::fade_out(root, [] { quit_app(true); }); }))
        return;
    }
  }
  // Exiting: the exit event, polling, keyboard hooks, the tray icon and the add-ons stop.
  s.APP_EXITING = true;
  call_out("log_event:exit_app", [] { accounts::telemetry::log_event("exit_app"); });
  call_out("GOOGLE_LOGIN_POLLING_ACTIVE",
           [] { accounts::signin::GOOGLE_LOGIN_POLLING_ACTIVE = false; });
  call_out("unhook_all", [] {
    pipeline::shortcuts::unregister_all_shortcuts();
    platform::keyboard().unhook_all();
  });
  // The menu's pointer watch, beside the keyboard hooks: its thread ends here.
  guarded("_outside_click_unhook", [] { menu::stop_outside_click_watch(); });
  call_out("tray_stop", [&] { stop_tray_icon(); });
  call_out("on_app_quit", [] { addons::registry().on_app_quit(); });
  // The toolbar's place, unless it never stood anywhere the user could see.
  if (root) {
    guarded("quit position", [&] {
      const auto pos = position_to_keep(root);
      if (!pos) return;
      a->with_settings([&](json& m) {
        m["last_pos_x"] = pos->x();
        m["last_pos_y"] = pos->y();
        if (s.IS_PINNED) {
          m["pin_hint_x"] = pos->x();
          m["pin_hint_y"] = pos->y();
          m["pinned_x"] = pos->x();
          m["pinned_y"] = pos->y();
        }
      });
      a->save_settings();
      velloq::geometry::_save_account_pos(pos->x(), pos->y());
    });
  }
  // The toolbar window goes.
  guarded("quit root", [&] {
    if (root) {
      root->hide();
      root->deleteLater();
    }
    if (QCoreApplication::instance()) QCoreApplication::quit();
  });
  // The exit steps once, then the process ends at once.
  startup::on_exit();
  startup::end_process(0);
}

namespace testing {
void set_tray_available(std::optional<bool> available) {
  tray_available_override() = available;
}
}  // namespace testing

}  // namespace app
