#pragma once
// The About section of the menu window (section key `about`): the program's name and version,
// the result of an update check with a few lines of release notes, the links "Check updates"
// (which becomes "Install Update" while a packaged update waits), "Roadmap" and "Website", a
// scrolling "What's new" list and a footer, and "View release" once a release page is known.
//
// What's new comes from the version record's changelog, else from the local `git` history of
// the program's folder, else from the program's release list on GitHub; rows are kept 600 s.
// The update check asks the package's update feed in a packaged install and the latest GitHub
// release otherwise; automatic checks (one at every entry into the section) are at most one per
// 60 s, counted from any check. The update state, the throttle and the What's new cache belong
// to the menu window and outlive rebuilds of the menu; only "What's new rendered" starts over at
// every build.
//
// The packaged install's calls (package query, feed, hand-off to the package installer) live
// above the menu; the section reaches them through AboutPort, which the composition root
// connects.
//
// User-interface thread only, except the workers of the version look-up, the What's new
// gathering and the update check, which only read, run `git` and make requests, and hand their
// results back with ui_post.

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menu/menu_window.h"
#include "menu/shell.h"
#include "velloq/version.h"

namespace menu::sections {

using json = nlohmann::ordered_json;

// ---- what the section reaches above the menu ----
class AboutPort {
 public:
  virtual ~AboutPort() = default;
  // Whether the program runs as a packaged install.
  virtual bool running_in_msix();
  struct PackagedInstall {
    std::string channel = "beta";
    std::optional<std::string> installed_version;
    std::string feed;
  };
  // The installed package's channel, version text and feed address.
  virtual PackagedInstall msix_installed_channel_and_feed();
  // The version the feed offers (its `feed_version`), or nothing.
  virtual std::optional<std::string> fetch_feed_version(const std::string& feed_url);
  // Hands the feed to the package installer; may throw.
  virtual bool open_appinstaller_feed(const std::string& feed_url);
};
// Installs the port (nullptr: the base class, which knows no package).
void set_about_port(std::shared_ptr<AboutPort> port);
AboutPort& about_port();

// ---- texts and timings ----
inline constexpr const char* ABOUT_KEY = "about";
inline constexpr double WHATS_NEW_CACHE_S = 600.0;
inline constexpr double AUTO_CHECK_GAP_S = 60.0;
inline constexpr int WHATS_NEW_ROWS = 30;
inline constexpr int WHATS_NEW_DEFAULT_ROWS = 25;
inline constexpr int WHATS_NEW_HEIGHT = 170;
inline constexpr int RELEASE_NOTE_LINES = 8;
inline constexpr int TOOLBAR_BACK_MS = 450;
inline constexpr int GIT_TIMEOUT_MS = 2000;
inline constexpr double GITHUB_CONNECT_S = 3.05;
inline constexpr double GITHUB_READ_S = 12.0;
inline constexpr const char* CHECK_UPDATES_TEXT = "Check updates";
inline constexpr const char* INSTALL_UPDATE_TEXT = "Install Update";
inline constexpr const char* CHECKING_TEXT = "Checking for updates…";
inline constexpr const char* LOADING_NOTES_TEXT = "Loading release notes…";
inline constexpr const char* FEED_FAILED_TEXT = "Could not check App Installer feed right now.";
inline constexpr const char* RELEASE_FAILED_TEXT =
    "Could not check for updates right now (offline or rate limited).";
inline constexpr const char* ROADMAP_PAGE = "/roadmap";

// One What's new row: a date (shown as its first 10 characters; may be empty) and a text.
struct WhatsNewRow {
  std::string date;
  std::string text;
  bool operator==(const WhatsNewRow&) const = default;
};
using WhatsNewRows = std::vector<WhatsNewRow>;

// ---- the sources of What's new ----
// The changelog's rows (at most `limit`), else the `git` rows of `folder`.
WhatsNewRows local_whats_new_rows(const std::optional<velloq::version::VersionRecord>& record,
                                  const std::filesystem::path& folder, int limit);
// `git log -n<limit> --pretty=format:%cs<TAB>%s` run in `folder` (an argument list, no shell,
// 2 s at most): one row per output line holding a tab. None on any failure.
WhatsNewRows git_whats_new_rows(const std::filesystem::path& folder, int limit);
// The rows of one release of a GitHub release list: drafts dropped, the first release whose
// pre-release flag equals `want_prerelease` (else the first left), its header and its cleaned
// note lines, `limit` rows in all. None when the list holds no release.
WhatsNewRows release_list_rows(const json& releases, bool want_prerelease, int limit);
// A release body's lines for What's new: trimmed, empty lines and headings ("#...") dropped,
// one leading "-" or "*" taken off.
std::vector<std::string> whats_new_note_lines(const std::string& body);
// The release notes under the status: the body's first 8 non-blank lines, trimmed.
std::string status_note_lines(const std::string& body);
// The program's folder (the one `git` runs in).
std::filesystem::path program_folder();
// The local rows of the program, with the limit of `limit`.
WhatsNewRows _get_local_whats_new_entries(int limit = WHATS_NEW_DEFAULT_ROWS);
// The rows of the program's public release list (blocking: a worker's call).
WhatsNewRows _fetch_live_whats_new_entries(int limit = WHATS_NEW_DEFAULT_ROWS);

// Version text to three numbers (the installer updates' reading).
velloq::version::Version3 _parse_ver(std::string_view text);

// ---- the update check's outcomes ----
// What a check found, as the section shows it.
struct UpdateOutcome {
  std::string status;
  std::string notes;
  // Packaged checks only: the version label's new text, the first link's text and the update
  // attributes (all cleared unless an update waits).
  bool packaged = false;
  std::optional<std::string> version_label;
  std::string first_link = CHECK_UPDATES_TEXT;
  bool update_available = false;
  std::string feed_url;
  std::string feed_version;
  std::string channel;
  // Release checks only: the "View release" address (empty: hidden); nothing: as it was.
  std::optional<std::string> release_page;
};
// The packaged outcome for an installed version text (or none), the feed's version (or none:
// the failure), the channel and the feed address.
UpdateOutcome packaged_outcome(const std::optional<std::string>& installed,
                               const std::optional<std::string>& feed_version,
                               const std::string& channel, const std::string& feed_url);
// The release outcome for the latest-release reply (nothing: the request failed).
UpdateOutcome release_outcome(const std::optional<json>& latest);

// The update state of a menu window, kept beside it across rebuilds.
struct AboutWindowState {
  double _about_last_check = 0;  // menu::menu_now() seconds; 0: never
  bool _about_update_available = false;
  std::string _about_update_feed_url;
  std::string _about_update_feed_version;
  std::string _about_update_channel;
  WhatsNewRows _about_whats_new_cache;
  double _about_whats_new_cache_ts = 0;  // menu::menu_now() seconds
};
// The state of the window (made on first use); nullptr without a window.
AboutWindowState* about_state_of(MenuWindow* win);

// The section of one build.
class AboutSection : public std::enable_shared_from_this<AboutSection> {
 public:
  static std::shared_ptr<AboutSection> build(MenuBuildContext& ctx);

  void _render_whats_new();
  void _render_entries(const WhatsNewRows& rows);
  void _check_updates(bool automatic = false);
  void _about_updates_click();
  // Applies a check's outcome (user-interface thread).
  void apply_outcome(const UpdateOutcome& outcome);
  // With diagnostics on, where the links sit, and the texts shown.
  void print_debug_items() const;
  void print_debug_state() const;

  // ---- parts ----
  QFrame* frame() const { return frame_; }
  QLabel* version_label() const { return version_; }
  QLabel* status_label() const { return status_; }
  QLabel* notes_label() const { return notes_; }
  QLabel* first_link() const { return first_link_; }
  QLabel* roadmap_link() const { return roadmap_; }
  QLabel* website_link() const { return website_; }
  QLabel* view_release_link() const { return view_release_; }
  const std::string& release_page() const { return release_page_; }
  QLabel* whats_new_caption() const { return caption_; }
  QFrame* whats_new_box() const { return box_; }
  QScrollArea* whats_new_canvas() const { return canvas_; }
  // The rows drawn now.
  WhatsNewRows drawn_rows() const;
  QLabel* footer_heart() const { return heart_; }

 private:
  AboutSection() = default;
  void _ver_worker();
  void reveal_toolbar_later();

  QPointer<MenuWindow> win_;
  QPointer<QFrame> frame_;
  QPointer<QLabel> version_;
  QPointer<QLabel> status_;
  QPointer<QLabel> notes_;
  QPointer<QLabel> first_link_;
  QPointer<QLabel> roadmap_;
  QPointer<QLabel> website_;
  QPointer<QLabel> view_release_;
  QPointer<QLabel> caption_;
  QPointer<QFrame> box_;
  QPointer<QScrollArea> canvas_;
  QPointer<QWidget> rows_host_;
  QPointer<QLabel> heart_;
  QFont whats_new_font_;
  std::string secondary_fg_;
  std::string release_page_;
  WhatsNewRows drawn_;
};

// The builder of the `about` section and its registration with the menu shell.
void build_about_section(MenuBuildContext& ctx);
void register_about_section();

// The section the window holds now, or nullptr.
AboutSection* about_section_of(const MenuWindow* win);

}  // namespace menu::sections
