#include "app/startup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QVariant>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "accounts/account_cache.h"
#include "accounts/reveal.h"
#include "accounts/session.h"
#include "accounts/signin.h"
#include "accounts/telemetry.h"
#include "accounts/terms_prompt.h"
#include "addons/registry.h"
#include "app/ports.h"
#include "app/single_instance.h"
#include "app/tray.h"
#include "app/updates_installer.h"
#include "app/updates_msix.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/build_mode.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "pipeline/capture.h"
#include "pipeline/metrics.h"
#include "pipeline/shortcuts.h"
#include "platform/windows.h"
#include "toolbar/reveal.h"
#include "toolbar/toolbar.h"
#include "velloq/ai_core.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/geometry.h"
#include "velloq/http_client.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/login_window.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace app::startup {

using core::App;
using core::current;
using core::guarded;
using core::keep_backend_warm_background;
using core::make_qt_scheduler;
using core::ProcessState;
using core::running_as_built_executable;
using core::set_current;
using core::warm_backend_async;
using core::warm_enhance_backend_async;
namespace logging = core::logging;

namespace {

using json = nlohmann::ordered_json;

// ---- constants ----
constexpr double VISIBLE_ALPHA_MIN = 0.2;
constexpr double UNMAP_RESTORE_ALPHA = 0.95;
constexpr double UNMAP_WATCH_S = 180.0;
constexpr int UNMAP_RESTORE_FIRST_MS = 350;
constexpr int UNMAP_RESTORE_SECOND_MS = 1200;
constexpr const char* HOTKEY_FAILED_TEXT =
    "Hotkey could not be registered. You can still use the toolbar.";
constexpr const char* HOTKEY_FAILED_TITLE = "Hotkey disabled";
constexpr const char* WATCHER_PROPERTY = "_qz_root_watcher";
constexpr const char* NO_TRAY_LINE =
    "[STARTUP] No system tray is available: starting with the toolbar shown instead of in the "
    "tray";

const logging::Logger& log() {
  return logging::root_logger();
}

// ---- process-wide state of this module ----
std::mutex g_hooks_mutex;
std::function<bool(std::string_view)> g_observer;
std::function<void(int)> g_process_end;
std::atomic<bool> g_exit_steps_ran{false};
// Read by the instance server thread, which must not touch the QPointer.
std::atomic<bool> g_root_exists{false};
// A show request that reached the instance server before the root window existed: start-up
// must then not hide the toolbar in the tray, whatever the settings say.
std::atomic<bool> g_show_requested_early{false};
const std::chrono::steady_clock::time_point g_module_loaded = std::chrono::steady_clock::now();

bool observe(std::string_view name) {
  std::function<bool(std::string_view)> observer;
  {
    std::lock_guard lock(g_hooks_mutex);
    observer = g_observer;
  }
  return !observer || observer(name);
}

ProcessState& st() {
  return current()->state();
}

bool viewable(const QWidget* w) {
  return w && w->isVisible() && !w->isMinimized();
}

std::string py_bool(bool b) {
  return b ? "True" : "False";
}

// Watches the root window: remembers that it was shown away from its parked place, and
// undoes an unmap that follows an App Installer hand-off.
class RootWatcher final : public QObject {
 public:
  explicit RootWatcher(QWidget* root) : QObject(root), root_(root) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    guarded("root window watch", [&] {
      const auto type = event->type();
      if (watched == root_ && (type == QEvent::Show || type == QEvent::Move))
        toolbar::note_revealed(root_);
      if (type == QEvent::Hide && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w == root_ || root_->isAncestorOf(w)) on_unmap();
      }
    });
    return false;
  }

 private:
  void on_unmap() {
    App* a = current();
    if (!a || a->state().is_in_tray) return;
    const double opened = updates::LAST_APPINSTALLER_OPEN_TS();
    if (opened <= 0 || velloq::http_client::monotonic_seconds() - opened > UNMAP_WATCH_S) return;
    json rec = json::object();
    rec["alpha"] = velloq::ui::fade::window_alpha(root_);
    rec["state"] = root_->isVisible() ? (root_->isMinimized() ? "iconic" : "normal") : "withdrawn";
    rec["mapped"] = root_->isVisible();
    rec["viewable"] = viewable(root_);
    rec["url"] = updates::LAST_APPINSTALLER_OPEN_URL();
    log().warning("[UPDATE] Toolbar root unmapped shortly after App Installer handoff: " +
                  logging::format_fields(rec));
    json fields{{"url", rec["url"]},
                {"alpha", rec["alpha"]},
                {"state", rec["state"]},
                {"mapped", rec["mapped"]},
                {"viewable", rec["viewable"]}};
    call_out("log_event:root_unmapped_after_appinstaller",
             [&] { accounts::telemetry::log_event("root_unmapped_after_appinstaller", fields); });
    for (int ms : {UNMAP_RESTORE_FIRST_MS, UNMAP_RESTORE_SECOND_MS}) {
      a->after(ms, [root = QPointer<QWidget>(root_)] {
        App* app_now = current();
        if (!app_now || app_now->state().is_in_tray || !root) return;
        root->show();
        root->raise();
        if (velloq::ui::fade::window_alpha(root) < VISIBLE_ALPHA_MIN)
          velloq::ui::fade::set_window_alpha(root, UNMAP_RESTORE_ALPHA);
      });
    }
  }

  QWidget* root_;
};

// The program's application object: an exception that escapes an event handler is logged and
// the loop goes on.
class GuardedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      log_callback_failure(e.what(), typeid(e).name(), receiver, event);
    } catch (...) {
      log_callback_failure("unknown error", "unknown", receiver, event);
    }
    return false;
  }

 private:
  static void log_callback_failure(const char* what, const char* type, QObject* receiver,
                                   QEvent* event) noexcept {
    try {
      log().error(std::string("Tk callback exception: ") + what);
      log().error(std::string("Tk callback exception trace: ") + type + " while " +
                  (receiver ? receiver->metaObject()->className() : "?") + " handled event " +
                  std::to_string(event ? static_cast<int>(event->type()) : -1));
    } catch (...) {
    }
  }
};

// SIGINT and SIGTERM end the main loop the orderly way: the handler only writes a byte, the
// loop reads it and quits, and the exit steps run as for any other end of the loop.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char b = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &b, 1);
}

void install_quit_signals(QApplication& qapp) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &qapp);
  QObject::connect(notifier, &QSocketNotifier::activated, &qapp, [&qapp]() {
    char b;
    [[maybe_unused]] auto n = ::read(g_signal_pipe[0], &b, 1);
    qapp.quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void wire_instance_hooks(App& a) {
  instance::Hooks hooks;
  hooks.post_to_root = [&a](std::function<void()> fn) {
    if (!g_root_exists) return false;
    try {
      a.ui_post(std::move(fn));
      return true;
    } catch (...) {
      return false;
    }
  };
  hooks.show_window = [] { show_window(); };
  // Before the root window exists a show request only keeps start-up from hiding in the tray.
  hooks.note_show_requested = [&a] {
    g_show_requested_early = true;
    a.state().START_IN_TRAY = false;
  };
  hooks.quit_app = [] { quit_app(); };
  hooks.exit_now = [](int code) { end_process(code); };
  instance::set_hooks(std::move(hooks));
}

// The root window's always-on-top flag as the capture sees it. The capture lowers the root
// window from its worker, so the flag is an atomic and the window itself is only touched on the
// user-interface thread.
std::atomic<bool> g_root_on_top{true};

void apply_root_on_top(bool on) {
  QWidget* r = core::root_window();
  if (r && r->isVisible())
    platform::windows().set_always_on_top(static_cast<platform::WindowHandle>(r->winId()), on);
}

void wire_root_window_hooks() {
  pipeline::capture::set_root_window_hooks(
      {[] { return g_root_on_top.load(); },
       [](bool on) {
         g_root_on_top.store(on);
         auto* qapp = QCoreApplication::instance();
         if (qapp && QThread::currentThread() == qapp->thread()) {
           guarded("root always on top", [on] { apply_root_on_top(on); });
         } else if (App* a = current()) {
           a->ui_post([on] { apply_root_on_top(on); });
         }
       }});
}

bool toolbar_ready_for_tray(const QWidget* root) {
  if (!root || !toolbar::has_toolbar_widgets()) return false;
  const QVariant pending = root->property("_perms_reveal_pending");
  return !(pending.isValid() && pending.toBool());
}

}  // namespace

bool call_out(std::string_view name, const std::function<void()>& fn) {
  if (!observe(name)) return true;
  return guarded(name, fn);
}

void end_process(int code) {
  std::function<void(int)> end;
  {
    std::lock_guard lock(g_hooks_mutex);
    end = g_process_end;
  }
  if (end) {
    end(code);  // a test's stand-in returns
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  logging::shutdown_logging();
  // Background threads may still run (blocked calls, the instance server): nothing may join
  // or destroy them, so the process leaves without running destructors.
  std::_Exit(code);
}

// ---------------------------------------------------------------------------------------------
// Setting up

bool set_up(App& a, bool launched_as_program) {
  namespace config = velloq::config;
  // The modules that exist are connected to the ports the others reach them through.
  guarded("connect modules", [&] { connect_modules(a); });
  // Configuration folder and paths, the log, the settings.
  call_out("init_paths", [] { config::init_paths(); });
  call_out("_setup_logging", [] {
    logging::_setup_logging();
    logging::_memory_log("app.bootstrap");
  });
  call_out("load_settings", [&] { a.replace_settings(config::load_settings()); });
  logging::_memory_log("settings.loaded");

  // The health warm-up and the keep-warm loop, in the background.
  call_out("warm_backend_async", [] { warm_backend_async(); });
  call_out("keep_backend_warm_background", [] { keep_backend_warm_background(); });

  // The mode record.
  guarded("mode", [&] {
    const json m = a.setting("mode");
    a.state().set_mode(json{{"type", m.is_string() ? m.get<std::string>() : std::string("fast")},
                            {"smart_select", true}});
  });

  // The single-instance guard, only in the process launched as the program.
  if (launched_as_program) {
    wire_instance_hooks(a);
    bool allowed = true;
    call_out("run_startup_guard",
             [&] { allowed = instance::run_startup_guard(running_as_built_executable()); });
    if (!allowed) return false;
    // Only in a process the guard let run, so a refused launch never touches the engine.
    call_out("_warmup_addons_on_startup", [] { _warmup_addons_on_startup(); });
  }

  // The foreground-window tracker.
  call_out("_start_active_window_tracker",
           [] { pipeline::capture::_start_active_window_tracker(); });

  // The loaded and migrated settings are written once (this creates the file on a first run).
  call_out("save_settings", [&] { a.save_settings(); });

  // Values read once from the settings.
  guarded("settings values", [&] {
    const json s = a.settings();
    const auto text = [&](const char* key, const char* fallback) {
      auto it = s.find(key);
      return it != s.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    a.state().set_CURRENT_THEME(text("theme", "dark"));
    accounts::session::set_USER_TOKEN(text("user_token", ""));
    a.state().IS_PINNED = velloq::utils::truthy(s.value("pinned", json(false)));
    a.state().IS_MINIMALIST = velloq::utils::truthy(s.value("minimalist", json(false)));
    a.state().set_PIN_CORNER(text("pin_corner", "bottom_right"));
  });
  call_out("_load_account_pos", [&] {
    const auto pos = velloq::geometry::_load_account_pos();
    if (pos)
      a.state().set_LAST_POS(pos->x, pos->y);
    else
      a.state().set_LAST_POS(std::nullopt, std::nullopt);
  });

  // Toasts. The old switch `toasts_enabled` folds into `notifications_enabled`.
  guarded("toast settings", [&] {
    bool migrated = false;
    a.with_settings([&](json& s) {
      if (!s.is_object() || !s.contains("toasts_enabled")) return;
      const bool both = velloq::utils::truthy(s.value("notifications_enabled", json(true))) &&
                        velloq::utils::truthy(s["toasts_enabled"]);
      s["notifications_enabled"] = both;
      s.erase("toasts_enabled");
      migrated = true;
    });
    if (migrated) a.save_settings();
  });
  call_out("set_toasts_enabled", [&] {
    velloq::ui::toasts::set_toasts_enabled(a.setting("notifications_enabled", true));
    velloq::ui::toasts::set_toast_sound_callback();
    velloq::ui::toasts::ToastHooks hooks;
    hooks.login_window = [] { return accounts::signin::_login_win_ref(); };
    hooks.root_window = [] { return core::root_window(); };
    hooks.last_pos_x = [] {
      const auto x = core::current() ? core::current()->state().LAST_POS_X() : std::nullopt;
      return x ? std::optional<int>(static_cast<int>(*x)) : std::nullopt;
    };
    hooks.last_pos_y = [] {
      const auto y = core::current() ? core::current()->state().LAST_POS_Y() : std::nullopt;
      return y ? std::optional<int>(static_cast<int>(*y)) : std::nullopt;
    };
    hooks.pin_corner = [] {
      return core::current() ? core::current()->state().PIN_CORNER() : std::string();
    };
    velloq::ui::toasts::set_toast_hooks(std::move(hooks));
    velloq::ui::toasts::set_toast_monitor_getter(velloq::ui::toasts::_toast_monitor_getter);
    velloq::ui::toasts::set_toast_corner_getter(velloq::ui::toasts::_toast_corner_getter);
  });

  // The account data cache starts empty; with a saved token the balance is seeded.
  guarded("cache seed", [&] {
    std::int64_t seed = 0;
    const json token = a.setting("user_token");
    if (token.is_string() && !token.get<std::string>().empty())
      seed = velloq::utils::whole_number(a.setting("credits", 0)).value_or(0);
    accounts::cache::with_account_cache(
        [seed](accounts::cache::AccountDataCache& c) { c.cached_credits = seed; });
  });

  // The spell-checker preload on a worker.
  if (observe("_preload_spellcheckers"))
    a.workers().start("spellcheck.preload", [] { pipeline::metrics::_preload_spellcheckers(); });
  return true;
}

void _warmup_addons_on_startup() {
  App* a = current();
  if (!a) return;
  // The add-ons that are on start their own background work (the local engine's check); with
  // none on, no thread is started for them.
  guarded("add-on start-up", [&] {
    if (addons::registry().enabled_addon_keys(a->settings()).empty()) return;
    a->workers().start("addons.startup",
                       [a] { addons::registry().on_app_start(addons::SettingsRef::of_app(*a)); });
  });
}

// ---------------------------------------------------------------------------------------------
// Launching

void launch(App& a) {
  ProcessState& s = a.state();
  // The saved session.
  std::optional<std::string> token;
  call_out("load_user_session", [&] {
    token = accounts::session::load_user_session();
    // An empty stored token is no session.
    if (token && velloq::utils::trim(*token).empty()) token.reset();
  });

  // The root window, fonts and styles.
  call_out("_ensure_root_created", [] { _ensure_root_created(); });
  call_out("_ensure_fonts_loaded", [] { velloq::fonts::_ensure_fonts_loaded(); });
  call_out("apply_styles", [&] {
    const std::string theme = s.CURRENT_THEME();
    a.with_settings([&](json& live) { velloq::theme::apply_styles(theme, &live); });
  });

  // The capture lowers the root window while it copies and raises it again afterwards.
  guarded("root window hooks", [] { wire_root_window_hooks(); });

  // The enhancement core gets the root window and what it reads of the application.
  guarded("enhancement core state", [] {
    velloq::ai_core::CoreState core;
    core.mode = [] { return core::current() ? core::current()->state().mode() : json(); };
    core.error_toast = [](const std::string& m) { velloq::ui::toasts::error_toast(m); };
    core.warn_toast = [](const std::string& m) { velloq::ui::toasts::warn_toast(m); };
    core.prompt_for_terms_acceptance = [] { accounts::terms::_prompt_for_terms_acceptance(); };
    velloq::ai_core::set_core_state(std::move(core));
    velloq::ai_core::set_root(core::root_window());
  });

  // Hidden start, the shortcuts on a worker, and whether this start means the sign-in window.
  // A show request that arrived while the program was coming up wins over the setting (the
  // launch would otherwise set the flag again after the server thread cleared it).
  s.START_IN_TRAY = token.has_value() && velloq::utils::truthy(a.setting("start_in_tray", false)) &&
                    !g_show_requested_early;
  // Hidden in a tray that does not exist, the program could not be reached at all.
  if (s.START_IN_TRAY) {
    bool tray = true;
    guarded("tray available", [&] { tray = tray_available(); });
    if (!tray) {
      s.START_IN_TRAY = false;
      log().warning(NO_TRAY_LINE);
    }
  }
  call_out("_startup_register_hotkeys_async", [] { _startup_register_hotkeys_async(); });
  s.STARTUP_INTENDED_LOGIN = !token.has_value();

  // The launch timers, counted from now.
  a.after(FAILSAFE_MS,
          [] { call_out("_startup_visibility_failsafe", _startup_visibility_failsafe); });
  a.after(UPDATED_TOAST_MS, [] {
    call_out("_startup_maybe_toast_updated_version", updates::_startup_maybe_toast_updated_version);
  });
  a.after(UPDATE_CHECK_MS,
          [] { call_out("_startup_check_updates_async", updates::_startup_check_updates_async); });

  QWidget* root = core::root_window();
  if (token) {
    // The saved account: reveal through the post-sign-in road; checks run in the background.
    logging::print_line("Auto-login: token found, starting toolbar immediately.");
    accounts::session::set_USER_TOKEN(*token);
    const bool revealed = call_out("_post_login_reveal", [&] {
      accounts::reveal::_post_login_reveal(
          root, [] { toolbar::start_mode_selector(); }, REVEAL_MIN_DISPLAY_MS, true);
    });
    if (!revealed) {
      guarded("direct toolbar build", [&] {
        if (root) {
          root->setProperty("_reveal_after_layout", true);
          root->setProperty("_quick_reveal", true);
          velloq::ui::fade::set_window_alpha(root, 0.0);
        }
      });
      call_out("start_mode_selector", [] { toolbar::start_mode_selector(); });
    }
    if (s.START_IN_TRAY) {
      if (!guarded("hidden start",
                   [&] { a.after(HIDDEN_START_FIRST_MS, [] { _finish_hidden_start(); }); }))
        _finish_hidden_start();
    }
    call_out("refresh_user_info_cache_async", [] {
      accounts::cache::refresh_user_info_cache_async(&accounts::cache::refresh_open_menu,
                                                     /*force=*/true);
    });
    const std::string t = *token;
    a.after(ENHANCE_WARMUP_DELAY_MS, [t] {
      call_out("warm_enhance_backend_async", [&] { warm_enhance_backend_async(t); });
    });
    if (observe("_validate_worker"))
      a.workers().start("startup.validate_token", [t] { accounts::session::_validate_worker(t); });
  } else {
    // Nobody signed in: the sign-in window.
    logging::print_line("No saved session, showing login popup.");
    s.STARTUP_INTENDED_LOGIN = true;
    call_out("show_login_popup", [&] {
      velloq::ui::login_window::show_login_popup(root, [] { toolbar::start_mode_selector(); });
    });
  }
}

int run(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  GuardedApplication qapp(argc, argv);
  QApplication::setApplicationName(velloq::config::APP_NAME);
  QApplication::setApplicationVersion(QString::fromStdString(velloq::config::APP_VERSION()));
  QApplication::setQuitOnLastWindowClosed(false);
  // Before anything of start-up: a SIGTERM while the windows are still being made must end
  // the program the orderly way too (its exit steps stop the local engine's server); the
  // request waits in the pipe until the main loop runs.
  install_quit_signals(qapp);

  // Never destroyed: workers and the instance server may still reach it while the process ends.
  App* the_app = new App(make_qt_scheduler(&qapp));
  set_current(the_app);

  if (!set_up(*the_app, /*launched_as_program=*/true)) {
    end_process(0);
    return 0;
  }
  launch(*the_app);
  // The first turn of the main loop, with the root window created: start-up is done.
  the_app->ui_post([started] {
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
    logging::_timing_log("startup.main_loop", ms.count(),
                         json{{"root", core::root_window() != nullptr}});
  });
  qapp.exec();
  logging::print_line("Application exiting.");
  on_exit();
  end_process(0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The root window

QWidget* _ensure_root_created() {
  App* a = current();
  if (!a) return nullptr;
  if (QWidget* existing = a->root_window()) return existing;
  // Frameless, above other windows, never given the focus, whether shown or clicked.
  auto* root = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                        Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  a->set_root_window(root);
  g_root_exists = true;
  guarded("root title", [&] { root->setWindowTitle(velloq::config::APP_NAME); });
  guarded("root withdraw", [&] { root->hide(); });
  guarded("root geometry", [&] { root->setGeometry(toolbar::PARKED_X, toolbar::PARKED_Y, 1, 1); });
  guarded("root no-activate", [&] { root->setAttribute(Qt::WA_ShowWithoutActivating); });
  guarded("root alpha", [&] { velloq::ui::fade::set_window_alpha(root, 0.0); });
  // The native window exists from here on, still unmapped.
  guarded("root native window", [&] { root->winId(); });
  _install_tk_exception_logger(root);
  logging::_install_startup_map_trace(root);
  guarded("root watch", [&] {
    if (root->property(WATCHER_PROPERTY).toBool()) return;
    auto* watcher = new RootWatcher(root);
    root->setProperty(WATCHER_PROPERTY, true);
    // Application-wide, so widgets the toolbar adds later are covered too.
    if (auto* qapp = QCoreApplication::instance())
      qapp->installEventFilter(watcher);
    else
      root->installEventFilter(watcher);
  });
  return root;
}

void _install_tk_exception_logger(QWidget* root) {
  if (root) root->setProperty("_qz_exception_logger", true);
}

// ---------------------------------------------------------------------------------------------
// Shortcut registration, the fail-safe and the hidden start

void _startup_register_hotkeys_async() {
  App* a = current();
  if (!a) return;
  a->workers().start("startup.hotkeys", [a] {
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<std::string> failure;
    if (observe("rebind_global_shortcut")) {
      try {
        pipeline::shortcuts::rebind_global_shortcut(a->setting("shortcut"));
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown error";
      }
    }
    // Without the enhance shortcut the other two are not armed either.
    if (!failure) {
      call_out("rebind_mode_shortcuts", [] { pipeline::shortcuts::rebind_mode_shortcuts(); });
      call_out("rebind_other_shortcuts", [] { pipeline::shortcuts::rebind_other_shortcuts(); });
    }
    call_out("apply_hook_state",
             [a] { addons::registry().apply_hook_state(addons::SettingsRef::of_app(*a)); });
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - t0;
    logging::_timing_log("startup.hotkeys", ms.count());
    // Registered is said only of shortcuts that were.
    if (!failure) {
      log().info("[STARTUP] Hotkeys registered");
      return;
    }
    log().error("[STARTUP] Hotkey registration failed: " + *failure);
    // The notice is a window: it is shown on the user-interface thread or not at all.
    try {
      a->ui_post([] {
        const bool shown = call_out(std::string("toast:") + HOTKEY_FAILED_TEXT,
                                    [] { velloq::ui::toasts::warn_toast(HOTKEY_FAILED_TEXT); });
        if (shown) return;
        auto* box = new QMessageBox(QMessageBox::Warning, HOTKEY_FAILED_TITLE, HOTKEY_FAILED_TEXT,
                                    QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();  // not exec(): no nested event loop
      });
    } catch (...) {
      log().error("[STARTUP] Could not hand the hotkey notice to the user-interface thread");
    }
  });
}

void _startup_visibility_failsafe() {
  ProcessState& s = st();
  if (!running_as_built_executable()) return;
  if (s.is_in_tray || s.START_IN_TRAY) return;
  QWidget* root = core::root_window();
  const double alpha = root ? velloq::ui::fade::window_alpha(root) : 1.0;
  const bool is_viewable = viewable(root);
  if (is_viewable && alpha >= VISIBLE_ALPHA_MIN) return;
  char line[128];
  std::snprintf(line, sizeof line,
                "[STARTUP] Visibility failsafe triggered (viewable=%s alpha=%.2f)",
                py_bool(is_viewable).c_str(), alpha);
  log().warning(line);
  // What stands now decides, not what start-up meant: a saved session may have been rejected
  // (its toolbar torn down, the sign-in window opened) since.
  if (accounts::signin::_login_win_ref()) return;
  const bool signed_out = velloq::utils::trim(accounts::session::current_token()).empty();
  if (s.STARTUP_INTENDED_LOGIN || signed_out) {
    if (call_out("show_login_popup", [&] {
          velloq::ui::login_window::show_login_popup(root, [] { toolbar::start_mode_selector(); });
        }))
      return;
  }
  // Signed in, but no toolbar was ever built (or it was torn down): build one; its reveal and
  // failsafes show it. Showing the bare root window would only put an empty frame on screen.
  if (!signed_out && !toolbar::has_toolbar_widgets()) {
    if (call_out("start_mode_selector", [] { toolbar::start_mode_selector(); })) return;
  }
  if (call_out("show_window", [] { show_window(); })) return;
  guarded("failsafe direct show", [&] {
    if (!root) return;
    root->setWindowState(Qt::WindowNoState);
    root->show();
    velloq::ui::fade::set_window_alpha(root, velloq::theme::_toolbar_target_alpha());
    root->raise();
  });
}

void _finish_hidden_start(int attempts) {
  App* a = current();
  if (!a || !a->state().START_IN_TRAY) return;
  const bool ready = toolbar_ready_for_tray(core::root_window());
  if (!ready && attempts < HIDDEN_START_MAX_ATTEMPTS) {
    a->after(HIDDEN_START_RETRY_MS, [attempts] { _finish_hidden_start(attempts + 1); });
    return;
  }
  call_out("minimize_to_tray", [] { minimize_to_tray(/*show_toast=*/false); });
}

// ---------------------------------------------------------------------------------------------
// The exit steps

void on_exit() {
  if (g_exit_steps_ran.exchange(true)) return;
  call_out("on_app_quit", [] { addons::registry().on_app_quit(); });
  call_out("session_end", [] { accounts::telemetry::log_session_end(); });
  call_out("_auto_update_apply_on_exit", [] { updates::_auto_update_apply_on_exit(); });
}

namespace testing {

void set_call_observer(std::function<bool(std::string_view)> observer) {
  std::lock_guard lock(g_hooks_mutex);
  g_observer = std::move(observer);
}

void set_process_end(std::function<void(int)> end) {
  std::lock_guard lock(g_hooks_mutex);
  g_process_end = std::move(end);
}

void reset() {
  g_exit_steps_ran = false;
  g_root_exists = false;
  g_show_requested_early = false;
  if (App* a = current()) {
    delete a->root_window();
    a->set_root_window(nullptr);
  }
}

}  // namespace testing

}  // namespace app::startup
