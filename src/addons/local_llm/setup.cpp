#include "addons/local_llm/setup.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "addons/local_llm/server.h"
#include "core/app.h"
#include "core/build_mode.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace addons::local_llm {

namespace fs = std::filesystem;
namespace http = velloq::http_client;

namespace {

// ---- constants ----
constexpr double LATEST_TIMEOUT_S = 15.0;
constexpr double HEAD_TIMEOUT_S = 10.0;
constexpr double RELEASE_API_TIMEOUT_S = 15.0;
constexpr double MODEL_DIGEST_TIMEOUT_S = 15.0;
constexpr double DOWNLOAD_TIMEOUT_S = 600.0;
constexpr std::size_t DOWNLOAD_BLOCK = 65536;
constexpr std::uint64_t BYTES_PER_MB = 1048576;
constexpr auto INSTALL_PAUSE = std::chrono::seconds(1);
constexpr std::size_t LAUNCH_LOG_TAIL_CHARS = 360;

// Progress bands of the steps.
constexpr double ENGINE_START = 0.00, ENGINE_END = 0.36;
constexpr double INSTALLING = 0.37;
constexpr double CUDA_START = 0.38, CUDA_END = 0.40;
constexpr double MODEL_START = 0.42, MODEL_END = 0.92;
constexpr double STARTING = 0.93;
constexpr double READY = 1.0;

constexpr const char* GPU_NVIDIA = "nvidia";
constexpr const char* GPU_OTHER = "other";
constexpr const char* ASSET_PREFIX = "llama-";
constexpr const char* TAG_PLACEHOLDER = "{tag}";
constexpr const char* RELEASE_REPOSITORY = "llama.cpp";
constexpr const char* DIGEST_PREFIX = "sha256:";
constexpr const char* STATED_MODEL_DIGEST_HEADER = "X-Linked-Etag";
constexpr const char* PARTIAL_SUFFIX = ".partial";
constexpr const char* RESOURCE_TREE = "velloq/ui";
constexpr const char* CANCELLED = "cancelled";
constexpr const char* DIGEST_MISMATCH = "digest mismatch";
constexpr const char* NO_MODEL_DIGEST = "no SHA-256 is known for the model";

// The development run's test seam: a CA file, host names served on loopback, a manifest.
constexpr const char* TEST_CA_FILE_ENV = "QUORLAN_TEST_CA_FILE";
constexpr const char* TEST_LOOPBACK_HOSTS_ENV = "QUORLAN_TEST_LOOPBACK_HOSTS";
constexpr const char* TEST_MANIFEST_ENV = "QUORLAN_TEST_LOCAL_LLM_MANIFEST";

// Messages and toasts.
constexpr const char* MSG_CHECKING = "Checking setup...";
constexpr const char* MSG_READY = "Local AI is ready";
constexpr const char* MSG_DOWNLOADING_ENGINE = "Downloading AI engine (one time, ~35 MB)...";
constexpr const char* MSG_NO_ENGINE = "Could not find AI engine download.";
constexpr const char* MSG_INSTALLING = "Installing AI engine...";
constexpr const char* MSG_DOWNLOADING_CUDA = "Downloading CUDA runtime (~70 MB)...";
constexpr const char* MSG_ENGINE_INCOMPLETE = "Engine setup did not complete.";
constexpr const char* MSG_ENGINE_FAILED = "Engine download failed.";
constexpr const char* MSG_MODEL_INCOMPLETE = "Model download did not complete.";
constexpr const char* MSG_MODEL_FAILED = "Model download failed.";
constexpr const char* MSG_STARTING = "Starting local AI… (first load takes ~30 s)";
constexpr const char* MSG_BLOCKED =
    "Windows blocked the local AI engine from running (Smart App Control / Application Control "
    "policy).\n\nTo fix this:\n1. Open Windows Security → App & browser control → Smart App "
    "Control.\n2. Turn Smart App Control Off (or set it to allow this app).\n3. Turn Local AI off "
    "and back on to retry.\n\nIf Smart App Control isn't available, your organization's security "
    "policy (WDAC) is blocking unsigned apps — contact your IT admin.";
constexpr const char* MSG_LAUNCH_FAILED_PREFIX = "Local AI engine failed to launch: ";
constexpr const char* MSG_LAUNCH_FAILED_SUFFIX = "\nTurn Local AI off and back on to retry.";
constexpr const char* MSG_EXITED =
    "llama-server.exe exited immediately.\nThis is usually caused by antivirus blocking the "
    "executable or a missing Visual C++ runtime. Try adding an exclusion for the Quorlan data "
    "folder, then turn Local AI off and back on.";
constexpr const char* MSG_LAST_LOG = "\n\nLast server log: ";
constexpr const char* MSG_NO_ANSWER =
    "Local AI did not respond in time.\nThe first load can take up to 2 minutes on slow "
    "hardware. Turn Local AI off and back on to retry.";

constexpr const char* TOAST_SETTING_UP = "Setting up local AI engine. Keep the app open.";
constexpr const char* TOAST_NOT_FOUND = "Local AI engine not found. Try again later.";
constexpr const char* TOAST_SETUP_FAILED =
    "Local AI engine setup failed. Turn it off and back on to retry.";
constexpr const char* TOAST_ENGINE_FAILED =
    "Local AI engine download failed. Check your connection.";
constexpr const char* TOAST_MODEL_INCOMPLETE =
    "AI model download failed. Turn it off and back on to retry.";
constexpr const char* TOAST_MODEL_FAILED = "AI model download failed. Check your connection.";
constexpr const char* TOAST_BLOCKED = "Local AI blocked by Windows Smart App Control. See details.";
constexpr const char* TOAST_NOT_STARTED =
    "Local AI did not start. Turn it off and back on to retry.";
constexpr const char* TOAST_READY =
    "Local AI is ready. Enhancements now run privately on your device.";

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("local_llm");
  return logger;
}

// ---- module state ----

std::mutex g_state_lock;  // `_state_lock`
SetupState g_state;       // `_state`
std::atomic<bool> g_cancel_requested{false};

std::mutex g_start_lock;
std::atomic<bool> g_worker_alive{false};

std::mutex g_toast_lock;
RootAfter g_root_after;  // `_root_after`
std::function<void(const std::string&, const std::string&)> g_toast_presenter;

std::mutex g_test_lock;
std::function<void(const SetupState&)> g_state_observer;
std::uint64_t g_model_min_size = 0;
std::vector<AssetRow> g_asset_table;
std::optional<json> g_manifest;
double g_download_timeout = 0;

std::uint64_t model_min_size() {
  std::lock_guard lock(g_test_lock);
  return g_model_min_size ? g_model_min_size : MODEL_MIN_SIZE;
}

std::vector<AssetRow> asset_table() {
  std::lock_guard lock(g_test_lock);
  return g_asset_table.empty() ? DEFAULT_ASSET_TABLE() : g_asset_table;
}

double download_timeout() {
  std::lock_guard lock(g_test_lock);
  return g_download_timeout > 0 ? g_download_timeout : DOWNLOAD_TIMEOUT_S;
}

bool cancelled() {
  return g_cancel_requested.load();
}

void go_idle() {
  _set_state({.status = STATUS_IDLE, .pull_progress = 0.0, .message = ""});
}

bool contains_cancelled(std::string text) {
  return velloq::utils::to_lower_ascii(text).find(CANCELLED) != std::string::npos;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

const http::Headers& request_headers() {
  static const http::Headers headers{{"User-Agent", ENGINE_USER_AGENT}};
  return headers;
}

// ---- the development run's seam ----

void apply_development_seam() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (core::running_as_built_executable()) return;
    if (const char* ca = std::getenv(TEST_CA_FILE_ENV); ca && *ca) http::testing::set_ca_file(ca);
    if (const char* hosts = std::getenv(TEST_LOOPBACK_HOSTS_ENV); hosts && *hosts) {
      std::vector<std::string> names;
      std::stringstream list(hosts);
      std::string name;
      while (std::getline(list, name, ','))
        if (!velloq::utils::trim(name).empty()) names.push_back(velloq::utils::trim(name));
      http::testing::set_loopback_hosts(std::move(names));
    }
  });
}

// ---- digests ----

// A SHA-256 as lower-case hex, from "<hex>" or "sha256:<hex>"; empty when it is not one.
std::string normalized_digest(const json& value) {
  if (!value.is_string()) return {};
  std::string text = velloq::utils::to_lower_ascii(velloq::utils::trim(value.get<std::string>()));
  if (text.rfind(DIGEST_PREFIX, 0) == 0) text = text.substr(std::strlen(DIGEST_PREFIX));
  // An entity tag may come quoted, and weak.
  if (text.rfind("w/", 0) == 0) text = text.substr(2);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
      }))
    return {};
  return text;
}

json load_manifest() {
  {
    std::lock_guard lock(g_test_lock);
    if (g_manifest) return *g_manifest;
  }
  fs::path path = core::_app_resource_base_dir() / RESOURCE_TREE / RELEASE_MANIFEST_FILE;
  if (!core::running_as_built_executable()) {
    if (const char* test = std::getenv(TEST_MANIFEST_ENV); test && *test) path = test;
  }
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return json::object();
    json manifest = json::parse(in);
    return manifest.is_object() ? manifest : json::object();
  } catch (...) {
    return json::object();
  }
}

std::string manifest_asset_digest(const json& manifest, const std::string& tag,
                                  const std::string& asset) {
  const json releases = manifest.value("releases", json::object());
  if (!releases.is_object() || !releases.contains(tag) || !releases[tag].is_object()) return {};
  return normalized_digest(releases[tag].value(asset, json()));
}

std::string manifest_model_digest(const json& manifest) {
  const json model = manifest.value("model", json::object());
  if (!model.is_object()) return {};
  return normalized_digest(model.value(MODEL_FILENAME, json()));
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
      throw DownloadError("no SHA-256 digest available");
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// ---- the release ----

// An account name fit for a path segment of the release host.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
         });
}

std::string release_base(const std::string& account) {
  return "https://" + release_host() + "/" + account + "/" + RELEASE_REPOSITORY + "/releases";
}

std::string asset_url(const std::string& account, const std::string& tag,
                      const std::string& asset) {
  return release_base(account) + "/download/" + tag + "/" + asset;
}

std::optional<std::string> latest_tag(const std::string& account) {
  try {
    const std::string url = _safe_remote_download_url(release_base(account) + "/latest");
    http::Options options;
    options.on_body = [](std::string_view) { return true; };  // the page itself is not needed
    const http::Response r = http::http_once(
        "GET", url, http::Timeout(LATEST_TIMEOUT_S, LATEST_TIMEOUT_S), request_headers(), options);
    if (!r.ok() || r.status >= 400) return std::nullopt;
    std::string final_url = r.url;
    while (!final_url.empty() && final_url.back() == '/') final_url.pop_back();
    const std::string segment = final_url.substr(final_url.rfind('/') + 1);
    const bool is_tag = segment.size() > 1 && segment[0] == 'b' &&
                        std::all_of(segment.begin() + 1, segment.end(), [](char c) {
                          return std::isdigit(static_cast<unsigned char>(c));
                        });
    if (!is_tag) return std::nullopt;
    return segment;
  } catch (...) {
    return std::nullopt;
  }
}

// The digests the release host's API states for a release's assets, by asset name.
std::map<std::string, std::string> stated_asset_digests(const std::string& account,
                                                        const std::string& tag) {
  std::map<std::string, std::string> digests;
  try {
    const std::string url =
        _safe_release_api_url("https://" + release_api_host() + "/repos/" + account + "/" +
                              RELEASE_REPOSITORY + "/releases/tags/" + tag);
    http::Headers headers = request_headers();
    headers["Accept"] = "application/vnd.github+json";
    const http::Response r = http::http_once(
        "GET", url, http::Timeout(RELEASE_API_TIMEOUT_S, RELEASE_API_TIMEOUT_S), headers);
    if (!r.ok() || r.status != 200) return digests;
    const auto record = r.parse_json();
    if (!record || !record->is_object() || !record->contains("assets") ||
        !(*record)["assets"].is_array())
      return digests;
    for (const json& asset : (*record)["assets"]) {
      if (!asset.is_object() || !asset.value("name", json()).is_string()) continue;
      const std::string digest = normalized_digest(asset.value("digest", json()));
      if (!digest.empty()) digests[asset["name"].get<std::string>()] = digest;
    }
  } catch (...) {
  }
  return digests;
}

// The digests of one resolution: the manifest's, then the API's, fetched once per release.
class DigestSource {
 public:
  DigestSource() : manifest_(load_manifest()) {}
  std::string digest(const std::string& account, const std::string& tag, const std::string& asset) {
    std::string from_manifest = manifest_asset_digest(manifest_, tag, asset);
    if (!from_manifest.empty()) return from_manifest;
    const std::string key = account + "/" + tag;
    auto it = stated_.find(key);
    if (it == stated_.end()) it = stated_.emplace(key, stated_asset_digests(account, tag)).first;
    const auto found = it->second.find(asset);
    return found == it->second.end() ? std::string() : found->second;
  }

 private:
  json manifest_;
  std::map<std::string, std::map<std::string, std::string>> stated_;
};

bool asset_exists(const std::string& url) {
  try {
    const std::string safe = _safe_remote_download_url(url);
    const http::Response r = http::http_once(
        "HEAD", safe, http::Timeout(HEAD_TIMEOUT_S, HEAD_TIMEOUT_S), request_headers());
    return r.ok() && r.status > 0 && r.status < 400;
  } catch (...) {
    return false;
  }
}

std::optional<EngineRelease> try_tag(const std::string& account, const std::string& tag,
                                     const std::vector<AssetRow>& rows, DigestSource& digests) {
  for (const AssetRow& row : rows) {
    std::string name = row.pattern;
    for (auto pos = name.find(TAG_PLACEHOLDER); pos != std::string::npos;
         pos = name.find(TAG_PLACEHOLDER, pos + tag.size()))
      name.replace(pos, std::strlen(TAG_PLACEHOLDER), tag);
    name = ASSET_PREFIX + name;
    // An asset without a digest counts as absent.
    const std::string digest = digests.digest(account, tag, name);
    if (digest.empty()) continue;
    const std::string url = asset_url(account, tag, name);
    if (!asset_exists(url)) continue;
    EngineRelease release{url, digest, std::nullopt, {}};
    if (!row.cuda_runtime.empty()) {
      const std::string cuda_digest = digests.digest(account, tag, row.cuda_runtime);
      const std::string cuda_url = asset_url(account, tag, row.cuda_runtime);
      if (!cuda_digest.empty() && asset_exists(cuda_url)) {
        release.cuda_url = cuda_url;
        release.cuda_digest = cuda_digest;
      }
    }
    return release;
  }
  return std::nullopt;
}

bool table_has_cuda_row() {
  for (const AssetRow& row : asset_table())
    if (row.gpu == GPU_NVIDIA && !row.cuda_runtime.empty()) return true;
  return false;
}

// The model's digest: the manifest's, else the one the model host states for the file.
std::string model_digest() {
  const std::string from_manifest = manifest_model_digest(load_manifest());
  if (!from_manifest.empty()) return from_manifest;
  try {
    const std::string url = _safe_remote_download_url(MODEL_URL());
    http::Options options;
    options.allow_redirects = false;  // the host states it on its own reply
    const http::Response r =
        http::http_once("HEAD", url, http::Timeout(MODEL_DIGEST_TIMEOUT_S, MODEL_DIGEST_TIMEOUT_S),
                        request_headers(), options);
    if (!r.ok() || r.status >= 400) return {};
    return normalized_digest(json(r.header(STATED_MODEL_DIGEST_HEADER)));
  } catch (...) {
    return {};
  }
}

// ---- files ----

// A new file in the per-user temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& suffix) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string name = (dir / ("quorlan-engine-XXXXXX" + suffix)).string();
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
      throw DownloadError("cannot create a temporary file: " + std::string(std::strerror(errno)));
    ::close(fd);
    path_ = name;
  }
  ~TempFile() { remove_quietly(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string archive_suffix(const std::string& url) {
  const std::string name = url.substr(url.rfind('/') + 1);
  const std::string tar_gz = ".tar.gz";
  if (name.size() > tar_gz.size() &&
      name.compare(name.size() - tar_gz.size(), tar_gz.size(), tar_gz) == 0)
    return tar_gz;
  return ".zip";
}

// The names unpacked into the engine folder, in exact case: the program and shared libraries.
bool is_engine_file(const std::string& name) {
  if (name == SERVER_EXE_NAME) return true;
  const std::string so = ".so";
  if (name.size() > so.size() && name.compare(name.size() - so.size(), so.size(), so) == 0)
    return true;
  return name.find(".so.") != std::string::npos;
}

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() {
    if (a) archive_read_free(a);
  }
  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
};

std::string archive_failure(archive* a, const std::string& what) {
  const char* detail = a ? archive_error_string(a) : nullptr;
  return what + (detail ? std::string(": ") + detail : std::string());
}

// Writes the current entry's data as `target`: into a new file beside it, then renamed over it,
// so an existing file (or a link planted under that name) is replaced and never written through.
void write_entry(archive* a, const fs::path& target, mode_t mode) {
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
  bool ok = true;
  std::string failure;
  std::vector<char> buffer(DOWNLOAD_BLOCK);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      failure = archive_failure(a, "cannot read " + target.filename().string());
      break;
    }
    la_ssize_t written = 0;
    while (written < n) {
      const ssize_t w = ::write(fd, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        failure = "cannot write " + target.string() + ": " + std::strerror(errno);
        break;
      }
      written += w;
    }
    if (!ok) break;
  }
  if (ok && ::fchmod(fd, mode) != 0) {
    ok = false;
    failure = "cannot set the mode of " + target.string();
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = "cannot write " + target.string();
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    failure = "cannot write " + target.string() + ": " + std::strerror(errno);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw std::runtime_error(failure);
  }
}

// ---- the worker ----

// The state after a failed launch: the message by the first matching row, and its toast.
void report_launch_failure() {
  const std::string error = _last_launch_error();
  const std::string lower = velloq::utils::to_lower_ascii(error);
  std::string message;
  bool blocked = false;
  if (lower.find("application control") != std::string::npos ||
      lower.find("code integrity") != std::string::npos ||
      error.find("4551") != std::string::npos) {
    message = MSG_BLOCKED;
    blocked = true;
  } else if (!error.empty()) {
    message = MSG_LAUNCH_FAILED_PREFIX + error + MSG_LAUNCH_FAILED_SUFFIX;
  } else if (_server_proc_exited()) {
    message = MSG_EXITED;
    const std::string tail = _read_server_log_tail(LAUNCH_LOG_TAIL_CHARS);
    if (!tail.empty()) message += MSG_LAST_LOG + tail;
  } else {
    message = MSG_NO_ANSWER;
  }
  _set_state({.status = STATUS_ERROR, .message = message});
  _fire_toast(blocked ? TOAST_BLOCKED : TOAST_NOT_STARTED, "error");
}

// Downloads, checks and unpacks the engine; false when the worker ends here.
bool install_engine() {
  _set_state({.status = STATUS_DOWNLOADING_ENGINE,
              .pull_progress = ENGINE_START,
              .message = MSG_DOWNLOADING_ENGINE});
  _fire_toast(TOAST_SETTING_UP, "info");
  try {
    const auto release = _get_engine_zip_url();
    if (!release) {
      _set_state({.status = STATUS_ERROR, .message = MSG_NO_ENGINE});
      _fire_toast(TOAST_NOT_FOUND, "error");
      return false;
    }
    {
      const TempFile archive(archive_suffix(release->main_url));
      const std::string digest =
          _download_file(release->main_url, archive.path(), ENGINE_START, ENGINE_END);
      if (cancelled()) {
        go_idle();
        return false;
      }
      // Nothing of an archive that is not the published one is unpacked.
      if (digest != release->main_digest) throw DownloadError(DIGEST_MISMATCH);
      _set_state({.status = STATUS_INSTALLING_ENGINE,
                  .pull_progress = INSTALLING,
                  .message = MSG_INSTALLING});
      _stop_server();
      engine_sleep(INSTALL_PAUSE);
      _extract_engine_zip(archive.path());
    }
    if (release->cuda_url) {
      // Any failure of the CUDA runtime, a cancellation included, leaves the setup going on.
      try {
        _set_state({.status = STATUS_DOWNLOADING_ENGINE,
                    .pull_progress = CUDA_START,
                    .message = MSG_DOWNLOADING_CUDA});
        const TempFile runtime(archive_suffix(*release->cuda_url));
        const std::string digest =
            _download_file(*release->cuda_url, runtime.path(), CUDA_START, CUDA_END);
        if (digest != release->cuda_digest) throw DownloadError(DIGEST_MISMATCH);
        _extract_engine_zip(runtime.path());
      } catch (const std::exception& e) {
        log().warning(std::string("CUDA runtime skipped: ") + e.what());
      }
    }
    std::error_code ec;
    if (!fs::is_regular_file(_server_exe(), ec)) {
      _set_state({.status = STATUS_ERROR, .message = MSG_ENGINE_INCOMPLETE});
      _fire_toast(TOAST_SETUP_FAILED, "error");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    const std::string text = e.what();
    if (cancelled() || contains_cancelled(text)) {
      go_idle();
      return false;
    }
    log().warning("Engine download failed: " + text);
    _set_state({.status = STATUS_ERROR, .message = MSG_ENGINE_FAILED, .error_msg = text});
    _fire_toast(TOAST_ENGINE_FAILED, "error");
    return false;
  }
}

// Downloads and checks the model; false when the worker ends here.
bool download_model() {
  const fs::path partial = _model_dir() / (std::string(MODEL_FILENAME) + PARTIAL_SUFFIX);
  _set_state(
      {.status = STATUS_DOWNLOADING_MODEL,
       .pull_progress = MODEL_START,
       .message = std::string("Downloading AI model (") + MODEL_SIZE_HINT + ", keep app open)..."});
  try {
    // A model without a known digest is not downloaded at all.
    const std::string expected = model_digest();
    if (expected.empty()) throw DownloadError(NO_MODEL_DIGEST);
    fs::create_directories(_model_dir());
    const std::string digest = _download_file(MODEL_URL(), partial, MODEL_START, MODEL_END);
    if (cancelled()) {
      remove_quietly(partial);
      remove_quietly(_model_path());
      go_idle();
      return false;
    }
    std::error_code ec;
    const std::uint64_t received = fs::exists(partial, ec) ? fs::file_size(partial, ec) : 0;
    const std::uint64_t minimum = model_min_size();
    if (ec || received < minimum)
      throw DownloadError("Download incomplete: received " +
                          std::to_string((ec ? 0 : received) / BYTES_PER_MB) +
                          " MB, need at least " + std::to_string(minimum / BYTES_PER_MB) + " MB.");
    if (digest != expected) throw DownloadError(DIGEST_MISMATCH);
    fs::rename(partial, _model_path());
    if (!fs::is_regular_file(_model_path(), ec)) {
      _set_state({.status = STATUS_ERROR, .message = MSG_MODEL_INCOMPLETE});
      _fire_toast(TOAST_MODEL_INCOMPLETE, "error");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    remove_quietly(partial);
    remove_quietly(_model_path());
    const std::string text = e.what();
    if (cancelled() || contains_cancelled(text)) {
      go_idle();
      return false;
    }
    log().warning("Model download failed: " + text);
    _set_state({.status = STATUS_ERROR, .message = MSG_MODEL_FAILED, .error_msg = text});
    _fire_toast(TOAST_MODEL_FAILED, "error");
    return false;
  }
}

void run_setup() {
  _set_state({.status = STATUS_CHECKING, .message = MSG_CHECKING});
  _reap_duplicate_server_processes();

  // A healthy server of ours with unchanged arguments is used as it is.
  if (_server_is_ready()) {
    if (!_server_args_changed(_build_launch_args())) {
      _set_state({.status = STATUS_READY, .pull_progress = READY, .message = MSG_READY});
      return;
    }
    _stop_server();
  }

  remove_quietly(_model_dir() / (std::string(MODEL_FILENAME) + PARTIAL_SUFFIX));

  std::error_code ec;
  bool engine_present = fs::is_regular_file(_server_exe(), ec);
  // A CPU engine on an NVIDIA machine makes way for the CUDA build, when there is one to get.
  if (engine_present && _has_nvidia_gpu() && !_engine_has_cuda() && table_has_cuda_row()) {
    fs::remove_all(_engine_dir(), ec);
    engine_present = false;
  }

  bool model_present = false;
  if (fs::is_regular_file(_model_path(), ec)) {
    const std::uint64_t size = fs::file_size(_model_path(), ec);
    model_present = !ec && size >= model_min_size();
    if (!model_present) remove_quietly(_model_path());
  }

  if (!engine_present && !install_engine()) return;
  if (!model_present && !download_model()) return;

  if (cancelled()) {
    go_idle();
    return;
  }
  _set_state({.status = STATUS_STARTING, .pull_progress = STARTING, .message = MSG_STARTING});
  if (!_start_server()) {
    report_launch_failure();
    return;
  }
  _set_state({.status = STATUS_READY, .pull_progress = READY, .message = MSG_READY});
  _fire_toast(TOAST_READY, "success");
}

void worker_body() {
  struct Alive {
    ~Alive() { g_worker_alive = false; }
  } alive;
  apply_development_seam();
  try {
    run_setup();
  } catch (const std::exception& e) {
    // The setup never stays busy with nobody working on it.
    log().error(std::string("Local AI setup failed: ") + e.what());
    _set_state({.status = STATUS_ERROR, .error_msg = e.what()});
  } catch (...) {
    log().error("Local AI setup failed");
    _set_state({.status = STATUS_ERROR});
  }
}

}  // namespace

// ---- the setup state ----

void _set_state(const StateUpdate& fields) {
  SetupState before, after;
  {
    std::lock_guard lock(g_state_lock);
    before = g_state;
    if (fields.status) g_state.status = *fields.status;
    if (fields.pull_progress) g_state.pull_progress = *fields.pull_progress;
    if (fields.message) g_state.message = *fields.message;
    if (fields.error_msg) g_state.error_msg = *fields.error_msg;
    after = g_state;
  }
  std::function<void(const SetupState&)> observer;
  {
    std::lock_guard lock(g_test_lock);
    observer = g_state_observer;
  }
  if (observer) observer(after);
  // Progress moves with every block; the log notes the steps only.
  if (before.status != after.status || before.message != after.message) {
    std::string message = after.message;
    std::replace(message.begin(), message.end(), '\n', ' ');
    char progress[16];
    std::snprintf(progress, sizeof progress, "%.2f", after.pull_progress);
    log().info("[LOCAL_LLM] state " + after.status + " " + progress + " " + message);
  }
}

SetupState _get_state() {
  std::lock_guard lock(g_state_lock);
  return g_state;
}

bool is_busy_status(const std::string& status) {
  return status == STATUS_CHECKING || status == STATUS_DOWNLOADING_ENGINE ||
         status == STATUS_INSTALLING_ENGINE || status == STATUS_DOWNLOADING_MODEL ||
         status == STATUS_STARTING;
}

std::atomic<bool>& _cancel_requested() {
  return g_cancel_requested;
}

void _start_background_check() {
  std::lock_guard lock(g_start_lock);
  const SetupState state = _get_state();
  if (is_busy_status(state.status) || state.status == STATUS_READY) return;
  if (g_worker_alive) return;
  core::App* app = core::current();
  if (!app) return;
  g_cancel_requested = false;
  g_worker_alive = true;
  if (!app->workers().start("local_llm.setup", [] { worker_body(); })) g_worker_alive = false;
}

bool setup_worker_alive() {
  return g_worker_alive.load();
}

// ---- the release ----

const std::vector<AssetRow>& DEFAULT_ASSET_TABLE() {
  // The publisher ships one Linux build for every GPU; no CUDA build and no CUDA runtime.
  static const std::vector<AssetRow> table = {
      {GPU_NVIDIA, "{tag}-bin-ubuntu-x64.zip", ""},
      {GPU_OTHER, "{tag}-bin-ubuntu-x64.zip", ""},
  };
  return table;
}

std::vector<std::string> release_accounts() {
  std::vector<std::string> accounts;
  if (core::App* app = core::current()) {
    const json value = app->setting(RELEASE_ACCOUNTS_KEY);
    if (value.is_array())
      for (const json& name : value)
        if (name.is_string() && plain_name(velloq::utils::trim(name.get<std::string>())))
          accounts.push_back(velloq::utils::trim(name.get<std::string>()));
  }
  return accounts.empty() ? DEFAULT_RELEASE_ACCOUNTS : accounts;
}

std::string MODEL_URL() {
  return "https://" + model_host() + MODEL_PATH_ON_HOST;
}

std::optional<EngineRelease> _get_engine_zip_url() {
  try {
    const std::string gpu = _has_nvidia_gpu() ? GPU_NVIDIA : GPU_OTHER;
    std::vector<AssetRow> rows;
    for (const AssetRow& row : asset_table())
      if (row.gpu == gpu) rows.push_back(row);
    const std::vector<std::string> accounts = release_accounts();
    DigestSource digests;
    for (const std::string& account : accounts) {
      if (const auto tag = latest_tag(account))
        if (auto release = try_tag(account, *tag, rows, digests)) return release;
    }
    for (const std::string& account : accounts)
      if (auto release = try_tag(account, LLAMA_CPP_FALLBACK_TAG, rows, digests)) return release;
  } catch (const std::exception& e) {
    log().warning(std::string("Engine release look-up failed: ") + e.what());
  }
  return std::nullopt;
}

// ---- download ----

std::string _download_file(const std::string& url, const fs::path& destination,
                           double progress_start, double progress_end) {
  const std::string safe = _safe_remote_download_url(url);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(destination.c_str(), "wb"),
                                                      &std::fclose);
  if (!out)
    throw DownloadError("cannot write " + destination.string() + ": " + std::strerror(errno));
  std::setvbuf(out.get(), nullptr, _IONBF, 0);  // blocks go straight to the file

  Sha256 sha;
  std::uint64_t expected = 0, received = 0;
  long status = 0;
  bool stopped_by_cancel = false;
  std::string write_failure;
  std::string block;
  block.reserve(DOWNLOAD_BLOCK);

  // One block to disk: the cancellation is looked at before each.
  const auto write_block = [&](const char* data, std::size_t n) -> bool {
    if (cancelled()) {
      stopped_by_cancel = true;
      return false;
    }
    if (n == 0) return true;
    if (std::fwrite(data, 1, n, out.get()) != n) {
      write_failure = "cannot write " + destination.string() + ": " + std::strerror(errno);
      return false;
    }
    sha.update(data, n);
    received += n;
    if (expected > 0) {
      const double share =
          std::min(1.0, static_cast<double>(received) / static_cast<double>(expected));
      _set_state({.pull_progress = progress_start + share * (progress_end - progress_start)});
    }
    return true;
  };

  http::Options options;
  options.on_head = [&](const http::Response& head) {
    status = head.status;
    const std::string length = head.header("Content-Length");
    expected = 0;
    if (!length.empty()) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
      if (end && *end == '\0') expected = n;
    }
  };
  options.on_body = [&](std::string_view chunk) -> bool {
    if (status >= 400) return true;  // an error page is not the file
    while (!chunk.empty()) {
      const std::size_t take = std::min(chunk.size(), DOWNLOAD_BLOCK - block.size());
      block.append(chunk.data(), take);
      chunk.remove_prefix(take);
      if (block.size() == DOWNLOAD_BLOCK) {
        if (!write_block(block.data(), block.size())) return false;
        block.clear();
      }
    }
    return true;
  };

  // The first look at the cancellation comes before any byte.
  if (cancelled()) throw DownloadError(CANCELLED);
  const double timeout = download_timeout();
  const http::Response r = http::http_once("GET", safe, http::Timeout(timeout, timeout),
                                           request_headers(), std::move(options));
  if (stopped_by_cancel) throw DownloadError(CANCELLED);
  if (!write_failure.empty()) throw DownloadError(write_failure);
  if (!r.ok()) throw DownloadError(r.error_text);
  if (r.status >= 400) throw DownloadError("HTTP " + std::to_string(r.status));
  if (!write_block(block.data(), block.size())) {
    if (stopped_by_cancel) throw DownloadError(CANCELLED);
    throw DownloadError(write_failure);
  }
  if (std::fflush(out.get()) != 0)
    throw DownloadError("cannot write " + destination.string() + ": " + std::strerror(errno));
  return sha.hex();
}

// ---- unpacking ----

void _extract_engine_zip(const fs::path& archive_path) {
  const fs::path engine = _engine_dir();
  fs::create_directories(engine);
  ArchiveReader reader;
  if (!reader.a) throw std::runtime_error("cannot read archives");
  archive_read_support_format_zip(reader.a);
  archive_read_support_format_tar(reader.a);
  archive_read_support_filter_gzip(reader.a);
  if (archive_read_open_filename(reader.a, archive_path.c_str(), DOWNLOAD_BLOCK) != ARCHIVE_OK)
    throw std::runtime_error(archive_failure(reader.a, "cannot open the engine archive"));
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN)
      throw std::runtime_error(archive_failure(reader.a, "cannot read the engine archive"));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    // The archive's folders are flattened: only the part after the last separator counts.
    const auto cut = name.find_last_of("/\\");
    const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base.empty() || !is_engine_file(base)) continue;
    // Only plain files: no link of any kind is made from an entry.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
        archive_entry_symlink(entry))
      continue;
    write_entry(reader.a, engine / base, base == SERVER_EXE_NAME ? 0755 : 0644);
  }
}

// ---- toasts ----

void set_root_after(RootAfter root_after) {
  std::lock_guard lock(g_toast_lock);
  g_root_after = std::move(root_after);
}

void _fire_toast(const std::string& text, const std::string& kind) {
  RootAfter after;
  {
    std::lock_guard lock(g_toast_lock);
    after = g_root_after;
  }
  if (!after) return;
  try {
    after(0, [text, kind] {
      core::guarded("local_llm toast", [&] {
        std::function<void(const std::string&, const std::string&)> presenter;
        {
          std::lock_guard lock(g_toast_lock);
          presenter = g_toast_presenter;
        }
        if (presenter) return presenter(kind, text);
        if (kind == "success")
          velloq::ui::toasts::success_toast(text);
        else if (kind == "error")
          velloq::ui::toasts::error_toast(text);
        else
          velloq::ui::toasts::info_toast(text);
      });
    });
  } catch (...) {
  }
}

namespace testing {

void set_model_min_size(std::uint64_t bytes) {
  std::lock_guard lock(g_test_lock);
  g_model_min_size = bytes;
}

void set_asset_table(std::vector<AssetRow> table) {
  std::lock_guard lock(g_test_lock);
  g_asset_table = std::move(table);
}

void set_manifest(std::optional<json> manifest) {
  std::lock_guard lock(g_test_lock);
  g_manifest = std::move(manifest);
}

void set_download_timeout(double seconds) {
  std::lock_guard lock(g_test_lock);
  g_download_timeout = seconds;
}

void set_toast_presenter(
    std::function<void(const std::string& kind, const std::string& text)> presenter) {
  std::lock_guard lock(g_toast_lock);
  g_toast_presenter = std::move(presenter);
}

void set_state_observer(std::function<void(const SetupState&)> observer) {
  std::lock_guard lock(g_test_lock);
  g_state_observer = std::move(observer);
}

bool wait_for_worker(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (g_worker_alive) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void reset() {
  {
    std::lock_guard lock(g_state_lock);
    g_state = SetupState{};
  }
  g_cancel_requested = false;
  set_root_after({});
}

}  // namespace testing

}  // namespace addons::local_llm
