// Test driver for the end-to-end tests of the keyboard, window and clipboard layer: the real
// listeners, the selection copy and the window queries against the X display, without the rest
// of the program. It reads one command per line on standard input and answers on standard
// output, one line per answer:
//
//   listen <shortcut>        arm the enhance shortcut   -> "ARMED <kind>" | "FAILED <error>"
//   capture-on-fire <mode>   from now on each trigger also runs the capture, as "copy" does
//   copy <mode>              the trigger's capture       -> "COPIED <ms> <text as JSON>" | "NOTHING
//   <ms>" paste <text>             clipboard text + Ctrl+V     -> "PASTED" active the foreground
//   window       -> "ACTIVE <id> <title as JSON>" | "ACTIVE 0" activate <id>            activate,
//   then read back    -> "ACTIVATED <ok> <id now active>" ontop <id> <0|1>         always-on-top
//   off or on     -> "ONTOP <ok>" track                    start the foreground tracker ->
//   "TRACKING" last                     the last outside window     -> "LAST <id>" handback focus
//   the last outside one  -> "HANDBACK <ok> <id now active>" own                      show one of
//   our windows     -> "OWN <id>" serverheld <ctrl|shift>  the X server's view: is the left key
//   down -> "HELD <0|1>" quit
// Every enhance trigger prints "FIRED <monotonic ms>" on the user-interface thread.
//
// With "--grab <combination>" it only grabs that combination for itself, like another
// program holding a global hotkey, and waits to be ended.

#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "core/app.h"
#include "core/guarded.h"
#include "core/scheduler.h"
#include "pipeline/capture.h"
#include "pipeline/shortcuts.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "platform/windows.h"

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using json = nlohmann::ordered_json;
namespace sc = pipeline::shortcuts;
namespace cap = pipeline::capture;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

double mono_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

const char* kind_name(const sc::Listener& l) {
  if (std::holds_alternative<std::shared_ptr<sc::SequentialShortcutListener>>(l))
    return "sequential";
  if (std::holds_alternative<std::shared_ptr<sc::NativeHotkeyListener>>(l)) return "native";
  if (std::holds_alternative<std::shared_ptr<sc::CompositeShortcutListener>>(l)) return "composite";
  return "none";
}

// Whether the X server has the left Control or Shift key down (its view, not the key stream).
bool server_holds(const std::string& name) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const KeyCode kc = XKeysymToKeycode(dpy, name == "shift" ? XK_Shift_L : XK_Control_L);
  char keys[32];
  XQueryKeymap(dpy, keys);
  XCloseDisplay(dpy);
  return (keys[kc / 8] >> (kc % 8)) & 1;
}

int grab_only(const std::string& combination) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  unsigned mods = 0;
  KeyCode kc = 0;
  for (const auto& k : platform::split_combination(combination)) {
    if (k == "ctrl")
      mods |= ControlMask;
    else if (k == "shift")
      mods |= ShiftMask;
    else if (k == "alt")
      mods |= Mod1Mask;
    else
      kc = XKeysymToKeycode(dpy, XStringToKeysym(k.c_str()));
  }
  for (unsigned v : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                     static_cast<unsigned>(LockMask | Mod2Mask)})
    XGrabKey(dpy, kc, mods | v, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  say("GRABBED");
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--grab") return grab_only(argv[2]);

  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  std::unique_ptr<QWidget> own;
  std::string capture_mode;  // empty: triggers only report

  auto start_copy = [&the_app](const std::string& mode) {
    the_app.workers().start("copy", [mode] {
      const auto r = cap::_capture_selected_text_for_trigger(mode, false);
      if (r.text)
        say("COPIED " + std::to_string(static_cast<int>(r.elapsed_ms)) + " " +
            json(*r.text).dump());
      else
        say("NOTHING " + std::to_string(static_cast<int>(r.elapsed_ms)));
    });
  };
  sc::set_actions({[&] {
                     say("FIRED " + std::to_string(mono_ms()));
                     if (!capture_mode.empty()) start_copy(capture_mode);
                   },
                   {},
                   {}});

  auto handle = [&](const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);

    if (cmd == "listen") {
      the_app.replace_settings({{"shortcut", rest}});
      try {
        sc::rebind_global_shortcut();
        say(std::string("ARMED ") + kind_name(sc::listener_slots().GLOBAL_SHORTCUT_LISTENER));
      } catch (const std::exception& e) {
        say(std::string("FAILED ") + e.what());
      }
    } else if (cmd == "copy") {
      start_copy(rest);
    } else if (cmd == "capture-on-fire") {
      capture_mode = rest;
    } else if (cmd == "paste") {
      the_app.workers().start("paste", [rest] {
        try {
          platform::clipboard().set_text(rest);
          platform::keyboard().send("ctrl+v");
          say("PASTED");
        } catch (const std::exception& e) {
          say(std::string("FAILED ") + e.what());
        }
      });
    } else if (cmd == "active") {
      const auto w = platform::windows().foreground();
      say(w ? "ACTIVE " + std::to_string(w->handle) + " " + json(w->title).dump() : "ACTIVE 0");
    } else if (cmd == "activate") {
      const auto id = std::stoull(rest);
      const bool ok = platform::windows().activate(id);
      const auto w = platform::windows().foreground();
      say("ACTIVATED " + std::to_string(ok) + " " + std::to_string(w ? w->handle : 0));
    } else if (cmd == "ontop") {
      std::istringstream args(rest);
      unsigned long long id = 0;
      int on = 0;
      args >> id >> on;
      say("ONTOP " + std::to_string(platform::windows().set_always_on_top(id, on != 0)));
    } else if (cmd == "track") {
      cap::_start_active_window_tracker();
      say("TRACKING");
    } else if (cmd == "last") {
      const auto w = cap::LAST_EXTERNAL_ACTIVE_WINDOW();
      say("LAST " + std::to_string(w ? w->handle : 0));
    } else if (cmd == "handback") {
      the_app.workers().start("handback", [] {
        const bool ok = cap::_focus_last_external_window();
        const auto w = platform::windows().foreground();
        say("HANDBACK " + std::to_string(ok) + " " + std::to_string(w ? w->handle : 0));
      });
    } else if (cmd == "own") {
      own = std::make_unique<QWidget>();
      own->setWindowTitle("Result");  // recognised as ours by its process, not by its title
      own->resize(200, 100);
      own->show();
      own->activateWindow();
      say("OWN " + std::to_string(own->winId()));
    } else if (cmd == "serverheld") {
      say(std::string("HELD ") + (server_holds(rest) ? "1" : "0"));
    } else if (cmd == "quit") {
      qapp.quit();
    }
  };

  QSocketNotifier stdin_notifier(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&stdin_notifier, &QSocketNotifier::activated, [&] {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      stdin_notifier.setEnabled(false);
      qapp.quit();
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      core::guarded("driver command", [&] { handle(line); });
    }
  });
  say("READY");
  const int rc = qapp.exec();
  sc::unregister_all_shortcuts();
  platform::keyboard().unhook_all();
  the_app.workers().stop_and_wait(std::chrono::milliseconds(500));
  return rc;
}
