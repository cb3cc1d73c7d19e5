#pragma once
// The style history as a whole leaves the machine only as an encrypted backup file: saved
// where the user chooses, or uploaded through the Quorlan service into the user's Google Drive,
// on request with the user's passphrase or automatically with a passphrase made from the
// account's token.
//
// The file (extension ".quorlan"): the 8-byte magic "QORLN" 01 00 00, a 16-byte random salt, a
// 12-byte random nonce, then the AES-256-GCM ciphertext of the plaintext with its 16-byte tag
// appended (no associated data). The key is PBKDF2-HMAC-SHA256 of the passphrase's UTF-8 bytes
// with the salt, 600,000 iterations, 32 bytes. The plaintext is one UTF-8 JSON object:
// {version: 1, exported_at, enhancements: [{original, enhanced, mode, user_token (always ""),
// ts, char_count, context_key}, ...]}, oldest first, non-ASCII written as itself.
//
// Drive is reached only through the service, each call on a connection of its own; the token
// travels as a bearer header or in the query, and never reaches a log line.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "addons/addon.h"
#include "velloq/http_client.h"

namespace addons::style_index {

using json = nlohmann::ordered_json;

// ---- the file ----

inline constexpr std::size_t BACKUP_MAGIC_BYTES = 8;
inline constexpr std::size_t BACKUP_SALT_BYTES = 16;
inline constexpr std::size_t BACKUP_NONCE_BYTES = 12;
inline constexpr std::size_t BACKUP_TAG_BYTES = 16;
inline constexpr std::size_t BACKUP_MIN_BYTES =
    BACKUP_MAGIC_BYTES + BACKUP_SALT_BYTES + BACKUP_NONCE_BYTES + BACKUP_TAG_BYTES;
inline constexpr int KDF_ITERATIONS = 600000;

// "QORLN" followed by 01 00 00.
const std::string& _magic();

// PBKDF2-HMAC-SHA256 of the passphrase with the salt: the 32-byte key.
std::string _derive_key(const std::string& passphrase, const std::string& salt);

// Writes every row of the history, whatever its `rejected`, to `path` (created or replaced).
// {ok: true, count} or {ok: false, error}.
json export_encrypted(const std::filesystem::path& path, const std::string& passphrase);

// Adds every readable record of the file as a new row, in one transaction. {ok: true, imported}
// or {ok: false, error}: "File is too small or corrupted.", "Not a valid Quorlan backup file.",
// "Wrong passphrase or file is corrupted.", "Backup file has an unexpected format.", or the text
// of another failure.
json import_encrypted(const std::filesystem::path& path, const std::string& passphrase);

// ---- automatic sync ----

inline constexpr const char* AUTO_SYNC_SETTING = "psi_auto_sync_drive";
inline constexpr const char* AUTO_SYNC_INTERVAL_SETTING = "psi_auto_sync_interval_secs";
inline constexpr const char* AUTO_SYNC_INTERVAL_ENV = "QUORLAN_PSI_AUTO_SYNC_INTERVAL_SECS";
// The fixed prefix of the automatic passphrase is a setting whose default every install shares,
// so a backup made on one device opens on another.
inline constexpr const char* AUTO_SYNC_KEY_PREFIX_SETTING = "psi_auto_sync_key_prefix";
inline constexpr const char* AUTO_SYNC_KEY_PREFIX_DEFAULT = "quorlan-psi-autosync-v1!";
inline constexpr std::int64_t AUTO_SYNC_INTERVAL_DEFAULT = 10;
inline constexpr std::int64_t AUTO_SYNC_INTERVAL_MIN = 5;
inline constexpr std::int64_t AUTO_SYNC_INTERVAL_MAX = 86400;
inline constexpr std::int64_t AUTO_SYNC_IN_PROGRESS_SECS = 300;

inline constexpr const char* DRIVE_AUTO_FILE = "Quorlan_PSI_AutoSync.quorlan";
inline constexpr const char* DRIVE_MANUAL_FILE = "Quorlan_StyleBrain.quorlan";

// The effective minimum seconds between two automatic uploads.
std::int64_t _auto_sync_interval_secs(const json& settings);
// `sync_state.json` in the style folder.
std::filesystem::path _auto_sync_state_path();
// The state file's object; {} when it is missing or unreadable.
json read_sync_state();
// Writes the whole object (compactly), creating the style folder; false when it failed.
bool write_sync_state(const json& state);
// Reads the state, sets `last_auth_ts` to now and writes it back.
void _record_last_auth();

// 32 lower-case hex digits of SHA-256(prefix + token); never stored, logged or shown.
std::string auto_sync_passphrase(const json& settings, const std::string& token);

// Starts an automatic upload on a worker when one is due; returns at once, never fails.
void _maybe_auto_sync(const SettingsRef& settings, const std::string& base,
                      const std::string& token);

// ---- Drive through the service ----

inline constexpr double DRIVE_STATUS_TIMEOUT_S = 8;
inline constexpr double DRIVE_UPLOAD_AUTO_TIMEOUT_S = 60;
inline constexpr double DRIVE_UPLOAD_MANUAL_TIMEOUT_S = 90;
inline constexpr double DRIVE_DOWNLOAD_TIMEOUT_S = 60;

// GET /backup/drive-status by token: whether the account has granted Drive access (a failure
// counts as not connected).
bool drive_connected(const std::string& base, const std::string& token);
// GET /backup/drive-status by attempt id: "pending", "connected" or "expired" (a failure or a
// missing field counts as "pending").
std::string drive_attempt_status(const std::string& base, const std::string& session_id);
// The browser address of the permission page for the attempt.
std::string drive_start_url(const std::string& base, const std::string& session_id,
                            const std::string& token);
// POST /backup/drive-upload of the file's bytes under the Drive file name.
velloq::http_client::Response drive_upload(const std::string& base, const std::string& token,
                                           const std::string& bytes, const std::string& filename,
                                           double timeout_s);
// GET /backup/drive-download of the Drive file.
velloq::http_client::Response drive_download(const std::string& base, const std::string& token,
                                             const std::string& filename);
// A new permission attempt id: 32 random lower-case hex digits.
std::string new_drive_session_id();

// The reply's JSON `error` text, else "HTTP " and the status.
std::string reply_error(const velloq::http_client::Response& reply);

// Exports into a private temporary file with the passphrase and gives its bytes; the file is
// deleted before this returns. `count` gets the exported pairs. Throws std::runtime_error with
// the export's error text (ExportFailed) or the file's failure.
struct ExportFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::string export_to_bytes(const std::string& passphrase, std::int64_t& count);
// Writes the bytes to a private temporary file, imports it with the passphrase and deletes it.
json import_from_bytes(const std::string& bytes, const std::string& passphrase);

namespace testing {
// Key derivations use this many iterations (0 restores 600,000).
void set_kdf_iterations(int iterations);
// Reads the interval's environment value again.
void reload_interval_env();
}  // namespace testing

}  // namespace addons::style_index
