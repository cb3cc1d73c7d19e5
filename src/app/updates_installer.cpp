#include "app/updates_installer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/updates_msix.h"
#include "core/app.h"
#include "core/build_mode.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "platform/system.h"
#include "velloq/config.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace app::updates {

using core::App;
using core::current;
using core::guarded;
using core::running_as_built_executable;
namespace logging = core::logging;

namespace {

namespace http = velloq::http_client;
using velloq::utils::to_lower_ascii;
using velloq::utils::trim;

// ---- constants ----
const http::Timeout RELEASE_TIMEOUT{3.05, 12.0};
constexpr double DOWNLOAD_CONNECT_S = 3.05;
constexpr double DOWNLOAD_READ_S = 60.0;
constexpr const char* GITHUB_ACCEPT = "application/vnd.github+json";
constexpr const char* DOWNLOADED_BUILT =
    "Update downloaded. It will install when you exit the app.";
constexpr const char* DOWNLOADED_DEV = "Update downloaded.";
constexpr const char* MSI_INSTALLER = "msiexec.exe";

std::atomic<double> g_download_read_s{0.0};  // 0: DOWNLOAD_READ_S

const logging::Logger& log() {
  return logging::root_logger();
}

json setting(std::string_view key, json fallback = nullptr) {
  App* a = current();
  return a ? a->setting(key, std::move(fallback)) : fallback;
}

bool auto_updates_on() {
  return velloq::utils::truthy(setting("auto_updates_enabled", true));
}

std::string text_of(const json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         to_lower_ascii(s.substr(s.size() - suffix.size())) == to_lower_ascii(suffix);
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

// The .part file: receives the body in chunks of DOWNLOAD_CHUNK_BYTES.
class PartFile {
 public:
  explicit PartFile(const std::filesystem::path& path) : f_(std::fopen(path.c_str(), "wb")) {}
  ~PartFile() {
    if (f_) std::fclose(f_);
  }
  bool is_open() const { return f_ != nullptr; }
  bool add(std::string_view data) {
    buffer_.append(data);
    while (buffer_.size() >= DOWNLOAD_CHUNK_BYTES) {
      if (!write(std::string_view(buffer_).substr(0, DOWNLOAD_CHUNK_BYTES))) return false;
      buffer_.erase(0, DOWNLOAD_CHUNK_BYTES);
    }
    return true;
  }
  // Writes the rest and closes; true when every byte reached the file.
  bool finish() {
    bool ok = buffer_.empty() || write(buffer_);
    buffer_.clear();
    if (f_) {
      ok = std::fflush(f_) == 0 && ok;
      ok = ::fsync(::fileno(f_)) == 0 && ok;
      ok = std::fclose(f_) == 0 && ok;
      f_ = nullptr;
    }
    return ok;
  }

 private:
  bool write(std::string_view chunk) {
    if (chunk.empty()) return true;
    return f_ && std::fwrite(chunk.data(), 1, chunk.size(), f_) == chunk.size();
  }
  std::FILE* f_;
  std::string buffer_;
};

void post_toast(std::string text) {
  App* a = current();
  if (!a) return;
  a->ui_post([text = std::move(text)] { velloq::ui::toasts::info_toast(text); });
}

}  // namespace

// ---- folders ----

bool _auto_update_is_frozen() {
  return running_as_built_executable();
}

std::filesystem::path _auto_update_dir() {
  std::filesystem::path base = velloq::config::SETTINGS_FILE().parent_path();
  if (base.empty()) {
    const char* home = std::getenv("HOME");
    base = home && *home ? std::filesystem::path(home) : std::filesystem::current_path();
  }
  const auto dir = base / UPDATES_DIR_NAME;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// ---- the asset ----

json _auto_update_select_asset(const json& release) {
  if (!release.is_object() || !release.contains("assets") || !release["assets"].is_array())
    return json::object();
  struct Score {
    int kind, hint;
    std::int64_t size;
    auto operator<=>(const Score&) const = default;
  };
  std::optional<Score> best_score;
  const json* best = nullptr;
  for (const auto& asset : release["assets"]) {
    if (!asset.is_object()) continue;
    const std::string name = text_of(asset.value("name", json()));
    const std::string url = text_of(asset.value("browser_download_url", json()));
    if (name.empty() || url.empty()) continue;
    int kind = 0;
    if (ends_with_ci(name, ".msi"))
      kind = 2;
    else if (ends_with_ci(name, ".exe"))
      kind = 1;
    else
      continue;
    const std::string lower = to_lower_ascii(name);
    int hint = 0;
    for (const char* word : {"setup", "installer", "install", "msi"})
      if (lower.find(word) != std::string::npos) hint = 1;
    const std::int64_t size = velloq::utils::whole_number(asset.value("size", json())).value_or(0);
    const Score score{kind, hint, size};
    if (!best_score || score > *best_score) {  // a tie keeps the one listed first
      best_score = score;
      best = &asset;
    }
  }
  return best ? *best : json::object();
}

std::filesystem::path _auto_update_staging_path(std::string_view asset_name) {
  const auto cut = asset_name.find_last_of("/\\");
  const std::string last(cut == std::string_view::npos ? asset_name : asset_name.substr(cut + 1));
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos)
    return {};
  return _auto_update_dir() / last;
}

// ---- staging ----

void _auto_update_stage_download(const std::string& tag, const json& release) {
  App* a = current();
  if (!a || tag.empty()) return;
  const json asset = _auto_update_select_asset(release);
  const std::string name = text_of(asset.value("name", json()));
  const std::string url = text_of(asset.value("browser_download_url", json()));
  if (name.empty() || url.empty()) return;
  if (text_of(a->setting("pending_update_version")) == tag &&
      is_file(text_of(a->setting("pending_update_path"))))
    return;  // already staged

  const std::filesystem::path dest = _auto_update_staging_path(name);
  if (dest.empty()) {
    log().warning("[UPDATER] Refusing release asset name: " + velloq::utils::bounded_text(name));
    return;
  }
  std::filesystem::path part = dest;
  part += PARTIAL_SUFFIX;
  remove_quietly(part);

  bool staged = false;
  try {
    {
      PartFile file(part);
      if (!file.is_open()) return;
      long status = 0;
      bool write_failed = false;
      http::Options options;
      options.allow_redirects = true;
      options.on_head = [&](const http::Response& head) { status = head.status; };
      options.on_body = [&](std::string_view chunk) {
        if (status < 200 || status >= 300) return false;  // nothing of an error page is kept
        if (chunk.empty()) return true;
        if (!file.add(chunk)) {
          write_failed = true;
          return false;
        }
        return true;
      };
      const double read_s =
          g_download_read_s.load() > 0 ? g_download_read_s.load() : DOWNLOAD_READ_S;
      const http::Response r =
          http::http_once("GET", url, http::Timeout(DOWNLOAD_CONNECT_S, read_s), {}, options);
      const long final_status = r.status ? r.status : status;
      if (!r.ok() || write_failed || final_status < 200 || final_status >= 300) {
        throw std::runtime_error("download failed");
      }
      if (!file.finish()) throw std::runtime_error("could not write the download");
    }
    std::error_code ec;
    std::filesystem::rename(part, dest, ec);
    if (ec) {
      remove_quietly(dest);
      ec.clear();
      std::filesystem::rename(part, dest, ec);
      if (ec) throw std::runtime_error("could not move the download in place");
    }
    a->with_settings([&](json& s) {
      s["pending_update_version"] = tag;
      s["pending_update_path"] = dest.string();
      s["pending_update_asset_name"] = name;
      s["pending_update_ready"] = true;
    });
    a->save_settings();
    staged = true;
    post_toast(_auto_update_is_frozen() ? DOWNLOADED_BUILT : DOWNLOADED_DEV);
  } catch (...) {
    staged = false;
  }
  if (!staged) remove_quietly(part);
}

// ---- the release look-up ----

void _auto_update_handle_release(const json& release, bool can_show) {
  App* a = current();
  if (!a) return;
  if (!release.is_object() || release.empty()) return;
  std::string tag = trim(text_of(release.value("tag_name", json())));
  if (tag.empty()) tag = trim(text_of(release.value("name", json())));
  if (tag.empty()) return;
  if (!(_parse_ver_simple(tag) > _parse_ver_simple(velloq::config::APP_VERSION()))) return;
  const bool on = auto_updates_on();
  if (on) {
    a->workers().start("update download", [tag, release] {
      guarded("update download", [&] { _auto_update_stage_download(tag, release); });
    });
  }
  if (text_of(a->setting("update_prompted_tag")) == tag) return;  // announced once
  const std::string text =
      "Update available: " + tag + (on ? " (updating in background)" : " (open About)");
  if (can_show) {
    velloq::ui::toasts::info_toast(text);
  } else {
    log().info(text);
  }
  a->set_setting("update_prompted_tag", tag);
}

void _auto_update_release_check_async() {
  App* a = current();
  if (!a) return;
  a->workers().start("release check", [a] {
    std::optional<json> record;
    try {
      http::Headers headers{{"Accept", GITHUB_ACCEPT}};
      const http::Response r = http::http_get(_latest_release_url(), RELEASE_TIMEOUT, headers);
      if (r.ok() && r.status >= 200 && r.status < 300) {
        if (trim(r.body).empty()) {
          record = json::object();
        } else if (auto parsed = r.parse_json()) {
          record = std::move(*parsed);
        }
      }
    } catch (...) {
      record.reset();
    }
    if (!record) return;
    try {
      a->ui_post([record = *record] { _auto_update_handle_release(record, true); });
    } catch (...) {
      // Without the user-interface thread the download still goes ahead; the toast does not.
      guarded("release check", [&] { _auto_update_handle_release(*record, false); });
    }
  });
}

// ---- signature and hand-over ----

std::string _normalize_thumbprint(std::string_view thumbprint) {
  std::string out;
  for (char c : trim(thumbprint)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

SignatureCheck _verify_windows_authenticode(const std::filesystem::path& file) {
  try {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(file, ec);
    if (ec || !is_file(abs)) return {};
    const auto output = platform::system().signature_check_output(abs);
    if (!output) return {};
    const std::string text = trim(*output);
    const auto nl = text.find_last_of('\n');
    const std::string line = trim(nl == std::string::npos ? text : text.substr(nl + 1));
    const auto bar = line.find('|');
    const std::string status = bar == std::string::npos ? line : line.substr(0, bar);
    const std::string thumb = bar == std::string::npos ? std::string() : line.substr(bar + 1);
    return {to_lower_ascii(trim(status)) == "valid", _normalize_thumbprint(thumb)};
  } catch (...) {
    return {};
  }
}

InstallerCommand _auto_update_installer_command(const std::filesystem::path& installer) {
  const std::string path = installer.string();
  if (ends_with_ci(path, ".msi")) return {MSI_INSTALLER, {"/i", path, "/qn", "/norestart"}};
  return {path, {"/S"}};
}

void _auto_update_apply_on_exit() {
  App* a = current();
  if (!a) return;
  auto& sys = platform::system();
  if (!sys.runs_on_windows() || _running_in_msix() || !_auto_update_is_frozen() ||
      !auto_updates_on())
    return;
  if (!velloq::utils::truthy(a->setting("pending_update_ready", false))) return;
  const std::string path = text_of(a->setting("pending_update_path"));
  if (!is_file(path)) return;
  const std::string expected =
      _normalize_thumbprint(text_of(a->setting("updates_signing_thumbprint")));

  const auto refuse = [&](const std::string& warning) {
    log().warning(warning);
    a->set_setting("pending_update_ready", false);
  };
  const SignatureCheck sig = _verify_windows_authenticode(path);
  if (!sig.valid) return refuse("[UPDATER] Refusing to run unsigned/invalid installer: " + path);
  if (!expected.empty() && expected != sig.thumbprint)
    return refuse("[UPDATER] Refusing installer due to thumbprint mismatch. got=" + sig.thumbprint +
                  " expected=" + expected + " path=" + path);

  const InstallerCommand cmd = _auto_update_installer_command(path);
  if (!sys.start_detached_installer(cmd.program, cmd.args, static_cast<long>(::getpid()))) return;
  a->set_setting("pending_update_ready", false);
}

namespace testing {
void set_download_read_timeout(double seconds) {
  g_download_read_s = seconds > 0 ? seconds : 0.0;
}
}  // namespace testing

}  // namespace app::updates
