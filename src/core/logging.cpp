#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "platform/system.h"
#include "velloq/config.h"
#include "velloq/utils.h"

namespace core::logging {

namespace {

// ---- constants ----
constexpr const char* ROOT_LOGGER_NAME = "root";
constexpr mode_t LOG_FILE_MODE = 0600;
constexpr std::size_t MIN_SECRET_LENGTH = 4;
constexpr const char* SECRET_MASK = "***";
constexpr double BYTES_PER_MB = 1'048'576.0;
// The level until _setup_logging fixes it (nothing is written before then: there is no file).
constexpr int DEFAULT_LEVEL = static_cast<int>(Level::WARNING);
// Values of a diagnostic variable that count as on, after the flag rule's clean-up.
constexpr std::string_view FLAG_ON_VALUES[] = {"1", "y", "on", "yes", "true"};

// ---- level ----
std::atomic<int> g_level{DEFAULT_LEVEL};

const char* level_name(Level level) {
  switch (level) {
    case Level::DEBUG:
      return "DEBUG";
    case Level::INFO:
      return "INFO";
    case Level::WARNING:
      return "WARNING";
    case Level::ERROR:
      return "ERROR";
    case Level::CRITICAL:
      return "CRITICAL";
  }
  return "INFO";
}

// ---- the rotating file handler ----
// One per process. Every record is formatted in full, then written with one write(2) on an
// O_APPEND descriptor under the handler's lock, so lines never interleave and each record is in
// the file (the kernel's page cache) the moment the call returns.
class RotatingFileHandler {
 public:
  explicit RotatingFileHandler(std::filesystem::path path) : path_(std::move(path)) {}
  ~RotatingFileHandler() { close_fd(); }

  // Opens the file; false when it cannot be opened (the handler is then not used).
  bool open() {
    std::lock_guard lock(mutex_);
    return open_locked();
  }

  void emit(const std::string& record) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 && !open_locked()) return;
    if (should_rollover(record.size())) rollover();
    if (fd_ < 0) return;
    // A full disk or a vanished file loses the record; the program goes on.
    (void)platform::write_all(fd_, record);
  }

 private:
  bool open_locked() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, LOG_FILE_MODE);
    return fd_ >= 0;
  }

  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Rotate when this record would make a non-empty file reach the limit. An empty file takes
  // any record, so a single record larger than the limit still gets written.
  bool should_rollover(std::size_t record_bytes) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;  // never rename a device or pipe away
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size == 0) return false;
    return size + record_bytes >= LOG_MAX_BYTES;
  }

  // app.log.3 is dropped, .2 -> .3, .1 -> .2, app.log -> .1, and a new app.log is begun.
  void rollover() {
    close_fd();
    std::error_code ec;
    const auto backup = [&](int i) {
      auto p = path_;
      p += "." + std::to_string(i);
      return p;
    };
    std::filesystem::remove(backup(LOG_BACKUP_COUNT), ec);
    for (int i = LOG_BACKUP_COUNT - 1; i >= 1; --i) {
      if (std::filesystem::exists(backup(i), ec))
        std::filesystem::rename(backup(i), backup(i + 1), ec);
    }
    std::filesystem::rename(path_, backup(1), ec);
    // When this open fails, the next record tries again.
    open_locked();
  }

  std::mutex mutex_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// The handler sits behind a shared_ptr so that a record being written keeps it alive while
// shutdown_logging replaces it. This state, the secret registry and the loggers are never
// destroyed: a worker or a static destructor may still log while the process exits.
struct HandlerState {
  std::mutex mutex;
  std::shared_ptr<RotatingFileHandler> handler;
  std::filesystem::path log_file_override;
};

HandlerState& handler_state() {
  static auto* state = new HandlerState;
  return *state;
}

std::shared_ptr<RotatingFileHandler> current_handler() {
  auto& hs = handler_state();
  std::lock_guard lock(hs.mutex);
  return hs.handler;
}

// "YYYY-MM-DD HH:MM:SS,mmm" in local time, milliseconds cut toward zero.
std::string local_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  if (ms < 0) {  // before 1970: keep the millisecond part within the second
    ms += 1000;
    t -= 1;
  }
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void emit_record(const std::string& logger_name, Level level, std::string_view message,
                 std::string_view trace) {
  if (static_cast<int>(level) < g_level.load(std::memory_order_relaxed)) return;
  auto handler = current_handler();
  if (!handler) return;
  std::string line = local_timestamp();
  line += ' ';
  line += level_name(level);
  line += ' ';
  line += logger_name;
  line += ": ";
  line += mask_secrets(message);
  if (!trace.empty()) {
    if (line.back() != '\n') line += '\n';
    std::string masked = mask_secrets(trace);
    while (!masked.empty() && masked.back() == '\n') masked.pop_back();
    line += masked;
  }
  line += '\n';
  handler->emit(line);
}

// ---- secrets ----
struct SecretRegistry {
  std::mutex mutex;
  std::set<std::string> secrets;      // as registered
  std::vector<std::string> patterns;  // what is searched for, longest first
};

SecretRegistry& secret_registry() {
  static auto* registry = new SecretRegistry;
  return *registry;
}

std::atomic<bool> g_have_secrets{false};

// Decodes one UTF-8 sequence at text[i]; nothing for a malformed byte.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + len > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  i += len;
  return cp;
}

// The body of a quoted text as format_value writes it: backslashes and the quote doubled up
// with a backslash, control characters (C0, DEL, C1) and the Unicode line and paragraph
// separators as escapes, malformed bytes as \xNN; everything else as it is.
std::string quoted_body(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  char buf[16];
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const auto cp = decode_utf8(text, i);
    if (!cp) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[start]));
      out += buf;
      ++i;
      continue;
    }
    const char32_t c = *cp;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c == 0x2028 || c == 0x2029) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      velloq::utils::append_utf8(out, c);
    }
  }
  return out;
}

// Single quotes, unless the text holds a single quote and no double quote.
char quote_for(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  return has_single && !has_double ? '"' : '\'';
}

void rebuild_secret_patterns_locked(SecretRegistry& reg) {
  std::set<std::string> patterns;
  for (const auto& s : reg.secrets) {
    patterns.insert(s);
    // A secret inside a field value is written escaped; mask that form too.
    patterns.insert(quoted_body(s, '\''));
    patterns.insert(quoted_body(s, '"'));
  }
  reg.patterns.assign(patterns.begin(), patterns.end());
  std::stable_sort(reg.patterns.begin(), reg.patterns.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  g_have_secrets.store(!reg.secrets.empty(), std::memory_order_release);
}

// ---- numbers written like the program's record texts ----
// The shortest text that reads back as the same double; plain notation with ".0" for whole
// values, exponent notation below 1e-4 and from 1e16 on.
std::string float_repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto epos = sci.find('e');
  const int exp10 = std::atoi(sci.c_str() + epos + 1);
  if (exp10 < -4 || exp10 >= 16) return sci;  // to_chars writes "1e+16", "1.5e-05"
  std::string mantissa = sci.substr(0, epos);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int point = exp10 + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  std::string out = sign;
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string quoted_text(std::string_view text) {
  const char q = quote_for(text);
  return q + quoted_body(text, q) + q;
}

void write_stdout(std::string_view line) {
  std::string out = mask_secrets(line);
  out += '\n';
  // One fwrite per line keeps lines from different threads whole; a closed or broken standard
  // output is ignored.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// ---- loggers ----
void Logger::log(Level level, std::string_view message) const {
  try {
    emit_record(name_, level, message, {});
  } catch (...) {
  }
}

void Logger::log_with_trace(Level level, std::string_view message, std::string_view trace) const {
  try {
    emit_record(name_, level, message, trace);
  } catch (...) {
  }
}

const Logger& root_logger() {
  static const auto* root = new Logger(ROOT_LOGGER_NAME);
  return *root;
}

const Logger& get_logger(const std::string& name) {
  if (name.empty() || name == ROOT_LOGGER_NAME) return root_logger();
  struct Loggers {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>> by_name;
  };
  static auto* loggers = new Loggers;
  std::lock_guard lock(loggers->mutex);
  auto& slot = loggers->by_name[name];
  if (!slot) slot = std::make_unique<Logger>(name);
  return *slot;
}

// ---- set-up ----
void _setup_logging() {
  try {
    const bool debug = _env_flag("VELLOQ_DEBUG") || _env_flag("VELLOQ_PROFILE");
    g_level.store(static_cast<int>(debug ? Level::DEBUG : Level::INFO));
    {
      auto& hs = handler_state();
      std::lock_guard lock(hs.mutex);
      if (!hs.handler) {
        const auto path =
            !hs.log_file_override.empty() ? hs.log_file_override : velloq::config::LOG_FILE();
        auto handler = std::make_shared<RotatingFileHandler>(path);
        if (handler->open()) hs.handler = std::move(handler);
      }
    }
    const auto& root = root_logger();
    root.info("App starting. Version=" + velloq::config::APP_VERSION());
    root.info("Settings file=" + velloq::config::SETTINGS_FILE().string());
    root.info(std::string("Debug logging=") + (debug ? "True" : "False"));
    root.info(std::string("Profile timing=") + (_env_flag("VELLOQ_PROFILE") ? "True" : "False"));
  } catch (...) {
    // The program runs on without a log file.
  }
}

void shutdown_logging() {
  std::shared_ptr<RotatingFileHandler> old;
  {
    auto& hs = handler_state();
    std::lock_guard lock(hs.mutex);
    old = std::move(hs.handler);
  }
  // The descriptor closes when the last record still being written lets go of the handler.
}

// ---- diagnostic switches ----
bool _flag_value_on(std::string_view value) {
  const std::string cleaned = velloq::utils::to_lower_ascii(velloq::utils::trim(value));
  // Shells and launchers sometimes hand the value over with escaped quotes: drop each backslash
  // that stands right before a quote together with that quote.
  std::string s;
  s.reserve(cleaned.size());
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    if (cleaned[i] == '\\' && i + 1 < cleaned.size() &&
        (cleaned[i + 1] == '"' || cleaned[i + 1] == '\'')) {
      ++i;
      continue;
    }
    s += cleaned[i];
  }
  for (const char quote : {'"', '\''}) {
    const auto b = s.find_first_not_of(quote);
    if (b == std::string::npos) {
      s.clear();
      continue;
    }
    const auto e = s.find_last_not_of(quote);
    s = s.substr(b, e - b + 1);
  }
  return std::find(std::begin(FLAG_ON_VALUES), std::end(FLAG_ON_VALUES), s) !=
         std::end(FLAG_ON_VALUES);
}

bool _env_flag(const char* name) {
  const char* v = name ? std::getenv(name) : nullptr;
  return _flag_value_on(v ? v : "");
}

bool _profile_enabled() {
  return _env_flag("VELLOQ_PROFILE") || _env_flag("VELLOQ_DEBUG");
}

// ---- diagnostic records ----
void _timing_log(std::string_view name, double elapsed_ms, const Fields& fields) {
  if (!_profile_enabled()) return;
  try {
    char ms[64];
    std::snprintf(ms, sizeof ms, "%.1f", elapsed_ms);
    std::string msg = "[TIMING] ";
    msg += name;
    msg += ' ';
    msg += ms;
    msg += "ms";
    if (!fields.is_null() && !fields.empty()) {
      msg += ' ';
      msg += format_fields(fields);
    }
    root_logger().info(msg);
  } catch (...) {
  }
}

void _memory_log(std::string_view name, const Fields& fields) {
  if (!_profile_enabled()) return;
  try {
    const auto rss = _process_rss_mb();
    if (!rss) return;
    Fields payload = fields.is_object() ? fields : Fields::object();
    payload["rss_mb"] = velloq::utils::round_half_even(*rss, 1);
    std::string msg = "[MEM] ";
    msg += name;
    msg += ' ';
    msg += format_fields(payload);
    root_logger().info(msg);
  } catch (...) {
  }
}

void _print_and_log(std::string_view line) {
  try {
    write_stdout(line);
  } catch (...) {
  }
  root_logger().info(line);
}

void print_line(std::string_view line) {
  try {
    write_stdout(line);
  } catch (...) {
  }
}

std::optional<double> _process_rss_mb() {
  try {
    const auto bytes = platform::system().working_set_bytes();
    if (!bytes) return std::nullopt;
    return static_cast<double>(*bytes) / BYTES_PER_MB;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- record texts ----
std::string format_value(const nlohmann::ordered_json& value) {
  using vt = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case vt::null:
    case vt::discarded:
      return "None";
    case vt::boolean:
      return value.get<bool>() ? "True" : "False";
    case vt::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case vt::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case vt::number_float:
      return float_repr(value.get<double>());
    case vt::string:
      return quoted_text(value.get_ref<const std::string&>());
    case vt::binary:
      return "None";
    case vt::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += format_value(item);
      }
      return out + "]";
    }
    case vt::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += quoted_text(it.key());
        out += ": ";
        out += format_value(it.value());
      }
      return out + "}";
    }
  }
  return "None";
}

std::string format_fields(const Fields& fields) {
  return format_value(fields);
}

// ---- secrets ----
void register_secret(const std::string& secret) {
  if (secret.size() < MIN_SECRET_LENGTH) return;
  auto& reg = secret_registry();
  std::lock_guard lock(reg.mutex);
  if (!reg.secrets.insert(secret).second) return;
  rebuild_secret_patterns_locked(reg);
}

void unregister_secret(const std::string& secret) {
  auto& reg = secret_registry();
  std::lock_guard lock(reg.mutex);
  if (reg.secrets.erase(secret) == 0) return;
  rebuild_secret_patterns_locked(reg);
}

std::string mask_secrets(std::string_view text) {
  std::string out(text);
  if (!g_have_secrets.load(std::memory_order_acquire)) return out;
  auto& reg = secret_registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& pattern : reg.patterns) {
    std::size_t pos = 0;
    while ((pos = out.find(pattern, pos)) != std::string::npos) {
      out.replace(pos, pattern.size(), SECRET_MASK);
      pos += std::char_traits<char>::length(SECRET_MASK);
    }
  }
  return out;
}

namespace testing {
void set_log_file(const std::filesystem::path& path) {
  auto& hs = handler_state();
  std::lock_guard lock(hs.mutex);
  hs.log_file_override = path;
}
}  // namespace testing

}  // namespace core::logging
