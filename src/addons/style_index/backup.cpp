#include "addons/style_index/backup.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <QDir>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "addons/style_db.h"
#include "addons/style_index/retrieval.h"
#include "addons/style_index/sql.h"
#include "addons/style_index/store.h"
#include "addons/style_index/text.h"
#include "core/app.h"
#include "velloq/utils.h"

namespace addons::style_index {

namespace {

namespace db = addons::style_db;
namespace http = velloq::http_client;
namespace utils = velloq::utils;

constexpr int BACKUP_VERSION = 1;
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t SESSION_ID_BYTES = 16;
constexpr std::size_t AUTO_PASSPHRASE_HEX = 32;
constexpr const char* STATE_FILE = "sync_state.json";
constexpr const char* TEMP_TEMPLATE = "quorlan-backup-XXXXXX.quorlan";

constexpr const char* TOO_SMALL = "File is too small or corrupted.";
constexpr const char* NOT_A_BACKUP = "Not a valid Quorlan backup file.";
constexpr const char* WRONG_PASSPHRASE = "Wrong passphrase or file is corrupted.";
constexpr const char* UNEXPECTED_FORMAT = "Backup file has an unexpected format.";

std::atomic<int> g_kdf_iterations{KDF_ITERATIONS};

std::mutex g_interval_env_mutex;
std::optional<std::int64_t> g_interval_env;  // nothing: not read yet

// The environment's interval, read at the first use: unset, empty or not a whole number
// counts as the default.
std::int64_t interval_env_default() {
  std::lock_guard lock(g_interval_env_mutex);
  if (!g_interval_env) {
    const char* raw = std::getenv(AUTO_SYNC_INTERVAL_ENV);
    std::optional<std::int64_t> parsed;
    if (raw && *raw) parsed = utils::whole_number(json(std::string(raw)));
    g_interval_env = parsed.value_or(AUTO_SYNC_INTERVAL_DEFAULT);
  }
  return *g_interval_env;
}

std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("The system's random source failed.");
  return out;
}

std::string derive(const std::string& passphrase, const std::string& salt, int iterations) {
  std::string key(KEY_BYTES, '\0');
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(KEY_BYTES),
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
    throw std::runtime_error("Key derivation failed.");
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-GCM without associated data: the ciphertext with its tag appended.
std::string seal(const std::string& key, const std::string& nonce, const std::string& plain) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("Encryption failed.");
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, iv) != 1)
    throw std::runtime_error("Encryption failed.");
  std::string out(plain.size() + BACKUP_TAG_BYTES, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, total = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    throw std::runtime_error("Encryption failed.");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1)
    throw std::runtime_error("Encryption failed.");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(BACKUP_TAG_BYTES),
                          o + total) != 1)
    throw std::runtime_error("Encryption failed.");
  out.resize(static_cast<std::size_t>(total) + BACKUP_TAG_BYTES);
  return out;
}

// The plaintext, or nothing when the tag does not verify.
std::optional<std::string> open_sealed(const std::string& key, const std::string& nonce,
                                       const std::string& sealed) {
  if (sealed.size() < BACKUP_TAG_BYTES) return std::nullopt;
  const std::size_t body = sealed.size() - BACKUP_TAG_BYTES;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k, iv) != 1)
    return std::nullopt;
  std::string out(body, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, total = 0;
  if (body > 0 &&
      EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(sealed.data()),
                        static_cast<int>(body)) != 1)
    return std::nullopt;
  total = len;
  std::string tag = sealed.substr(body);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(BACKUP_TAG_BYTES),
                          tag.data()) != 1)
    return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), o + total, &len) != 1) return std::nullopt;
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.filename().string() + ".");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read " + path.filename().string() + ".");
  return bytes;
}

void write_whole(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot write " + path.filename().string() + ".");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) throw std::runtime_error("Cannot write " + path.filename().string() + ".");
}

// A text field of an imported record: a text as it is, a missing or null value "", any other
// value its JSON text.
std::string record_text(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// A private temporary file of the system's temporary folder, removed with the object.
std::unique_ptr<QTemporaryFile> private_temp_file() {
  auto file =
      std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/") + TEMP_TEMPLATE);
  if (!file->open()) throw std::runtime_error("Cannot create a temporary file.");
  file->close();
  return file;
}

std::filesystem::path path_of(const QTemporaryFile& file) {
  return std::filesystem::path(file.fileName().toStdString());
}

bool start_worker(std::string name, std::function<void()> body) {
  core::App* a = core::current();
  return a && a->workers().start(std::move(name), std::move(body));
}

// The automatic upload's worker: the status check, the export, one upload, the state.
void auto_sync_worker(const std::string& base, const std::string& token,
                      const std::string& passphrase) {
  if (!drive_connected(base, token)) return;
  try {
    std::int64_t count = 0;
    std::string bytes;
    try {
      bytes = export_to_bytes(passphrase, count);
    } catch (const ExportFailed&) {
      return;  // the marker stays: the next attempt waits for it
    }
    const http::Response reply =
        drive_upload(base, token, bytes, DRIVE_AUTO_FILE, DRIVE_UPLOAD_AUTO_TIMEOUT_S);
    if (!reply.ok() || reply.status >= 400) throw std::runtime_error("upload failed");
    const auto parsed = reply.parse_json();
    if (!parsed) throw std::runtime_error("reply is not JSON");
    if (!parsed->is_object() || parsed->value("ok", json(false)) != json(true)) return;
    json state = read_sync_state();
    state["last_sync_ts"] = _unix_now();
    state["last_sync_count"] = count;
    state["in_progress_ts"] = 0;
    write_sync_state(state);
  } catch (...) {
    json state = read_sync_state();
    state["in_progress_ts"] = 0;
    write_sync_state(state);
  }
}

std::int64_t state_number(const json& state, const char* key) {
  const auto it = state.find(key);
  if (it == state.end()) return 0;
  return utils::whole_number(*it).value_or(0);
}

}  // namespace

// ---- the file ----

const std::string& _magic() {
  static const std::string magic("QORLN\x01\x00\x00", BACKUP_MAGIC_BYTES);
  return magic;
}

std::string _derive_key(const std::string& passphrase, const std::string& salt) {
  return derive(passphrase, salt, g_kdf_iterations.load());
}

json export_encrypted(const std::filesystem::path& path, const std::string& passphrase) {
  try {
    json rows = json::array();
    {
      std::lock_guard lock(db::DB_LOCK());
      auto conn = db::_get_conn();
      Statement q(conn->get(),
                  "SELECT original_text, enhanced_text, mode, ts, char_count, context_key FROM "
                  "enhancements ORDER BY ts ASC, id ASC");
      while (q.step())
        rows.push_back(json{{"original", q.text(0)},
                            {"enhanced", q.text(1)},
                            {"mode", q.text(2)},
                            {"user_token", ""},
                            {"ts", q.integer(3)},
                            {"char_count", q.integer(4)},
                            {"context_key", q.text(5)}});
    }
    const std::int64_t count = static_cast<std::int64_t>(rows.size());
    const json document{
        {"version", BACKUP_VERSION}, {"exported_at", _unix_now()}, {"enhancements", rows}};
    const std::string plain = document.dump(-1, ' ', false, json::error_handler_t::replace);

    const std::string salt = random_bytes(BACKUP_SALT_BYTES);
    const std::string nonce = random_bytes(BACKUP_NONCE_BYTES);
    const std::string sealed = seal(_derive_key(passphrase, salt), nonce, plain);
    write_whole(path, _magic() + salt + nonce + sealed);
    return json{{"ok", true}, {"count", count}};
  } catch (const std::exception& e) {
    return json{{"ok", false}, {"error", e.what()}};
  } catch (...) {
    return json{{"ok", false}, {"error", "unknown"}};
  }
}

json import_encrypted(const std::filesystem::path& path, const std::string& passphrase) {
  const auto failed = [](const std::string& error) {
    return json{{"ok", false}, {"error", error}};
  };
  try {
    const std::string bytes = read_whole(path);
    if (bytes.size() < BACKUP_MIN_BYTES) return failed(TOO_SMALL);
    if (bytes.compare(0, BACKUP_MAGIC_BYTES, _magic()) != 0) return failed(NOT_A_BACKUP);
    const std::string salt = bytes.substr(BACKUP_MAGIC_BYTES, BACKUP_SALT_BYTES);
    const std::string nonce =
        bytes.substr(BACKUP_MAGIC_BYTES + BACKUP_SALT_BYTES, BACKUP_NONCE_BYTES);
    const std::string sealed =
        bytes.substr(BACKUP_MAGIC_BYTES + BACKUP_SALT_BYTES + BACKUP_NONCE_BYTES);
    const auto plain = open_sealed(_derive_key(passphrase, salt), nonce, sealed);
    if (!plain) return failed(WRONG_PASSPHRASE);

    const json document = json::parse(*plain);
    if (!document.is_object() || !document.contains("enhancements") ||
        !document["enhancements"].is_array())
      return failed(UNEXPECTED_FORMAT);

    std::int64_t imported = 0;
    std::lock_guard lock(db::DB_LOCK());
    auto conn = db::_get_conn();
    Statement(conn->get(), "BEGIN IMMEDIATE").run();
    try {
      Statement insert(conn->get(),
                       "INSERT INTO enhancements (original_text, enhanced_text, mode, user_token, "
                       "ts, char_count, rejected, context_key) VALUES (?, ?, ?, '', ?, ?, 0, ?)");
      const std::int64_t now = _unix_now();
      for (const json& record : document["enhancements"]) {
        if (!record.is_object()) continue;
        std::int64_t ts = now;
        if (const auto it = record.find("ts"); it != record.end() && !it->is_null()) {
          const auto n = utils::whole_number(*it);
          if (!n) continue;  // a time that is no number: the record cannot be read
          if (*n != 0) ts = *n;
        }
        std::int64_t char_count = 0;
        if (const auto it = record.find("char_count"); it != record.end() && !it->is_null()) {
          const auto n = utils::whole_number(*it);
          if (!n) continue;
          char_count = *n;
        }
        insert.reset();
        insert.bind(1, first_chars(record_text(record, "original"), STORED_TEXT_MAX_CHARS));
        insert.bind(2, first_chars(record_text(record, "enhanced"), STORED_TEXT_MAX_CHARS));
        insert.bind(3, first_chars(record_text(record, "mode"), STORED_MODE_MAX_CHARS));
        insert.bind(4, ts);
        insert.bind(5, char_count);
        insert.bind(6, first_chars(record_text(record, "context_key"), STORED_CONTEXT_MAX_CHARS));
        insert.run();
        ++imported;
      }
      Statement(conn->get(), "COMMIT").run();
    } catch (...) {
      sqlite3_exec(conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    return json{{"ok", true}, {"imported", imported}};
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("unknown");
  }
}

// ---- automatic sync ----

std::int64_t _auto_sync_interval_secs(const json& settings) {
  const std::int64_t env = interval_env_default();
  const auto it = settings.is_object() ? settings.find(AUTO_SYNC_INTERVAL_SETTING) : settings.end();
  if (!settings.is_object() || it == settings.end() || it->is_null())
    return std::clamp(env, AUTO_SYNC_INTERVAL_MIN, AUTO_SYNC_INTERVAL_MAX);
  if (const auto n = utils::whole_number(*it))
    return std::clamp(*n, AUTO_SYNC_INTERVAL_MIN, AUTO_SYNC_INTERVAL_MAX);
  return std::max(env == 0 ? AUTO_SYNC_INTERVAL_DEFAULT : env, AUTO_SYNC_INTERVAL_MIN);
}

std::filesystem::path _auto_sync_state_path() {
  return db::style_dir() / STATE_FILE;
}

json read_sync_state() {
  try {
    std::ifstream in(_auto_sync_state_path(), std::ios::binary);
    if (!in) return json::object();
    json state = json::parse(in);
    return state.is_object() ? state : json::object();
  } catch (...) {
    return json::object();
  }
}

bool write_sync_state(const json& state) {
  try {
    const std::filesystem::path path = _auto_sync_state_path();
    std::filesystem::create_directories(path.parent_path());
    // Written beside and renamed over, so a reader never sees half a file.
    const std::filesystem::path part = path.string() + ".part";
    write_whole(part, state.dump(-1, ' ', false, json::error_handler_t::replace));
    std::filesystem::rename(part, path);
    return true;
  } catch (...) {
    return false;
  }
}

void _record_last_auth() {
  json state = read_sync_state();
  state["last_auth_ts"] = _unix_now();
  write_sync_state(state);
}

std::string auto_sync_passphrase(const json& settings, const std::string& token) {
  std::string prefix = AUTO_SYNC_KEY_PREFIX_DEFAULT;
  if (settings.is_object())
    if (const auto it = settings.find(AUTO_SYNC_KEY_PREFIX_SETTING);
        it != settings.end() && it->is_string() && !it->get<std::string>().empty())
      prefix = it->get<std::string>();
  const std::string text = prefix + token;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("digest failed");
  return hex_of(digest, len).substr(0, AUTO_PASSPHRASE_HEX);
}

void _maybe_auto_sync(const SettingsRef& settings, const std::string& base,
                      const std::string& token) {
  try {
    const json s = settings.copy();
    if (!utils::truthy(s.value(AUTO_SYNC_SETTING, json(false)))) return;
    if (base.empty() || token.empty()) return;
    std::string usable;
    try {
      usable = _sanitize_backend_base_url(base);
    } catch (const InvalidServiceAddress&) {
      return;
    }
    json state = read_sync_state();
    const std::int64_t now = _unix_now();
    const std::int64_t interval = std::max<std::int64_t>(1, _auto_sync_interval_secs(s));
    if (now - state_number(state, "last_sync_ts") < interval) return;
    const std::int64_t in_progress = state_number(state, "in_progress_ts");
    if (in_progress != 0 && now - in_progress < AUTO_SYNC_IN_PROGRESS_SECS) return;
    state["in_progress_ts"] = now;
    write_sync_state(state);
    const std::string passphrase = auto_sync_passphrase(s, token);
    start_worker("style auto sync",
                 [usable, token, passphrase] { auto_sync_worker(usable, token, passphrase); });
  } catch (...) {
  }
}

// ---- Drive through the service ----

bool drive_connected(const std::string& base, const std::string& token) {
  try {
    http::Options options;
    options.params = {{"user_token", token}};
    const http::Response r =
        http::http_once("GET", _backend_api_url(base, "/backup/drive-status"),
                        http::Timeout(DRIVE_STATUS_TIMEOUT_S), {}, std::move(options));
    if (!r.ok() || r.status >= 400) return false;
    const auto parsed = r.parse_json();
    return parsed && parsed->is_object() && parsed->value("connected", json(false)) == json(true);
  } catch (...) {
    return false;
  }
}

std::string drive_attempt_status(const std::string& base, const std::string& session_id) {
  try {
    http::Options options;
    options.params = {{"session_id", session_id}};
    const http::Response r =
        http::http_once("GET", _backend_api_url(base, "/backup/drive-status"),
                        http::Timeout(DRIVE_STATUS_TIMEOUT_S), {}, std::move(options));
    if (!r.ok() || r.status >= 400) return "pending";
    const auto parsed = r.parse_json();
    if (!parsed || !parsed->is_object()) return "pending";
    const auto it = parsed->find("status");
    return it != parsed->end() && it->is_string() ? it->get<std::string>() : "pending";
  } catch (...) {
    return "pending";
  }
}

std::string drive_start_url(const std::string& base, const std::string& session_id,
                            const std::string& token) {
  const auto encode = [](const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  return _backend_api_url(base, "/oauth/google/drive-start") + "?session_id=" + encode(session_id) +
         "&user_token=" + encode(token);
}

http::Response drive_upload(const std::string& base, const std::string& token,
                            const std::string& bytes, const std::string& filename,
                            double timeout_s) {
  std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  b64.resize(static_cast<std::size_t>(std::max(0, n)));
  http::Options options;
  options.json_body = json{{"data_b64", b64}, {"filename", filename}};
  return http::http_once(
      "POST", _backend_api_url(base, "/backup/drive-upload"), http::Timeout(timeout_s),
      {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
      std::move(options));
}

http::Response drive_download(const std::string& base, const std::string& token,
                              const std::string& filename) {
  http::Options options;
  options.params = {{"user_token", token}, {"filename", filename}};
  return http::http_once("GET", _backend_api_url(base, "/backup/drive-download"),
                         http::Timeout(DRIVE_DOWNLOAD_TIMEOUT_S), {}, std::move(options));
}

std::string new_drive_session_id() {
  const std::string bytes = random_bytes(SESSION_ID_BYTES);
  return hex_of(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string reply_error(const http::Response& reply) {
  if (const auto parsed = reply.parse_json(); parsed && parsed->is_object()) {
    const auto it = parsed->find("error");
    if (it != parsed->end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  }
  return "HTTP " + std::to_string(reply.status);
}

std::string export_to_bytes(const std::string& passphrase, std::int64_t& count) {
  auto file = private_temp_file();
  const json result = export_encrypted(path_of(*file), passphrase);
  if (!result.value("ok", false)) {
    const auto it = result.find("error");
    throw ExportFailed(it != result.end() && it->is_string() && !it->get<std::string>().empty()
                           ? it->get<std::string>()
                           : "unknown");
  }
  count = result.value("count", std::int64_t{0});
  return read_whole(path_of(*file));
}

json import_from_bytes(const std::string& bytes, const std::string& passphrase) {
  auto file = private_temp_file();
  write_whole(path_of(*file), bytes);
  return import_encrypted(path_of(*file), passphrase);
}

namespace testing {
void set_kdf_iterations(int iterations) {
  g_kdf_iterations = iterations > 0 ? iterations : KDF_ITERATIONS;
}
void reload_interval_env() {
  std::lock_guard lock(g_interval_env_mutex);
  g_interval_env.reset();
}
}  // namespace testing

}  // namespace addons::style_index
