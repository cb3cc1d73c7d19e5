#pragma once
// Update checks of a packaged install: the program installed as an app package reads the
// update feed of its channel, compares the feed's version with the installed package's and
// offers the update in a small prompt that hands the feed to the system's package installer;
// the user may snooze the prompt for some days. Also the start-up check that chooses between
// this road and the installer road (updates_installer.h), and the "updated" toast after a new
// version first starts.
//
// The environment rule of the packaged test lives here; the package folder test, the package
// query and the hand-off roads are the platform layer's (platform/system.h).
//
// Checks, the prompt and its buttons run on the user-interface thread; the automatic check
// reads the feed and the package on a worker and posts the prompt back.

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "velloq/version.h"

class QWidget;

namespace app::updates {

using json = nlohmann::ordered_json;

// ---- constants ----
// The download site of the feeds when neither the environment nor the settings name one.
inline constexpr const char* DEFAULT_DOWNLOAD_BASE_URL = "https://download.quorlan.app";
inline constexpr const char* BETA_CHANNEL = "beta";
inline constexpr const char* STABLE_CHANNEL = "stable";
inline constexpr const char* BETA_PACKAGE_NAME = "Quorlan.Sideload.Beta";
inline constexpr const char* STABLE_PACKAGE_NAME = "Quorlan.Sideload";
inline constexpr const char* BETA_FEED_FILE = "/Quorlan-beta.appinstaller";
inline constexpr const char* STABLE_FEED_FILE = "/Quorlan.appinstaller";
inline constexpr int UPDATE_LOOP_INTERVAL_MS = 300'000;
inline constexpr double AUTOMATIC_CHECK_MIN_GAP_S = 300.0;
inline constexpr int STARTUP_PACKAGED_CHECK_DELAY_MS = 2500;
inline constexpr double HANDOFF_WATCH_S = 180.0;  // how long the root's unmap watcher looks

// The version readings live with the version record, where the About section reads them too.
using velloq::version::_parse_ver4_tuple;
using velloq::version::_parse_ver_simple;
using velloq::version::Version3;
using velloq::version::Version4;

// True when APPX_PACKAGE_FAMILY_NAME is set and not empty, else when the running executable lies
// in the system's app package folder; false on any failure.
bool _running_in_msix();

// VELLOQ_DOWNLOAD_BASE_URL, else the setting `download_base_url`, else the download site; each
// trimmed, without trailing "/".
std::string _download_base_url();

struct ChannelAndFeed {
  std::string channel;
  std::optional<std::string> installed_version;  // nothing when no channel's package answered
  std::string feed;
};
// The first channel ("beta", then "stable") whose package answers with a version; else
// ("beta", nothing, the beta feed).
ChannelAndFeed _msix_installed_channel_and_feed();

// The `Version` attribute of the first AppInstaller start tag in a feed's text (attribute name
// whole and without regard to case, value in double quotes, trimmed); nothing when absent or
// empty.
std::optional<std::string> _appinstaller_version_from_text(std::string_view text);
// Reads the feed (3.05 s to connect, 12 s to read): {"feed_version": text or null}.
json _fetch_appinstaller_info(const std::string& feed_url);

// Hands the feed to the package installer: as a downloaded feed file opened with its default
// handler, else through the package installer's URI, else in the web browser. False only when
// the address is empty or every road failed.
bool _open_appinstaller_feed(const std::string& feed_url);

// VELLOQ_MSIX_UPDATE_SNOOZE_DAYS, else the setting `msix_update_snooze_days`, cut to whole days;
// 7 when empty or unreadable; within 1..365.
int _msix_update_snooze_days();
// Snoozes `feed_version` for `days` (the configured length when 0 or less) and saves.
void _msix_snooze(const std::string& feed_version, double days = 0);
bool _msix_snoozed_for_version(const std::string& feed_version);

// Shows the prompt (user-interface thread); nothing while one is open or without a root window.
void _msix_show_update_prompt(const std::optional<std::string>& installed_version,
                              const std::string& feed_version, const std::string& feed_url);
// The automatic check: packaged installs with automatic updates on, at most once per 300 s.
void _msix_check_for_update_async();
// Starts the five-minute loop of automatic checks, once per process, in packaged installs.
void _ensure_msix_update_prompt_loop_started();

// Run by start-up 1.4 s and 2.2 s after the root window exists.
void _startup_maybe_toast_updated_version();
void _startup_check_updates_async();

// ---- process-wide state ----
bool MSIX_UPDATE_PROMPT_OPEN();
bool MSIX_UPDATE_LOOP_STARTED();
bool STARTUP_UPDATE_CHECK_DONE();
// When the feed was last handed to the package installer (seconds of the monotonic clock of
// velloq::http_client::monotonic_seconds; 0 when never) and its address; the root window's
// unmap watcher reads them.
double LAST_APPINSTALLER_OPEN_TS();
std::string LAST_APPINSTALLER_OPEN_URL();

// Whether a "#RRGGBB" colour counts as light (0.2126 R + 0.7152 G + 0.0722 B >= 160); any other
// text counts as dark.
bool _is_light_color(std::string_view color);

namespace testing {
// The open prompt window, or nullptr.
QWidget* prompt_window();
// Clocks in seconds: the wall clock of stored time stamps and the monotonic clock of the
// automatic check's gap (empty functions restore the real ones).
void set_wall_clock(std::function<double()> clock);
void set_monotonic_clock(std::function<double()> clock);
void set_last_appinstaller_open(double ts, std::string url);
// Forgets the process-wide state (prompt, loop, last check, start-up check, hand-off, icon).
void reset();
}  // namespace testing

}  // namespace app::updates
