#include "velloq/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>

#include "addons/addon_keys.h"
#include "platform/file_io.h"
#include "velloq/utils.h"
#include "velloq/version.h"

namespace velloq::config {

namespace fs = std::filesystem;

namespace {

// ---- constants ----
constexpr const char* APPDATA_ENV = "APPDATA";
constexpr const char* LOCALAPPDATA_ENV = "LOCALAPPDATA";
constexpr const char* XDG_DATA_HOME_ENV = "XDG_DATA_HOME";
constexpr const char* DOT_LOCAL_SHARE = ".local/share";
constexpr const char* BACKEND_URL_ENV = "VELLOQ_BACKEND_URL";
constexpr const char* DOT_CONFIG = ".config";
constexpr const char* SETTINGS_FILE_NAME = "settings.json";
constexpr const char* LOG_FILE_NAME = "app.log";
// A settings file that could not be read is kept under this name before a save replaces it.
constexpr const char* CORRUPT_COPY_SUFFIX = ".corrupt";
// Temporary files of the atomic write: ".settings.<random>.tmp" beside the target.
constexpr const char* TEMP_PREFIX = ".settings.";
constexpr const char* TEMP_SUFFIX = ".tmp";
// The folder and the file hold the session token: owner only.
constexpr mode_t CONFIG_DIR_MODE = 0700;
constexpr mode_t SETTINGS_FILE_MODE = 0600;
constexpr int JSON_INDENT = 2;
// Containers nested deeper than this are written on one line without indentation: indentation
// grows with the square of the depth, and a deeply nested value would otherwise turn a few
// kilobytes into many megabytes. Real settings never nest half as deep.
constexpr std::size_t INDENTED_DEPTH = 16;

constexpr const char* FALLBACK_APP_VERSION = "0.13.0";

// First-run values besides the shortcut, the address and the add-ons.
constexpr const char* DEFAULT_THEME = "dark";
constexpr const char* DEFAULT_PIN_CORNER = "bottom_right";
constexpr const char* DEFAULT_MODE = "fast";

// Migrations.
constexpr const char* TUNNEL_HOST_MARK = "ngrok";
constexpr const char* OBSOLETE_CLIENT_ID_KEY = "google_client_id";
constexpr const char* OBSOLETE_PASSWORD_KEY = "last_login_password";
constexpr const char* OLD_DEFAULT_SHORTCUT = "ctrl+]";
constexpr std::array<const char*, 2> OLD_DEFAULT_SHORTCUT_KEYS = {"ctrl", "]"};

// Messages.
constexpr const char* MSG_USING_SETTINGS_FILE = "Using settings file: ";
constexpr const char* MSG_READ_ERROR_PREFIX = "Error reading settings file ";
constexpr const char* MSG_READ_ERROR_SUFFIX = ". Using defaults.";
constexpr const char* MSG_SAVE_ERROR = "Error saving settings: ";
constexpr const char* MSG_MIGRATED_LEGACY = "[CONFIG] Migrated backend_url from legacy to ";
constexpr const char* MSG_MIGRATED_TUNNEL = "[CONFIG] Migrated backend_url from ngrok to ";

// ---- output ----

void print_line(const std::string& text) {
  std::cout << (text + "\n") << std::flush;
}

// ---- folders ----

// Creates `dir` and any missing parents, each new folder owner-only.
void make_dirs(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) make_dirs(parent);
  if (::mkdir(dir.c_str(), CONFIG_DIR_MODE) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot create folder", dir,
                               std::error_code(errno, std::generic_category()));
  }
  if (!fs::is_directory(dir, ec)) {
    throw fs::filesystem_error("not a folder", dir,
                               std::make_error_code(std::errc::not_a_directory));
  }
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return fs::current_path();
}

std::string folder_name() {
  std::string name = APP_NAME;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

// ---- paths ----

struct Paths {
  fs::path dir;
  fs::path settings;
  fs::path log;
};

// The store's state lives as long as the process and is never destroyed: a process can end
// through exit() (Qt and Xlib call it when the X server goes away) while another thread is in
// the middle of a save, and the static destructors exit() runs would free the settings path
// under that save, which then wrote its file under whatever the freed memory held.
std::mutex& paths_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Every set of paths ever fixed stays alive, so references handed out before init_paths() ran
// again remain valid; the list grows only when tests fix the paths again.
std::vector<std::unique_ptr<const Paths>>& paths_history() {
  static auto* history = new std::vector<std::unique_ptr<const Paths>>;
  return *history;
}

std::atomic<const Paths*> g_paths{nullptr};

void init_paths_locked() {
  fs::path base;
  if (const char* appdata = std::getenv(APPDATA_ENV); appdata && *appdata) {
    base = appdata;
  } else {
    const fs::path home = home_folder();
    std::error_code ec;
    base = fs::is_directory(home / DOT_CONFIG, ec) ? home / DOT_CONFIG : home;
  }
  auto paths = std::make_unique<Paths>();
  paths->dir = base / folder_name();
  paths->settings = paths->dir / SETTINGS_FILE_NAME;
  paths->log = paths->dir / LOG_FILE_NAME;
  // A folder that cannot be created is left to the first load (defaults) and the first save
  // (which reports its failure); the paths stay as computed.
  try {
    make_dirs(paths->dir);
    ::chmod(paths->dir.c_str(), CONFIG_DIR_MODE);
  } catch (const std::exception&) {
  }
  const Paths* fixed = paths.get();
  paths_history().push_back(std::move(paths));
  g_paths.store(fixed, std::memory_order_release);
  print_line(MSG_USING_SETTINGS_FILE + fixed->settings.string());
}

const Paths& paths() {
  if (const Paths* p = g_paths.load(std::memory_order_acquire)) return *p;
  std::lock_guard lock(paths_mutex());
  if (!g_paths.load(std::memory_order_acquire)) init_paths_locked();
  return *g_paths.load(std::memory_order_acquire);
}

// ---- service address ----

struct BackendState {
  std::mutex mutex;
  std::optional<std::string> url;  // nothing until first asked
};

BackendState& backend_state() {
  static auto* state = new BackendState;  // never destroyed: see paths_mutex()
  return *state;
}

std::string backend_url_from_env() {
  const char* env = std::getenv(BACKEND_URL_ENV);
  return env ? std::string(env) : std::string(DEFAULT_BACKEND_URL);
}

// The environment address of the migrations: empty when unset.
std::string env_backend_address() {
  const char* env = std::getenv(BACKEND_URL_ENV);
  return env ? std::string(env) : std::string();
}

// ---- file reading ----

enum class StoredState { Missing, Object, Unusable };

// How an unusable stored file is kept before a save replaces it.
enum class Aside {
  Copy,  // its bytes were read: they are written to the copy
  Move,  // a regular file not read (too large, or unreadable): it is renamed to the copy
  None,  // not a regular file (a FIFO, a device): nothing to keep; the save replaces the entry
};

struct StoredFile {
  StoredState state = StoredState::Missing;
  json map = json::object();         // the stored object when state is Object
  std::optional<std::string> bytes;  // what could be read, for keeping an unusable file
  Aside aside = Aside::Move;
  std::string problem;              // why the file is unusable
  std::optional<json> other_value;  // a JSON value that is not an object
};

// The deepest nesting of arrays and objects in a JSON text, counted without parsing (strings
// skipped), stopping as soon as `limit` is passed.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        if (deepest > limit) return deepest;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

StoredFile read_stored(const fs::path& file) {
  StoredFile out;
  // Non-blocking, so a FIFO in the file's place cannot hold the open up (a regular file reads
  // as ever); no controlling terminal from a device either.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    out.state = errno == ENOENT ? StoredState::Missing : StoredState::Unusable;
    out.problem = std::strerror(errno);
    return out;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  out.state = StoredState::Unusable;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.problem = std::strerror(errno);
    return out;
  }
  // Only a regular file holds settings: a FIFO would block and a device could be endless.
  if (!S_ISREG(st.st_mode)) {
    out.aside = Aside::None;
    out.problem = "not a regular file";
    return out;
  }
  if (st.st_size > static_cast<off_t>(MAX_SETTINGS_BYTES)) {
    out.problem = "larger than " + std::to_string(MAX_SETTINGS_BYTES) + " bytes";
    return out;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      // A file that grows while it is read is held to the same bound.
      if (text.size() > MAX_SETTINGS_BYTES) {
        out.problem = "larger than " + std::to_string(MAX_SETTINGS_BYTES) + " bytes";
        return out;
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      out.problem = std::strerror(errno);
      return out;
    }
  }
  if (nesting_depth(text, MAX_SETTINGS_DEPTH) > MAX_SETTINGS_DEPTH) {
    out.problem = "nested deeper than " + std::to_string(MAX_SETTINGS_DEPTH) + " levels";
    out.bytes = std::move(text);
    out.aside = Aside::Copy;
    return out;
  }
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    out.state = StoredState::Object;
    out.map = std::move(parsed);
  } else {
    out.problem = parsed.is_discarded() ? "not JSON" : "not a JSON object";
    if (!parsed.is_discarded()) out.other_value = std::move(parsed);
    out.bytes = std::move(text);
    out.aside = Aside::Copy;
  }
  return out;
}

// Temporary files of an atomic write that a killed process left behind.
void remove_leftover_temp_files(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t prefix = std::char_traits<char>::length(TEMP_PREFIX);
    const std::size_t suffix = std::char_traits<char>::length(TEMP_SUFFIX);
    if (name.size() < prefix + suffix || name.compare(0, prefix, TEMP_PREFIX) != 0 ||
        name.compare(name.size() - suffix, suffix, TEMP_SUFFIX) != 0)
      continue;
    std::error_code kind_ec;
    if (it->is_regular_file(kind_ec)) ::unlink(it->path().c_str());
  }
}

// ---- atomic write ----

[[noreturn]] void throw_errno(const std::string& what, const fs::path& p) {
  throw fs::filesystem_error(what, p, std::error_code(errno, std::generic_category()));
}

void write_text_atomically(const fs::path& path, const std::string& text) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  make_dirs(folder);

  std::string tmpl = (folder / (std::string(TEMP_PREFIX) + "XXXXXX" + TEMP_SUFFIX)).string();
  const int fd = ::mkostemps(
      tmpl.data(), static_cast<int>(std::char_traits<char>::length(TEMP_SUFFIX)), O_CLOEXEC);
  if (fd < 0) throw_errno("cannot create temporary file", folder);
  const fs::path tmp = tmpl;
  struct Cleanup {
    int fd;
    const fs::path& tmp;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      ::unlink(tmp.c_str());  // gone already after the rename; a failure is of no concern
    }
  } cleanup{fd, tmp};

  ::fchmod(fd, SETTINGS_FILE_MODE);
  if (!platform::write_all(fd, text)) throw_errno("cannot write temporary file", tmp);
  // Written with write(2): nothing is buffered in the process, so flushing is forcing to disk.
  (void)::fsync(fd);
  if (::close(fd) != 0) {
    cleanup.fd = -1;
    throw_errno("cannot write temporary file", tmp);
  }
  cleanup.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw_errno("cannot replace settings file", path);
}

// A settings file that could not be used is kept beside it before the save replaces it (one
// copy, the newest wins). Throws when that copy cannot be made, so the file is never lost
// silently. What is not a regular file holds no settings and is simply replaced.
void keep_unusable_copy(const fs::path& file, const StoredFile& stored) {
  fs::path copy = file;
  copy += CORRUPT_COPY_SUFFIX;
  switch (stored.aside) {
    case Aside::Copy:
      if (stored.bytes) {
        write_text_atomically(copy, *stored.bytes);
        return;
      }
      [[fallthrough]];
    case Aside::Move:
      // Moved aside as it is, byte for byte, without reading it.
      if (::rename(file.c_str(), copy.c_str()) != 0)
        throw_errno("cannot keep unreadable settings file", file);
      ::chmod(copy.c_str(), SETTINGS_FILE_MODE);
      return;
    case Aside::None:
      return;
  }
}

// The write of every save and reset: keeps an unusable stored file first.
void write_settings_file(const StoredFile& stored, const json& data) {
  const std::string text = dump_settings_text(data);  // fails before anything is touched
  const fs::path& file = SETTINGS_FILE();
  if (stored.state == StoredState::Unusable) keep_unusable_copy(file, stored);
  write_text_atomically(file, text);
}

// ---- merging ----

// Adds every key of `defaults` that `map` lacks, in the defaults' order.
void add_missing_keys(json& map, const json& defaults) {
  for (const auto& [key, value] : defaults.items()) {
    if (!map.contains(key)) map[key] = value;
  }
}

// Steps shared by every save: trimmed tokens, the address rule and the mode record stored as
// its type. Returns the address BACKEND_URL takes once the write has succeeded.
std::optional<std::string> prepare_for_storage(json& result) {
  for (const char* key : {"user_token", "last_user_token"}) {
    auto it = result.find(key);
    if (it != result.end() && it->is_string()) *it = utils::trim(it->get_ref<const std::string&>());
  }
  std::optional<std::string> adopted;
  json& address = result["backend_url"];
  if (address.is_string() && !utils::trim(address.get_ref<const std::string&>()).empty()) {
    adopted = utils::trim(address.get_ref<const std::string&>());
    address = *adopted;
  } else {
    address = BACKEND_URL();
  }
  auto mode = result.find("mode");
  if (mode != result.end() && mode->is_object()) {
    auto type = mode->find("type");
    json stored_type = type != mode->end() ? *type : json(DEFAULT_MODE);
    *mode = std::move(stored_type);
  }
  return adopted;
}

// The caller's keys (with the first-run keys it lacks) in the stored file's order, new keys
// appended; keys only the stored map has are dropped; `addons` laid over the stored map.
json merge_for_save(const json& stored, const json& caller, const json& defaults) {
  json wanted = caller;
  add_missing_keys(wanted, defaults);

  json result = json::object();
  for (const auto& [key, value] : stored.items()) {
    if (auto it = wanted.find(key); it != wanted.end()) result[key] = *it;
  }
  for (const auto& [key, value] : wanted.items()) {
    if (!result.contains(key)) result[key] = value;
  }

  const json& wanted_addons = wanted["addons"];
  auto stored_addons = stored.find("addons");
  if (wanted_addons.is_object() && stored_addons != stored.end() && stored_addons->is_object()) {
    json merged = *stored_addons;
    for (const auto& [key, value] : wanted_addons.items()) merged[key] = value;
    result["addons"] = std::move(merged);
  }
  return result;
}

// ---- loading ----

// Trimmed and without trailing slashes, for comparing addresses.
std::string normalized_address(const std::string& address) {
  std::string s = utils::trim(address);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The host part of an address: after the first "//" up to the next "/", trimmed.
std::string host_of(const std::string& address) {
  const auto scheme_end = address.find("//");
  const std::string rest =
      scheme_end == std::string::npos ? address : address.substr(scheme_end + 2);
  return utils::trim(rest.substr(0, rest.find('/')));
}

bool contains_tunnel_mark(const std::string& address) {
  return utils::to_lower_ascii(address).find(TUNNEL_HOST_MARK) != std::string::npos;
}

bool is_old_default_shortcut(const json& shortcut) {
  if (shortcut.is_string()) {
    std::string s;
    for (char c : shortcut.get_ref<const std::string&>()) {
      if (c != ' ') s += c;
    }
    return utils::to_lower_ascii(s) == OLD_DEFAULT_SHORTCUT;
  }
  if (shortcut.is_array() && shortcut.size() == OLD_DEFAULT_SHORTCUT_KEYS.size()) {
    for (std::size_t i = 0; i < shortcut.size(); ++i) {
      if (!shortcut[i].is_string()) return false;
      if (utils::to_lower_ascii(utils::trim(shortcut[i].get_ref<const std::string&>())) !=
          OLD_DEFAULT_SHORTCUT_KEYS[i]) {
        return false;
      }
    }
    return true;
  }
  return false;
}

// A migration's write of the whole map, bypassing the merge of a save. False on failure.
bool write_whole_map(const json& map) {
  try {
    _atomic_write_json(SETTINGS_FILE(), map);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// ---- constants ----

const std::vector<std::vector<std::string>>& COMMON_CONFLICTS() {
  static const std::vector<std::vector<std::string>> conflicts = {
      {"ctrl", "shift", "["}, {"ctrl", "shift", "]"}, {"ctrl", "shift", "{"},
      {"ctrl", "shift", "}"}, {"ctrl", "shift", "i"}, {"ctrl", "shift", "j"},
      {"ctrl", "shift", "c"},
  };
  return conflicts;
}

const std::string& APP_VERSION() {
  static const std::string value = [] {
    const auto& record = version::version_record();
    return record ? record->version : std::string(FALLBACK_APP_VERSION);
  }();
  return value;
}

// ---- paths ----

const fs::path& config_dir() {
  return paths().dir;
}
const fs::path& SETTINGS_FILE() {
  return paths().settings;
}
const fs::path& LOG_FILE() {
  return paths().log;
}

void init_paths() {
  std::lock_guard lock(paths_mutex());
  init_paths_locked();
}

fs::path local_data_dir() {
  fs::path base;
  if (const char* local = std::getenv(LOCALAPPDATA_ENV); local && *local) {
    base = local;
  } else if (const char* data = std::getenv(XDG_DATA_HOME_ENV);
             data && *data && fs::path(data).is_absolute()) {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    base = data;
  } else {
    base = home_folder() / DOT_LOCAL_SHARE;
  }
  return base / folder_name();
}

// ---- service address ----

std::string BACKEND_URL() {
  auto& state = backend_state();
  std::lock_guard lock(state.mutex);
  if (!state.url) state.url = backend_url_from_env();
  return *state.url;
}

void set_BACKEND_URL(const std::string& url) {
  auto& state = backend_state();
  std::lock_guard lock(state.mutex);
  state.url = url;
}

std::string INITIAL_BACKEND_URL() {
  return backend_url_from_env();
}

void reset_BACKEND_URL_from_env() {
  set_BACKEND_URL(backend_url_from_env());
}

std::recursive_mutex& SETTINGS_LOCK() {
  static auto* lock = new std::recursive_mutex;  // never destroyed: see paths_mutex()
  return *lock;
}

// ---- operations ----

json _default_addons_disabled() {
  json switches = json::object();
  for (std::string_view key : addons::ADDON_KEYS_IN_REGISTRY_ORDER)
    switches[std::string(key)] = false;
  return switches;
}

json make_default_settings() {
  json d = json::object();
  d["shortcut"] = TRIGGER_HOTKEY;
  d["theme"] = DEFAULT_THEME;
  d["user_token"] = "";
  d["last_user_token"] = "";
  d["backend_url"] = BACKEND_URL();
  d["addons"] = _default_addons_disabled();
  d["pinned"] = false;
  d["minimalist"] = false;
  d["last_pos_x"] = nullptr;
  d["last_pos_y"] = nullptr;
  d["pin_corner"] = DEFAULT_PIN_CORNER;
  d["mode"] = DEFAULT_MODE;
  return d;
}

std::string dump_settings_text(const json& data) {
  // One scalar or key as JSON text, non-ASCII escaped; throws on text that is not UTF-8.
  const auto scalar = [](const json& v) { return v.dump(-1, ' ', /*ensure_ascii=*/true); };
  // Written without recursion, from a stack of open containers: no depth of nesting can
  // overflow the thread's stack, and each value is written once, so the work grows with the
  // size of the text.
  struct Open {
    const json* container;
    json::const_iterator next;
    std::size_t depth;
    bool indented;
  };
  std::string out;
  std::vector<Open> open;
  const auto begin_value = [&](const json& v, std::size_t depth, bool parent_indented) {
    if (!v.is_structured()) {
      out += scalar(v);
      return;
    }
    if (v.empty()) {
      out += v.is_object() ? "{}" : "[]";
      return;
    }
    out += v.is_object() ? '{' : '[';
    open.push_back({&v, v.cbegin(), depth, parent_indented && depth < INDENTED_DEPTH});
  };
  const auto new_line = [&](std::size_t depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(JSON_INDENT) * depth, ' ');
  };

  begin_value(data, 0, true);
  while (!open.empty()) {
    Open& top = open.back();
    const bool indented = top.indented;
    const std::size_t depth = top.depth;
    if (top.next == top.container->cend()) {
      if (indented) new_line(depth);
      out += top.container->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    if (indented) new_line(depth + 1);
    if (top.container->is_object()) {
      out += scalar(json(top.next.key()));
      out += indented ? ": " : ":";
    }
    const json& child = *top.next;
    ++top.next;  // before begin_value, whose push may move `top`
    begin_value(child, depth + 1, indented);
  }
  return out;
}

std::optional<json> read_settings_file() {
  std::lock_guard lock(SETTINGS_LOCK());
  StoredFile stored = read_stored(SETTINGS_FILE());
  switch (stored.state) {
    case StoredState::Missing:
      return std::nullopt;
    case StoredState::Object:
      return std::move(stored.map);
    case StoredState::Unusable:
      break;
  }
  // A JSON value that is not an object is still a value; only unreadable text is a failure.
  if (stored.other_value) return std::move(stored.other_value);
  throw std::runtime_error(stored.problem);
}

void _atomic_write_json(const fs::path& path, const json& data) {
  write_text_atomically(path, dump_settings_text(data));
}

json load_settings() {
  std::lock_guard lock(SETTINGS_LOCK());
  json defaults = make_default_settings();
  const fs::path& file = SETTINGS_FILE();

  // Temporary files of a write that a kill cut short are of no further use.
  remove_leftover_temp_files(file.has_parent_path() ? file.parent_path() : fs::path("."));

  StoredFile stored = read_stored(file);
  if (stored.state == StoredState::Missing) return defaults;
  if (stored.state == StoredState::Unusable) {
    print_line(MSG_READ_ERROR_PREFIX + file.string() + MSG_READ_ERROR_SUFFIX);
    return defaults;
  }
  json settings = std::move(stored.map);

  // Complete with the first-run keys; a newly added add-on starts switched off.
  add_missing_keys(settings, defaults);
  if (!settings["addons"].is_object()) settings["addons"] = json::object();
  add_missing_keys(settings["addons"], defaults["addons"]);

  const json stored_address = settings["backend_url"];
  if (env_backend_address().empty() && stored_address.is_string()) {
    const std::string& address = stored_address.get_ref<const std::string&>();
    const std::string current = BACKEND_URL();

    // The former origin moves to the current one only once the current origin answers.
    if (normalized_address(address) == LEGACY_BACKEND_URL &&
        normalized_address(current) != LEGACY_BACKEND_URL) {
      const std::string host = host_of(current);
      if (!host.empty() && detail::origin_tls_ready(host)) {
        settings["backend_url"] = current;
        if (write_whole_map(settings)) {
          print_line(MSG_MIGRATED_LEGACY + current);
        } else {
          settings["backend_url"] = stored_address;
        }
      }
    }

    // A tunnel address from development never outlives a load.
    if (contains_tunnel_mark(address)) {
      settings["backend_url"] = current;
      write_whole_map(settings);
      print_line(MSG_MIGRATED_TUNNEL + current);
    }
  }

  if (settings.contains(OBSOLETE_CLIENT_ID_KEY)) {
    settings.erase(OBSOLETE_CLIENT_ID_KEY);
    write_whole_map(settings);
  }

  // Older versions could keep the password; it leaves the file at the first load.
  if (settings.contains(OBSOLETE_PASSWORD_KEY)) {
    settings.erase(OBSOLETE_PASSWORD_KEY);
    write_whole_map(settings);
  }

  // The module's address follows the stored one as it stands (the map's copy is trimmed below).
  // An empty stored address is not adopted: it would leave the program without any address,
  // and the next save stores the current one in its place.
  if (const json& address = settings["backend_url"];
      address.is_string() && !utils::trim(address.get_ref<const std::string&>()).empty()) {
    set_BACKEND_URL(address.get<std::string>());
  }

  if (is_old_default_shortcut(settings["shortcut"])) {
    json old_shortcut = settings["shortcut"];
    settings["shortcut"] = TRIGGER_HOTKEY;
    if (!write_whole_map(settings)) settings["shortcut"] = std::move(old_shortcut);
  }

  for (const char* key : {"user_token", "last_user_token", "backend_url"}) {
    json& value = settings[key];
    if (value.is_string()) value = utils::trim(value.get_ref<const std::string&>());
  }
  return settings;
}

void save_settings(json& settings_dict) {
  std::lock_guard lock(SETTINGS_LOCK());
  try {
    const StoredFile stored = read_stored(SETTINGS_FILE());
    const json defaults = make_default_settings();

    json result;
    if (settings_dict.is_object()) {
      result = merge_for_save(stored.map, settings_dict, defaults);
    } else {
      // Nothing to lay over the file: it is written again, completed and cleaned.
      result = stored.map;
      add_missing_keys(result, defaults);
    }
    const std::optional<std::string> adopted = prepare_for_storage(result);
    write_settings_file(stored, result);
    if (adopted) set_BACKEND_URL(*adopted);
    if (settings_dict.is_object()) settings_dict = std::move(result);
  } catch (const std::exception& e) {
    print_line(MSG_SAVE_ERROR + std::string(e.what()));
  }
}

json reset_settings_to_defaults(bool write_file) {
  json defaults = make_default_settings();
  if (write_file) {
    std::lock_guard lock(SETTINGS_LOCK());
    try {
      write_settings_file(read_stored(SETTINGS_FILE()), defaults);
    } catch (const std::exception&) {
      // A factory reset goes on without the file; the next save writes it.
    }
  }
  const json& address = defaults["backend_url"];
  if (address.is_string()) {
    const std::string trimmed = utils::trim(address.get_ref<const std::string&>());
    if (!trimmed.empty()) set_BACKEND_URL(trimmed);
  }
  return defaults;
}

}  // namespace velloq::config
