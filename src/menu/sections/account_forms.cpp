#include "menu/sections/account_forms.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QProxyStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "accounts/account_cache.h"
#include "accounts/legal.h"
#include "accounts/referral.h"
#include "accounts/session.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/section_parts.h"
#include "menu/sections/section_widgets.h"
#include "platform/clipboard.h"
#include "platform/system.h"
#include "velloq/http_client.h"
#include "velloq/theme.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using parts::on_ui;
using parts::start_worker;
using widgets::Outlined;
using widgets::paint;
using widgets::qcolour;
using widgets::set_fg;

namespace http = velloq::http_client;
namespace toasts = velloq::ui::toasts;
using velloq::utils::trim;

constexpr int FOLD_SIDE = 12;
constexpr int FOLD_BELOW = 10;
constexpr int FORM_PAD = 12;
constexpr int OUTLINE = 1;
constexpr int WRAP_PX = 560;
constexpr int INTRO_BELOW = 10;
constexpr int ENTRY_GAP = 8;
constexpr int BUTTONS_ABOVE = 10;
constexpr int PILL_GAP = 6;
constexpr int ENTRY_PAD_PX = 12;  // the entry style's padding and border, both sides
constexpr int RULES_ABOVE = 8;
constexpr int LINES_ABOVE = 8;
constexpr int COLUMNS_ABOVE = 10;
constexpr int COLUMN_GAP = 12;
constexpr int CAPTION_BELOW = 4;
constexpr int HISTORY_RULE_ABOVE = 12;
constexpr int HISTORY_CAPTION_ABOVE = 10;
constexpr int HISTORY_HEAD_PAD = 4;
constexpr int HISTORY_ROW_GAP = 2;
constexpr std::size_t DATE_CHARS = 10;

constexpr int PASSWORD_CHARACTER = '*';

// A password entry masks what is typed with "*": the one hint this style changes, beneath the
// program's style sheet, which leaves the hint to the widget's own style.
class PasswordMaskStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return PASSWORD_CHARACTER;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// A plain-text label aligned to its top left, wrapped at `wrap_px` when that is set.
QLabel* form_label(QWidget* parent, const QString& text, const QFont& font,
                   const std::string& colour, int wrap_px = 0) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  set_fg(l, colour);
  if (wrap_px > 0) {
    l->setWordWrap(true);
    l->setMaximumWidth(wrap_px);
  }
  return l;
}

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

QLineEdit* themed_entry(QWidget* parent, const QFont& font, int chars) {
  auto* e = new QLineEdit(parent);
  velloq::theme::set_widget_style(e, "TEntry");
  e->setFont(font);
  if (chars > 0) e->setFixedWidth(chars * QFontMetrics(font).averageCharWidth() + ENTRY_PAD_PX);
  return e;
}

Pill* form_pill(const AccountFormEnv& env, QWidget* parent, const QString& text,
                std::function<void()> action, const std::string& variant, bool enabled = true) {
  PillOptions o;
  o.compact = true;
  o.enabled = enabled;
  o.font_override = env.label_font;
  return _pill(env.kit, parent, text, false, std::move(action), variant, o);
}

// Takes every item out of a layout; the widgets go once the current event has ended (one of
// them may be the pill whose click led here).
void empty_layout(QLayout* layout) {
  if (!layout) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      empty_layout(inner);
    }
    delete item;
  }
}

// A fold-out's slot in the section column: 12 px from each side and 10 px above what follows.
QWidget* fold_slot(QWidget* parent, QBoxLayout* column) {
  auto* slot = new QWidget(parent);
  auto* l = new QVBoxLayout(slot);
  l->setContentsMargins(FOLD_SIDE, 0, FOLD_SIDE, FOLD_BELOW);
  l->setSpacing(0);
  if (column) column->addWidget(slot);
  slot->hide();
  return slot;
}

std::string current_token() {
  std::string token;
  core::guarded("current token", [&] { token = accounts::session::current_token(); });
  return token;
}

json settings_copy() {
  core::App* a = core::current();
  return a ? a->settings() : json::object();
}

// A message that came from the service, as a toast may show it.
std::string shown_text(const std::string& text) {
  return velloq::utils::bounded_text(core::logging::mask_secrets(text));
}

http::Response post_json(const char* path, json body, double read_s) {
  http::Options options;
  options.json_body = std::move(body);
  return http::http_post(core::_backend_base_url() + path, http::Timeout(FORM_CONNECT_S, read_s),
                         {}, std::move(options));
}

bool success_status(const http::Response& r) {
  return r.ok() && r.status > 0 && r.status < 400;
}

// The reply's non-empty `error` text, or "".
std::string reply_error(const http::Response& r) {
  const auto parsed = r.parse_json();
  if (!parsed || !parsed->is_object()) return "";
  const auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_string()) return "";
  return trim(it->get<std::string>());
}

std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

std::string first_code_points(const std::string& text, std::size_t n) {
  const std::u32string cps = velloq::utils::decode_utf8_lossy(text);
  std::string out;
  for (std::size_t i = 0; i < cps.size() && i < n; ++i) velloq::utils::append_utf8(out, cps[i]);
  return out;
}

// The toast of a change-password reply.
void password_reply_toast(long status, bool transport_ok, const std::string& error) {
  if (!transport_ok) return toasts::error_toast("Could not update password");
  if (status == CODE_SENT_STATUS)
    return toasts::info_toast("Check your email for the 6 digit code");
  if (status < 400) return toasts::success_toast("Password updated");
  toasts::error_toast(error.empty() ? "Could not update password" : error);
}

}  // namespace

// ---- pure parts ----

std::string resend_pill_text(int left) {
  if (left <= 0) return "Resend code";
  return "Resend (" + std::to_string(left) + ")";
}

json change_password_body(const std::string& token, const std::string& current_password,
                          const std::string& new_password, const std::string& code) {
  json body{
      {"token", token}, {"current_password", current_password}, {"new_password", new_password}};
  const std::string c = trim(code);
  if (!c.empty()) body["code"] = c;
  return body;
}

std::string resend_address(const json& settings) {
  if (!settings.is_object()) return "";
  for (const char* key : {"user_email", "last_login_email"}) {
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) continue;
    const std::string address = trim(it->get<std::string>());
    if (!address.empty()) return address;
  }
  return "";
}

void _apply_placeholder(QLineEdit* entry, const QString& text, const std::string& muted_colour,
                        bool password) {
  if (!entry) return;
  entry->setPlaceholderText(text);
  QPalette p = entry->palette();
  p.setColor(QPalette::PlaceholderText, qcolour(muted_colour));
  entry->setPalette(p);
  if (password) {
    auto* style = new PasswordMaskStyle;
    style->setParent(entry);
    entry->setStyle(style);
    entry->setEchoMode(QLineEdit::Password);
  }
}

const std::vector<std::string>& REFERRAL_RULES() {
  static const std::vector<std::string> rules = {
      "Share your referral link or code with friends.",
      "When a friend completes the referral flow, you earn manual credits.",
      "Monthly manual credits are limited by the monthly referral cap shown above.",
      "Referral History shows pending and credited manual-credit referrals."};
  return rules;
}

std::int64_t _referral_figure(const json& reply_value, const json& setting_value,
                              std::int64_t fallback) {
  for (const json* v : {&reply_value, &setting_value}) {
    if (!velloq::utils::truthy(*v)) continue;
    const auto n = velloq::utils::whole_number(*v);
    return n ? *n : fallback;
  }
  return fallback;
}

ReferralFigures referral_figures(const json& summary, const json& settings) {
  const auto get = [](const json& m, const char* key) {
    if (!m.is_object()) return json();
    const auto it = m.find(key);
    return it == m.end() ? json() : *it;
  };
  ReferralFigures f;
  for (const json& v : {get(summary, "url"), get(summary, "referral_link"),
                        get(settings, "refer_friend_url"), get(settings, "referral_link")}) {
    if (!v.is_string() || trim(v.get<std::string>()).empty()) continue;
    f.link = accounts::referral::normalize_link(v.get<std::string>());
    break;
  }
  f.earned = _referral_figure(get(summary, "friends_credited_this_month"),
                              get(settings, "referral_friends_credited_this_month"), 0);
  f.limit = _referral_figure(get(summary, "monthly_limit"), get(settings, "referral_monthly_limit"),
                             DEFAULT_REFERRAL_LIMIT);
  f.credits = _referral_figure(get(summary, "referral_credits"), get(settings, "referral_credits"),
                               DEFAULT_REFERRAL_CREDITS);
  return f;
}

std::string referral_headline(std::int64_t credits) {
  return "Earn +" + std::to_string(credits) + " Manual Credits per Friend";
}

std::string referral_count_line(std::int64_t friends) {
  return std::to_string(friends) + (friends == 1 ? " friend" : " friends") + " referred this month";
}

std::string referral_stats_line(std::int64_t earned, std::int64_t limit) {
  return "This month: " + std::to_string(earned) + " / " + std::to_string(limit) +
         " manual-credit referrals";
}

std::string _title_words(std::string_view text) {
  const QString in = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QString out;
  out.reserve(in.size());
  bool in_word = false;
  for (const QChar c : in) {
    if (c.isLetter()) {
      out += in_word ? c.toLower() : c.toUpper();
      in_word = true;
    } else {
      out += c;
      in_word = false;
    }
  }
  return out.toStdString();
}

ReferralRowTexts referral_row_texts(const json& record) {
  const auto get = [&](const char* key) {
    if (!record.is_object()) return json();
    const auto it = record.find(key);
    return it == record.end() ? json() : *it;
  };
  ReferralRowTexts t;
  const json friend_email = get("friend_email"), email = get("email");
  t.referred_to = velloq::utils::truthy(friend_email) ? text_of(friend_email)
                  : velloq::utils::truthy(email)      ? text_of(email)
                                                      : "***";
  const json ts = get("timestamp");
  t.date = velloq::utils::truthy(ts) ? first_code_points(text_of(ts), DATE_CHARS) : "";
  const json status = get("status");
  t.status =
      _title_words(trim(velloq::utils::truthy(status) ? text_of(status) : std::string("pending")));
  if (t.status.empty()) t.status = "Pending";
  const std::int64_t credits = velloq::utils::whole_number(get("credits")).value_or(0);
  t.credits = credits != 0 ? "+" + std::to_string(credits) : "-";
  return t;
}

// ---- the change-password form ----

std::shared_ptr<PasswordForm> PasswordForm::build(const AccountFormEnv& env, QWidget* parent,
                                                  QBoxLayout* column) {
  std::shared_ptr<PasswordForm> f(new PasswordForm());
  f->env_ = env;
  f->holder_ = fold_slot(parent, column);
  f->holder_->setObjectName("account_password_form");
  auto* frame = new Outlined<>(f->holder_, env.menu_bg, env.border);
  f->frame_ = frame;
  f->holder_->layout()->addWidget(frame);
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(FORM_PAD + OUTLINE, FORM_PAD + OUTLINE, FORM_PAD + OUTLINE,
                          FORM_PAD + OUTLINE);
  col->setSpacing(0);
  col->addWidget(form_label(frame, QString::fromUtf8(PW_INTRO_TEXT), env.helper_font,
                            env.secondary_fg, WRAP_PX));
  col->addSpacing(INTRO_BELOW);

  auto* entries = new QVBoxLayout;
  entries->setSpacing(ENTRY_GAP);
  const auto entry = [&](const char* placeholder, bool password) {
    QLineEdit* e = themed_entry(frame, env.label_font, PW_ENTRY_CHARS);
    _apply_placeholder(e, QString::fromUtf8(placeholder), env.secondary_fg, password);
    return e;
  };
  f->current_ = entry(PW_CURRENT_PLACEHOLDER, true);
  f->current_->setObjectName("account_pw_current");
  f->new_ = entry(PW_NEW_PLACEHOLDER, true);
  f->new_->setObjectName("account_pw_new");
  entries->addWidget(f->current_, 0, Qt::AlignHCenter);
  entries->addWidget(f->new_, 0, Qt::AlignHCenter);
  auto* code_row = new QWidget(frame);
  auto* code_line = new QHBoxLayout(code_row);
  code_line->setContentsMargins(0, 0, 0, 0);
  f->code_ = entry(PW_CODE_PLACEHOLDER, false);
  f->code_->setParent(code_row);
  f->code_->setObjectName("account_pw_code");
  code_line->addWidget(f->code_, 0, Qt::AlignHCenter);
  f->code_row_ = code_row;
  code_row->hide();
  entries->addWidget(code_row, 0, Qt::AlignHCenter);
  col->addLayout(entries);
  col->addSpacing(BUTTONS_ABOVE);

  auto* buttons = new QWidget(frame);
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(PILL_GAP);
  f->buttons_ = buttons;
  col->addWidget(buttons);
  f->_render_pw_buttons();
  return f;
}

bool PasswordForm::shown() const {
  return holder_ && !holder_->isHidden();
}

void PasswordForm::_toggle_pw_form() {
  if (!holder_) return;
  if (shown()) {
    holder_->hide();
    if (env_.resync) env_.resync(nullptr, false);
    return;
  }
  holder_->show();
  if (env_.resync) env_.resync(holder_, false);
}

void PasswordForm::_render_pw_buttons() {
  QWidget* buttons = buttons_;
  if (!buttons) return;
  auto* line = qobject_cast<QHBoxLayout*>(buttons->layout());
  if (!line) return;
  empty_layout(line);
  const std::weak_ptr<PasswordForm> weak = weak_from_this();
  const auto call = [weak](void (PasswordForm::*op)()) {
    return [weak, op] {
      if (auto f = weak.lock()) ((*f).*op)();
    };
  };
  line->addStretch(1);
  forgot_ = form_pill(env_, buttons, QStringLiteral("Forgot password"),
                      call(&PasswordForm::_forgot_password), "neutral");
  forgot_->setObjectName("account_pw_forgot");
  line->addWidget(forgot_);
  resend_ = nullptr;
  if (resend_state_.started) {
    resend_ = form_pill(env_, buttons, qs(resend_pill_text(resend_state_.left)),
                        call(&PasswordForm::_resend_code), "neutral", resend_state_.left <= 0);
    resend_->setObjectName("account_pw_resend");
    line->addWidget(resend_);
  }
  update_ = form_pill(env_, buttons, QStringLiteral("Update"),
                      call(&PasswordForm::_submit_change_password), "primary");
  update_->setObjectName("account_pw_update");
  line->addWidget(update_);
  for (Pill* p : {forgot_.data(), resend_.data(), update_.data()})
    if (p) p->show();
}

void PasswordForm::_forgot_password() {
  const std::string url = accounts::legal::product_site_url() + PASSWORD_HELP_ANCHOR;
  core::guarded("open password help", [&] { platform::system().open_url(url); });
}

void PasswordForm::_submit_change_password() {
  const std::string token = current_token();
  if (token.empty()) return toasts::warn_toast("You must be logged in.");
  // An entry that shows its placeholder reads as empty; the passwords go as typed.
  const std::string current = current_ ? current_->text().toStdString() : "";
  const std::string fresh = new_ ? new_->text().toStdString() : "";
  const std::string code = code_ ? trim(code_->text().toStdString()) : "";
  if (current.empty() || fresh.empty()) return toasts::warn_toast("Enter current and new password");
  const std::vector<std::string> secrets = {current, fresh, code};
  for (const auto& s : secrets) core::logging::register_secret(s);
  const json body = change_password_body(token, current, fresh, code);
  const std::weak_ptr<PasswordForm> weak = weak_from_this();
  const auto forget_secrets = [secrets] {
    for (const auto& s : secrets) core::logging::unregister_secret(s);
  };
  const bool started = start_worker("change password", [weak, body, forget_secrets] {
    long status = 0;
    bool ok = false;
    std::string error;
    core::guarded("change password call", [&] {
      const http::Response r = post_json(CHANGE_PASSWORD_PATH, body, CHANGE_PASSWORD_READ_S);
      ok = r.ok() && r.status > 0;
      status = r.status;
      if (ok && r.status >= 400) error = shown_text(reply_error(r));
    });
    on_ui([weak, status, ok, error, forget_secrets] {
      // The user hears of the outcome whether or not the form is still there.
      if (auto f = weak.lock())
        f->handle_reply(status, ok, error);
      else
        password_reply_toast(status, ok, error);
      forget_secrets();
    });
  });
  if (!started) forget_secrets();
}

void PasswordForm::handle_reply(long status, bool transport_ok, const std::string& error) {
  password_reply_toast(status, transport_ok, error);
  if (!transport_ok) return;
  if (status == CODE_SENT_STATUS) {
    start_resend_countdown();
    if (code_row_) code_row_->show();
    if (code_) {
      code_->setFocus(Qt::OtherFocusReason);
      code_->end(false);
    }
    return;
  }
  if (status < 400) {
    reset_after_change();
    if (holder_) holder_->hide();
    if (env_.resync) env_.resync(nullptr, false);
  }
}

void PasswordForm::reset_after_change() {
  for (QLineEdit* e : {current_.data(), new_.data(), code_.data()})
    if (e) e->clear();
  resend_state_ = ResendState{};
  if (code_row_) code_row_->hide();
  _render_pw_buttons();
}

void PasswordForm::start_resend_countdown() {
  resend_state_.started = true;
  resend_state_.left = RESEND_COUNTDOWN_S;
  _render_pw_buttons();
  // One countdown at a time: a running one carries on from 60 at its own pace.
  if (!tick_pending_) _tick_resend();
}

void PasswordForm::_tick_resend() {
  tick_pending_ = false;
  if (resend_state_.left <= 0) {
    resend_state_.left = 0;
    _render_pw_buttons();
    return;
  }
  --resend_state_.left;
  _render_pw_buttons();
  core::App* a = core::current();
  if (!a) return;
  const std::weak_ptr<PasswordForm> weak = weak_from_this();
  const QPointer<MenuWindow> win = env_.win;
  tick_pending_ = true;
  a->after(RESEND_STEP_MS, [weak, win] {
    if (!_popup_exists(win)) return;
    if (auto f = weak.lock()) core::guarded("_tick_resend", [&] { f->_tick_resend(); });
  });
}

void PasswordForm::_resend_code() {
  if (!resend_state_.started) return toasts::warn_toast("Click Update to request a code first");
  if (resend_state_.left > 0) return;
  const std::string email = resend_address(settings_copy());
  if (email.empty()) return toasts::warn_toast("Email not available yet.");
  const std::weak_ptr<PasswordForm> weak = weak_from_this();
  start_worker("resend code", [weak, email] {
    bool ok = false;
    core::guarded("resend code call", [&] {
      ok = success_status(post_json(RESEND_CODE_PATH, json{{"email", email}}, RESEND_READ_S));
    });
    on_ui([weak, ok] {
      if (!ok) return toasts::warn_toast("Could not resend code");
      toasts::success_toast("Code resent");
      if (auto f = weak.lock()) f->start_resend_countdown();
    });
  });
}

// ---- the referral form ----

std::shared_ptr<ReferralForm> ReferralForm::build(const AccountFormEnv& env, QWidget* parent,
                                                  QBoxLayout* column) {
  std::shared_ptr<ReferralForm> f(new ReferralForm());
  f->env_ = env;
  const std::weak_ptr<ReferralForm> weak = f;
  const auto call = [weak](void (ReferralForm::*op)()) {
    return [weak, op] {
      if (auto x = weak.lock()) ((*x).*op)();
    };
  };
  f->holder_ = fold_slot(parent, column);
  f->holder_->setObjectName("account_referral_form");
  auto* frame = new Outlined<>(f->holder_, env.menu_bg, env.border);
  f->frame_ = frame;
  f->holder_->layout()->addWidget(frame);
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(FORM_PAD + OUTLINE, FORM_PAD + OUTLINE, FORM_PAD + OUTLINE,
                          FORM_PAD + OUTLINE);
  col->setSpacing(0);

  // The top line: the headline, and the Rules and Help pills at the right.
  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  f->headline_ = form_label(frame, qs(referral_headline(DEFAULT_REFERRAL_CREDITS)),
                            env.section_bold_font, env.fg);
  f->headline_->setObjectName("account_ref_headline");
  top->addWidget(f->headline_, 0, Qt::AlignVCenter);
  top->addStretch(1);
  auto* pills = new QWidget(frame);
  auto* pill_line = new QHBoxLayout(pills);
  pill_line->setContentsMargins(0, 0, 0, 0);
  pill_line->setSpacing(PILL_GAP);
  f->top_pills_ = pills;
  top->addWidget(pills, 0, Qt::AlignVCenter);
  col->addLayout(top);

  // The rules, hidden until asked for.
  auto* rules = new QWidget(frame);
  auto* rules_col = new QVBoxLayout(rules);
  rules_col->setContentsMargins(0, RULES_ABOVE, 0, 0);
  rules_col->setSpacing(2);
  rules_col->addWidget(form_label(rules, QStringLiteral("Referral rules"), env.label_font, env.fg));
  for (const std::string& rule : REFERRAL_RULES())
    rules_col->addWidget(
        form_label(rules, qs("- " + rule), env.desc_font, env.secondary_fg, WRAP_PX));
  rules->hide();
  f->rules_ = rules;
  col->addWidget(rules);

  col->addSpacing(LINES_ABOVE);
  f->count_ = form_label(frame, qs(referral_count_line(0)), env.desc_font, env.secondary_fg);
  f->count_->setObjectName("account_ref_count");
  f->stats_ = form_label(frame, QString(), env.desc_font, env.secondary_fg);
  f->stats_->setObjectName("account_ref_stats");
  col->addWidget(f->count_);
  col->addWidget(f->stats_);
  col->addSpacing(COLUMNS_ABOVE);

  // The link and the code, side by side, 3 : 2.
  const json s = settings_copy();
  std::string link;
  for (const char* key : {"refer_friend_url", "referral_link"}) {
    const json v = s.is_object() ? s.value(key, json()) : json();
    if (v.is_string() && !v.get<std::string>().empty()) {
      link = v.get<std::string>();
      break;
    }
  }
  auto* columns = new QHBoxLayout;
  columns->setSpacing(COLUMN_GAP);
  const auto side = [&](const char* caption, QLineEdit*& entry, Pill*& pill, const char* pill_text,
                        std::function<void()> action) {
    auto* box = new QVBoxLayout;
    box->setSpacing(0);
    box->addWidget(form_label(frame, QString::fromUtf8(caption), env.label_font, env.fg));
    box->addSpacing(CAPTION_BELOW);
    auto* row = new QHBoxLayout;
    row->setSpacing(PILL_GAP);
    entry = themed_entry(frame, env.small_font, 0);
    row->addWidget(entry, 1);
    pill = form_pill(env, frame, QString::fromUtf8(pill_text), std::move(action), "outline");
    row->addWidget(pill, 0, Qt::AlignVCenter);
    box->addLayout(row);
    return box;
  };
  QLineEdit* link_entry = nullptr;
  QLineEdit* code_entry = nullptr;
  Pill* copy = nullptr;
  Pill* redeem = nullptr;
  columns->addLayout(side("Your Referral Link", link_entry, copy, "\u29C9  Copy",
                          call(&ReferralForm::_copy_acc_ref_link)),
                     3);
  columns->addLayout(side("Have a Referral Code?", code_entry, redeem, "Redeem",
                          call(&ReferralForm::_redeem_acc_ref_code)),
                     2);
  link_entry->setReadOnly(true);
  link_entry->setText(qs(link));
  link_entry->setObjectName("account_ref_link");
  code_entry->setObjectName("account_ref_code");
  copy->setObjectName("account_ref_copy");
  redeem->setObjectName("account_ref_redeem");
  f->link_ = link_entry;
  f->code_ = code_entry;
  f->copy_pill_ = copy;
  f->redeem_pill_ = redeem;
  col->addLayout(columns);

  // The history: a rule, its caption, the header strip and the rows.
  col->addSpacing(HISTORY_RULE_ABOVE);
  auto* rule = new QFrame(frame);
  rule->setFrameShape(QFrame::NoFrame);
  rule->setFixedHeight(1);
  paint(rule, env.border);
  col->addWidget(rule);
  col->addSpacing(HISTORY_CAPTION_ABOVE);
  col->addWidget(form_label(frame, QStringLiteral("Referral History"), env.label_font, env.fg));
  col->addSpacing(CAPTION_BELOW);
  auto* head = new QFrame(frame);
  head->setObjectName("account_ref_history_head");
  head->setFrameShape(QFrame::NoFrame);
  const std::string head_bg = env.light_theme ? REFERRAL_HEAD_LIGHT_BG : REFERRAL_HEAD_DARK_BG;
  const std::string head_fg = env.light_theme ? REFERRAL_HEAD_LIGHT_FG : env.secondary_fg;
  paint(head, head_bg);
  auto* head_grid = new QGridLayout(head);
  head_grid->setContentsMargins(HISTORY_HEAD_PAD, HISTORY_HEAD_PAD, HISTORY_HEAD_PAD,
                                HISTORY_HEAD_PAD);
  int c = 0;
  for (const char* name : {"Referred to", "Date", "Status", "Credits"}) {
    head_grid->addWidget(form_label(head, QString::fromUtf8(name), env.small_font, head_fg), 0, c);
    head_grid->setColumnStretch(c++, 1);
  }
  col->addWidget(head);
  auto* rows = new QWidget(frame);
  rows->setObjectName("account_ref_history_rows");
  auto* rows_col = new QVBoxLayout(rows);
  rows_col->setContentsMargins(0, HISTORY_ROW_GAP, 0, 0);
  rows_col->setSpacing(HISTORY_ROW_GAP);
  f->rows_ = rows;
  col->addWidget(rows);

  f->render_rules_pill();
  return f;
}

bool ReferralForm::shown() const {
  return holder_ && !holder_->isHidden();
}

void ReferralForm::render_rules_pill() {
  QWidget* pills = top_pills_;
  if (!pills) return;
  auto* line = qobject_cast<QHBoxLayout*>(pills->layout());
  if (!line) return;
  empty_layout(line);
  const std::weak_ptr<ReferralForm> weak = weak_from_this();
  rules_pill_ = form_pill(
      env_, pills, _acc_ref_rules_open ? QStringLiteral("Hide") : QStringLiteral("Rules"),
      [weak] {
        if (auto f = weak.lock()) f->_toggle_acc_ref_rules();
      },
      "outline");
  rules_pill_->setObjectName("account_ref_rules");
  help_pill_ = form_pill(
      env_, pills, QStringLiteral("Help"),
      [weak] {
        if (auto f = weak.lock()) f->_open_referral_help();
      },
      "outline");
  help_pill_->setObjectName("account_ref_help");
  line->addWidget(rules_pill_);
  line->addWidget(help_pill_);
  rules_pill_->show();
  help_pill_->show();
}

void ReferralForm::_toggle_acc_ref_form() {
  if (!holder_) return;
  if (shown()) {
    holder_->hide();
    if (env_.resync) env_.resync(nullptr, false);
    return;
  }
  holder_->show();
  _load_acc_referral_async();
  if (env_.resync) env_.resync(holder_, false);
}

void ReferralForm::_toggle_acc_ref_rules() {
  if (!rules_) return;
  _acc_ref_rules_open = !_acc_ref_rules_open;
  rules_->setVisible(_acc_ref_rules_open);
  render_rules_pill();
  if (env_.resync) env_.resync(_acc_ref_rules_open ? rules_.data() : nullptr, false);
}

void ReferralForm::_open_referral_help() {
  std::string url;
  const json s = settings_copy();
  if (s.is_object())
    if (const json v = s.value("help_repo_url", json()); v.is_string())
      url = trim(v.get<std::string>());
  if (url.empty()) url = accounts::legal::product_site_url() + REFERRAL_HELP_ANCHOR;
  core::guarded("open referral help", [&] { platform::system().open_url(url); });
}

void ReferralForm::_load_acc_referral_async() {
  if (_acc_ref_inflight) return;
  const std::string token = current_token();
  if (token.empty()) {
    if (stats_) stats_->setText(QString::fromUtf8(REFERRAL_SIGNED_OUT_TEXT));
    _render_acc_ref_history(json::array());
    return;
  }
  const std::weak_ptr<ReferralForm> weak = weak_from_this();
  _acc_ref_inflight = start_worker("referral load", [weak, token] {
    json summary = json::object();
    json referrals = json::array();
    core::guarded("referral summary",
                  [&] { summary = accounts::referral::fetch_summary(token, REFERRAL_READ_S); });
    core::guarded("referral history",
                  [&] { referrals = accounts::referral::fetch_history(token, REFERRAL_READ_S); });
    on_ui([weak, summary, referrals] {
      if (auto f = weak.lock()) f->apply_load(summary, referrals);
    });
  });
}

void ReferralForm::apply_load(const json& summary, const json& referrals) {
  _acc_ref_inflight = false;
  core::App* a = core::current();
  const ReferralFigures fig = referral_figures(summary, settings_copy());
  if (link_) link_->setText(qs(fig.link));
  if (a && !fig.link.empty())
    a->with_settings([&](json& s) {
      s["refer_friend_url"] = fig.link;
      s["referral_link"] = fig.link;
    });
  if (headline_) headline_->setText(qs(referral_headline(fig.credits)));
  if (count_) count_->setText(qs(referral_count_line(fig.earned)));
  if (stats_) stats_->setText(qs(referral_stats_line(fig.earned, fig.limit)));
  core::guarded("_render_acc_ref_history", [&] { _render_acc_ref_history(referrals); });
  if (a) {
    core::guarded("referral settings", [&] { a->save_settings(); });
    const std::weak_ptr<ReferralForm> weak = weak_from_this();
    a->scheduler().idle([weak] {
      auto f = weak.lock();
      if (!f || !_popup_exists(f->env_.win)) return;
      _section_sync(f->env_.win);
      if (f->env_.resync) f->env_.resync(f->holder_, false);
    });
  }
}

void ReferralForm::_render_acc_ref_history(const json& referrals) {
  QWidget* rows = rows_;
  if (!rows) return;
  empty_layout(rows->layout());
  auto* col = qobject_cast<QVBoxLayout*>(rows->layout());
  if (!col) return;
  if (!referrals.is_array() || referrals.empty()) {
    auto* empty =
        form_label(rows, QString::fromUtf8(NO_REFERRALS_TEXT), env_.desc_font, env_.secondary_fg);
    empty->setObjectName("account_ref_empty");
    col->addWidget(empty);
    empty->show();
    return;
  }
  int n = 0;
  for (const json& record : referrals) {
    if (n++ >= REFERRAL_HISTORY_ROWS) break;
    const ReferralRowTexts t = referral_row_texts(record);
    auto* row = new QWidget(rows);
    row->setObjectName("account_ref_row");
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(HISTORY_HEAD_PAD, 0, HISTORY_HEAD_PAD, 0);
    const std::pair<const std::string*, const std::string*> cells[] = {
        {&t.referred_to, &env_.secondary_fg},
        {&t.date, &env_.secondary_fg},
        {&t.status, &env_.fg},
        {&t.credits, &env_.fg}};
    int c = 0;
    for (const auto& [text, colour] : cells) {
      grid->addWidget(form_label(row, qs(*text), env_.small_font, *colour), 0, c);
      grid->setColumnStretch(c++, 1);
    }
    col->addWidget(row);
    row->show();
  }
}

std::vector<ReferralRowTexts> ReferralForm::shown_rows() const {
  std::vector<ReferralRowTexts> out;
  if (!rows_) return out;
  for (QWidget* row :
       rows_->findChildren<QWidget*>("account_ref_row", Qt::FindDirectChildrenOnly)) {
    if (row->isHidden()) continue;
    auto* grid = qobject_cast<QGridLayout*>(row->layout());
    if (!grid) continue;
    const auto cell = [&](int c) {
      QLayoutItem* item = grid->itemAtPosition(0, c);
      auto* l = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
      return l ? l->text().toStdString() : std::string();
    };
    out.push_back({cell(0), cell(1), cell(2), cell(3)});
  }
  return out;
}

void ReferralForm::_copy_acc_ref_link() {
  const std::string link = link_ ? trim(link_->text().toStdString()) : "";
  if (link.empty()) return toasts::info_toast("Referral link unavailable");
  try {
    platform::clipboard().set_text(link);
  } catch (...) {
    return toasts::warn_toast("Copy failed");
  }
  toasts::success_toast("Referral link copied!");
}

void ReferralForm::_redeem_acc_ref_code() {
  const std::string token = current_token();
  if (token.empty()) return toasts::warn_toast("You must be logged in.");
  const std::string code = code_ ? trim(code_->text().toStdString()) : "";
  if (code.empty()) return toasts::warn_toast("Enter a referral code.");
  const std::weak_ptr<ReferralForm> weak = weak_from_this();
  start_worker("referral redeem", [weak, token, code] {
    accounts::referral::RedeemOutcome outcome;
    core::guarded("referral redeem call",
                  [&] { outcome = accounts::referral::redeem(token, code, REFERRAL_READ_S); });
    const std::string error = shown_text(outcome.error);
    const bool ok = outcome.ok;
    on_ui([weak, ok, error] {
      if (!ok) return toasts::error_toast(error.empty() ? "Failed to redeem referral" : error);
      auto f = weak.lock();
      if (f && f->code_) f->code_->clear();
      toasts::success_toast("Referral redeemed! Credits added.");
      core::guarded("referral refresh", [] {
        accounts::cache::refresh_user_info_cache_async(&accounts::cache::refresh_open_menu, true);
      });
      if (f) f->_load_acc_referral_async();
    });
  });
}

}  // namespace menu::sections
