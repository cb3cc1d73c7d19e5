#pragma once
// Installer updates of an install that is not an app package: at start-up the latest release of
// the program's release repository is looked up; a release newer than the running version has
// its installer downloaded in the background into the `updates` folder beside the settings file
// and remembered as staged. At quit the exit steps check the staged installer's signature (and,
// when one is configured, its signer) and hand it to a detached process that waits for this
// process to end and then runs it silently. Nothing downloaded is ever run unless its signature
// verifies; a refused file stays in the folder and is never offered again.
//
// The release look-up and the download run on workers; their toasts are posted to the
// user-interface thread. Settings go through the application object's store.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velloq/version.h"

namespace app::updates {

using json = nlohmann::ordered_json;

// ---- constants ----
// The release repository and the API origin, shared with the About section's release notes.
using velloq::version::DEFAULT_RELEASE_API_BASE;
using velloq::version::RELEASE_API_BASE_ENV;
using velloq::version::RELEASE_OWNER;
using velloq::version::RELEASE_REPOSITORY;
inline constexpr const char* UPDATES_DIR_NAME = "updates";
inline constexpr const char* PARTIAL_SUFFIX = ".part";
inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 262'144;

using velloq::version::_latest_release_url;
using velloq::version::_release_api_base;

// True when the program runs as the built executable (not from its development tree).
bool _auto_update_is_frozen();
// The staging folder, created when missing (a failure to create it is ignored).
std::filesystem::path _auto_update_dir();

// The installer asset of a release record: ".msi" before ".exe", then a name hinting at an
// installer, then the larger size, then the first listed; an empty record when none fits.
json _auto_update_select_asset(const json& release);

// Where an asset of that name is staged: the staging folder joined with the name's last path
// component (after "/" or "\"); empty when that component is "", "." or "..", so no name
// from a release record can lead out of the folder.
std::filesystem::path _auto_update_staging_path(std::string_view asset_name);

// Downloads and stages the release's installer (worker thread); every failure ends it quietly
// and leaves no partial file behind.
void _auto_update_stage_download(const std::string& tag, const json& release);

// The latest-release look-up of start-up (started by _startup_check_updates_async for installs
// that are not app packages): announces a newer release once and stages its installer while
// automatic updates are on. Starts a worker and returns.
void _auto_update_release_check_async();
// What the look-up does with the record it got (user-interface thread; `can_show` false when
// the toast could not be handed to that thread).
void _auto_update_handle_release(const json& release, bool can_show = true);

struct SignatureCheck {
  bool valid = false;
  std::string thumbprint;  // upper case, no blanks
};
// The staged file's signature: valid only when the system's check says "Valid" (case ignored).
SignatureCheck _verify_windows_authenticode(const std::filesystem::path& file);
// Upper case, blanks removed, trimmed.
std::string _normalize_thumbprint(std::string_view thumbprint);

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
};
// ".msi" (case ignored): msiexec.exe /i <path> /qn /norestart; anything else: <path> /S.
InstallerCommand _auto_update_installer_command(const std::filesystem::path& installer);

// One of the exit steps: hands a staged, verified installer to a detached installer process.
void _auto_update_apply_on_exit();

namespace testing {
// Replaces the download's read time-out (seconds; 0 restores the 60 s).
void set_download_read_timeout(double seconds);
}  // namespace testing

}  // namespace app::updates
