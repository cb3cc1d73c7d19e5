#include "addons/local_llm/server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/app.h"
#include "core/logging.h"
#include "platform/system.h"
#include "velloq/config.h"
#include "velloq/http_client.h"
#include "velloq/utils.h"

namespace addons::local_llm {

namespace fs = std::filesystem;
namespace http = velloq::http_client;

namespace {

// ---- constants ----
constexpr const char* LLM_SUBDIR = "llm";
constexpr const char* ENGINE_SUBDIR = "engine";
constexpr const char* MODELS_SUBDIR = "models";
constexpr const char* SERVER_LOG_FILE = "llama-server.log";
constexpr const char* ARGS_HASH_FILE = "server_args.hash";
constexpr const char* SERVER_PIDS_FILE = "server.pids";
constexpr std::size_t ARGS_HASH_LENGTH = 16;

constexpr const char* NVIDIA_SMI = "nvidia-smi";
constexpr auto NVIDIA_SMI_TIMEOUT = std::chrono::seconds(5);

constexpr double HEALTH_TIMEOUT_S = 2.0;
constexpr const char* HEALTH_PATH = "/health";

// The command line's fixed values.
constexpr const char* CTX_SIZE = "768";
constexpr const char* FLASH_ATTN_FLAG = "--flash-attn";
constexpr const char* FLASH_ATTN_VALUE = "auto";
constexpr unsigned THREADS_UNKNOWN_CPUS = 8;
constexpr unsigned THREADS_RESERVED = 2;
constexpr int THREADS_MIN = 4, THREADS_MAX = 16;
constexpr unsigned BATCH_UNKNOWN_CPUS = 4;
constexpr unsigned BATCH_PER_CPU = 32;
constexpr int BATCH_MIN = 128, BATCH_MAX = 512;

// The start's waits and its readiness bound.
constexpr auto EARLY_EXIT_WAIT = std::chrono::seconds(2);
constexpr int READINESS_CYCLES = 60;
constexpr auto READINESS_PAUSE = std::chrono::seconds(2);
constexpr auto STOP_WAIT = std::chrono::seconds(5);

constexpr const char* LOG_HEADER = "Launching llama-server with args:";
constexpr const char* LIBRARY_PATH_ENV = "LD_LIBRARY_PATH";

// The URL rule's messages.
constexpr const char* MSG_INVALID_URL = "Invalid URL";
constexpr const char* MSG_BAD_SCHEME = "Unsupported URL scheme";
constexpr const char* MSG_NO_HOST = "Missing URL host";
constexpr const char* MSG_CREDENTIALS = "URL credentials are not allowed";
constexpr const char* MSG_LOOPBACK = "Loopback host is not allowed";
constexpr const char* MSG_NOT_ALLOWED = "URL host is not in allowed list";
constexpr const char* MSG_LOCAL_NOT_LOOPBACK = "Local server host must be loopback";
const std::vector<std::string> LOOPBACK_NAMES = {"localhost", "::1", "127.0.0.1"};

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("local_llm");
  return logger;
}

// ---- module state ----

// The process this program launched: its id and start time, so that a later process that got
// the same id is never taken for it.
struct ServerHandle {
  long pid = 0;
  std::uint64_t start_time = 0;
};

std::mutex g_proc_mutex;
std::optional<ServerHandle> g_server_proc;  // `_server_proc`
std::string g_last_launch_error;

std::mutex g_pids_mutex;  // around every read-change-write of server.pids

std::mutex g_test_mutex;
std::function<void(std::chrono::milliseconds)> g_sleep;
int g_port_override = 0;

// ---- small helpers ----

std::string setting_text(const char* key, const char* fallback) {
  core::App* app = core::current();
  if (!app) return fallback;
  const auto value = app->setting(key);
  if (value.is_string()) {
    std::string text = velloq::utils::trim(value.get<std::string>());
    if (!text.empty()) return text;
  }
  return fallback;
}

// The host name of a network location ("user@name:port"): without user information, port or
// IPv6 brackets, in lower case.
std::string host_of_location(const std::string& location) {
  std::string hostinfo = location.substr(0, location.find_first_of("/?#"));
  if (const auto at = hostinfo.rfind('@'); at != std::string::npos)
    hostinfo = hostinfo.substr(at + 1);
  std::string host;
  if (!hostinfo.empty() && hostinfo.front() == '[') {
    const auto close = hostinfo.find(']');
    host = close == std::string::npos ? std::string() : hostinfo.substr(1, close - 1);
  } else {
    host = hostinfo.substr(0, hostinfo.find(':'));
  }
  return velloq::utils::to_lower_ascii(host);
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ec1, ec2;
  const fs::path ca = fs::weakly_canonical(a, ec1);
  const fs::path cb = fs::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

// ---- text helpers of the log tail ----

// White space as the server log's reader counts it (the Unicode white-space characters).
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// ---- the servers of ours, from server.pids ----

struct PidEntry {
  long pid = 0;
  std::uint64_t start_time = 0;
};

std::vector<PidEntry> read_pid_entries() {
  std::vector<PidEntry> entries;
  std::ifstream in(_server_pids_path());
  PidEntry e;
  while (in >> e.pid >> e.start_time) entries.push_back(e);
  return entries;
}

void write_pid_entries(const std::vector<PidEntry>& entries) {
  std::error_code ec;
  fs::create_directories(_llm_base_dir(), ec);
  const fs::path path = _server_pids_path();
  const fs::path temp = path.parent_path() / (path.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const auto& entry : entries) out << entry.pid << ' ' << entry.start_time << '\n';
    if (!out) return;
  }
  fs::rename(temp, path, ec);
}

// Whether a noted process is still that process and still runs our engine file.
bool is_our_server(const PidEntry& e) {
  platform::System& sys = platform::system();
  const auto started = sys.process_start_time(e.pid);
  if (!started || *started != e.start_time) return false;
  const auto exe = sys.process_executable(e.pid);
  return exe && same_file(*exe, _server_exe());
}

// The servers of ours that still run; the file keeps only those.
std::vector<PidEntry> our_servers_locked() {
  std::vector<PidEntry> alive;
  const std::vector<PidEntry> noted = read_pid_entries();
  for (const auto& e : noted)
    if (is_our_server(e)) alive.push_back(e);
  if (alive.size() != noted.size()) write_pid_entries(alive);
  return alive;
}

std::vector<PidEntry> our_servers() {
  std::lock_guard lock(g_pids_mutex);
  return our_servers_locked();
}

void note_launched(const PidEntry& e) {
  std::lock_guard lock(g_pids_mutex);
  std::vector<PidEntry> alive = our_servers_locked();
  alive.push_back(e);
  write_pid_entries(alive);
}

void set_last_launch_error(std::string text) {
  std::lock_guard lock(g_proc_mutex);
  g_last_launch_error = std::move(text);
}

// Writes the log's two header lines; false when the log cannot be written.
bool write_log_header(const std::vector<std::string>& args) {
  std::ofstream log_file(_server_log_path(), std::ios::binary | std::ios::trunc);
  if (!log_file) return false;
  log_file << LOG_HEADER << '\n' << join(args) << '\n';
  log_file.flush();
  return static_cast<bool>(log_file);
}

platform::System::ProcessLaunch launch_of(const std::vector<std::string>& args, bool log_ok) {
  platform::System::ProcessLaunch launch;
  launch.argv = args;
  launch.working_dir = _engine_dir();
  // The engine's own libraries come first.
  std::string library_path = _engine_dir().string();
  if (const char* inherited = std::getenv(LIBRARY_PATH_ENV); inherited && *inherited)
    library_path += std::string(":") + inherited;
  launch.env = {{LIBRARY_PATH_ENV, library_path}};
  if (log_ok) launch.output_file = _server_log_path();
  return launch;
}

// Starts one server process; its handle, or nothing with the failure's text.
std::optional<ServerHandle> launch_once(const std::vector<std::string>& args, bool log_ok,
                                        std::string& error_text) {
  platform::System& sys = platform::system();
  const auto outcome = sys.launch_process(launch_of(args, log_ok));
  if (outcome.pid <= 0) {
    error_text =
        outcome.error_text.empty() ? "error " + std::to_string(outcome.error) : outcome.error_text;
    return std::nullopt;
  }
  ServerHandle handle{outcome.pid, sys.process_start_time(outcome.pid).value_or(0)};
  note_launched({handle.pid, handle.start_time});
  {
    std::lock_guard lock(g_proc_mutex);
    g_server_proc = handle;
  }
  return handle;
}

bool handle_exited(const ServerHandle& h) {
  return platform::system().process_exited(h.pid);
}

}  // namespace

// ---- constants and settings ----

int server_port() {
  std::lock_guard lock(g_test_mutex);
  return g_port_override > 0 ? g_port_override : SERVER_PORT;
}

std::string SERVER_BASE() {
  return std::string("http://") + SERVER_HOST + ":" + std::to_string(server_port());
}

std::string release_host() {
  return setting_text(RELEASE_HOST_KEY, DEFAULT_RELEASE_HOST);
}
std::string model_host() {
  return setting_text(MODEL_HOST_KEY, DEFAULT_MODEL_HOST);
}
std::string release_api_host() {
  return setting_text(RELEASE_API_HOST_KEY, DEFAULT_RELEASE_API_HOST);
}

// ---- paths ----

fs::path _llm_base_dir() {
  return velloq::config::local_data_dir() / LLM_SUBDIR;
}
fs::path _engine_dir() {
  return _llm_base_dir() / ENGINE_SUBDIR;
}
fs::path _model_dir() {
  return _llm_base_dir() / MODELS_SUBDIR;
}
fs::path _server_exe() {
  return _engine_dir() / SERVER_EXE_NAME;
}
fs::path _model_path() {
  return _model_dir() / MODEL_FILENAME;
}
fs::path _server_log_path() {
  return _llm_base_dir() / SERVER_LOG_FILE;
}
fs::path _server_args_hash_path() {
  return _llm_base_dir() / ARGS_HASH_FILE;
}
fs::path _server_pids_path() {
  return _llm_base_dir() / SERVER_PIDS_FILE;
}

// ---- GPU ----

bool _has_nvidia_gpu() {
  try {
    platform::System& sys = platform::system();
    for (unsigned vendor : sys.display_pci_vendors())
      if (vendor == NVIDIA_PCI_VENDOR) return true;
    const auto status = sys.run_program({NVIDIA_SMI, "-L"}, NVIDIA_SMI_TIMEOUT);
    return status && *status == 0;
  } catch (...) {
    return false;
  }
}

bool _engine_has_cuda() {
  return file_exists(_engine_dir() / CUDA_MARKER_LIBRARY);
}

int _gpu_layers() {
  return _engine_has_cuda() && _has_nvidia_gpu() ? CUDA_GPU_LAYERS : 0;
}

// ---- URL rule ----

std::string _sanitize_http_url(std::string_view url_in, const std::vector<std::string>& schemes,
                               bool allow_loopback,
                               const std::optional<std::vector<std::string>>& allowed_hosts) {
  const std::string url = velloq::utils::trim(url_in);
  if (url.empty() || url.find_first_of("\r\n\t") != std::string::npos)
    throw UrlValidationError(MSG_INVALID_URL);

  // The scheme: letters, digits, "+", "-" and "." before the first ":", starting with a letter.
  std::string scheme;
  std::string rest = url;
  if (const auto colon = url.find(':'); colon != std::string::npos && colon > 0) {
    const std::string candidate = url.substr(0, colon);
    const bool valid =
        std::isalpha(static_cast<unsigned char>(candidate[0])) &&
        std::all_of(candidate.begin(), candidate.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (valid) {
      scheme = velloq::utils::to_lower_ascii(candidate);
      rest = url.substr(colon + 1);
    }
  }
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
    throw UrlValidationError(MSG_BAD_SCHEME);

  // The network location follows "//" up to the path, the query or the fragment.
  std::string netloc;
  if (rest.rfind("//", 0) == 0) {
    const auto end = rest.find_first_of("/?#", 2);
    netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
  }
  std::string fragment_free = rest.substr(0, rest.find('#'));
  std::string path = fragment_free, query;
  if (const auto q = fragment_free.find('?'); q != std::string::npos) {
    path = fragment_free.substr(0, q);
    query = fragment_free.substr(q + 1);
  }

  // User information before the last "@"; the host without brackets or port.
  std::string userinfo, hostinfo = netloc;
  if (const auto at = netloc.rfind('@'); at != std::string::npos) {
    userinfo = netloc.substr(0, at);
    hostinfo = netloc.substr(at + 1);
  }
  if (!hostinfo.empty() && hostinfo.front() == '[' && hostinfo.find(']') == std::string::npos)
    throw UrlValidationError(MSG_INVALID_URL);
  const std::string host = host_of_location(netloc);
  if (netloc.empty() || host.empty()) throw UrlValidationError(MSG_NO_HOST);

  const auto colon = userinfo.find(':');
  const std::string user = userinfo.substr(0, colon);
  const std::string password = colon == std::string::npos ? "" : userinfo.substr(colon + 1);
  if (!user.empty() || !password.empty()) throw UrlValidationError(MSG_CREDENTIALS);

  if (!allow_loopback &&
      std::find(LOOPBACK_NAMES.begin(), LOOPBACK_NAMES.end(), host) != LOOPBACK_NAMES.end())
    throw UrlValidationError(MSG_LOOPBACK);
  if (allowed_hosts) {
    bool listed = false;
    for (const auto& h : *allowed_hosts)
      if (velloq::utils::to_lower_ascii(h) == host) listed = true;
    if (!listed) throw UrlValidationError(MSG_NOT_ALLOWED);
  }

  std::string rebuilt = scheme + "://" + netloc + (path.empty() ? "/" : path);
  if (!query.empty()) rebuilt += "?" + query;
  return rebuilt;
}

namespace {
// The base without its trailing "/", one "/", and the path without its leading "/".
std::string join_url(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return base + "/" + std::string(path);
}
}  // namespace

std::string _safe_local_server_url(std::string_view path) {
  const std::string base = _sanitize_http_url(SERVER_BASE(), {"http"});
  const std::string host = host_of_location(base.substr(base.find("://") + 3));
  if (std::find(LOOPBACK_NAMES.begin(), LOOPBACK_NAMES.end(), host) == LOOPBACK_NAMES.end())
    throw UrlValidationError(MSG_LOCAL_NOT_LOOPBACK);
  return join_url(base, path);
}

std::string _safe_backend_api_url(std::string_view base_url, std::string_view path) {
  return join_url(_sanitize_http_url(base_url, {"http", "https"}, true), path);
}

std::string _safe_remote_download_url(std::string_view url) {
  return _sanitize_http_url(
      url, {"https"}, false,
      std::vector<std::string>{host_of_location(release_host()), host_of_location(model_host())});
}

std::string _safe_release_api_url(std::string_view url) {
  return _sanitize_http_url(url, {"https"}, false,
                            std::vector<std::string>{host_of_location(release_api_host())});
}

// ---- the server ----

bool _server_listener_is_ours() {
  try {
    const int port = server_port();
    for (const PidEntry& e : our_servers())
      if (platform::system().process_listens_on(e.pid, port)) return true;
    return false;
  } catch (...) {
    return false;
  }
}

bool _server_is_ready() {
  try {
    const std::string url = _safe_local_server_url(HEALTH_PATH);
    const http::Response r =
        http::http_once("GET", url, http::Timeout(HEALTH_TIMEOUT_S, HEALTH_TIMEOUT_S),
                        {{"User-Agent", ENGINE_USER_AGENT}});
    if (!r.ok() || r.status != 200) return false;
    // An answer counts only from a server of ours: one of them holds the listening socket.
    return _server_listener_is_ours();
  } catch (...) {
    return false;
  }
}

std::vector<std::string> _build_launch_args() {
  const unsigned cpus = platform::system().processor_count();
  const int threads = std::clamp(
      static_cast<int>(cpus ? cpus : THREADS_UNKNOWN_CPUS) - static_cast<int>(THREADS_RESERVED),
      THREADS_MIN, THREADS_MAX);
  const int batch = std::clamp(static_cast<int>((cpus ? cpus : BATCH_UNKNOWN_CPUS) * BATCH_PER_CPU),
                               BATCH_MIN, BATCH_MAX);
  std::vector<std::string> args = {
      _server_exe().string(),
      "--model",
      _model_path().string(),
      "--host",
      SERVER_HOST,
      "--port",
      std::to_string(server_port()),
      "--ctx-size",
      CTX_SIZE,
      "--threads",
      std::to_string(threads),
      "--batch-size",
      std::to_string(batch),
      FLASH_ATTN_FLAG,
      FLASH_ATTN_VALUE,
  };
  if (const int layers = _gpu_layers(); layers > 0) {
    args.emplace_back("--n-gpu-layers");
    args.push_back(std::to_string(layers));
  }
  return args;
}

std::string _compute_server_args_hash(const std::vector<std::string>& args) {
  const std::string text = join(args);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out.substr(0, ARGS_HASH_LENGTH);
}

bool _server_args_changed(const std::vector<std::string>& args) {
  const fs::path path = _server_args_hash_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  // A hash file that is there but cannot be read counts as unchanged.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) return false;
  std::string text;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
  if (std::ferror(in.get())) return false;
  return velloq::utils::trim(text) != _compute_server_args_hash(args);
}

void _save_server_args_hash(const std::vector<std::string>& args) {
  try {
    std::error_code ec;
    fs::create_directories(_llm_base_dir(), ec);
    std::ofstream out(_server_args_hash_path(), std::ios::binary | std::ios::trunc);
    out << _compute_server_args_hash(args);
  } catch (...) {
  }
}

std::string _read_server_log_tail(std::size_t max_chars) {
  try {
    std::ifstream in(_server_log_path(), std::ios::binary);
    if (!in) return {};
    std::ostringstream raw;
    raw << in.rdbuf();
    std::u32string text = velloq::utils::decode_utf8_lossy(raw.str());
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    if (text.size() > max_chars) text = text.substr(text.size() - max_chars);
    // Every run of white space becomes one blank.
    std::string out;
    bool pending_blank = false;
    for (char32_t c : text) {
      if (is_space(c)) {
        pending_blank = true;
        continue;
      }
      if (pending_blank && !out.empty()) out += ' ';
      pending_blank = false;
      velloq::utils::append_utf8(out, c);
    }
    return out;
  } catch (...) {
    return {};
  }
}

// ---- hygiene ----

int _count_server_processes() {
  try {
    return static_cast<int>(our_servers().size());
  } catch (...) {
    return 0;
  }
}

void _kill_all_server_processes() {
  try {
    std::lock_guard lock(g_pids_mutex);
    for (const PidEntry& e : our_servers_locked()) platform::system().kill_process(e.pid);
    our_servers_locked();  // the file forgets the ended ones
  } catch (...) {
  }
}

void _reap_duplicate_server_processes() {
  if (_count_server_processes() > 1) _kill_all_server_processes();
}

// ---- start and stop ----

bool _start_server() {
  if (!file_exists(_server_exe()) || !file_exists(_model_path())) return false;

  // A healthy server of ours with the same arguments is adopted as it is.
  const std::vector<std::string> args = _build_launch_args();
  if (_server_is_ready()) {
    if (!_server_args_changed(args)) {
      set_last_launch_error("");
      _save_server_args_hash(args);
      log().info("Adopted the running local server");
      return true;
    }
    _stop_server();
    _kill_all_server_processes();
  }

  std::error_code ec;
  fs::create_directories(_llm_base_dir(), ec);
  // Without a log the server's output is discarded.
  const bool log_ok = write_log_header(args);

  std::string error_text;
  const auto launched = launch_once(args, log_ok, error_text);
  if (!launched) {
    set_last_launch_error(error_text);
    log().warning("The local server could not be started: " + error_text);
    return false;
  }
  set_last_launch_error("");
  ServerHandle current = *launched;

  // A server that ends at once gets one more try without flash attention.
  engine_sleep(EARLY_EXIT_WAIT);
  if (handle_exited(current) &&
      std::find(args.begin(), args.end(), FLASH_ATTN_FLAG) != args.end()) {
    std::vector<std::string> retry;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == FLASH_ATTN_FLAG) {
        ++i;  // and its value
        continue;
      }
      retry.push_back(args[i]);
    }
    log().info("The local server ended at once; starting it without flash attention");
    std::string retry_error;
    if (const auto again = launch_once(retry, log_ok, retry_error)) current = *again;
  }

  for (int cycle = 0; cycle < READINESS_CYCLES; ++cycle) {
    {
      std::lock_guard lock(g_proc_mutex);
      // A stop on another thread took the handle: this start is over.
      if (!g_server_proc || g_server_proc->pid != current.pid) return false;
    }
    if (handle_exited(current)) return false;
    if (_server_is_ready()) {
      // The full list is saved, also after a retry without flash attention, so that the next
      // start with the same settings reuses this server.
      _save_server_args_hash(args);
      return true;
    }
    engine_sleep(READINESS_PAUSE);
  }
  return false;
}

void _stop_server() {
  std::optional<ServerHandle> handle;
  {
    std::lock_guard lock(g_proc_mutex);
    handle.swap(g_server_proc);
  }
  if (handle) {
    try {
      platform::System& sys = platform::system();
      // Only while the id still belongs to the process this program started.
      const auto started = sys.process_start_time(handle->pid);
      if (!sys.process_exited(handle->pid) && started && *started == handle->start_time) {
        if (!sys.terminate_process(handle->pid, STOP_WAIT)) sys.kill_process(handle->pid);
      }
    } catch (...) {
    }
  }
  _kill_all_server_processes();
}

void _cleanup_server_at_exit() {
  try {
    _stop_server();
  } catch (...) {
  }
}

std::string _last_launch_error() {
  std::lock_guard lock(g_proc_mutex);
  return g_last_launch_error;
}

bool _server_proc_exited() {
  std::optional<ServerHandle> handle;
  {
    std::lock_guard lock(g_proc_mutex);
    handle = g_server_proc;
  }
  return handle && handle_exited(*handle);
}

void engine_sleep(std::chrono::milliseconds duration) {
  std::function<void(std::chrono::milliseconds)> sleep;
  {
    std::lock_guard lock(g_test_mutex);
    sleep = g_sleep;
  }
  if (sleep)
    sleep(duration);
  else
    std::this_thread::sleep_for(duration);
}

namespace testing {

void set_sleep(std::function<void(std::chrono::milliseconds)> sleep) {
  std::lock_guard lock(g_test_mutex);
  g_sleep = std::move(sleep);
}

void set_server_port(int port) {
  std::lock_guard lock(g_test_mutex);
  g_port_override = port;
}

void reset_server() {
  std::lock_guard lock(g_proc_mutex);
  g_server_proc.reset();
  g_last_launch_error.clear();
}

}  // namespace testing

}  // namespace addons::local_llm
