#pragma once
// The application module: sets the process up in its fixed order, creates the hidden root
// window (the toolbar is later built into it), registers the global shortcuts on a worker,
// starts the launch timers, reveals the toolbar for a saved account (or hides it in the tray)
// or opens the sign-in window, runs the main loop, and defines the exit steps.
//
// Root window attributes other modules set and read are Qt dynamic properties of the root
// widget, absent until set, and always plain values (never a widget pointer: the toolbar's
// widgets are asked of the toolbar module): `_perms_reveal_pending`, `_reveal_after_layout`,
// `_quick_reveal` (bool), `_restore_fade_attempts` (int).

#include <QPoint>
#include <functional>
#include <string_view>

class QApplication;
class QWidget;

namespace core {
class App;
}  // namespace core

namespace app {

namespace startup {

inline constexpr int FAILSAFE_MS = 6500;
inline constexpr int UPDATED_TOAST_MS = 1400;
inline constexpr int UPDATE_CHECK_MS = 2200;
inline constexpr int HIDDEN_START_FIRST_MS = 100;
inline constexpr int HIDDEN_START_RETRY_MS = 100;
inline constexpr int HIDDEN_START_MAX_ATTEMPTS = 60;
inline constexpr int ENHANCE_WARMUP_DELAY_MS = 650;
inline constexpr int REVEAL_MIN_DISPLAY_MS = 280;

// Setting up, in its fixed order. `launched_as_program` is false when the module
// is set up by something other than the program's own start (no guard then). False when the
// single-instance guard refused: the caller ends the process with code 0, without exit steps.
bool set_up(core::App& app, bool launched_as_program);
// Launching, up to the main loop (which the caller runs).
void launch(core::App& app);
// The whole program: QApplication, application object, set-up, launch, main loop, exit steps.
int run(int argc, char** argv);

// The root window: created hidden on the first call, the same one while it lives; the
// application object holds it (core::root_window()). nullptr without an application object.
QWidget* _ensure_root_created();
// Exceptions that escape an event handler are logged ("Tk callback exception: ...") and the
// main loop goes on. The program's QApplication does the catching; this marks `root` as the
// window whose handlers are covered.
void _install_tk_exception_logger(QWidget* root);
void _warmup_addons_on_startup();
void _startup_register_hotkeys_async();
void _startup_visibility_failsafe();
void _finish_hidden_start(int attempts = 0);
// The exit steps; they run once per process whoever calls them.
void on_exit();
// Flushes the log and ends the process with `code`, background threads or not. Returns only
// when a test replaced the process end.
void end_process(int code);

namespace testing {
// Sees, by name, every call that start-up, the exit steps, the tray and quit make into other
// modules, before it is made (from any thread); answering false skips the real call. Names are
// the called function's ("warm_backend_async"), toasts "toast:<text>", events "log_event:<name>".
void set_call_observer(std::function<bool(std::string_view name)> observer);
// Replaces the process end (tests keep their process); nullptr restores it.
void set_process_end(std::function<void(int)> end);
// Forgets the exit steps' once-marker and the root window.
void reset();
}  // namespace testing

// Used by the tray and quit too: asks the observer, then runs fn guarded. True when it ran
// to the end.
bool call_out(std::string_view name, const std::function<void()>& fn);

}  // namespace startup
}  // namespace app
