#include "onboarding/video_media.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "accounts/session.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/logging.h"
#include "velloq/http_client.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

namespace fs = std::filesystem;
namespace http = velloq::http_client;
using json = nlohmann::ordered_json;

constexpr std::size_t NAME_HEX_DIGITS = 20;
constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
constexpr mode_t PRIVATE_FILE_MODE = 0600;

std::string sha1_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 unavailable");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// A plain folder (not a link) owned by this user, made private when others could read it.
bool private_folder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), PRIVATE_FOLDER_MODE) != 0) return false;
  return true;
}

// A plain, non-empty file (not a link) owned by this user.
bool reusable_file(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size > 0;
}

std::string token_for_service() {
  std::string token = velloq::utils::trim(accounts::session::USER_TOKEN());
  if (token.empty())
    if (core::App* a = core::current()) {
      const json v = a->setting("user_token", "");
      if (v.is_string()) token = velloq::utils::trim(v.get<std::string>());
    }
  return token;
}

// Writes the whole of `data` to `fd`; false on a failure.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The streamed GET of `url` into `part`, then the rename to `target`. True when the target is
// in place.
bool download_to(const std::string& url, const fs::path& part, const fs::path& target) {
  // A stale ".part" of an earlier attempt goes; whatever stands there now (a link included) is
  // removed, never followed, and the new one is made here and only here.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) return false;
  const int fd =
      ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE_MODE);
  if (fd < 0) return false;
  long status = 0;
  bool write_failed = false;
  std::string block;
  block.reserve(VIDEO_WRITE_BLOCK);
  http::Options options;
  options.on_head = [&](const http::Response& head) { status = head.status; };
  options.on_body = [&](std::string_view chunk) -> bool {
    if (status != 200) return false;  // not the video: nothing of it is kept
    while (!chunk.empty()) {
      const std::size_t take = std::min(chunk.size(), VIDEO_WRITE_BLOCK - block.size());
      block.append(chunk.data(), take);
      chunk.remove_prefix(take);
      if (block.size() == VIDEO_WRITE_BLOCK) {
        if (!write_all(fd, block.data(), block.size())) {
          write_failed = true;
          return false;
        }
        block.clear();
      }
    }
    return true;
  };
  const http::Response r =
      http::http_get(url, http::Timeout(VIDEO_CONNECT_S, VIDEO_READ_S), {}, std::move(options));
  bool ok = r.ok() && status == 200 && r.status == 200 && !write_failed;
  if (ok && !block.empty()) ok = write_all(fd, block.data(), block.size());
  if (::close(fd) != 0) ok = false;
  if (ok) ok = reusable_file(part) && ::rename(part.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(part.c_str());
    core::logging::root_logger().info("onboarding video download failed: status " +
                                      std::to_string(r.status) +
                                      (r.ok() ? "" : ", " + r.error_text));
  }
  return ok;
}

}  // namespace

void VideoCaches::drop_manifest(const std::string& file_name) {
  std::lock_guard lock(mutex);
  manifests.erase(velloq::utils::trim(file_name));
}

bool is_http_address(const std::string& url) {
  const std::string u = velloq::utils::to_lower_ascii(velloq::utils::trim(url));
  return (u.rfind("http://", 0) == 0 && u.size() > 7) ||
         (u.rfind("https://", 0) == 0 && u.size() > 8);
}

std::optional<fs::path> onboarding_download_folder() {
  fs::path base;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x && fs::path(x).is_absolute())
    base = x;
  else if (const fs::path home = home_folder(); !home.empty())
    base = home / ".cache";
  if (base.empty()) return std::nullopt;
  const fs::path app = base / "Quorlan";
  std::error_code ec;
  fs::create_directories(app, ec);
  const fs::path dir = app / "onboarding";
  if (::mkdir(dir.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) return std::nullopt;
  if (!private_folder(dir)) return std::nullopt;
  return dir;
}

std::string onboarding_video_file_name(const std::string& url, const std::string& file_name) {
  std::string ext = fs::path(velloq::utils::trim(file_name)).extension().string();
  if (ext.empty() || ext == ".") ext = ".mp4";
  return std::string(VIDEO_FILE_PREFIX) + sha1_hex(url).substr(0, NAME_HEX_DIGITS) + ext;
}

std::optional<json> _fetch_onboarding_cloud_media(VideoCaches& caches,
                                                  const std::string& file_name) {
  try {
    const std::string name = velloq::utils::trim(file_name);
    if (name.empty()) return std::nullopt;
    {
      std::lock_guard lock(caches.mutex);
      if (const auto it = caches.manifests.find(name); it != caches.manifests.end())
        return it->second;
    }
    const std::string token = token_for_service();
    const std::string base = core::_backend_base_url();
    if (token.empty() || base.empty()) return std::nullopt;
    http::Options options;
    options.json_body = json{{"token", token}, {"file_name", name}};
    const http::Response r =
        http::http_post(base + "/onboarding/media",
                        http::Timeout(MANIFEST_CONNECT_S, MANIFEST_READ_S), {}, std::move(options));
    if (!r.ok() || r.status != 200) return std::nullopt;
    const std::optional<json> body = r.parse_json();
    if (!body || !body->is_object()) return std::nullopt;
    std::lock_guard lock(caches.mutex);
    caches.manifests[name] = *body;
    return body;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> _materialize_onboarding_remote_video(VideoCaches& caches,
                                                             const std::string& raw_url,
                                                             const std::string& file_name) {
  try {
    const std::string url = velloq::utils::trim(raw_url);
    if (!is_http_address(url)) return std::nullopt;
    fs::path folder;
    {
      std::unique_lock lock(caches.mutex);
      // One download of an address at a time: a second caller waits for the first one's file.
      caches.downloads_changed.wait(lock, [&] { return caches.downloading.count(url) == 0; });
      if (const auto it = caches.downloads.find(url); it != caches.downloads.end()) {
        if (reusable_file(it->second)) return it->second;
        caches.downloads.erase(it);
      }
      folder = caches.folder;
      caches.downloading.insert(url);
    }
    // Whatever happens below, the address is free again for the next caller.
    struct Release {
      VideoCaches& c;
      const std::string& u;
      ~Release() {
        {
          std::lock_guard lock(c.mutex);
          c.downloading.erase(u);
        }
        c.downloads_changed.notify_all();
      }
    } release{caches, url};
    if (folder.empty()) {
      const auto made = onboarding_download_folder();
      if (!made) return std::nullopt;
      folder = *made;
    }
    const fs::path target = folder / onboarding_video_file_name(url, file_name);
    if (!reusable_file(target)) {
      fs::path part = target;
      part += ".part";
      if (!download_to(url, part, target)) return std::nullopt;
    }
    std::lock_guard lock(caches.mutex);
    caches.downloads[url] = target;
    return target;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace onboarding
