#pragma once
// The Help section of the menu window (section key `help`): from top to bottom the card that
// opens the Guide & Setup wizard again, four help topics that open the help centre at their
// anchor, the help centre link, the support block (the user's support ID with its copy button,
// and the way to the help centre's contact page), and two call-to-action cards: a pre-filled
// support e-mail and the diagnostics export.
//
// The export writes `quorlan_logs_YYYYMMDD_HHMMSS.zip` beside the settings file: the log file and
// its rotations byte for byte, the cached usage rows and the settings with every secret-looking
// value masked, all under the archive folder "app". The masking works on a copy; the live
// settings are never touched.
//
// The guide sits above the menu: the section reaches it only through core::GuidePort (its
// button's caption at build time, and the opening after the menu has closed).
//
// User-interface thread only, the export included; the only background work is the account data
// refresh that fills the support ID.

#include <QBoxLayout>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menu/kit.h"
#include "menu/menu_window.h"
#include "menu/shell.h"

namespace menu::sections {

using json = nlohmann::ordered_json;

// ---- texts and timings ----
inline constexpr const char* HELP_KEY = "help";
inline constexpr const char* SUPPORT_ID_INDEX = "support_id";
inline constexpr const char* HELP_CENTER_PAGE = "/help-center";
inline constexpr const char* STILL_STUCK_ANCHOR = "still-stuck";
inline constexpr const char* SUPPORT_SUBJECT = "Quorlan support";
inline constexpr int HELP_CARD_HEIGHT = 164;
inline constexpr int BOTTOM_GUARD_MS = 30;
inline constexpr int SUPPORT_ID_LOAD_MS = 120;
inline constexpr const char* SUPPORT_ID_MISSING_TEXT = "Support ID not available yet.";
inline constexpr const char* SUPPORT_ID_COPIED_TEXT = "Support ID copied";
inline constexpr const char* SUPPORT_LINK_COPIED_TEXT = "Support link copied";
inline constexpr const char* COPY_FAILED_TEXT = "Copy failed";
inline constexpr const char* LOGS_EXPORTED_TEXT = "Logs exported";
inline constexpr const char* EXPORT_FAILED_TEXT = "Could not export logs";

// One help topic card: its title, its text and the help centre anchor of "Learn more".
struct HelpTopic {
  const char* title;
  const char* text;
  const char* anchor;
};
// The four cards, row by row.
const std::vector<HelpTopic>& HELP_TOPICS();

// ---- addresses ----
// The help centre: the setting `help_repo_url` trimmed when set, else the product site's
// HELP_CENTER_PAGE; without trailing "/".
std::string _help_repo_url();
// The help centre followed by "#" and the anchor (its own leading "#" dropped) when the anchor
// is not empty.
std::string _help_section_url(std::string_view anchor = "");

// ---- the support ID ----
// "QZ-" and the id read as a whole number, another id as its trimmed text, "--" for none; the
// given id, else the setting `user_id`.
std::string _fmt_support_id_local(const json& user_id);
// The ID of the account data cache's `cached_user_id`.
std::string current_support_id();

// ---- the support mail ----
// Every byte but ASCII letters, digits, "_", ".", "-", "~" and "/" as %XX of its UTF-8 form.
std::string percent_encode(std::string_view text);
// "mailto:" the address, "?subject=" the encoded subject, "&body=" the encoded "Support ID: "
// and the ID.
std::string support_mailto_for(std::string_view address, std::string_view support_id);
// The link for the support address (CONTACT_INFO) and the current support ID; "mailto:" and
// the address alone when it cannot be built.
std::string _support_mailto();

// ---- the diagnostics export ----
// The masked copy of a settings record: a value under a key holding "token", "secret",
// "password", "api_key", "apikey" or "authorization" (compared in lower case) becomes "***"
// whatever it holds; records and lists are walked; anything else is copied.
json _sanitize_settings(const json& settings, std::string_view key = "");
// `quorlan_logs_YYYYMMDD_HHMMSS.zip` for a local time.
std::string export_file_name(const std::tm& local);

// What one export puts in its archive.
struct ExportSources {
  std::filesystem::path log_file;  // LOG_FILE; its rotations are this path with .1 to .3
  json usage;                      // the cached usage rows (anything but a list counts as [])
  json settings;                   // the live settings (copied, then masked)
};
// Writes the archive into `folder` under the name of `local`, replacing a file of that name;
// an entry that fails is left out and the others go on. The archive's path, or nothing when the
// archive itself could not be created or written.
std::optional<std::filesystem::path> write_diagnostics_archive(const std::filesystem::path& folder,
                                                               const std::tm& local,
                                                               const ExportSources& sources);
// The export as the section runs it: the archive beside the settings file, "Logs exported" and
// the folder shown in the file manager, or "Could not export logs".
void _export_logs();

// ---- clipboard and mail ----
void _copy_support_id();
void _copy_support_link();
void _email_support();

// ---- fonts ----
// The label font in bold at its size plus 1, at least 9 (10 when the size can't be read).
QFont _help_title_font_of(const QFont& label_font);
// The label font at 80 % of its size, to the nearest whole size and at least 8.
QFont _help_body_font_of(const QFont& label_font);

// The section of one build.
class HelpSection : public std::enable_shared_from_this<HelpSection> {
 public:
  static std::shared_ptr<HelpSection> build(MenuBuildContext& ctx);

  // The guide button's action: the menu closes, then the guide opens at the saved step.
  void open_guide();
  // A clickable button of the section: a compact pill, else a label with the button colours.
  QWidget* _help_button(QWidget* parent, const QString& text, std::function<void()> action,
                        bool primary = true);
  // Builds the two call-to-action cards into the action row again when it holds none.
  void _help_bottom_guard();
  // Asks for a forced account data refresh when no support ID is known yet and a token exists.
  void _ensure_support_id_loaded();
  // With diagnostics on, where the section's controls sit in the window.
  void print_debug_items() const;

  // ---- parts ----
  QFrame* frame() const { return frame_; }
  QWidget* guide_button() const { return guide_button_; }
  QLabel* support_label() const { return support_label_; }
  QWidget* copy_button() const { return copy_button_; }
  QWidget* talk_button() const { return talk_button_; }
  QFrame* support_block() const { return support_block_; }
  QFrame* action_row() const { return action_row_; }
  // The help card of a topic (by its anchor), and its "Learn more" link.
  QFrame* help_card(const std::string& anchor) const;
  QLabel* learn_more(const std::string& anchor) const;
  QLabel* help_center_link() const { return help_center_link_; }
  // The call-to-action card of a column (0 or 1) and its button.
  QFrame* cta_card(int column) const;
  QWidget* cta_button(int column) const;

 private:
  HelpSection() = default;
  void build_guide_card(QBoxLayout* column);
  void build_topics(QBoxLayout* column);
  void build_support_block(QBoxLayout* column);
  void build_action_cards();
  QFrame* _cta_card(QWidget* parent, const QString& title, const QString& subtitle,
                    std::function<void()> card_action, const QString& button_text,
                    std::function<void()> button_action);

  QPointer<MenuWindow> win_;
  QPointer<QFrame> frame_;
  KitContext kit_;
  velloq::theme::ColorMap colors_;
  std::function<void()> close_menu_;
  QFont label_font_;
  QFont value_bold_font_;
  QFont title_font_;
  QFont body_font_;
  std::string menu_bg_;
  std::string border_;
  QPointer<QWidget> guide_button_;
  QPointer<QLabel> support_label_;
  QPointer<QWidget> copy_button_;
  QPointer<QWidget> talk_button_;
  QPointer<QFrame> support_block_;
  QPointer<QFrame> action_row_;
  QPointer<QLabel> help_center_link_;
  std::map<std::string, QPointer<QFrame>> help_cards_;
  std::map<std::string, QPointer<QLabel>> learn_more_;
  QPointer<QFrame> cta_cards_[2];
  QPointer<QWidget> cta_buttons_[2];
};

// The builder of the `help` section and its registration with the menu shell.
void build_help_section(MenuBuildContext& ctx);
void register_help_section();

// The section the window holds now, or nullptr.
HelpSection* help_section_of(const MenuWindow* win);

namespace testing {
// The next `times` builds of a part ("guide", "topics", "support" or "actions") fail, so a
// test sees the rest of the section stand and the action row repaired.
void fail_help_part(const std::string& part, int times = 1);
void reset_help();
}  // namespace testing

}  // namespace menu::sections
