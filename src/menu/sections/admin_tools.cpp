#include "menu/sections/admin_tools.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "accounts/account_cache.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/sections/section_widgets.h"
#include "menu/shell.h"
#include "velloq/http_client.h"
#include "velloq/theme.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using widgets::paint;
using widgets::qcolour;

namespace cache = accounts::cache;
namespace http = velloq::http_client;
using velloq::utils::trim;

constexpr const char* NO_TARGET = "No user id/email available";
constexpr const char* BAD_AMOUNT = "Amount must be a non-zero integer";
constexpr const char* BAD_CREDITS = "Enter a valid non-negative integer";
constexpr const char* BAD_INTERVAL = "Enter a valid interval between 5 and 86400 seconds";
constexpr const char* DEFAULT_REASON = "admin_test";
constexpr const char* DEFAULT_BUCKET = "manual";
constexpr int RULE_ABOVE = 12;
constexpr int RULE_BELOW = 10;
constexpr int ROW_GAP = 6;
constexpr int CAPTION_GAP = 8;
constexpr int AMOUNT_CHARS = 10;
constexpr int SHORT_FIELD_CHARS = 8;
constexpr int FIELD_PAD_PX = 12;  // the entry style's padding and border, both sides

std::mutex g_clearer_mutex;
std::function<json()> g_clearer;

QLabel* caption(QWidget* parent, const QString& text, const MenuBuildContext& ctx) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(ctx._menu_label_font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, qcolour(colour_or(ctx.colors, "secondary_fg", "#CCCCCC")));
  l->setPalette(p);
  return l;
}

QLineEdit* field(QWidget* parent, int chars, const QString& text, const MenuBuildContext& ctx) {
  auto* e = new QLineEdit(text, parent);
  velloq::theme::set_widget_style(e, "TEntry");
  e->setFont(ctx._menu_label_font);
  if (chars > 0)
    e->setFixedWidth(chars * QFontMetrics(e->font()).averageCharWidth() + FIELD_PAD_PX);
  return e;
}

// A compact pill in the label font; a plain themed button when no pill can be made.
QWidget* button(QWidget* parent, const QString& text, const std::string& variant,
                std::function<void()> action, const MenuBuildContext& ctx) {
  QWidget* out = nullptr;
  core::guarded("admin pill", [&] {
    PillOptions o;
    o.compact = true;
    o.font_override = ctx._menu_label_font;
    out = ctx._pill(parent, text, false, action, variant, o);
  });
  if (out) return out;
  auto* b = new QPushButton(text, parent);
  velloq::theme::set_widget_style(b, "TButton");
  QObject::connect(b, &QPushButton::clicked, b,
                   [action] { core::guarded("admin button", action); });
  return b;
}

json setting(const char* key) {
  core::App* a = core::current();
  return a ? a->setting(key) : json();
}

// The text shown of a message: never longer than a service message may be, never with a
// registered secret in it.
std::string shown(const std::string& text) {
  return velloq::utils::bounded_text(core::logging::mask_secrets(text));
}

void toast_on_ui(const QPointer<MenuWindow>& win, bool ok, std::string text, bool refresh) {
  core::App* app = core::current();
  if (!app) return;
  app->ui_post([win, ok, text = std::move(text), refresh] {
    // A result for a window that no longer exists is dropped.
    if (!_popup_exists(win)) return;
    core::guarded("admin outcome", [&] {
      if (ok)
        velloq::ui::toasts::success_toast(shown(text));
      else
        velloq::ui::toasts::error_toast(shown(text));
    });
    if (ok && refresh)
      core::guarded("admin refresh",
                    [] { cache::refresh_user_info_cache_async(&cache::refresh_open_menu, true); });
  });
}

// The target as the worker finds it now.
std::optional<json> current_target() {
  json id;
  cache::with_account_cache([&](cache::AccountDataCache& c) { id = c.cached_user_id; });
  return _admin_target_payload(id, setting("user_email"));
}

// One operation: on a worker, validate, optionally do a step before the call, call, and hand
// the outcome to the user-interface thread.
void run_operation(const QPointer<MenuWindow>& win, const char* name, std::string token,
                   std::function<AdminCheck()> check, std::function<void()> before_send,
                   bool refresh_after) {
  core::App* app = core::current();
  if (!app) return;
  app->workers().start(name, [win, token = std::move(token), check = std::move(check),
                              before_send = std::move(before_send), refresh_after] {
    AdminCheck c;
    if (!core::guarded("admin check", [&] { c = check(); })) return;
    if (!c.request) return toast_on_ui(win, false, c.error, false);
    if (before_send) core::guarded("admin local step", before_send);
    AdminOutcome outcome;
    core::guarded("admin call", [&] { outcome = send_admin_request(token, *c.request); });
    toast_on_ui(win, outcome.ok, admin_outcome_text(*c.request, outcome), refresh_after);
  });
}

}  // namespace

// ---- the pure parts ----

std::string read_admin_token() {
  const char* raw = std::getenv(ADMIN_TOKEN_ENV);
  const std::string token = raw ? trim(raw) : std::string();
  if (!token.empty()) core::logging::register_secret(token);
  return token;
}

std::optional<json> _admin_target_payload(const json& cached_user_id, const json& user_email) {
  if (!cached_user_id.is_boolean())
    if (const auto id = velloq::utils::whole_number(cached_user_id))
      return json{{"confirm", true}, {"id", *id}};
  if (user_email.is_string())
    if (const std::string email = trim(user_email.get<std::string>()); !email.empty())
      return json{{"confirm", true}, {"email", email}};
  return std::nullopt;
}

std::optional<std::int64_t> parse_whole_field(std::string_view text) {
  const std::string t = trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  std::int64_t value = 0;
  const std::string digits = (negative ? "-" : "") + t.substr(i);
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

AdminCheck admin_reset_check(const std::optional<json>& target) {
  if (!target) return {std::nullopt, NO_TARGET};
  return {AdminRequest{"/admin/user/reset-earned-month", *target, "Earned (month) reset",
                       "Failed to reset earned (month)"},
          ""};
}

AdminCheck admin_grant_check(const std::optional<json>& target, std::string_view amount,
                             std::string_view reason, std::string_view bucket) {
  if (!target) return {std::nullopt, NO_TARGET};
  const auto n = parse_whole_field(amount);
  if (!n || *n == 0) return {std::nullopt, BAD_AMOUNT};
  json body = *target;
  body["amount"] = *n;
  const std::string r = trim(reason);
  body["reason"] = r.empty() ? DEFAULT_REASON : r;
  const std::string b = velloq::utils::to_lower_ascii(trim(bucket));
  body["source"] = b.empty() ? DEFAULT_BUCKET : b;
  return {AdminRequest{"/admin/user/grant-credits", body, "Credits updated",
                       "Failed to update credits"},
          ""};
}

AdminCheck admin_llm_credits_check(std::string_view value) {
  const auto n = parse_whole_field(value);
  if (!n || *n < 0) return {std::nullopt, BAD_CREDITS};
  return {
      AdminRequest{"/admin/app-config",
                   json{{"key", "local_llm_credits_per_enhance"}, {"value", std::to_string(*n)}},
                   "LLM credits/enhance saved", "Failed to save"},
      ""};
}

AdminCheck admin_interval_check(std::string_view value, std::int64_t* interval) {
  const auto n = parse_whole_field(value);
  if (!n || *n < PSI_INTERVAL_MIN_S || *n > PSI_INTERVAL_MAX_S) return {std::nullopt, BAD_INTERVAL};
  if (interval) *interval = *n;
  return {AdminRequest{"/admin/app-config",
                       json{{"key", "psi_auto_sync_interval_secs"}, {"value", std::to_string(*n)}},
                       "PSI auto-sync interval saved: " + std::to_string(*n) + "s",
                       "Saved locally, but failed to push /admin app-config"},
          ""};
}

AdminOutcome send_admin_request(const std::string& token, const AdminRequest& request) {
  const std::string base = core::_backend_base_url();
  if (base.empty()) return {};
  http::Options options;
  options.json_body = request.body;
  const http::Response r =
      http::http_post(base + request.path, core::_http_timeout(ADMIN_CONNECT_S, ADMIN_READ_S),
                      http::Headers{{"X-Admin-Token", token}}, options);
  if (!r.ok()) return {};
  if (r.status > 0 && r.status < 400) return {true, ""};
  AdminOutcome out;
  if (const auto body = r.parse_json(); body && body->is_object()) {
    const auto it = body->find("error");
    if (it != body->end() && it->is_string()) out.message = trim(it->get<std::string>());
  }
  return out;
}

std::string admin_outcome_text(const AdminRequest& request, const AdminOutcome& outcome) {
  if (outcome.ok) return request.success_text;
  return outcome.message.empty() ? request.failure_text : outcome.message;
}

// ---- the operations ----

void _admin_reset_earned_month(const QPointer<MenuWindow>& win, const std::string& token) {
  run_operation(
      win, "admin reset earned", token, [] { return admin_reset_check(current_target()); }, {},
      true);
}

void _admin_apply_grant(const QPointer<MenuWindow>& win, const std::string& token,
                        const std::string& amount, const std::string& reason,
                        const std::string& bucket) {
  run_operation(
      win, "admin grant credits", token,
      [amount, reason, bucket] {
        return admin_grant_check(current_target(), amount, reason, bucket);
      },
      {}, true);
}

void _admin_save_llm_credits(const QPointer<MenuWindow>& win, const std::string& token,
                             const std::string& value) {
  run_operation(
      win, "admin llm credits", token, [value] { return admin_llm_credits_check(value); }, {},
      false);
}

void _admin_save_psi_sync_interval(const QPointer<MenuWindow>& win, const std::string& token,
                                   const std::string& value) {
  auto interval = std::make_shared<std::int64_t>(0);
  run_operation(
      win, "admin sync interval", token,
      [value, interval] { return admin_interval_check(value, interval.get()); },
      // The value is kept locally whatever the service answers.
      [interval] {
        if (core::App* a = core::current())
          a->set_setting("psi_auto_sync_interval_secs", *interval);
      },
      false);
}

void set_style_history_clearer(std::function<json()> clear) {
  std::lock_guard lock(g_clearer_mutex);
  g_clearer = std::move(clear);
}

void _admin_clear_style_history() {
  std::function<json()> clear;
  {
    std::lock_guard lock(g_clearer_mutex);
    clear = g_clearer;
  }
  try {
    const json record = clear ? clear() : json::object();
    if (record.is_object() && velloq::utils::truthy(record.value("ok", json()))) {
      const auto deleted = velloq::utils::whole_number(record.value("deleted", json(0)));
      velloq::ui::toasts::success_toast("Style history cleared (" +
                                        std::to_string(deleted.value_or(0)) + " records)");
      return;
    }
    std::string error;
    if (record.is_object()) {
      const json e = record.value("error", json());
      if (e.is_string()) error = trim(e.get<std::string>());
    }
    velloq::ui::toasts::error_toast(error.empty() ? "Failed to clear style history" : shown(error));
  } catch (const std::exception& e) {
    velloq::ui::toasts::error_toast(shown(std::string("Error: ") + e.what()));
  } catch (...) {
    velloq::ui::toasts::error_toast("Error: unknown error");
  }
}

// ---- the form ----

AdminForm build_admin_tools(const MenuBuildContext& ctx, QWidget* card, QVBoxLayout* column,
                            const std::string& card_bg, const std::string& token) {
  AdminForm form;
  const QPointer<MenuWindow> win = ctx.popup;

  column->addSpacing(RULE_ABOVE);
  auto* rule = new QFrame(card);
  rule->setObjectName("admin_rule");
  rule->setFixedHeight(1);
  paint(rule, colour_or(ctx.colors, "border", "#4A4A4A"));
  column->addWidget(rule);
  column->addSpacing(RULE_BELOW);

  const auto row_widget = [&](const char* name) {
    auto* w = new QWidget(card);
    w->setObjectName(name);
    paint(w, card_bg);
    return w;
  };

  // Admin: the reset.
  auto* first = row_widget("admin_row_reset");
  auto* first_line = new QHBoxLayout(first);
  first_line->setContentsMargins(0, 0, 0, 0);
  first_line->setSpacing(CAPTION_GAP);
  first_line->addWidget(caption(first, QStringLiteral("Admin"), ctx));
  form.reset_button = button(
      first, QStringLiteral("Reset earned (month)"), "secondary",
      [win, token] { _admin_reset_earned_month(win, token); }, ctx);
  first_line->addWidget(form.reset_button);
  first_line->addStretch(1);
  column->addWidget(first);
  column->addSpacing(ROW_GAP);

  // The grant: amount and bucket, then reason and Apply.
  auto* grant = row_widget("admin_row_grant");
  auto* grid = new QGridLayout(grant);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(CAPTION_GAP);
  grid->setVerticalSpacing(ROW_GAP);
  grid->addWidget(caption(grant, QStringLiteral("Amount"), ctx), 0, 0);
  form.amount = field(grant, AMOUNT_CHARS, QString(), ctx);
  form.amount->setObjectName("admin_amount");
  grid->addWidget(form.amount, 0, 1, Qt::AlignLeft);
  grid->addWidget(caption(grant, QStringLiteral("Bucket"), ctx), 0, 2);
  auto* bucket = new QComboBox(grant);
  bucket->setObjectName("admin_bucket");
  velloq::theme::set_widget_style(bucket, "Custom.TCombobox");
  bucket->setFont(ctx._menu_label_font);
  bucket->addItems(
      {QStringLiteral("manual"), QStringLiteral("reward"), QStringLiteral("subscription")});
  bucket->setEditable(false);
  bucket->setCurrentIndex(0);
  form.bucket = bucket;
  grid->addWidget(bucket, 0, 3, Qt::AlignLeft);
  grid->addWidget(caption(grant, QStringLiteral("Reason"), ctx), 1, 0);
  form.reason = field(grant, 0, QString::fromUtf8(DEFAULT_REASON), ctx);
  form.reason->setObjectName("admin_reason");
  grid->addWidget(form.reason, 1, 1, 1, 3);
  const QPointer<QLineEdit> amount_ref = form.amount, reason_ref = form.reason;
  const QPointer<QComboBox> bucket_ref = form.bucket;
  form.apply_button = button(
      grant, QStringLiteral("Apply"), "primary",
      [win, token, amount_ref, reason_ref, bucket_ref] {
        _admin_apply_grant(win, token, amount_ref ? amount_ref->text().toStdString() : "",
                           reason_ref ? reason_ref->text().toStdString() : "",
                           bucket_ref ? bucket_ref->currentText().toStdString() : "");
      },
      ctx);
  grid->addWidget(form.apply_button, 1, 4, Qt::AlignRight);
  grid->setColumnStretch(4, 1);
  column->addWidget(grant);

  // A caption, a short field and its Save pill.
  const auto value_row = [&](const char* name, const QString& label, const QString& start,
                             QPointer<QLineEdit>& out_field, QPointer<QWidget>& out_button,
                             std::function<void(const std::string&)> save) {
    column->addSpacing(ROW_GAP);
    auto* w = row_widget(name);
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(CAPTION_GAP);
    line->addWidget(caption(w, label, ctx));
    out_field = field(w, SHORT_FIELD_CHARS, start, ctx);
    line->addWidget(out_field);
    const QPointer<QLineEdit> ref = out_field;
    out_button = button(
        w, QStringLiteral("Save"), "primary",
        [ref, save] { save(ref ? ref->text().toStdString() : ""); }, ctx);
    line->addWidget(out_button);
    line->addStretch(1);
    column->addWidget(w);
  };
  value_row("admin_row_llm", QStringLiteral("Local LLM credits/enhance"), QStringLiteral("10"),
            form.llm_credits, form.llm_save_button,
            [win, token](const std::string& v) { _admin_save_llm_credits(win, token, v); });
  form.llm_credits->setObjectName("admin_llm_credits");
  std::int64_t interval = PSI_INTERVAL_FIELD_DEFAULT;
  if (const auto stored = velloq::utils::whole_number(setting("psi_auto_sync_interval_secs"));
      stored && *stored != 0)
    interval = *stored;
  value_row("admin_row_interval", QStringLiteral("PSI auto-sync interval (s)"),
            QString::number(interval), form.interval, form.interval_save_button,
            [win, token](const std::string& v) { _admin_save_psi_sync_interval(win, token, v); });
  form.interval->setObjectName("admin_interval");

  // Style history.
  column->addSpacing(ROW_GAP);
  auto* last = row_widget("admin_row_style");
  auto* last_line = new QHBoxLayout(last);
  last_line->setContentsMargins(0, 0, 0, 0);
  last_line->setSpacing(CAPTION_GAP);
  last_line->addWidget(caption(last, QStringLiteral("Style history"), ctx));
  form.clear_button = button(
      last, QStringLiteral("Clear style history"), "secondary",
      [] { _admin_clear_style_history(); }, ctx);
  last_line->addWidget(form.clear_button);
  last_line->addStretch(1);
  column->addWidget(last);
  return form;
}

}  // namespace menu::sections
