#pragma once
// The rotating log file, the diagnostic switches and the diagnostic record kinds every module
// uses ("[TIMING]", "[MEM]" and printed-and-logged lines), plus the opt-in start-up map trace
// of the root window.
//
// Records from every thread are serialised by one handler, so lines never interleave. Every
// record is masked for registered secrets (the session token and the like) before it reaches
// the file or standard output: no code should log them, and this is the net behind that rule.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace core::logging {

using Fields = nlohmann::ordered_json;  // an object; its entries are written in order

enum class Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

constexpr std::uintmax_t LOG_MAX_BYTES = 1'000'000;
constexpr int LOG_BACKUP_COUNT = 3;

// A named logger. The program's own records go to the logger named "root"; every logger shares
// root's level and its one file handler. A record is one line
// "YYYY-MM-DD HH:MM:SS,mmm LEVEL name: message" (local time), followed by the lines of its
// failure trace when it has one. Never throws.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  void log(Level level, std::string_view message) const;
  // A record followed by the lines of its failure trace.
  void log_with_trace(Level level, std::string_view message, std::string_view trace) const;

  void debug(std::string_view m) const { log(Level::DEBUG, m); }
  void info(std::string_view m) const { log(Level::INFO, m); }
  void warning(std::string_view m) const { log(Level::WARNING, m); }
  void error(std::string_view m) const { log(Level::ERROR, m); }
  void critical(std::string_view m) const { log(Level::CRITICAL, m); }

 private:
  std::string name_;
};

const Logger& root_logger();
const Logger& get_logger(const std::string& name);

// Sets up the level and the rotating file handler on LOG_FILE (UTF-8, appended, mode 0600,
// rotated before a record would make a non-empty file reach LOG_MAX_BYTES, LOG_BACKUP_COUNT
// backups "app.log.1" to ".3"), then writes the start records. Calling it again adds no second
// handler. Any failure leaves the program running without a file.
void _setup_logging();

// The flag rule for diagnostic environment variables.
bool _env_flag(const char* name);
// The same rule applied to a value (unset counts as empty).
bool _flag_value_on(std::string_view value);
// Profiling is on while VELLOQ_PROFILE or VELLOQ_DEBUG is on; read at every call.
bool _profile_enabled();

void _timing_log(std::string_view name, double elapsed_ms, const Fields& fields = Fields::object());
void _memory_log(std::string_view name, const Fields& fields = Fields::object());
void _print_and_log(std::string_view line);
// Standard output only, masked like the log; for the bracketed diagnostic lines that Parts
// print without logging.
void print_line(std::string_view line);

// The working set in megabytes (bytes / 1,048,576), or nothing when it cannot be read.
std::optional<double> _process_rss_mb();

// Writes fields as a brace-enclosed list of 'name': value pairs: text in single quotes (double
// quotes when it holds a single quote and no double quote; backslashes, the quote, control
// characters and the Unicode line and paragraph separators escaped), true and false as True and
// False, null as None, whole numbers as they are, other numbers in their shortest exact form
// with ".0" on whole values (exponent form below 1e-4 and from 1e16 on), lists in brackets.
std::string format_fields(const Fields& fields);
std::string format_value(const nlohmann::ordered_json& value);

// Secrets masked in every record, every printed line and every start-up trace record while
// registered: each occurrence becomes "***" (also the escaped form format_value would write for
// a secret holding a backslash, a quote or a control character). Values shorter than four
// characters are ignored (they would mask ordinary words). Thread-safe; registering a value twice
// keeps one entry.
void register_secret(const std::string& secret);
void unregister_secret(const std::string& secret);
std::string mask_secrets(std::string_view text);

// Closes the file handler (at quit, and between tests). Every record is written with one
// write(2) as it is logged, so there is nothing left to flush. Records logged afterwards are
// dropped until _setup_logging runs again.
void shutdown_logging();

// Start-up map trace of the root window; does nothing unless QZ_STARTUP_TRACE turns it on.
void _install_startup_map_trace(QWidget* root);
// Runs one of the root window's traced operations ("deiconify", "withdraw", ...) with its
// "call:" record before and its "ret:" record after (the "ret:" record also when fn throws; the
// exception goes on to the caller), when the trace is installed on `root`; otherwise just fn.
// `args` is an array of the positional arguments and `kwargs` an object of the named ones; the
// record holds the text of the first three of each, written like a tuple and a dict.
// Call it on the user-interface thread.
void traced_root_call(QWidget* root, std::string_view operation, const nlohmann::ordered_json& args,
                      const nlohmann::ordered_json& kwargs, const std::function<void()>& fn);
// The trace file path (creates its folders when missing), for diagnostics and tests.
std::string startup_trace_path();

namespace testing {
// Where the log file goes instead of LOG_FILE; an empty path restores LOG_FILE. Takes effect at
// the next _setup_logging (after shutdown_logging).
void set_log_file(const std::filesystem::path& path);
// Forgets that the start-up trace reached its cap, so the next test starts uncapped.
void reset_startup_trace();
}  // namespace testing

}  // namespace core::logging
