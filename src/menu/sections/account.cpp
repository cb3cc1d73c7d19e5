#include "menu/sections/account.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/features.h"
#include "menu/sections/section_parts.h"
#include "menu/sections/section_widgets.h"
#include "velloq/config.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using parts::geometry_text;
using parts::on_ui;
using parts::start_worker;
using widgets::paint;
using widgets::qcolour;
using widgets::set_fg;

namespace http = velloq::http_client;
namespace toasts = velloq::ui::toasts;
namespace cache = accounts::cache;

constexpr double DESC_FONT_SHARE = 0.8;
constexpr int DESC_FONT_MIN_POINTS = 6;
constexpr int RULE_PAD = 10;
constexpr int CAPTION_ABOVE = 14;
constexpr int CAPTION_BELOW = 6;
constexpr int CONFIRM_SIDE = 12;
constexpr int CONFIRM_BELOW = 14;
constexpr int CONFIRM_TEXT_SIDE = 12;
constexpr int CONFIRM_TEXT_ABOVE = 2;
constexpr int CONFIRM_TEXT_BELOW = 6;
constexpr int CONFIRM_WRAP = 520;
constexpr int PILL_GAP = 6;
constexpr int STARTUP_ROW_PAD = 4;
constexpr int ICON_BEFORE = 2;
constexpr int ICON_AFTER = 10;
constexpr int RESYNC_STEPS_MS[] = {0, 30, 120};
constexpr int DEBUG_AFTER_SHOW_MS = 150;
constexpr int DEBUG_AFTER_SCROLL_MS = 60;

constexpr const char* SPEED_ON_TEXT =
    "Optimized for Speed enabled. Shorter text limits are active for faster enhancement.";
constexpr const char* SPEED_OFF_TEXT =
    "Optimized for Speed disabled. Up to 300 words is allowed, but speed may be slower because "
    "tuning is optimized for shorter enhancements.";
constexpr const char* EMAIL_FAILED_TEXT = "Could not save email preferences right now.";
constexpr const char* TRAINING_TEXT =
    "Share anonymized enhancement pairs to improve future AI models.";
constexpr const char* TRAINING_SHIELD_TEXT =
    "Share anonymized enhancement pairs to improve future AI models. (Not collected while "
    "Zazudav Idivav is active.)";
constexpr const char* ACCOUNT_EMAIL_KEY = "email_account_credit_enabled";
constexpr const char* MARKETING_EMAIL_KEY = "email_marketing_updates_enabled";

std::shared_ptr<AccountPort>& port_slot() {
  static std::shared_ptr<AccountPort> port = std::make_shared<AccountPort>();
  return port;
}

json setting(const char* key, json fallback = nullptr) {
  core::App* a = core::current();
  return a ? a->setting(key, std::move(fallback)) : fallback;
}

bool flag_setting(const char* key, bool when_absent) {
  const json v = setting(key);
  return v.is_null() ? when_absent : velloq::utils::truthy(v);
}

void store(const char* key, json value) {
  if (core::App* a = core::current()) a->set_setting(key, std::move(value));
}

std::string current_token() {
  std::string token;
  core::guarded("current token", [&] { token = accounts::session::current_token(); });
  return token;
}

http::Response post_json(const char* path, json body, double read_s) {
  http::Options options;
  options.json_body = std::move(body);
  return http::http_post(core::_backend_base_url() + path, http::Timeout(PREFS_CONNECT_S, read_s),
                         {}, std::move(options));
}

bool success_status(const http::Response& r) {
  return r.ok() && r.status > 0 && r.status < 400;
}

QFrame* separator(QWidget* parent, QBoxLayout* column, const std::string& colour) {
  column->addSpacing(RULE_PAD);
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  paint(line, colour);
  column->addWidget(line);
  column->addSpacing(RULE_PAD);
  return line;
}

Pill* pill_with_text(const QWidget* holder, const QString& text) {
  if (!holder) return nullptr;
  for (Pill* p : holder->findChildren<Pill*>())
    if (p->text() == text && !p->isHidden() && p->parent()) return p;
  return nullptr;
}

// The toast switch behind `notifications_enabled`.
void _apply_toast_gate(bool on) {
  toasts::set_toasts_enabled(on);
}

}  // namespace

// ---- the port ----

bool AccountPort::is_in_startup() {
  return false;
}
void AccountPort::add_to_startup() {}
void AccountPort::remove_from_startup() {}
bool AccountPort::running_in_msix() {
  return false;
}
void AccountPort::ensure_msix_update_prompt_loop_started() {}
void AccountPort::msix_check_for_update_async() {}
bool AccountPort::restart_app() {
  return false;
}

void set_account_port(std::shared_ptr<AccountPort> port) {
  port_slot() = port ? std::move(port) : std::make_shared<AccountPort>();
}

AccountPort& account_port() {
  return *port_slot();
}

// ---- pure parts ----

QFont _account_desc_font_of(const QFont& helper_font) {
  QFont f = helper_font;
  const double points = helper_font.pointSizeF();
  if (!(points > 0)) return f;
  const double scaled = velloq::utils::round_half_even(points * DESC_FONT_SHARE);
  f.setPointSize(std::max(DESC_FONT_MIN_POINTS, static_cast<int>(scaled)));
  return f;
}

std::string training_description(const json& settings) {
  bool shield = false;
  if (settings.is_object())
    if (const auto it = settings.find("addons"); it != settings.end() && it->is_object())
      if (const auto on = it->find("privacy_shield"); on != it->end())
        shield = velloq::utils::truthy(*on);
  return shield ? TRAINING_SHIELD_TEXT : TRAINING_TEXT;
}

std::optional<int> _resync_clamped_top(int content, int view, int top) {
  if (view <= 0) return std::nullopt;
  const int height = std::max(1, content);
  const int max_top = std::max(0, height - view);
  if (top > max_top + RESYNC_SLACK_PX) return max_top;
  return std::nullopt;
}

std::pair<int, int> _factory_reset_monitor_hint(std::optional<std::pair<int, int>> toolbar,
                                                std::optional<std::int64_t> last_x,
                                                std::optional<std::int64_t> last_y,
                                                const json& settings) {
  if (toolbar) return *toolbar;
  const auto whole = [&](const char* key) -> std::optional<std::int64_t> {
    if (!settings.is_object()) return std::nullopt;
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null() || it->is_boolean()) return std::nullopt;
    return velloq::utils::whole_number(*it);
  };
  const std::optional<std::int64_t> x = last_x ? last_x : whole("last_pos_x");
  const std::optional<std::int64_t> y = last_y ? last_y : whole("last_pos_y");
  return {static_cast<int>(x.value_or(0)), static_cast<int>(y.value_or(0))};
}

EmailPrefReply _read_email_pref_reply(const json& body) {
  EmailPrefReply out;
  if (!body.is_object()) return out;
  const auto read = [&](const char* key) -> std::optional<bool> {
    const auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_null() || (it->is_string() && velloq::utils::trim(it->get<std::string>()).empty()))
      return false;
    const auto n = velloq::utils::whole_number(*it);
    if (!n) return std::nullopt;
    return *n != 0;
  };
  out.account = read(ACCOUNT_EMAIL_KEY);
  out.marketing = read(MARKETING_EMAIL_KEY);
  return out;
}

// ---- the section ----

std::shared_ptr<AccountSection> AccountSection::build(MenuBuildContext& ctx) {
  std::shared_ptr<AccountSection> s(new AccountSection());
  const std::weak_ptr<AccountSection> weak = s;
  s->win_ = ctx.popup;
  s->kit_ = ctx.kit;
  s->label_font_ = ctx._menu_label_font;
  s->_account_desc_font = _account_desc_font_of(ctx._menu_helper_font);
  s->_email_pref_ui_state.account = flag_setting(ACCOUNT_EMAIL_KEY, true);
  s->_email_pref_ui_state.marketing = flag_setting(MARKETING_EMAIL_KEY, true);
  const velloq::theme::ColorMap& c = ctx.colors;
  const std::string border = colour_or(c, "border", "#4A4A4A");
  const std::string secondary_fg = colour_or(c, "secondary_fg", "#CCCCCC");

  QFrame* frame = ctx.section_frame(ACCOUNT_KEY);
  s->frame_ = frame;
  paint(frame, colour_or(c, "secondary_bg", "#3C3C3C"));
  new parts::SectionHolder<AccountSection>(frame, s, "account_section");
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  AccountFormEnv env;
  env.win = ctx.popup;
  env.kit = ctx.kit;
  env.label_font = ctx._menu_label_font;
  env.helper_font = ctx._menu_helper_font;
  env.desc_font = s->_account_desc_font;
  env.section_bold_font = ctx._menu_section_bold_font;
  env.small_font = ctx._menu_small_font;
  env.menu_bg = colour_or(c, "menu_bg", colour_or(c, "secondary_bg", "#3C3C3C"));
  env.border = border;
  env.fg = colour_or(c, "fg", "#EAEAEA");
  env.secondary_fg = secondary_fg;
  env.light_theme = current_theme_name() == "light";
  env.resync = [weak](QWidget* target, bool align_top) {
    if (auto sec = weak.lock()) sec->_account_resync_view(target, align_top);
  };

  const auto op = [weak](auto member) {
    return [weak, member] {
      if (auto sec = weak.lock()) ((*sec).*member)();
    };
  };
  const auto row_options = [&](const char* description) {
    MenuItemOptions o;
    o.close_after = false;
    if (description) o.helper_text = QString::fromUtf8(description);
    o.helper_font = s->_account_desc_font;
    return o;
  };

  // The fold-out rows and the shortcut to Activity.
  s->rows_["referral"] = ctx._menu_item(
      frame, QStringLiteral("Referral"), "rewards_lg",
      [weak] {
        if (auto sec = weak.lock(); sec && sec->referral_) sec->referral_->_toggle_acc_ref_form();
      },
      row_options("Invite friends and redeem referral codes"));
  core::guarded("referral form", [&] { s->referral_ = ReferralForm::build(env, frame, col); });
  s->rows_["logs"] =
      ctx._menu_item(frame, QStringLiteral("My logs"), "account_logs",
                     op(&AccountSection::_open_my_logs), row_options("View usage history"));
  s->rows_["password"] = ctx._menu_item(
      frame, QStringLiteral("Update password"), "account_password_update",
      [weak] {
        if (auto sec = weak.lock(); sec && sec->password_) sec->password_->_toggle_pw_form();
      },
      row_options("Change your password securely"));
  core::guarded("password form", [&] { s->password_ = PasswordForm::build(env, frame, col); });
  separator(frame, col, border);

  // The preferences.
  const auto toggle = [&](const char* key, const char* label, const char* icon,
                          const std::string& description, std::function<bool()> get,
                          std::function<void(bool)> set) {
    ToggleRowOptions o;
    o.helper_text = QString::fromStdString(description);
    o.helper_font = s->_account_desc_font;
    s->toggles_[key] =
        ctx._make_two_option_toggle_row(frame, QString::fromUtf8(label), icon, QStringLiteral("On"),
                                        QStringLiteral("Off"), std::move(get), std::move(set), o);
  };
  const auto setter = [weak](void (AccountSection::*member)(bool)) {
    return [weak, member](bool on) {
      if (auto sec = weak.lock()) ((*sec).*member)(on);
    };
  };
  toggle(
      "speed", "Optimized for Speed (recommended)", "account_logs",
      "On keeps short-text optimized limits for speed. Off allows up to 300 words with "
      "potentially slower enhancement.",
      [] { return flag_setting("optimize_for_speed", true); },
      setter(&AccountSection::_set_optimize_for_speed_enabled));
  separator(frame, col, border);
  core::guarded("launch at login row", [&] { s->build_startup_row(ctx, frame); });
  separator(frame, col, border);
  toggle(
      "notifications", "Notifications & Toasts", "account_notifications",
      "Controls in app toast popups. Turn Off to disable all toasts. Emails are unaffected.",
      [] { return flag_setting("notifications_enabled", true); },
      setter(&AccountSection::_set_notifications_enabled));
  toggle(
      "email_account", "Account & credit emails", "account_email",
      "Billing, security, and credit related emails.",
      [weak] {
        auto sec = weak.lock();
        return sec ? sec->_email_pref_ui_state.account : true;
      },
      [weak](bool on) {
        if (auto sec = weak.lock()) sec->_set_email_prefs(on, std::nullopt);
      });
  toggle(
      "email_marketing", "Marketing & updates emails", "account_marketing",
      "Product updates, tips, and announcements.",
      [weak] {
        auto sec = weak.lock();
        return sec ? sec->_email_pref_ui_state.marketing : true;
      },
      [weak](bool on) {
        if (auto sec = weak.lock()) sec->_set_email_prefs(std::nullopt, on);
      });
  separator(frame, col, border);
  toggle(
      "updates", "Auto software updates", "account_notifications",
      "Automatically checks for updates and shows an Update prompt.",
      [] { return flag_setting("auto_updates_enabled", true); },
      setter(&AccountSection::_set_auto_updates_enabled));
  const json settings_now = core::current() ? core::current()->settings() : json::object();
  toggle(
      "training", "Help train Quorlan AI", "account_ai_training",
      training_description(settings_now), [] { return flag_setting("allow_training", false); },
      setter(&AccountSection::_set_allow_training));
  separator(frame, col, border);

  // The danger zone.
  col->addSpacing(CAPTION_ABOVE);
  auto* caption = new QLabel(QStringLiteral("Danger zone"), frame);
  caption->setTextFormat(Qt::PlainText);
  caption->setFont(ctx._menu_label_font);
  set_fg(caption, secondary_fg);
  col->addWidget(caption);
  col->addSpacing(CAPTION_BELOW);
  s->rows_["reset"] = ctx._menu_item(
      frame, QStringLiteral("Reset settings (factory reset)"), "account_reset",
      [weak] {
        if (auto sec = weak.lock()) sec->_toggle_confirm(sec->reset_confirm_);
      },
      row_options("Restores the app to default settings (like a fresh install)."));
  s->reset_confirm_ = s->build_confirm(frame, col, RESET_CONFIRM_TEXT,
                                       op(&AccountSection::_factory_reset_settings_yes));
  s->reset_confirm_->setObjectName("account_reset_confirm");
  s->rows_["delete_logs"] = ctx._menu_item(
      frame, QStringLiteral("Delete logs (reset)"), "account_delete_logs",
      [weak] {
        if (auto sec = weak.lock()) sec->_toggle_confirm(sec->delete_confirm_);
      },
      row_options(nullptr));
  s->delete_confirm_ = s->build_confirm(frame, col, DELETE_LOGS_CONFIRM_TEXT,
                                        op(&AccountSection::_reset_usage_logs_proceed));
  s->delete_confirm_->setObjectName("account_delete_confirm");
  s->_confirm_frames = {s->reset_confirm_, s->delete_confirm_};

  if (MenuWindow* win = ctx.popup)
    win->_collapse_account_confirms = [weak] {
      if (auto sec = weak.lock()) sec->_collapse_account_confirms();
    };

  if (core::logging::_env_flag("VELLOQ_DEBUG")) {
    parts::print_debug_on_show(frame, weak, DEBUG_AFTER_SHOW_MS);
    parts::after_scrolling(frame, ctx.section_canvas, DEBUG_AFTER_SCROLL_MS, [weak] {
      auto sec = weak.lock();
      if (sec && sec->win_ && sec->win_->_active_section == ACCOUNT_KEY) sec->print_debug_items();
    });
  }
  return s;
}

void AccountSection::build_startup_row(const MenuBuildContext& ctx, QWidget* parent) {
  auto* column = qobject_cast<QBoxLayout*>(parent->layout());
  if (!column) return;
  auto* outer = new QFrame(parent);
  outer->setObjectName("account_startup_row");
  outer->setFrameShape(QFrame::NoFrame);
  paint(outer, colour_or(ctx.colors, "secondary_bg", "#3C3C3C"));
  auto* line = new QHBoxLayout(outer);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  column->addSpacing(STARTUP_ROW_PAD);
  column->addWidget(outer);
  column->addSpacing(STARTUP_ROW_PAD);

  const QPixmap normal = ctx._icon("account_windows", false);
  const QPixmap hover = ctx._icon("account_windows", true);
  QPointer<QLabel> icon;
  if (!normal.isNull()) {
    line->addSpacing(ICON_BEFORE);
    icon = new QLabel(outer);
    icon->setPixmap(normal);
    icon->setFixedSize(normal.deviceIndependentSize().toSize());
    line->addWidget(icon);
    line->addSpacing(ICON_AFTER);
  }
  auto* label = new QLabel(QStringLiteral("Launch with Windows"), outer);
  label->setFont(ctx._menu_label_font);
  set_fg(label, colour_or(ctx.colors, "fg", "#EAEAEA"));
  line->addWidget(label);
  line->addStretch(1);
  auto* pills = new QFrame(outer);
  pills->setFrameShape(QFrame::NoFrame);
  auto* pill_line = new QHBoxLayout(pills);
  pill_line->setContentsMargins(0, 0, 0, 0);
  pill_line->setSpacing(PILL_GAP);
  line->addWidget(pills, 0, Qt::AlignRight | Qt::AlignVCenter);
  startup_pills_ = pills;
  rows_["startup"] = outer;
  _render_startup();
  if (icon && !hover.isNull())
    _bind_hover_recursive(
        outer,
        [icon, hover] {
          if (icon) icon->setPixmap(hover);
        },
        [icon, normal] {
          if (icon) icon->setPixmap(normal);
        });
}

void AccountSection::_render_startup() {
  QFrame* pills = startup_pills_;
  if (!pills) return;
  auto* line = qobject_cast<QHBoxLayout*>(pills->layout());
  if (!line) return;
  // The old pills may be the ones whose press led here: they go once the event has ended.
  while (QLayoutItem* item = line->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  bool on = false;
  core::guarded("_startup_enabled", [&] { on = account_port().is_in_startup(); });
  PillOptions o;
  o.compact = true;
  o.font_override = label_font_;
  const std::weak_ptr<AccountSection> weak = weak_from_this();
  startup_on_ = _pill(
      kit_, pills, QStringLiteral("On"), on,
      [weak] {
        if (auto s = weak.lock()) s->_set_startup_enabled(true);
      },
      "toggle", o);
  startup_off_ = _pill(
      kit_, pills, QStringLiteral("Off"), !on,
      [weak] {
        if (auto s = weak.lock()) s->_set_startup_enabled(false);
      },
      "toggle", o);
  line->addWidget(startup_on_);
  line->addWidget(startup_off_);
  startup_on_->show();
  startup_off_->show();
  if (core::logging::_env_flag("VELLOQ_DEBUG"))
    core::logging::print_line(std::string("[DEBUG] account startup: ") + (on ? "on" : "off"));
}

QFrame* AccountSection::build_confirm(QWidget* parent, QBoxLayout* column, const char* message,
                                      std::function<void()> on_yes) {
  auto* confirm = new QFrame(parent);
  confirm->setFrameShape(QFrame::NoFrame);
  auto* outer = new QVBoxLayout(confirm);
  outer->setContentsMargins(CONFIRM_SIDE, 0, CONFIRM_SIDE, CONFIRM_BELOW);
  outer->setSpacing(0);
  column->addWidget(confirm);
  confirm->hide();

  // The message and, under it, "No" and "Yes" side by side.
  auto* text = new QLabel(QString::fromUtf8(message), confirm);
  text->setTextFormat(Qt::PlainText);
  text->setFont(_account_desc_font);
  text->setWordWrap(true);
  text->setMaximumWidth(CONFIRM_WRAP);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  set_fg(text, kit_.colour("secondary_fg", "#CCCCCC"));
  auto* text_box = new QHBoxLayout;
  text_box->setContentsMargins(CONFIRM_TEXT_SIDE, CONFIRM_TEXT_ABOVE, CONFIRM_TEXT_SIDE,
                               CONFIRM_TEXT_BELOW);
  text_box->addWidget(text, 1);
  outer->addLayout(text_box);
  auto* pills = new QHBoxLayout;
  pills->setContentsMargins(CONFIRM_TEXT_SIDE, 0, CONFIRM_TEXT_SIDE, 0);
  pills->setSpacing(PILL_GAP);
  PillOptions o;
  o.compact = true;
  o.font_override = label_font_;
  const std::weak_ptr<AccountSection> weak = weak_from_this();
  const QPointer<QFrame> self(confirm);
  const auto close = [weak, self] {
    auto s = weak.lock();
    if (s && self && !self->isHidden()) s->_toggle_confirm(self);
  };
  Pill* no = _pill(kit_, confirm, QStringLiteral("No"), true, close, "toggle", o);
  no->setObjectName("account_confirm_no");
  Pill* yes = _pill(
      kit_, confirm, QStringLiteral("Yes"), false,
      [on_yes = std::move(on_yes), close] {
        core::guarded("confirmed action", [&] {
          if (on_yes) on_yes();
        });
        close();
      },
      "neutral", o);
  yes->setObjectName("account_confirm_yes");
  pills->addWidget(no);
  pills->addWidget(yes);
  pills->addStretch(1);
  outer->addLayout(pills);
  return confirm;
}

QFrame* AccountSection::row(const std::string& key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : it->second.data();
}

QFrame* AccountSection::toggle_row(const std::string& key) const {
  const auto it = toggles_.find(key);
  return it == toggles_.end() ? nullptr : it->second.data();
}

Pill* AccountSection::startup_pill(bool on) const {
  return on ? startup_on_ : startup_off_;
}

Pill* AccountSection::confirm_pill(const QFrame* confirm, bool yes) const {
  if (!confirm) return nullptr;
  return confirm->findChild<Pill*>(yes ? "account_confirm_yes" : "account_confirm_no");
}

// ---- the rows ----

void AccountSection::_open_my_logs() {
  MenuWindow* win = win_;
  if (!_popup_exists(win)) return;
  win->_active_section = "usage";
  if (win->_navigate_to_section) win->_navigate_to_section("usage");
}

void AccountSection::_set_optimize_for_speed_enabled(bool on) {
  store("optimize_for_speed", on);
  if (on)
    toasts::info_toast(SPEED_ON_TEXT, SPEED_ON_TOAST_MS);
  else
    toasts::warn_toast(SPEED_OFF_TEXT);
}

void AccountSection::_set_startup_enabled(bool on) {
  core::guarded(on ? "add_to_startup" : "remove_from_startup", [on] {
    if (on)
      account_port().add_to_startup();
    else
      account_port().remove_from_startup();
  });
  _render_startup();
}

void AccountSection::_set_notifications_enabled(bool on) {
  store("notifications_enabled", on);
  _apply_toast_gate(on);
}

void AccountSection::_set_email_prefs(std::optional<bool> account_credit,
                                      std::optional<bool> marketing_updates) {
  if (account_credit.has_value() == marketing_updates.has_value()) return;
  const int id = ++_email_pref_request_id;
  const char* key = account_credit ? ACCOUNT_EMAIL_KEY : MARKETING_EMAIL_KEY;
  const bool value = account_credit ? *account_credit : *marketing_updates;
  (account_credit ? _email_pref_ui_state.account : _email_pref_ui_state.marketing) = value;
  store(key, value);
  const std::string token = current_token();
  if (token.empty()) return;  // kept locally; nothing is sent
  const std::weak_ptr<AccountSection> weak = weak_from_this();
  const json body{{"token", token}, {key, value}};
  start_worker("email preferences", [weak, id, body] {
    bool ok = false;
    json reply = json::object();
    core::guarded("email preferences call", [&] {
      const http::Response r = post_json(EMAIL_PREFS_PATH, body, EMAIL_PREFS_READ_S);
      if (!success_status(r)) return;
      if (velloq::utils::trim(r.body).empty()) {
        ok = true;
        return;
      }
      const auto parsed = r.parse_json();
      ok = parsed && parsed->is_object();
      if (ok) reply = *parsed;
    });
    on_ui([weak, id, ok, reply] {
      auto s = weak.lock();
      // Only the newest request's outcome counts.
      if (!s || s->_email_pref_request_id != id) return;
      if (!ok) return toasts::warn_toast(EMAIL_FAILED_TEXT);
      const EmailPrefReply r = _read_email_pref_reply(reply);
      if (!r.account && !r.marketing) return;
      core::App* a = core::current();
      if (!a) return;
      a->with_settings([&](json& m) {
        if (r.account) m[ACCOUNT_EMAIL_KEY] = *r.account;
        if (r.marketing) m[MARKETING_EMAIL_KEY] = *r.marketing;
      });
      if (r.account) s->_email_pref_ui_state.account = *r.account;
      if (r.marketing) s->_email_pref_ui_state.marketing = *r.marketing;
      a->save_settings();
    });
  });
}

void AccountSection::_set_auto_updates_enabled(bool on) {
  store("auto_updates_enabled", on);
  if (!on) return;
  core::guarded("packaged update checks", [] {
    AccountPort& port = account_port();
    if (!port.running_in_msix()) return;
    port.ensure_msix_update_prompt_loop_started();
    port.msix_check_for_update_async();
  });
}

void AccountSection::_set_allow_training(bool on) {
  const std::string token = current_token();
  if (token.empty()) return;
  // A refused call puts back what was stored before the click, whichever option was shown.
  const bool before = flag_setting("allow_training", false);
  store("allow_training", on);
  const std::weak_ptr<AccountSection> weak = weak_from_this();
  const json body{{"token", token}, {"allow_training", on}};
  start_worker("training consent", [weak, on, before, body] {
    bool ok = false;
    core::guarded("training consent call", [&] {
      ok = success_status(post_json(TRAINING_CONSENT_PATH, body, TRAINING_CONSENT_READ_S));
    });
    on_ui([weak, on, before, ok] {
      if (ok)
        return toasts::success_toast(std::string("AI training ") + (on ? "enabled" : "disabled") +
                                     ".");
      store("allow_training", before);
      if (auto s = weak.lock()) _set_two_option_toggle_side(s->toggle_row("training"), before);
      toasts::warn_toast(TRAINING_CONSENT_FAILED);
    });
  });
}

// ---- confirmations and scrolling ----

void AccountSection::_collapse_account_confirms() {
  for (const auto& f : _confirm_frames)
    if (f) f->hide();
  if (core::App* a = core::current()) {
    const QPointer<MenuWindow> win = win_;
    a->scheduler().idle([win] {
      if (_popup_exists(win)) _section_sync(win);
    });
  }
  _account_resync_view(nullptr, false);
}

void AccountSection::_toggle_confirm(QFrame* frame) {
  for (const auto& f : _confirm_frames)
    if (f && f != frame) f->hide();
  if (!frame) return;
  core::App* a = core::current();
  const QPointer<MenuWindow> win = win_;
  const auto sync_at_idle = [a, win] {
    if (a)
      a->scheduler().idle([win] {
        if (_popup_exists(win)) _section_sync(win);
      });
  };
  if (!frame->isHidden()) {
    frame->hide();
    _account_resync_view(nullptr, false);
  } else {
    frame->show();
    sync_at_idle();
    _account_resync_view(frame, false);
  }
  sync_at_idle();
}

void AccountSection::_account_resync_view(QWidget* target, bool align_top) {
  core::App* a = core::current();
  if (!a) return;
  const std::weak_ptr<AccountSection> weak = weak_from_this();
  const QPointer<QWidget> t(target);
  for (const int ms : RESYNC_STEPS_MS) {
    const bool last = ms == RESYNC_STEPS_MS[std::size(RESYNC_STEPS_MS) - 1];
    a->after(ms, [weak, t, align_top, last] {
      auto s = weak.lock();
      if (!s) return;
      core::guarded("_account_resync_view", [&] { s->resync_step(t, align_top); });
      if (last) s->print_debug_items();
    });
  }
}

void AccountSection::resync_step(const QPointer<QWidget>& target, bool align_top) {
  MenuWindow* win = win_;
  if (!_popup_exists(win)) return;
  _section_sync(win);
  if (target && target->isVisible()) {
    _scroll_widget_into_view(win, target, SCROLL_PAD, align_top);
    return;
  }
  QScrollArea* canvas = win->_menu_section_canvas;
  QWidget* surface = win->_menu_section_surface;
  if (!canvas || !surface) return;
  QScrollBar* bar = canvas->verticalScrollBar();
  if (const auto top =
          _resync_clamped_top(surface->height(), canvas->viewport()->height(), bar->value()))
    bar->setValue(*top);
}

// ---- the danger zone ----

void AccountSection::_factory_reset_settings_yes() {
  core::App* a = core::current();
  if (!a) return;
  std::pair<int, int> hint{0, 0};
  core::guarded("factory reset: monitor hint", [&] {
    std::optional<std::pair<int, int>> toolbar;
    if (QWidget* root = core::root_window()) toolbar = std::pair{root->x(), root->y()};
    hint = _factory_reset_monitor_hint(toolbar, a->state().LAST_POS_X(), a->state().LAST_POS_Y(),
                                       a->settings());
  });
  core::guarded("factory reset: defaults written",
                [] { velloq::config::reset_settings_to_defaults(true); });
  // The live map is refilled in place: every holder of the settings sees the defaults.
  core::guarded("factory reset: settings read back",
                [&] { a->replace_settings(velloq::config::load_settings()); });
  core::guarded("factory reset: toolbar position",
                [&] { a->state().set_LAST_POS(std::nullopt, std::nullopt); });
  core::guarded("factory reset: sign-in monitor", [&] {
    a->with_settings([&](json& m) {
      m["login_monitor_hint_x"] = hint.first;
      m["login_monitor_hint_y"] = hint.second;
      for (const char* key :
           {"last_pos_x", "last_pos_y", "last_login_popup_x", "last_login_popup_y"})
        m.erase(key);
    });
    a->save_settings();
  });
  toasts::success_toast("Settings reset -- restarting");
  _restart_app_after(FACTORY_RESET_RESTART_MS);
}

void AccountSection::_reset_usage_logs_proceed() {
  const std::string token = current_token();
  if (token.empty()) return toasts::warn_toast("You must be logged in.");
  start_worker("usage log reset", [token] {
    bool ok = false;
    core::guarded("usage log reset call", [&] {
      ok = success_status(post_json(USAGE_RESET_PATH, json{{"token", token}}, USAGE_RESET_READ_S));
    });
    on_ui([ok] {
      if (!ok) return toasts::error_toast("Failed to delete logs.");
      cache::with_account_cache([](cache::AccountDataCache& c) { c.cached_usage = json::array(); });
      // Rows recorded here would come back with the next refresh.
      core::guarded("local activity rows", [] { cache::clear_local_activity_overlay(); });
      core::guarded("usage refresh",
                    [] { cache::refresh_user_info_cache_async(&cache::refresh_open_menu, true); });
      toasts::success_toast("Logs deleted");
      core::guarded("_close_hamburger_popup", [] { _close_hamburger_popup(); });
      if (core::App* a = core::current())
        a->after(REOPEN_USAGE_MS, [] {
          ShowMenuOptions o;
          o.start_section = "usage";
          core::guarded("reopen Activity", [&] { _show_menu(o); });
        });
    });
  });
}

void _restart_app_after(int delay_ms) {
  core::App* a = core::current();
  if (!a) return;
  a->after(std::max(0, delay_ms), [] {
    bool started = false;
    core::guarded("_restart_app_after", [&] { started = account_port().restart_app(); });
    if (!started) toasts::error_toast(RESTART_FAILED_TEXT);
  });
}

// ---- diagnostics ----

void AccountSection::print_debug_items() const {
  if (!core::logging::_env_flag("VELLOQ_DEBUG") || !win_) return;
  const MenuWindow* w = win_;
  std::string line = "[DEBUG] account items:";
  const auto add = [&](const std::string& name, const QWidget* widget) {
    const std::string g = geometry_text(widget, w);
    if (!g.empty()) line += " " + name + "=" + g;
  };
  for (const char* key : {"referral", "logs", "password", "reset", "delete_logs"})
    add(key, row(key));
  for (const auto& [key, toggle] : toggles_) {
    add(key + "_on", pill_with_text(toggle, QStringLiteral("On")));
    add(key + "_off", pill_with_text(toggle, QStringLiteral("Off")));
  }
  add("startup_on", startup_on_);
  add("startup_off", startup_off_);
  add("reset_yes", confirm_pill(reset_confirm_, true));
  add("reset_no", confirm_pill(reset_confirm_, false));
  add("delete_yes", confirm_pill(delete_confirm_, true));
  add("delete_no", confirm_pill(delete_confirm_, false));
  if (password_) {
    add("pw_current", password_->current_entry());
    add("pw_new", password_->new_entry());
    add("pw_code", password_->code_entry());
    add("pw_forgot", password_->forgot_pill());
    add("pw_resend", password_->resend_pill());
    add("pw_update", password_->update_pill());
  }
  if (referral_) {
    add("ref_rules", referral_->rules_pill());
    add("ref_help", referral_->help_pill());
    add("ref_link", referral_->link_entry());
    add("ref_copy", referral_->copy_pill());
    add("ref_code", referral_->code_entry());
    add("ref_redeem", referral_->redeem_pill());
  }
  core::logging::print_line(line);
}

// ---- registration ----

void build_account_section(MenuBuildContext& ctx) {
  AccountSection::build(ctx);
}

void register_account_section() {
  SectionEntry entry;
  entry.build = [](MenuBuildContext& ctx) { build_account_section(ctx); };
  register_section(ACCOUNT_KEY, std::move(entry));
}

AccountSection* account_section_of(const MenuWindow* win) {
  return parts::held_section<AccountSection>(win, ACCOUNT_KEY, "account_section");
}

}  // namespace menu::sections
