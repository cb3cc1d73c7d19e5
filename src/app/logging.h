#pragma once
// The rotating log file, the diagnostic switches and the diagnostic record kinds every module
// uses ("[TIMING]", "[MEM]" and printed-and-logged lines), plus the opt-in start-up map trace
// of the root window.
//
// Records from every thread are serialised by one handler, so lines never interleave. Every
// record is masked for registered secrets (the session token and the like) before it reaches
// the file or standard output: no code should log them, and this is the net behind that rule.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

class QWidget;

namespace app::logging {

using Fields = nlohmann::ordered_json;  // an object; its entries are written in order

enum class Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

constexpr std::uintmax_t LOG_MAX_BYTES = 1'000'000;
constexpr int LOG_BACKUP_COUNT = 3;

// A named logger. The program's own records go to the logger named "root".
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

// Sets up the level and the rotating file handler on LOG_FILE, then writes the start records.
// Calling it again adds no second handler. Any failure leaves the program running without a file.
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

// Writes fields as a brace-enclosed list of 'name': value pairs: text in single quotes, true and
// false as True and False, null as None.
std::string format_fields(const Fields& fields);
std::string format_value(const nlohmann::ordered_json& value);

// Secrets masked in every record and every printed line while registered. Values shorter than
// four characters are ignored (they would mask ordinary words).
void register_secret(const std::string& secret);
void unregister_secret(const std::string& secret);
std::string mask_secrets(std::string_view text);

// Flushes and closes the file handler (at quit, and between tests).
void shutdown_logging();

// Start-up map trace of the root window; does nothing unless QZ_STARTUP_TRACE turns it on.
void _install_startup_map_trace(QWidget* root);
// Runs one of the root window's traced operations ("deiconify", "withdraw", ...) with its
// "call:" record before and its "ret:" record after, when the trace is installed on `root`.
void traced_root_call(QWidget* root, std::string_view operation, const std::string& args,
                      const std::string& kwargs, const std::function<void()>& fn);
// The trace file path, for diagnostics and tests.
std::string startup_trace_path();

}  // namespace app::logging
