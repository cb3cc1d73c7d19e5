#pragma once
// The Account section's two fold-out forms, each built hidden under its row at every build of
// the menu and shown and hidden by that row:
//
// - The change-password form: the current and the new password (masked), sent as typed; the
//   service answers 202 when it has mailed a six-digit code, and the form then shows the code
//   entry and a resend control that counts down a minute on the menu window's timer before it
//   may be used. The passwords are registered with the log's secret masking while their request
//   runs: they reach no log line, setting or toast.
// - The referral form: the account's referral link, this month's referral figures, a friend's
//   code to redeem and the referral history, loaded from the service (accounts/referral.h) each
//   time the form opens and after each redeemed code, one load at a time.
//
// Clicks, every change of a form and every toast run on the user-interface thread; the service
// calls run on workers that only send and read, and hand their outcome back through the
// application object's ui_post. An outcome for a form that is gone is dropped.

#include <QBoxLayout>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menu/kit.h"
#include "menu/menu_window.h"

namespace menu {
struct MenuBuildContext;
}

namespace menu::sections {

using json = nlohmann::ordered_json;

// ---- service calls ----
inline constexpr double FORM_CONNECT_S = 3.05;
inline constexpr double CHANGE_PASSWORD_READ_S = 25.0;
inline constexpr double RESEND_READ_S = 25.0;
inline constexpr double REFERRAL_READ_S = 20.0;
inline constexpr const char* CHANGE_PASSWORD_PATH = "/change-password";
inline constexpr const char* RESEND_CODE_PATH = "/resend-email-code";
inline constexpr long CODE_SENT_STATUS = 202;

// ---- the change-password form ----
inline constexpr int RESEND_COUNTDOWN_S = 60;
inline constexpr int RESEND_STEP_MS = 1000;
inline constexpr int PW_ENTRY_CHARS = 36;
inline constexpr const char* PW_INTRO_TEXT =
    "Enter your current password and a new password. We\u2019ll email a 6 digit verification "
    "code to confirm.";
inline constexpr const char* PW_CURRENT_PLACEHOLDER = "Current password";
inline constexpr const char* PW_NEW_PLACEHOLDER = "New password";
inline constexpr const char* PW_CODE_PLACEHOLDER = "6 digit code";
inline constexpr const char* PASSWORD_HELP_ANCHOR = "/help#password";
inline constexpr const char* REFERRAL_HELP_ANCHOR = "/help#referral";

// The resend pill's text: "Resend (<left>)" while counting, "Resend code" at 0.
std::string resend_pill_text(int left);
// The /change-password body: the token, both passwords as typed, and `code` (trimmed) only when
// it holds something.
json change_password_body(const std::string& token, const std::string& current_password,
                          const std::string& new_password, const std::string& code);
// Where the resend goes: the setting `user_email`, else the address of the last sign-in
// (`last_login_email`), trimmed; empty when neither holds one.
std::string resend_address(const json& settings);

// An entry's placeholder: shown in the secondary text colour while the entry is empty (and then
// it reads as empty), unmasked; a password entry masks what is typed with "*".
void _apply_placeholder(QLineEdit* entry, const QString& text, const std::string& muted_colour,
                        bool password);

// What the forms take from the build of their section.
struct AccountFormEnv {
  QPointer<MenuWindow> win;
  KitContext kit;
  QFont label_font;
  QFont helper_font;  // the menu's description font
  QFont desc_font;    // the section's description lines (_account_desc_font)
  QFont section_bold_font;
  QFont small_font;
  std::string menu_bg;
  std::string border;
  std::string fg;
  std::string secondary_fg;
  bool light_theme = false;
  // The section's scroll settling (_account_resync_view): a target to bring into view, or none.
  std::function<void(QWidget* target, bool align_top)> resync;
};

class PasswordForm : public std::enable_shared_from_this<PasswordForm> {
 public:
  struct ResendState {
    int left = 0;
    bool started = false;
  };
  // Built hidden into `column` (the section's layout) at its current end.
  static std::shared_ptr<PasswordForm> build(const AccountFormEnv& env, QWidget* parent,
                                             QBoxLayout* column);

  // The row's action: shows the form under its row, or hides it.
  void _toggle_pw_form();
  // "Update".
  void _submit_change_password();
  // The resend pill.
  void _resend_code();
  // "Forgot password": the product site's password help page in the browser.
  void _forgot_password();
  void _render_pw_buttons();
  // One step of the resend countdown.
  void _tick_resend();
  // A code was (re)sent: the countdown from 60.
  void start_resend_countdown();

  // ---- parts ----
  QWidget* holder() const { return holder_; }
  QLineEdit* current_entry() const { return current_; }
  QLineEdit* new_entry() const { return new_; }
  QLineEdit* code_entry() const { return code_; }
  QWidget* code_row() const { return code_row_; }
  Pill* forgot_pill() const { return forgot_; }
  Pill* resend_pill() const { return resend_; }
  Pill* update_pill() const { return update_; }
  const ResendState& resend_state() const { return resend_state_; }
  bool shown() const;

 private:
  PasswordForm() = default;
  void handle_reply(long status, bool transport_ok, const std::string& error);
  void reset_after_change();

  AccountFormEnv env_;
  QPointer<QWidget> holder_;
  QPointer<QFrame> frame_;
  QPointer<QLineEdit> current_;
  QPointer<QLineEdit> new_;
  QPointer<QLineEdit> code_;
  QPointer<QWidget> code_row_;
  QPointer<QWidget> buttons_;
  QPointer<Pill> forgot_;
  QPointer<Pill> resend_;
  QPointer<Pill> update_;
  ResendState resend_state_;
  bool tick_pending_ = false;
};

// ---- the referral form ----
inline constexpr int REFERRAL_HISTORY_ROWS = 6;
inline constexpr std::int64_t DEFAULT_REFERRAL_CREDITS = 25;
inline constexpr std::int64_t DEFAULT_REFERRAL_LIMIT = 5;
inline constexpr const char* REFERRAL_HEAD_LIGHT_BG = "#E2E8F0";
inline constexpr const char* REFERRAL_HEAD_LIGHT_FG = "#334155";
inline constexpr const char* REFERRAL_HEAD_DARK_BG = "#374151";
inline constexpr const char* NO_REFERRALS_TEXT = "No referrals yet.";
inline constexpr const char* REFERRAL_SIGNED_OUT_TEXT = "Log in to use referrals.";
const std::vector<std::string>& REFERRAL_RULES();

// One figure of the form: the reply's value, else the setting's, else `fallback`. A value that
// is missing, 0 or otherwise false passes on to the next source; one that can't be read as a
// whole number gives `fallback`.
std::int64_t _referral_figure(const json& reply_value, const json& setting_value,
                              std::int64_t fallback);
struct ReferralFigures {
  std::string link;  // normalised; empty when no source holds one
  std::int64_t credits = DEFAULT_REFERRAL_CREDITS;
  std::int64_t earned = 0;
  std::int64_t limit = DEFAULT_REFERRAL_LIMIT;
};
// From a /referral/me reply and the settings (`refer_friend_url`, `referral_link`,
// `referral_friends_credited_this_month`, `referral_monthly_limit`, `referral_credits`).
ReferralFigures referral_figures(const json& summary, const json& settings);
// "Earn +25 Manual Credits per Friend".
std::string referral_headline(std::int64_t credits);
// "1 friend referred this month", "0 friends referred this month".
std::string referral_count_line(std::int64_t friends);
// "This month: 2 / 5 manual-credit referrals".
std::string referral_stats_line(std::int64_t earned, std::int64_t limit);

// What one history row shows.
struct ReferralRowTexts {
  std::string referred_to;
  std::string date;
  std::string status;
  std::string credits;
  bool operator==(const ReferralRowTexts&) const = default;
};
ReferralRowTexts referral_row_texts(const json& record);
// Each run of letters begun with a capital and the rest in lower case.
std::string _title_words(std::string_view text);

class ReferralForm : public std::enable_shared_from_this<ReferralForm> {
 public:
  static std::shared_ptr<ReferralForm> build(const AccountFormEnv& env, QWidget* parent,
                                             QBoxLayout* column);

  void _toggle_acc_ref_form();
  void _load_acc_referral_async();
  void _toggle_acc_ref_rules();
  void _copy_acc_ref_link();
  void _redeem_acc_ref_code();
  // "Help": the setting `help_repo_url` when set, else the product site's referral help page.
  void _open_referral_help();
  void _render_acc_ref_history(const json& referrals);
  // A load's outcome on the user-interface thread.
  void apply_load(const json& summary, const json& referrals);

  bool _acc_ref_inflight = false;
  bool _acc_ref_rules_open = false;

  // ---- parts ----
  QWidget* holder() const { return holder_; }
  QLabel* headline() const { return headline_; }
  QLabel* count_line() const { return count_; }
  QLabel* stats_line() const { return stats_; }
  QLineEdit* link_entry() const { return link_; }
  QLineEdit* code_entry() const { return code_; }
  QWidget* rules() const { return rules_; }
  Pill* rules_pill() const { return rules_pill_; }
  Pill* help_pill() const { return help_pill_; }
  Pill* copy_pill() const { return copy_pill_; }
  Pill* redeem_pill() const { return redeem_pill_; }
  QWidget* history_rows() const { return rows_; }
  // The texts of the history rows shown, in order.
  std::vector<ReferralRowTexts> shown_rows() const;
  bool shown() const;

 private:
  ReferralForm() = default;
  void render_rules_pill();

  AccountFormEnv env_;
  QPointer<QWidget> holder_;
  QPointer<QFrame> frame_;
  QPointer<QLabel> headline_;
  QPointer<QWidget> top_pills_;
  QPointer<Pill> rules_pill_;
  QPointer<Pill> help_pill_;
  QPointer<QWidget> rules_;
  QPointer<QLabel> count_;
  QPointer<QLabel> stats_;
  QPointer<QLineEdit> link_;
  QPointer<QLineEdit> code_;
  QPointer<Pill> copy_pill_;
  QPointer<Pill> redeem_pill_;
  QPointer<QWidget> rows_;
};

}  // namespace menu::sections
