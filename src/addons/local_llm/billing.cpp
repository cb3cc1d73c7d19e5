#include "addons/local_llm/billing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "addons/local_llm/server.h"
#include "core/app.h"
#include "core/logging.h"
#include "velloq/http_client.h"
#include "velloq/utils.h"

namespace addons::local_llm {

namespace fs = std::filesystem;
namespace http = velloq::http_client;

namespace {

constexpr const char* CREDIT_CACHE_FILE = "credit_cache.json";
constexpr const char* PENDING_USAGE_FILE = "pending_usage.jsonl";
constexpr const char* DRAIN_WORKER = "local-usage-drain";

// Every read and write of the queue file.
std::mutex _queue_lock;
// At most one drain at a time; taken without waiting.
std::mutex _drain_lock;

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("local_llm");
  return logger;
}

std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t whole_or(const json& record, const char* key, std::int64_t fallback) {
  if (!record.is_object() || !record.contains(key)) return fallback;
  return velloq::utils::whole_number(record[key]).value_or(fallback);
}

// Writes the text to a file beside `path` and puts it in place.
bool replace_file(const fs::path& path, const std::string& text) {
  const fs::path temp = path.parent_path() / (path.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

// ---- queue lines ----

// One line of the queue as read: the account it belongs to (by hash) and its record in the
// hashed form. A line of the older form, which carried the token itself, is read by hashing it.
struct QueueLine {
  std::string raw;
  bool readable = false;
  bool legacy = false;  // carried the token itself
  json record;          // the hashed form (no token field)
  std::string token_hash;
  std::int64_t ts = 0;

  // What identifies the line when the file is read again.
  std::string key() const { return readable ? record.dump() : "\x01" + raw; }
  // The line as it is written back.
  std::string written() const { return legacy ? record.dump() : raw; }
};

QueueLine parse_line(const std::string& raw) {
  QueueLine line;
  line.raw = raw;
  const json j = json::parse(raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return line;
  line.readable = true;
  line.legacy = j.contains("token");
  json record = json::object();
  if (j.contains("token_hash") && j["token_hash"].is_string()) {
    line.token_hash = j["token_hash"].get<std::string>();
  } else if (line.legacy && j["token"].is_string()) {
    line.token_hash = _token_hash(j["token"].get<std::string>());
  }
  if (!line.token_hash.empty()) record["token_hash"] = line.token_hash;
  for (const auto& [k, v] : j.items())
    if (k != "token" && k != "token_hash") record[k] = v;
  line.record = std::move(record);
  line.ts = whole_or(line.record, "ts", 0);
  return line;
}

// The non-blank lines of the queue, trimmed; nothing when the file is missing or unreadable.
// The caller holds _queue_lock.
std::optional<std::vector<std::string>> read_queue_locked() {
  std::ifstream in(_pending_usage_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = velloq::utils::trim(line);
    if (!t.empty()) lines.push_back(std::move(t));
  }
  if (in.bad()) return std::nullopt;
  return lines;
}

void remove_queue_locked() {
  std::error_code ec;
  fs::remove(_pending_usage_path(), ec);
}

}  // namespace

fs::path _credit_cache_path() {
  return _llm_base_dir() / CREDIT_CACHE_FILE;
}

fs::path _pending_usage_path() {
  return _llm_base_dir() / PENDING_USAGE_FILE;
}

std::string _token_hash(const std::string& token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

json _post_json(const std::string& url, const json& body, double read_timeout_s) {
  std::string checked;
  try {
    checked = _sanitize_http_url(url, {"http", "https"}, true);
  } catch (const UrlValidationError& e) {
    throw PostJsonError(0, e.what());
  }
  http::Options options;
  options.json_body = body;
  const http::Response r =
      http::http_post(checked, http::Timeout(USAGE_CONNECT_TIMEOUT_S, read_timeout_s),
                      {{"Content-Type", "application/json"}}, options);
  if (!r.ok()) throw PostJsonError(0, r.error_text);
  if (r.status >= 400) throw PostJsonError(r.status, "status " + std::to_string(r.status));
  const std::optional<json> reply = r.parse_json();
  if (!reply || !reply->is_object()) return json::object();
  return *reply;
}

std::optional<std::int64_t> _read_credit_cache(const std::string& token) {
  try {
    std::ifstream in(_credit_cache_path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const json cache = json::parse(text.str(), nullptr, false);
    if (cache.is_discarded() || !cache.is_object()) return std::nullopt;
    if (!cache.contains("token_hash") || !cache["token_hash"].is_string() ||
        cache["token_hash"].get<std::string>() != _token_hash(token))
      return std::nullopt;
    if (now_seconds() - whole_or(cache, "ts", 0) > CREDIT_CACHE_MAX_AGE_SECS) return std::nullopt;
    if (!cache.contains("credits")) return std::nullopt;
    const auto credits = velloq::utils::whole_number(cache["credits"]);
    if (!credits) return std::nullopt;
    return std::max<std::int64_t>(0, *credits);
  } catch (...) {
    return std::nullopt;
  }
}

void _write_credit_cache(const std::string& token, std::int64_t balance) {
  try {
    std::error_code ec;
    fs::create_directories(_llm_base_dir(), ec);
    const json cache{{"token_hash", _token_hash(token)},
                     {"credits", std::max<std::int64_t>(0, balance)},
                     {"ts", now_seconds()}};
    replace_file(_credit_cache_path(), cache.dump());
  } catch (...) {
  }
}

void _enqueue_usage(const std::string& token, std::int64_t char_count) {
  try {
    std::error_code ec;
    fs::create_directories(_llm_base_dir(), ec);
    const json line{{"token_hash", _token_hash(token)},
                    {"char_count", std::max<std::int64_t>(0, char_count)},
                    {"ts", now_seconds()}};
    std::lock_guard lock(_queue_lock);
    std::ofstream out(_pending_usage_path(), std::ios::binary | std::ios::app);
    out << line.dump() << '\n';
  } catch (...) {
  }
}

void _drain_queue(const std::string& base_url, const std::string& token) {
  std::unique_lock drain(_drain_lock, std::try_to_lock);
  if (!drain.owns_lock()) return;
  try {
    std::vector<std::string> lines;
    {
      std::lock_guard lock(_queue_lock);
      auto read = read_queue_locked();
      if (!read) return;
      if (read->empty()) {
        remove_queue_locked();
        return;
      }
      lines = std::move(*read);
    }

    // This account's lines are sent; unreadable and too old lines go; the rest stay.
    const std::string own_hash = _token_hash(token);
    const std::int64_t now = now_seconds();
    std::multiset<std::string> sent, dropped;
    json entries = json::array();
    for (const std::string& raw : lines) {
      const QueueLine line = parse_line(raw);
      if (!line.readable || now - line.ts > QUEUE_MAX_AGE_SECS) {
        dropped.insert(line.key());
        continue;
      }
      if (line.token_hash != own_hash) continue;
      sent.insert(line.key());
      entries.push_back(
          json{{"char_count", std::max<std::int64_t>(0, whole_or(line.record, "char_count", 0))}});
    }
    if (entries.empty()) return;

    try {
      _post_json(_safe_backend_api_url(base_url, USAGE_BATCH_PATH),
                 json{{"token", token}, {"entries", entries}}, USAGE_BATCH_READ_TIMEOUT_S);
    } catch (const std::exception& e) {
      log().warning(std::string("Queued local usage was not sent: ") + e.what());
      return;
    }

    // The file again: lines queued since are kept, each sent line goes once.
    std::lock_guard lock(_queue_lock);
    const auto current = read_queue_locked();
    if (!current) return;
    std::string kept;
    for (const std::string& raw : *current) {
      const QueueLine line = parse_line(raw);
      const std::string key = line.key();
      if (auto it = sent.find(key); it != sent.end()) {
        sent.erase(it);
        continue;
      }
      if (auto it = dropped.find(key); it != dropped.end()) {
        dropped.erase(it);
        continue;
      }
      kept += line.written() + "\n";
    }
    if (kept.empty())
      remove_queue_locked();
    else
      replace_file(_pending_usage_path(), kept);
    log().info("Sent " + std::to_string(entries.size()) + " queued local usage entries");
  } catch (const std::exception& e) {
    log().warning(std::string("Draining the local usage queue failed: ") + e.what());
  }
}

std::optional<std::int64_t> _bill_local_usage(const json& settings, std::int64_t char_count,
                                              const std::optional<std::string>& source,
                                              const std::optional<std::string>& mode) {
  const auto text_of = [&](const char* key) {
    if (!settings.is_object() || !settings.contains(key) || !settings[key].is_string())
      return std::string();
    return velloq::utils::trim(settings[key].get<std::string>());
  };
  std::string base = text_of("backend_url");
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string token = text_of("user_token");
  if (base.empty() || token.empty()) return std::nullopt;

  // Usage queued while the service was away goes along, on a worker of its own.
  if (core::App* app = core::current())
    app->workers().start(DRAIN_WORKER, [base, token] { _drain_queue(base, token); });

  const std::int64_t count = std::max<std::int64_t>(0, char_count);
  try {
    json body{{"token", token}, {"char_count", count}};
    if (source) body["source"] = *source;
    if (mode) body["mode"] = *mode;
    std::string url;
    try {
      url = _safe_backend_api_url(base, USAGE_PATH);
    } catch (const UrlValidationError& e) {
      throw PostJsonError(0, e.what());
    }
    const json reply = _post_json(url, body, USAGE_READ_TIMEOUT_S);
    if (!reply.contains("credits") || reply["credits"].is_null()) return std::nullopt;
    const auto credits = velloq::utils::whole_number(reply["credits"]);
    if (!credits) return std::nullopt;
    const std::int64_t balance = std::max<std::int64_t>(0, *credits);
    _write_credit_cache(token, balance);
    return balance;
  } catch (const PostJsonError& e) {
    // Out of credits or an invalid token: refused, nothing changes here.
    if (e.status() == 400 || e.status() == 403) return BILLING_REFUSED;
    log().warning(std::string("Local usage billing went offline: ") + e.what());
  } catch (const std::exception& e) {
    log().warning(std::string("Local usage billing went offline: ") + e.what());
  }

  // Offline: one credit from the cached balance, and the usage waits in the queue.
  const std::optional<std::int64_t> cached = _read_credit_cache(token);
  if (!cached || *cached <= 0) return BILLING_REFUSED;
  _write_credit_cache(token, *cached - 1);
  _enqueue_usage(token, count);
  return *cached - 1;
}

}  // namespace addons::local_llm
