#pragma once
// The settings store: the per-user configuration folder and its paths, the first-run defaults,
// loading with migrations, and saving by laying the caller's map over the stored file and
// writing the result atomically. Every operation may be called from any thread; file reads and
// writes run under one re-entrant lock.

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velloq::config {

using json = nlohmann::ordered_json;

// ---- constants ----
inline constexpr const char* APP_NAME = "Quorlan";
inline constexpr const char* TRIGGER_HOTKEY = "ctrl+c+c";
inline constexpr const char* CONTACT_INFO = "support@quorlan.app";
// The service's built-in origin and the one stored settings are moved away from.
inline constexpr const char* DEFAULT_BACKEND_URL = "https://api.quorlan.app";
inline constexpr const char* LEGACY_BACKEND_URL = "https://quorlan-api.onrender.com";

// The settings file is read only when it is a regular file of at most this many bytes, nested at
// most this deep; anything else is unreadable (far above any real settings file, which holds a
// few kilobytes nested a few levels).
inline constexpr std::size_t MAX_SETTINGS_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t MAX_SETTINGS_DEPTH = 64;

// Key combinations browsers or the system commonly reserve.
const std::vector<std::vector<std::string>>& COMMON_CONFLICTS();

// The version record's version ("0.13.0" when the record cannot be read).
const std::string& APP_VERSION();

// ---- paths, fixed on first use ----
const std::filesystem::path& config_dir();
const std::filesystem::path& SETTINGS_FILE();
const std::filesystem::path& LOG_FILE();
// Fixes the paths again from the environment (first use does this by itself); for tests and
// for the program's very first step.
void init_paths();
// The per-user local data folder (the local AI engine and model live under it): Quorlan under
// $LOCALAPPDATA when that is set, else under $XDG_DATA_HOME, else ~/.local/share/Quorlan. Read
// from the environment at each call and not created here.
std::filesystem::path local_data_dir();

// The current service base address; thread-safe.
std::string BACKEND_URL();
void set_BACKEND_URL(const std::string& url);
// The address the program started with: VELLOQ_BACKEND_URL when set (even empty), else the
// built-in origin. Read from the environment at each call.
std::string INITIAL_BACKEND_URL();
// Sets BACKEND_URL back to its initial value from the environment (tests).
void reset_BACKEND_URL_from_env();

// The lock around every read and write of SETTINGS_FILE.
std::recursive_mutex& SETTINGS_LOCK();

// ---- operations ----
json make_default_settings();
json _default_addons_disabled();
json load_settings();
void save_settings(json& settings_dict);
json reset_settings_to_defaults(bool write_file = true);
// Writes `data` to `path` atomically; throws on failure (the target is then untouched).
void _atomic_write_json(const std::filesystem::path& path, const json& data);
// The file format: two-space indent, keys in order, non-ASCII escaped as \u sequences;
// containers nested more than 16 deep are written compactly on one line. Throws on text that is
// not UTF-8.
std::string dump_settings_text(const json& data);
// The settings file as the store reads it (a regular file within the bounds above): its JSON
// value, or nothing when the file is missing. Throws std::runtime_error saying why when the
// file cannot be read or parsed. Takes the settings lock.
std::optional<json> read_settings_file();

bool _tls_ready(const std::string& host, int port = 443, double timeout_s = 1.5);

namespace detail {
// The legacy-origin migration's check of the current origin: _tls_ready(host), or the port and
// trust store that tests set with testing::set_tls_probe.
bool origin_tls_ready(const std::string& host);
}  // namespace detail

namespace testing {
// Where the legacy-origin migration's handshake goes: the port and a CA file instead of the
// system roots. Empty CA file and port 0 restore the program's own choice.
void set_tls_probe(int port, const std::string& ca_file);
// _tls_ready with an explicit trust store.
bool tls_ready_with_ca(const std::string& host, int port, double timeout_s,
                       const std::string& ca_file);
}  // namespace testing

}  // namespace velloq::config
