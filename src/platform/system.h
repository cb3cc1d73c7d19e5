#pragma once
// Process and system services that the Windows build took from the OS. One interface, a real
// Linux implementation used by the program and a fake for tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

inline constexpr std::size_t MAX_PROGRAM_OUTPUT_BYTES = 1024 * 1024;

class System {
 public:
  virtual ~System() = default;
  // The process's resident set (the working set), in bytes; nothing when it cannot be read.
  virtual std::optional<std::uint64_t> working_set_bytes() = 0;

  // The per-user single-instance lock named `name`: true when this process holds it (now or
  // already), false when another process does, nothing when this system offers no such lock.
  // Throws std::runtime_error when the lock exists here but cannot be created. The lock lives in
  // the user's runtime folder, or in `fallback_dir` when there is none; it is not inherited by
  // child processes and goes away with the process.
  virtual std::optional<bool> try_acquire_instance_lock(
      std::string_view name, const std::filesystem::path& fallback_dir) = 0;
  virtual void release_instance_lock() = 0;

  // Whether the peer of a connected loopback TCP socket runs as this process's user; nothing when
  // that cannot be told.
  virtual std::optional<bool> loopback_peer_is_same_user(int socket_fd) = 0;

  // Start at login: the user's autostart entry that runs `command` (the program and its
  // arguments). Writing and removing throw std::runtime_error on failure; removing a missing
  // entry is no failure.
  virtual void write_autostart_entry(const std::vector<std::string>& command) = 0;
  virtual void remove_autostart_entry() = 0;
  virtual bool autostart_entry_exists() = 0;

  // ---- app packages and the hand-off of an update feed ----
  // Whether the running executable lies in the system's folder of installed app packages.
  virtual bool executable_in_app_package_folder() = 0;
  // The version text of the installed app package `package_name`, or nothing when none is
  // installed, the query fails or it takes longer than `timeout`.
  virtual std::optional<std::string> app_package_version(std::string_view package_name,
                                                         std::chrono::milliseconds timeout) = 0;
  // Opens a local file with its default handler; true when a handler was started.
  virtual bool open_file(const std::filesystem::path& file) = 0;
  // Opens a file manager window showing `file`; true when one was started.
  virtual bool reveal_file(const std::filesystem::path& file) = 0;
  // Hands a URI to the desktop's protocol handlers; true when one was started.
  virtual bool open_uri(const std::string& uri) = 0;
  // The second road for a URI the desktop's open action refused: the file manager started on
  // it. True when it was started.
  virtual bool open_uri_in_file_manager(const std::string& uri) = 0;
  // Opens an http or https address in the default browser; any other scheme is refused.
  virtual bool open_url(const std::string& url) = 0;
  // Opens a new message in the default mail program: only a mail address (see is_mail_link)
  // is handed on; anything else is refused.
  virtual bool open_mailto(const std::string& link) = 0;

  // ---- installer updates ----
  // Whether this is Windows, the one system whose installers the program's releases ship.
  virtual bool runs_on_windows() = 0;
  // The text the system's signature check of `file` writes: its last line is the signature's
  // status, "|" and the signer certificate's thumbprint. Nothing when the file cannot be
  // checked here or the check fails.
  virtual std::optional<std::string> signature_check_output(const std::filesystem::path& file) = 0;
  // Starts, detached from this process and in a session of its own, a waiter that checks every
  // 200 ms whether the process `wait_for_pid` still exists and, once it is gone, runs `program`
  // with `args` (each argument passed as it is: no shell or command line reads it). True when
  // the waiter was started.
  virtual bool start_detached_installer(const std::string& program,
                                        const std::vector<std::string>& args,
                                        long wait_for_pid) = 0;

  // ---- restarting the program ----
  // Starts this program's own executable again, detached from this process in a session of its
  // own, without arguments, with this process's environment and no descriptor of this process
  // (standard input and output on /dev/null). True once the new process runs the program.
  virtual bool start_own_executable_detached() = 0;

  // ---- child processes (the local AI engine's server) ----
  struct ProcessLaunch {
    std::vector<std::string> argv;  // argv[0] is the program's full path
    std::filesystem::path working_dir;
    // Set in the child's environment over this process's own.
    std::vector<std::pair<std::string, std::string>> env;
    // Standard output and error are appended to this file; empty, or a file that cannot be
    // opened, means /dev/null. Standard input is /dev/null.
    std::filesystem::path output_file;
  };
  struct LaunchOutcome {
    long pid = 0;            // above 0: the process runs
    int error = 0;           // the system's error number when it could not be started
    std::string error_text;  // and its text
  };
  // Starts a child process in a session of its own (so it outlives this process and no signal
  // meant for this process's group reaches it) in `working_dir`, with no descriptor of this
  // process but the three standard ones. Never throws.
  virtual LaunchOutcome launch_process(const ProcessLaunch& launch) = 0;
  // Whether the process has ended. A child of this process is reaped here.
  virtual bool process_exited(long pid) = 0;
  // Asks the process to end (SIGTERM) and waits up to `wait` for it; true once it has ended.
  virtual bool terminate_process(long pid, std::chrono::milliseconds wait) = 0;
  // Ends the process at once (SIGKILL); a child of this process is reaped.
  virtual void kill_process(long pid) = 0;
  // When the running process started, in the system's own units (it tells a process from a
  // later one that got the same id); nothing when there is no such process.
  virtual std::optional<std::uint64_t> process_start_time(long pid) = 0;
  // The executable file the running process was started from; nothing when it cannot be read.
  virtual std::optional<std::filesystem::path> process_executable(long pid) = 0;
  // Whether the process holds a listening TCP socket on `port` of the IPv4 loopback address
  // (or of every address), by the kernel's socket table.
  virtual bool process_listens_on(long pid, int port) = 0;

  // ---- hardware ----
  // The processors the system has online; 0 when unknown.
  virtual unsigned processor_count() = 0;
  // The PCI vendor ids of the display controllers present.
  virtual std::vector<unsigned> display_pci_vendors() = 0;
  // Runs `argv` (the program found through PATH when its name holds no slash) with its output
  // discarded and waits up to `timeout`: its exit status, or nothing when it could not start,
  // was ended by a signal or took longer (it is killed then).
  virtual std::optional<int> run_program(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout) = 0;

  // ---- programs whose output is read ----
  struct ProgramOutput {
    int status = 0;      // the exit status
    std::string output;  // what it wrote on its standard output (its error output is dropped)
  };
  // Runs `argv` as run_program does (no shell reads it), in `working_dir`, reading its standard
  // output (the first MAX_PROGRAM_OUTPUT_BYTES kept) for up to `timeout`: nothing when it could
  // not start (a missing folder included), was ended by a signal or took longer (it is killed).
  virtual std::optional<ProgramOutput> run_program_output(const std::vector<std::string>& argv,
                                                          const std::filesystem::path& working_dir,
                                                          std::chrono::milliseconds timeout) = 0;
};

// Whether `url` is an absolute http or https address (the scheme in any case, then "://"): the
// only addresses open_url hands to the browser.
bool is_web_address(const std::string& url);
// Whether `link` is a "mailto:" address (the scheme in any case) holding no blank, control
// character or quote: the only links open_mailto hands to the mail program.
bool is_mail_link(const std::string& link);

// The Exec= value of a desktop entry that runs `command`: each argument in double quotes, with
// the quoting and string escapes of the Desktop Entry rules, and "%" doubled.
std::string desktop_exec_value(const std::vector<std::string>& command);
// Where the autostart entry lives: $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
std::filesystem::path autostart_entry_path();

// The implementation in use: the Linux one unless a test installed another.
System& system();
// Installs `impl` (nullptr restores the Linux one). Tests only; not thread-safe against use.
void set_system(std::unique_ptr<System> impl);

std::unique_ptr<System> make_linux_system();

}  // namespace platform
