#pragma once
// The Account section of the menu window (section key `account`): from top to bottom the
// Referral and Update password rows with their fold-out forms (menu/sections/account_forms.h), a
// shortcut to the Activity section, the user's On/Off preferences (speed profile, start at
// login, toasts, two kinds of e-mail, automatic updates, consent to AI training) and a danger
// zone of two actions behind inline confirmations: a factory reset of the settings followed by
// a restart of the program, and the deletion of the account's usage history at the service.
//
// Every preference is saved the moment it changes. The two e-mail switches and the training
// consent also tell the service; the e-mail calls are numbered so that only the newest one's
// reply is applied or reported, and a consent the service did not take goes back to what it
// was before the click.
//
// What the section needs from above the menu (the start-at-login entry, the packaged install's
// update checks, the restart through the single-instance guard) it reaches through
// AccountPort, which the composition root connects.
//
// User-interface thread only, except the service calls' workers, which only send and read.

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menu/kit.h"
#include "menu/menu_window.h"
#include "menu/sections/account_forms.h"
#include "menu/sections/features.h"
#include "menu/shell.h"

namespace menu::sections {

using json = nlohmann::ordered_json;

// ---- what the section reaches above the menu ----
class AccountPort {
 public:
  virtual ~AccountPort() = default;
  // The start-at-login entry.
  virtual bool is_in_startup();
  virtual void add_to_startup();
  virtual void remove_from_startup();
  // The packaged install's automatic update checks.
  virtual bool running_in_msix();
  virtual void ensure_msix_update_prompt_loop_started();
  virtual void msix_check_for_update_async();
  // Starts the program anew and ends this process; false when the new copy could not start.
  virtual bool restart_app();
};
// Installs the port (nullptr: the base class, which finds no entry, no package, and cannot
// restart).
void set_account_port(std::shared_ptr<AccountPort> port);
AccountPort& account_port();

// ---- texts and timings ----
inline constexpr const char* ACCOUNT_KEY = "account";
inline constexpr double PREFS_CONNECT_S = 3.05;
inline constexpr double EMAIL_PREFS_READ_S = 25.0;
inline constexpr double USAGE_RESET_READ_S = 25.0;
inline constexpr const char* EMAIL_PREFS_PATH = "/user-email-preferences";
inline constexpr const char* USAGE_RESET_PATH = "/user-usage/reset";
inline constexpr int RESTART_DELAY_MS = 250;
inline constexpr int FACTORY_RESET_RESTART_MS = 300;
inline constexpr int REOPEN_USAGE_MS = 50;
inline constexpr int SPEED_ON_TOAST_MS = 3000;
inline constexpr int SCROLL_PAD = 12;
inline constexpr int RESYNC_SLACK_PX = 2;
inline constexpr const char* RESET_CONFIRM_TEXT = "Reset to defaults and log you out. Restart now?";
inline constexpr const char* DELETE_LOGS_CONFIRM_TEXT =
    "Delete all usage logs and reset your history? This cannot be undone.";
inline constexpr const char* RESTART_FAILED_TEXT =
    "Could not restart the app. Please close and reopen.";

// The description font of the section: the menu's description font at 80 % of its point size,
// to the nearest whole size and at least 6; the font itself when its size can't be read.
QFont _account_desc_font_of(const QFont& helper_font);
// Row 10's description, by whether Zazudav Idivav (`privacy_shield`) is on in `addons`.
std::string training_description(const json& settings);

// Where the view's top goes so it does not hang past the end of shorter content: `content` the
// height of everything on the section canvas (at least 1), `view` the visible height, `top` the
// current top. Nothing when it may stay (or when nothing is visible).
std::optional<int> _resync_clamped_top(int content, int view, int top);

// The factory reset's monitor hint: the toolbar window's top-left corner when it exists, else
// the toolbar's last known position, else the settings `last_pos_x`/`last_pos_y`, else (0, 0).
std::pair<int, int> _factory_reset_monitor_hint(std::optional<std::pair<int, int>> toolbar,
                                                std::optional<std::int64_t> last_x,
                                                std::optional<std::int64_t> last_y,
                                                const json& settings);

// The two keys of an e-mail preference reply that are present, each read as a whole number
// (empty text is 0) and turned into a flag.
struct EmailPrefReply {
  std::optional<bool> account;
  std::optional<bool> marketing;
  bool operator==(const EmailPrefReply&) const = default;
};
EmailPrefReply _read_email_pref_reply(const json& body);

// The section of one build.
class AccountSection : public std::enable_shared_from_this<AccountSection> {
 public:
  static std::shared_ptr<AccountSection> build(MenuBuildContext& ctx);

  // ---- the rows ----
  void _open_my_logs();
  void _set_optimize_for_speed_enabled(bool on);
  void _set_startup_enabled(bool on);
  // The Launch-at-login pills drawn again from a fresh look at the entry.
  void _render_startup();
  void _set_notifications_enabled(bool on);
  // One click of an e-mail switch: exactly one of the two is given.
  void _set_email_prefs(std::optional<bool> account_credit, std::optional<bool> marketing_updates);
  void _set_auto_updates_enabled(bool on);
  void _set_allow_training(bool on);

  // ---- confirmations and scrolling ----
  void _collapse_account_confirms();
  // Settles the scroll position at 0, 30 and 120 ms; with a target, brings it into view.
  void _account_resync_view(QWidget* target = nullptr, bool align_top = false);
  void _toggle_confirm(QFrame* frame);
  void _factory_reset_settings_yes();
  void _reset_usage_logs_proceed();

  // ---- state of the build ----
  int _email_pref_request_id = 0;
  struct EmailPrefUiState {
    bool account = true;
    bool marketing = true;
  } _email_pref_ui_state;
  std::vector<QPointer<QFrame>> _confirm_frames;
  QFont _account_desc_font;

  // ---- parts ----
  QFrame* frame() const { return frame_; }
  QFrame* row(const std::string& key) const;
  QFrame* toggle_row(const std::string& key) const;
  Pill* startup_pill(bool on) const;
  QFrame* reset_confirm() const { return reset_confirm_; }
  QFrame* delete_confirm() const { return delete_confirm_; }
  PasswordForm* password_form() const { return password_.get(); }
  ReferralForm* referral_form() const { return referral_.get(); }
  // The confirmation's "Yes" and "No" pills.
  Pill* confirm_pill(const QFrame* confirm, bool yes) const;
  // With diagnostics on, where the section's controls sit in the window.
  void print_debug_items() const;

 private:
  AccountSection() = default;
  void resync_step(const QPointer<QWidget>& target, bool align_top);
  QFrame* build_confirm(QWidget* parent, QBoxLayout* column, const char* message,
                        std::function<void()> on_yes);
  void build_startup_row(const MenuBuildContext& ctx, QWidget* parent);

  QPointer<MenuWindow> win_;
  QPointer<QFrame> frame_;
  KitContext kit_;
  QFont label_font_;
  std::map<std::string, QPointer<QFrame>> rows_;
  std::map<std::string, QPointer<QFrame>> toggles_;
  QPointer<QFrame> startup_pills_;
  QPointer<Pill> startup_on_;
  QPointer<Pill> startup_off_;
  QPointer<QFrame> reset_confirm_;
  QPointer<QFrame> delete_confirm_;
  std::shared_ptr<PasswordForm> password_;
  std::shared_ptr<ReferralForm> referral_;
};

// Restarts the program `delay_ms` from now on the root window's timer; a restart that can't
// start the new copy shows RESTART_FAILED_TEXT and the program goes on.
void _restart_app_after(int delay_ms = RESTART_DELAY_MS);

// The builder of the `account` section and its registration with the menu shell.
void build_account_section(MenuBuildContext& ctx);
void register_account_section();

// The section the window holds now, or nullptr.
AccountSection* account_section_of(const MenuWindow* win);

}  // namespace menu::sections
