#pragma once
// The administrator tools at the bottom of the Activity section's details card, built only
// while the environment variable VELLOQ_ADMIN_TOKEN holds a value: reset the signed-in
// account's earned-this-month counters, grant credits to one of its buckets, set two
// service-wide app-config values, and clear the local style history.
//
// The token is the tools' credential. It is read afresh at every full menu build, registered
// with the log's secret masking, copied by value into each worker and sent only in the
// X-Admin-Token header; it never reaches the settings, a log line, a toast or an error text,
// and the user's sign-in token never travels with these calls.
//
// The form's values are taken on the user-interface thread at the click; each service
// operation validates and calls on a worker of its own and hands its outcome back to the
// user-interface thread, where its toast is shown (and, after a good reset or grant, a forced
// account refresh updates the Activity figures). Clearing the style history runs on the
// user-interface thread.

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "menu/menu_window.h"

class QVBoxLayout;

namespace menu {
struct MenuBuildContext;
}

namespace menu::sections {

using json = nlohmann::ordered_json;

inline constexpr const char* ADMIN_TOKEN_ENV = "VELLOQ_ADMIN_TOKEN";
inline constexpr double ADMIN_CONNECT_S = 3.05;
inline constexpr double ADMIN_READ_S = 25.0;
inline constexpr std::int64_t PSI_INTERVAL_MIN_S = 5;
inline constexpr std::int64_t PSI_INTERVAL_MAX_S = 86400;
inline constexpr std::int64_t PSI_INTERVAL_FIELD_DEFAULT = 10;

// The token from the environment, trimmed (empty: no tools); a non-empty one is registered
// with the log's secret masking.
std::string read_admin_token();

// The target of an account operation: {confirm: true, id} when the cached user id reads as a
// whole number, else {confirm: true, email} with the setting `user_email` trimmed when that is
// not empty; nothing without either.
std::optional<json> _admin_target_payload(const json& cached_user_id, const json& user_email);

// A field read as a whole number: trimmed, decimal digits with an optional sign, inside 64 bits.
std::optional<std::int64_t> parse_whole_field(std::string_view text);

// One administrator call, or the validation message that stops it before anything is sent.
struct AdminRequest {
  std::string path;
  json body;
  std::string success_text;
  std::string failure_text;  // when the reply names no error
};
struct AdminCheck {
  std::optional<AdminRequest> request;
  std::string error;
};
AdminCheck admin_reset_check(const std::optional<json>& target);
AdminCheck admin_grant_check(const std::optional<json>& target, std::string_view amount,
                             std::string_view reason, std::string_view bucket);
AdminCheck admin_llm_credits_check(std::string_view value);
// The interval's value comes back in `interval` when it is valid.
AdminCheck admin_interval_check(std::string_view value, std::int64_t* interval = nullptr);

// What a call came to: success, or the message to show (empty: the call's failure text).
struct AdminOutcome {
  bool ok = false;
  std::string message;
};
// POSTs the body to the service's base address + path with the token in X-Admin-Token and
// (3.05 s, 25 s); blocking, any thread.
AdminOutcome send_admin_request(const std::string& token, const AdminRequest& request);
// The toast text of an outcome.
std::string admin_outcome_text(const AdminRequest& request, const AdminOutcome& outcome);

// The field values of one build's form.
struct AdminForm {
  QPointer<QLineEdit> amount;
  QPointer<QComboBox> bucket;
  QPointer<QLineEdit> reason;
  QPointer<QLineEdit> llm_credits;
  QPointer<QLineEdit> interval;
  QPointer<QWidget> reset_button;
  QPointer<QWidget> apply_button;
  QPointer<QWidget> llm_save_button;
  QPointer<QWidget> interval_save_button;
  QPointer<QWidget> clear_button;
};

// The rule and the five rows, added to the details card's column; `card_bg` is the card's
// colour. Every operation carries `token`.
AdminForm build_admin_tools(const MenuBuildContext& ctx, QWidget* card, QVBoxLayout* column,
                            const std::string& card_bg, const std::string& token);

// ---- the operations (user-interface thread; the service calls continue on workers) ----
void _admin_reset_earned_month(const QPointer<MenuWindow>& win, const std::string& token);
void _admin_apply_grant(const QPointer<MenuWindow>& win, const std::string& token,
                        const std::string& amount, const std::string& reason,
                        const std::string& bucket);
void _admin_save_llm_credits(const QPointer<MenuWindow>& win, const std::string& token,
                             const std::string& value);
void _admin_save_psi_sync_interval(const QPointer<MenuWindow>& win, const std::string& token,
                                   const std::string& value);
void _admin_clear_style_history();

// The style memory's clearing lives above the menu; the composition root connects it. It
// answers {ok, deleted} or {ok: false, error}. Without one, clearing fails.
void set_style_history_clearer(std::function<json()> clear);

}  // namespace menu::sections
