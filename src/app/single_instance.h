#pragma once
// One running copy per user and settings file. Early in start-up the guard takes the user's
// instance lock and opens a command port on 127.0.0.1. A second launch finds the lock taken (or,
// where no lock exists, the port), asks the running copy to show itself (or, in a development
// run, to quit and hand over) and ends. A launch that holds the lock knows that no copy runs: if
// another program holds the port, it runs without the command port.
// The running copy serves one-line commands on the port from a background thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app::instance {

// The lock's name, kept from the Windows build where it is a named mutex of the user's desktop;
// here it names a lock file in the user's runtime folder.
inline constexpr std::string_view INSTANCE_MUTEX_NAME = "Local\\Quorlan.SingleInstance";
inline constexpr int PORT_BASE = 42000;
inline constexpr int PORT_SPAN = 2000;
inline constexpr int PORT_ON_FAILURE = 43177;
inline constexpr double SEND_TIMEOUT_S = 0.6;

// What the server does with a command; set by start-up before the server thread runs.
struct Hooks {
  // Queues fn as a zero-delay timer of the root window. False when there is no root window yet
  // or the posting failed; the command then runs on the server thread itself.
  std::function<bool(std::function<void()>)> post_to_root;
  // Restore and show the toolbar (on the user-interface thread).
  std::function<void()> show_window;
  // Without a root window, a show request only records that start-up must not hide in the tray.
  std::function<void()> note_show_requested;
  // The ordered quit.
  std::function<void()> quit_app;
  // Ends the process at once; used when the quit sequence itself fails.
  std::function<void(int)> exit_now;
};
void set_hooks(Hooks hooks);

// The port for a key: 42000 + Adler-32 of its UTF-8 bytes mod 2000.
int _instance_port_for_key(std::string_view key);
// The command port of this process: keyed on the settings file's absolute path, else the
// program file's, else "quorlan"; 43177 on any failure.
int _instance_compute_port();

// true: this process holds the lock (now or already); false: another process holds it;
// nothing: no lock could be had on this system.
std::optional<bool> _instance_try_acquire_mutex();
void _instance_release_mutex();
// Opens the listening socket on 127.0.0.1 unless it is open; true when it is open.
bool _instance_try_bind_server();
// Connects, sends the trimmed command and a line feed, waits up to the time-out for a short
// reply (ignored). True when the connection was made and the command sent.
bool _instance_send_command(std::string_view command, double timeout_s = SEND_TIMEOUT_S);
// Starts the server thread once, when the socket is open and no server thread runs.
void _instance_start_server_thread();
// The start-up decision; true when this process may run. A lock held by another process means a
// running copy: it is asked to show itself (and, with `takeover`, to quit and hand the lock
// over). Holding the lock means none runs: the port is bound, or, when something else holds it,
// this copy runs without the command port. Without a lock on this system the port decides.
bool _instance_acquire_or_takeover(bool takeover = true);

// Hands the single instance over to a copy about to start: closes the command port (the server
// thread ends with it) and gives the lock up, so that the new copy's guard finds both free.
void _instance_release_for_restart();
// Takes the single instance back after a restart that did not start: the lock, the command port
// and its server thread again. False when the lock went to another process meanwhile.
bool _instance_retake_after_failed_restart();

// The port the listening socket is bound to, or nothing.
std::optional<int> INSTANCE_PORT();
bool holds_mutex();

// The calling order at start-up: decide, print the outcome, start the server. Returns false when
// the process must end at once with exit code 0 (another copy runs); guard errors let start-up
// go on unguarded.
bool run_startup_guard(bool running_as_built_executable);

// Reads one command from a connected client: at most 1 KiB in total and 1.2 s in all, stopping
// at the first chunk holding a line feed or at the peer's close. The command is the first line,
// whole: blanks trimmed from its ends and ASCII letters upper-cased, nothing dropped inside it,
// so it matches a command word only when it is exactly one. Nothing when reading failed or timed
// out.
std::optional<std::string> _read_command(int fd);
// Runs one command the server read: SHOW/OPEN restore, QUIT/EXIT/TAKEOVER quit, else nothing.
void _dispatch_command(const std::string& command);

namespace testing {
// Closes the listening socket, waits for the server thread to end and forgets all state.
void reset();
// Time between the decision's retries (0.15 s in the program).
void set_retry_interval(std::chrono::milliseconds interval);
// Replaces the settings file path the port is keyed on.
void set_port_key_override(std::optional<std::string> key);
}  // namespace testing

}  // namespace app::instance
