// The invite view of the Rewards section: the referral summary with the month's slots, the
// referral link with Copy, a friend's code with Redeem, and the referral history. No control
// shows the view; its loads run on the first entry into the section of each window, and the
// settings they save are what the Account section's referral form reads.

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "accounts/account_cache.h"
#include "accounts/referral.h"
#include "accounts/session.h"
#include "core/app.h"
#include "core/guarded.h"
#include "menu/menu.h"
#include "platform/clipboard.h"
#include "rewards/section.h"
#include "rewards/section_util.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace rewards {

namespace {

namespace cache = accounts::cache;
namespace referral = accounts::referral;
namespace toasts = velloq::ui::toasts;
using velloq::utils::whole_number;

constexpr const char* AMBER_HEX = "#F59E0B";
constexpr const char* GREEN = "#22C55E";
constexpr std::int64_t DEFAULT_LIMIT = 5;

QString count_line_text(std::int64_t n) {
  return QString("%1 %2 referred this month").arg(n).arg(n == 1 ? "friend" : "friends");
}

std::string status_text(const json& entry) {
  const json s = entry.value("status", json());
  std::string t = s.is_string() && !s.get<std::string>().empty() ? s.get<std::string>() : "pending";
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!t.empty()) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  return t;
}

}  // namespace

void RewardsSection::build_invite_view() {
  if (!content_) return;
  invite_ = frame(content_, pal_.section_bg);
  invite_->setObjectName("rw_invite");
  column_of(content_)->addWidget(invite_);
  invite_->hide();
  auto* col = new QVBoxLayout(invite_);
  col->setContentsMargins(10, 4, 10, 0);
  if (core::App* a = core::current()) {
    const json s = a->settings();
    ref_limit_ = whole_number(s.value("referral_monthly_limit", json())).value_or(0);
    if (ref_limit_ == 0) ref_limit_ = DEFAULT_LIMIT;
    ref_credited_ =
        whole_number(s.value("referral_friends_credited_this_month", json(0))).value_or(0);
    ref_redeemed_ =
        whole_number(s.value("referral_friends_redeemed_this_month", json(0))).value_or(0);
  }
  ref_header_ = label(invite_, QStringLiteral("Earn Manual Credits per Friend"), bold_, pal_.fg,
                      pal_.section_bg);
  ref_header_->setObjectName("rw_ref_header");
  col->addWidget(ref_header_);
  ref_count_ = label(invite_, count_line_text(ref_credited_), desc_, pal_.muted, pal_.section_bg);
  col->addWidget(ref_count_);
  auto* each =
      label(invite_,
            QStringLiteral("Each friend who signs up earns you +25 Manual Credits per referral."),
            desc_, pal_.muted, pal_.section_bg);
  each->setWordWrap(true);
  each->setMaximumWidth(460);
  col->addWidget(each);
  ref_slots_ = frame(invite_, pal_.section_bg);
  new QHBoxLayout(ref_slots_);
  ref_slots_->layout()->setContentsMargins(0, 6, 0, 6);
  ref_slots_->layout()->setSpacing(6);
  col->addWidget(ref_slots_);
  _rw_render_ref_slots();

  auto* two = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(
      label(invite_, QStringLiteral("Your Referral Link"), desc_, pal_.fg, pal_.section_bg));
  auto* link_row = new QHBoxLayout;
  ref_link_ = new QLineEdit(invite_);
  ref_link_->setReadOnly(true);
  ref_link_->setObjectName("rw_ref_link");
  if (core::App* a = core::current()) {
    const json v = a->setting("refer_friend_url", json(""));
    if (v.is_string()) ref_link_->setText(QString::fromStdString(v.get<std::string>()));
  }
  link_row->addWidget(ref_link_, 1);
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  auto* copy = _rw_pill_btn(
      invite_, QStringLiteral("⧉  Copy"), "primary",
      [weak] {
        if (auto s = weak.lock()) s->_rw_copy_link();
      },
      "normal", small_, pal_.accent);
  copy->setObjectName("rw_ref_copy");
  link_row->addWidget(copy);
  left->addLayout(link_row);
  auto* right = new QVBoxLayout;
  right->addWidget(
      label(invite_, QStringLiteral("Have a Referral Code?"), desc_, pal_.fg, pal_.section_bg));
  auto* code_row = new QHBoxLayout;
  ref_code_ = new QLineEdit(invite_);
  ref_code_->setObjectName("rw_ref_code");
  code_row->addWidget(ref_code_, 1);
  auto* redeem = _rw_pill_btn(
      invite_, QStringLiteral("Redeem"), "primary",
      [weak] {
        if (auto s = weak.lock()) s->_rw_redeem_code();
      },
      "normal", small_, pal_.accent);
  redeem->setObjectName("rw_ref_redeem");
  code_row->addWidget(redeem);
  right->addLayout(code_row);
  two->addLayout(left, 3);
  two->addLayout(right, 2);
  col->addLayout(two);
  col->addSpacing(8);
  col->addWidget(line(invite_, pal_.separator));
  col->addWidget(
      label(invite_, QStringLiteral("Referral History"), bold_, pal_.fg, pal_.section_bg));
  const bool light = menu::current_theme_name() == "light";
  const std::string head_bg = light ? "#E2E8F0" : "#374151";
  const std::string head_fg = light ? "#334155" : pal_.muted;
  auto* head = frame(invite_, head_bg);
  auto* hrow = new QHBoxLayout(head);
  hrow->setContentsMargins(0, 2, 0, 2);
  const std::pair<const char*, int> cols[] = {
      {"Referred to", 150}, {"Date", 80}, {"Status", 80}, {"Credits", 60}};
  for (const auto& [text, spacer] : cols) {
    hrow->addWidget(label(head, text, desc_, head_fg, head_bg));
    hrow->addSpacing(spacer);
  }
  hrow->addStretch(1);
  col->addWidget(head);
  ref_rows_ = frame(invite_, pal_.section_bg);
  ref_rows_->setObjectName("rw_ref_rows");
  column_of(ref_rows_)->addWidget(
      label(ref_rows_, QStringLiteral("Loading history…"), desc_, pal_.muted, pal_.section_bg));
  col->addWidget(ref_rows_);
}

void RewardsSection::_rw_render_ref_slots() {
  if (!ref_slots_) return;
  clear_children(ref_slots_);
  auto* row = qobject_cast<QHBoxLayout*>(ref_slots_->layout());
  for (std::int64_t i = 0; i < ref_limit_; ++i) {
    std::string fill = pal_.deep, border = pal_.separator, top_fg = pal_.muted,
                bottom_fg = pal_.separator;
    QString top = QStringLiteral("+25"), bottom = QStringLiteral("MC");
    if (i < ref_credited_) {
      fill = "#374151";
      border = "#4B5563";
      top = QStringLiteral("✓");
      bottom.clear();
      top_fg = "#6B7280";
    } else if (i < ref_redeemed_) {
      border = AMBER_HEX;
      top_fg = bottom_fg = AMBER_HEX;
    }
    auto* slot = new QFrame(ref_slots_);
    slot->setObjectName("rw_ref_slot");
    slot->setFixedHeight(60);
    slot->setStyleSheet(QString("QFrame#rw_ref_slot{background:%1;border:1px solid %2;}")
                            .arg(QString::fromStdString(fill), QString::fromStdString(border)));
    auto* scol = new QVBoxLayout(slot);
    scol->setAlignment(Qt::AlignCenter);
    auto* t = label(slot, top, bold_, top_fg, "");
    t->setAlignment(Qt::AlignCenter);
    scol->addWidget(t);
    if (!bottom.isEmpty()) {
      auto* b = label(slot, bottom, desc_, bottom_fg, "");
      b->setAlignment(Qt::AlignCenter);
      scol->addWidget(b);
    }
    row->addWidget(slot, 1);
  }
  reveal_children(ref_slots_);
}

std::vector<QString> RewardsSection::ref_slot_texts() const {
  std::vector<QString> out;
  if (!ref_slots_) return out;
  for (auto* slot : ref_slots_->findChildren<QFrame*>("rw_ref_slot", Qt::FindDirectChildrenOnly)) {
    QString t;
    for (auto* l : slot->findChildren<QLabel*>()) t += (t.isEmpty() ? "" : " ") + l->text();
    out.push_back(t);
  }
  return out;
}

void RewardsSection::_ensure_referral_link_loaded() {
  if (referral_link_loaded_) return;
  referral_link_loaded_ = true;
  after(1, [this] { _load_referral_link_async(); });
}

void RewardsSection::_load_referral_link_async() {
  if (referral_fetch_inflight_) return;
  referral_fetch_inflight_ = true;
  const std::string t = accounts::session::current_token();
  if (t.empty()) {
    referral_fetch_inflight_ = false;
    return;
  }
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  const bool started = start_worker("referral summary", [weak, t] {
    const json summary = referral::fetch_summary(t, REFERRAL_SUMMARY_READ_S);
    const json url = summary.value("url", json(""));
    const std::string link = url.is_string() ? velloq::utils::trim(url.get<std::string>()) : "";
    if (core::App* a = core::current())
      a->ui_post([weak, summary, link] {
        if (auto s = weak.lock(); s && s->win_)
          core::guarded("referral summary", [&] { s->apply_referral_summary(summary, link); });
      });
  });
  if (!started) referral_fetch_inflight_ = false;
}

void RewardsSection::apply_referral_summary(const json& summary, const std::string& link) {
  core::App* a = core::current();
  core::guarded("referral summary apply", [&] {
    if (!a) return;
    std::string shown = referral::normalize_link(link);
    if (shown.empty()) {
      const json stored = a->setting("refer_friend_url", json(""));
      shown = referral::normalize_link(stored.is_string() ? stored.get<std::string>() : "");
    }
    if (ref_link_) ref_link_->setText(QString::fromStdString(shown));
    a->with_settings([&](json& s) {
      if (!shown.empty()) s["refer_friend_url"] = shown;
      if (summary.contains("friends_credited_this_month"))
        if (const auto n = whole_number(summary["friends_credited_this_month"])) {
          ref_credited_ = *n;
          s["referral_friends_credited_this_month"] = *n;
        }
      if (summary.contains("friends_redeemed_this_month"))
        if (const auto n = whole_number(summary["friends_redeemed_this_month"])) {
          ref_redeemed_ = *n;
          s["referral_friends_redeemed_this_month"] = *n;
        }
      if (summary.contains("monthly_limit"))
        if (const auto n = whole_number(summary["monthly_limit"])) ref_limit_ = *n;
      if (summary.contains("referral_credits"))
        if (const auto n = whole_number(summary["referral_credits"])) {
          s["referral_credits"] = *n;
          if (ref_header_)
            ref_header_->setText(QString("Earn +%1 Manual Credits per Friend").arg(*n));
        }
    });
    if (ref_count_) ref_count_->setText(count_line_text(ref_credited_));
    _rw_render_ref_slots();
    a->save_settings();
  });
  referral_fetch_inflight_ = false;
  after(REFERRAL_HISTORY_DELAY_MS, [this] { _load_ref_log_async(); });
}

void RewardsSection::_load_ref_log_async() {
  const std::string t = accounts::session::current_token();
  if (t.empty()) return;
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  start_worker("referral history", [weak, t] {
    const json list = referral::fetch_history(t, REFERRAL_HISTORY_READ_S);
    if (core::App* a = core::current())
      a->ui_post([weak, list] {
        if (auto s = weak.lock(); s && s->win_)
          core::guarded("referral history", [&] { s->_rw_render_ref_log(list); });
      });
  });
}

void RewardsSection::_rw_render_ref_log(const json& referrals) {
  if (!ref_rows_) return;
  clear_children(ref_rows_);
  auto* col = column_of(ref_rows_);
  if (!referrals.is_array() || referrals.empty()) {
    col->addWidget(
        label(ref_rows_, QStringLiteral("No referrals yet."), desc_, pal_.muted, pal_.section_bg));
  } else {
    int i = 0;
    for (const json& e : referrals) {
      if (!e.is_object()) continue;
      const std::string bg = i++ % 2 == 0 ? pal_.deep : pal_.section_bg;
      auto* row = frame(ref_rows_, bg);
      row->setObjectName("rw_ref_row");
      auto* line_row = new QHBoxLayout(row);
      line_row->setContentsMargins(0, 2, 0, 2);
      line_row->setSpacing(8);
      const json email = e.value("email", json());
      const QString who = email.is_string() && !email.get<std::string>().empty()
                              ? QString::fromStdString(email.get<std::string>())
                              : QStringLiteral("***");
      const json ts = e.value("timestamp", json(""));
      const QString date =
          QString::fromStdString(ts.is_string() ? ts.get<std::string>().substr(0, 10) : "");
      const std::string status = status_text(e);
      const std::int64_t credits = whole_number(e.value("credits", json(0))).value_or(0);
      const bool confirmed = velloq::utils::to_lower_ascii(status) == "confirmed";
      const std::string state_colour = confirmed ? GREEN : AMBER_HEX;
      const QFontMetrics fm(desc_);
      const auto cell = [&](const QString& text, int chars, const std::string& fg) {
        auto* l = label(row, text, desc_, fg, bg);
        l->setMinimumWidth(fm.averageCharWidth() * chars);
        line_row->addWidget(l);
      };
      cell(who, 12, pal_.muted);
      cell(date, 8, pal_.muted);
      cell(QString::fromStdString(status), 8, state_colour);
      cell(credits ? QString("+%1").arg(credits) : QStringLiteral("--"), 8,
           credits ? state_colour : pal_.muted);
      line_row->addStretch(1);
      col->addWidget(row);
    }
  }
  _rw_inner_sync();
  after(20, [this] { _rw_inner_sync(); });
}

void RewardsSection::_rw_copy_link() {
  const std::string link = ref_link_ ? velloq::utils::trim(ref_link_->text().toStdString()) : "";
  if (link.empty()) {
    toasts::info_toast("Referral link unavailable");
    return;
  }
  try {
    platform::clipboard().set_text(link);
  } catch (...) {
    return;
  }
  toasts::success_toast("Referral link copied!");
}

void RewardsSection::_rw_redeem_code() {
  const std::string t = accounts::session::current_token();
  if (t.empty()) {
    toasts::warn_toast("You must be logged in.");
    return;
  }
  const std::string code = ref_code_ ? velloq::utils::trim(ref_code_->text().toStdString()) : "";
  if (code.empty()) {
    toasts::warn_toast("Enter a referral code.");
    return;
  }
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  start_worker("referral redeem", [weak, t, code] {
    const referral::RedeemOutcome out = referral::redeem(t, code, REFERRAL_REDEEM_READ_S);
    if (core::App* a = core::current())
      a->ui_post([weak, out] {
        auto s = weak.lock();
        if (!s || !s->win_) return;
        if (out.ok) {
          toasts::success_toast("Referral redeemed! Credits added.");
          cache::refresh_user_info_cache_async(cache::RefreshCallback(&cache::refresh_open_menu),
                                               true);
        } else if (!out.failure.empty()) {
          toasts::error_toast(velloq::utils::bounded_text(out.failure));
        } else {
          toasts::error_toast(out.error.empty() ? "Failed to redeem referral"
                                                : velloq::utils::bounded_text(out.error));
        }
      });
  });
}

}  // namespace rewards
