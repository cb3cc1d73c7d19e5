#include "accounts/terms_prompt.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "accounts/legal.h"
#include "accounts/session.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "onboarding/state.h"
#include "platform/system.h"
#include "platform/windows.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace accounts::terms {

namespace {

using velloq::utils::trim;

// ---- window ----
constexpr int WINDOW_WIDTH = 480;
constexpr int WINDOW_HEIGHT = 280;
constexpr int FRAME_PX = 1;
constexpr int TITLE_BAR_HEIGHT = 32;
constexpr int TITLE_LEFT_PX = 12;
constexpr int BODY_MARGIN_X = 24;
constexpr int BODY_MARGIN_Y = 14;
constexpr int WRAP_WIDTH = 430;
constexpr int HEADLINE_GAP = 6;
constexpr int BODY_GAP = 10;
constexpr int LINKS_GAP = 12;
constexpr int LINK_SPACING = 22;
constexpr int ACCEPT_GAP = 6;
constexpr int ACCEPT_PAD_X = 24;
constexpr int ACCEPT_PAD_Y = 9;
constexpr int SCREEN_INSET = 8;
// A root window at or beyond this on either axis is parked off-screen, not a place to centre on.
constexpr int PARKED_LIMIT = -9000;
constexpr const char* FONT_FAMILY = "Segoe UI";
constexpr const char* FALLBACK_FAMILY = "DejaVu Sans";

// ---- colours (theme keys and their defaults) ----
constexpr const char* DEFAULT_BORDER = "#4A4A4A";
constexpr const char* DEFAULT_SECONDARY_FG = "#CCCCCC";
constexpr const char* DEFAULT_BUTTON_BG = "#51A2FF";
constexpr const char* DEFAULT_BUTTON_HOVER_BG = "#3B8FED";
constexpr const char* DEFAULT_BUTTON_FG = "#FFFFFF";
constexpr const char* DEFAULT_BG = "#1E1E1E";
constexpr const char* DEFAULT_FG = "#FFFFFF";

// ---- scheduler ----
constexpr int MIN_WAIT_MS = 250;
constexpr int MIN_FORCED_OPEN_MS = 300;
constexpr int MIN_RETRY_MS = 120;

// ---- texts ----
constexpr const char* TITLE_GATE = "Terms Acceptance Required";
constexpr const char* TITLE_UPDATE = "Terms of Service Update";
constexpr const char* TITLE_GENERAL = "Terms of Service & Privacy";
constexpr const char* HEADLINE_UPDATE_BEFORE =
    "Quorlan\u2019s Terms of Service have been updated (v";
constexpr const char* HEADLINE_UPDATE_AFTER = ").";
constexpr const char* HEADLINE_GENERAL =
    "Review Quorlan\u2019s Terms of Service and Privacy Policy.";
constexpr const char* BODY_GATE =
    "Accept Terms and Privacy to continue this enhancement immediately.";
constexpr const char* BODY_UPDATE =
    "Please review and accept the updated terms to continue using AI enhancements.";
constexpr const char* BODY_GENERAL =
    "Please review and accept Quorlan's Terms and Privacy to continue using AI enhancements.";
constexpr const char* ACCEPT_GATE = "Accept & Continue Enhancement";
constexpr const char* ACCEPT_GENERAL = "Accept & Continue";
constexpr const char* TERMS_LINK = "View Terms of Service \u2197";
constexpr const char* PRIVACY_LINK = "View Privacy Policy \u2197";
constexpr const char* REMIND_LATER = "Remind me later";
constexpr const char* NO_THANKS = "No thanks";
constexpr const char* CLOSE_MARK = "\u2715";
constexpr const char* DEFAULT_MENU_SECTION = "account";

constexpr const char* CURRENT_KEY = "tos_current_version";
constexpr const char* ACCEPTED_KEY = "tos_accepted_version";
constexpr const char* PENDING_KEY = "tos_pending_version";
constexpr const char* REQUIRED_KEY = "tos_update_required";
constexpr const char* ONBOARDING_ACCEPTED_KEY = "onboarding_tos_accepted";

// The reason and fallback pending version of a prompt after the service refused an enhancement.
constexpr const char* REFUSAL_PROMPT_REASON = "enhancement";
constexpr const char* REFUSAL_PENDING_VERSION = "1.0";

const core::logging::Logger& log() {
  static const auto& logger = core::logging::get_logger("accounts.terms_prompt");
  return logger;
}

std::string setting_text(const json& s, const char* key) {
  const auto it = s.find(key);
  if (it == s.end() || it->is_null()) return {};
  return trim(it->is_string() ? it->get<std::string>() : it->dump());
}

bool onboarding_owed() {
  const json v = onboarding::_onboarding_state_get(ONBOARDING_ACCEPTED_KEY);
  return v.is_boolean() && !v.get<bool>();
}

// The version the prompt shows: pending, else current, else the default.
std::string shown_version(const json& s) {
  std::string v = setting_text(s, PENDING_KEY);
  if (v.empty()) v = setting_text(s, CURRENT_KEY);
  if (v.empty()) v = std::string(DEFAULT_TOS_VERSION);
  return v;
}

// Removes the update keys and saves.
void drop_update_keys(core::App& a) {
  a.with_settings([](json& s) {
    s.erase(REQUIRED_KEY);
    s.erase(PENDING_KEY);
  });
  a.save_settings();
}

bool login_screen_active() {
  QWidget* root = core::root_window();
  return root && root->property("_login_screen_active").toBool();
}

// ---- wording ----

struct Wording {
  std::string title, headline, body, accept;
};

Wording wording_for(std::string_view reason_in, const std::string& shown,
                    const std::string& accepted) {
  std::string reason = velloq::utils::to_lower_ascii(trim(reason_in));
  if (reason.empty()) reason = "general";
  const bool gate =
      reason == "refine" || reason == "run_ai" || reason == "enhance" || reason == "enhancement";
  const bool update = !accepted.empty() && accepted != shown;
  Wording w;
  w.title = gate ? TITLE_GATE : update ? TITLE_UPDATE : TITLE_GENERAL;
  w.headline = update ? std::string(HEADLINE_UPDATE_BEFORE) + shown + HEADLINE_UPDATE_AFTER
                      : HEADLINE_GENERAL;
  w.body = gate ? BODY_GATE : update ? BODY_UPDATE : BODY_GENERAL;
  w.accept = gate ? ACCEPT_GATE : ACCEPT_GENERAL;
  return w;
}

// ---- look ----

struct Colors {
  QString bg, fg, border, secondary_bg, secondary_fg, button_bg, button_hover_bg, button_fg;
};

Colors current_colors() {
  const auto& table = velloq::theme::get_colors();
  const auto get = [&](const char* key, const QString& fallback) {
    const auto it = table.find(key);
    return it == table.end() || it->second.empty() ? fallback : QString::fromStdString(it->second);
  };
  Colors c;
  c.bg = get("bg", DEFAULT_BG);
  c.fg = get("fg", DEFAULT_FG);
  c.border = get("border", DEFAULT_BORDER);
  c.secondary_bg = get("secondary_bg", c.bg);
  c.secondary_fg = get("secondary_fg", DEFAULT_SECONDARY_FG);
  c.button_bg = get("button_bg", DEFAULT_BUTTON_BG);
  c.button_hover_bg = get("button_hover_bg", DEFAULT_BUTTON_HOVER_BG);
  c.button_fg = get("button_fg", DEFAULT_BUTTON_FG);
  return c;
}

QFont window_font(int points, bool bold = false, bool underline = false) {
  QFont f(FONT_FAMILY, points);
  f.setFamilies({FONT_FAMILY, FALLBACK_FAMILY});
  f.setBold(bold);
  f.setUnderline(underline);
  return f;
}

// A push button shows "&" as a shortcut mark unless it is doubled.
QString button_text(const std::string& text) {
  return QString::fromStdString(text).replace("&", "&&");
}

// ---- the window ----

// The prompt's top-level window: the window manager's close request acts as "Remind me later".
class PromptWindow final : public QWidget {
 public:
  explicit PromptWindow(QWidget* parent)
      : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {}
  std::function<void()> on_close_request;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (on_close_request) core::guarded("terms prompt close request", on_close_request);
  }
};

// Dragging the title bar moves the window; the pointer keeps its offset inside the window.
class TitleBar final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    offset_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragging_ && (event->buttons() & Qt::LeftButton))
      window()->move(event->globalPosition().toPoint() - offset_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

 private:
  QPoint offset_;
  bool dragging_ = false;
};

// The probe point whose monitor the prompt is centred on.
QPoint probe_point(const json& s) {
  const auto pair = [&](const char* kx, const char* ky) -> std::optional<QPoint> {
    const auto x = s.contains(kx) ? velloq::utils::whole_number(s[kx]) : std::nullopt;
    const auto y = s.contains(ky) ? velloq::utils::whole_number(s[ky]) : std::nullopt;
    if (!x || !y) return std::nullopt;
    return QPoint(static_cast<int>(*x), static_cast<int>(*y));
  };
  if (auto p = pair("post_login_monitor_hint_x", "post_login_monitor_hint_y")) return *p;
  if (auto p = pair("login_monitor_hint_x", "login_monitor_hint_y")) return *p;
  if (QWidget* root = core::root_window()) {
    const QPoint pos = root->pos();
    if (pos.x() > PARKED_LIMIT && pos.y() > PARKED_LIMIT) return root->geometry().center();
  }
  core::App* a = core::current();
  const auto x = a ? a->state().LAST_POS_X() : std::nullopt;
  const auto y = a ? a->state().LAST_POS_Y() : std::nullopt;
  return QPoint(static_cast<int>(x.value_or(0)), static_cast<int>(y.value_or(0)));
}

void place_window(QWidget* w, const json& s) {
  core::guarded("terms prompt placement", [&] {
    const QPoint probe = probe_point(s);
    const auto m = velloq::geometry::_monitor_bounds_for_point(probe.x(), probe.y());
    int x = m.x + (m.width - WINDOW_WIDTH) / 2;
    int y = m.y + (m.height - WINDOW_HEIGHT) / 2;
    // Kept inside the monitor; on a monitor too small the left and top edges win.
    x = std::max(m.x + SCREEN_INSET, std::min(x, m.right() - SCREEN_INSET - WINDOW_WIDTH));
    y = std::max(m.y + SCREEN_INSET, std::min(y, m.bottom() - SCREEN_INSET - WINDOW_HEIGHT));
    w->move(x, y);
  });
}

void give_focus_back(std::uint64_t handle) {
  core::guarded("terms prompt focus hand-back", [&] {
    if (handle != 0) platform::windows().activate(handle);
  });
}

// What one open prompt keeps for its lifetime.
struct PromptContext {
  std::string version;
  std::string reason;
  std::uint64_t previous_window = 0;
  AcceptSuccess on_accept_success;
  std::function<void()> on_close_without_accept;
  QPointer<QWidget> window;
  bool finished = false;  // a button already ended this prompt
};

void call_close_callback(const PromptContext& ctx) {
  if (ctx.on_close_without_accept)
    core::guarded("terms prompt close callback", [&] { ctx.on_close_without_accept(); });
}

// Ends the prompt the way every button starts: window gone, focus back. False when it had
// already ended.
bool finish(PromptContext& ctx) {
  if (ctx.finished) return false;
  ctx.finished = true;
  if (TOS_PROMPT_WINDOW() == ctx.window.data()) _set_tos_prompt_state(false, nullptr);
  if (ctx.window) _destroy_tos_prompt_window(ctx.window.data());
  give_focus_back(ctx.previous_window);
  return true;
}

void on_remind_later(const std::shared_ptr<PromptContext>& ctx) {
  if (!finish(*ctx)) return;
  _tos_clear_continuations();
  call_close_callback(*ctx);
}

void on_no_thanks(const std::shared_ptr<PromptContext>& ctx) {
  if (ctx->finished) return;
  // The service stays authoritative: its next reply that requires acceptance sets them again.
  if (core::App* a = core::current())
    core::guarded("terms prompt decline", [&] { drop_update_keys(*a); });
  finish(*ctx);
  _tos_clear_continuations();
  call_close_callback(*ctx);
}

void refresh_open_menu() {
  core::MenuPort& menu_port = core::menu_port();
  QWidget* menu = menu_port.window();
  if (!menu || !menu->isVisible()) return;
  std::string section = trim(menu_port.active_section());
  if (section.empty()) section = DEFAULT_MENU_SECTION;
  menu_port.show(section, /*force_refresh=*/true, /*prewarm=*/false);
}

void on_accept(const std::shared_ptr<PromptContext>& ctx) {
  if (!finish(*ctx)) return;
  _accept_tos_async(
      ctx->version,
      [ctx](const json& reply) {
        core::guarded("terms prompt menu refresh", refresh_open_menu);
        _tos_run_continuations();
        if (ctx->on_accept_success)
          core::guarded("terms prompt success callback", [&] { ctx->on_accept_success(reply); });
      },
      [ctx](const std::string& message) {
        const std::string text =
            trim(message).empty() ? std::string(ACCEPT_FAILED_MESSAGE) : message;
        core::guarded("terms prompt failure toast", [&] { velloq::ui::toasts::warn_toast(text); });
        _tos_clear_continuations();
        call_close_callback(*ctx);
      });
}

QPushButton* flat_button(QWidget* parent, const char* name, const QString& text, const QFont& font,
                         const QString& style) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setFlat(true);
  b->setFont(font);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(style);
  return b;
}

QLabel* text_label(QWidget* parent, const char* name, const std::string& text, const QFont& font,
                   const QString& color, bool wrap) {
  auto* l = new QLabel(QString::fromStdString(text), parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(color));
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (wrap) {
    l->setWordWrap(true);
    l->setMaximumWidth(WRAP_WIDTH);
  }
  return l;
}

PromptWindow* build_window(const std::shared_ptr<PromptContext>& ctx, const Wording& words,
                           const json& s) {
  const Colors c = current_colors();
  auto* w = new PromptWindow(core::root_window());
  w->setObjectName("tos_prompt");
  w->setWindowTitle(QString::fromStdString(words.title));
  velloq::ui::fade::set_window_alpha(w, 0.0);  // built out of sight, shown opaque once complete
  w->setAttribute(Qt::WA_StyledBackground, true);
  w->setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  w->setStyleSheet(QString("#tos_prompt { background: %1; border: %2px solid %3; }")
                       .arg(c.bg)
                       .arg(FRAME_PX)
                       .arg(c.border));
  w->on_close_request = [ctx] { on_remind_later(ctx); };

  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(FRAME_PX, FRAME_PX, FRAME_PX, FRAME_PX);
  outer->setSpacing(0);

  // Title bar.
  auto* bar = new TitleBar(w);
  bar->setObjectName("tos_title_bar");
  bar->setAttribute(Qt::WA_StyledBackground, true);
  bar->setFixedHeight(TITLE_BAR_HEIGHT);
  bar->setStyleSheet(QString("#tos_title_bar { background: %1; }").arg(c.secondary_bg));
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(TITLE_LEFT_PX, 0, 0, 0);
  bar_row->setSpacing(0);
  bar_row->addWidget(text_label(bar, "tos_title", words.title, window_font(11, true), c.fg, false));
  bar_row->addStretch(1);
  auto* close = flat_button(
      bar, "tos_close", CLOSE_MARK, window_font(11),
      QString("QPushButton { color: %1; background: transparent; border: none; padding: 0 10px; }"
              "QPushButton:pressed { color: %2; background: %3; }")
          .arg(c.secondary_fg, c.fg, c.border));
  close->setFixedHeight(TITLE_BAR_HEIGHT);
  bar_row->addWidget(close);
  outer->addWidget(bar);

  // Body.
  auto* body = new QWidget(w);
  body->setObjectName("tos_body_area");
  body->setAttribute(Qt::WA_StyledBackground, true);
  body->setStyleSheet(QString("#tos_body_area { background: %1; }").arg(c.bg));
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(BODY_MARGIN_X, BODY_MARGIN_Y, BODY_MARGIN_X, BODY_MARGIN_Y);
  col->setSpacing(0);
  col->addWidget(
      text_label(body, "tos_headline", words.headline, window_font(11, true), c.fg, true));
  col->addSpacing(HEADLINE_GAP);
  col->addWidget(text_label(body, "tos_body", words.body, window_font(10), c.secondary_fg, true));
  col->addSpacing(BODY_GAP);

  const QString link_style = QString(
                                 "QPushButton { color: %1; background: transparent; border: none; "
                                 "padding: 0; text-align: left; }")
                                 .arg(c.button_bg);
  auto* links = new QHBoxLayout();
  links->setSpacing(LINK_SPACING);
  auto* terms_link =
      flat_button(body, "tos_terms_link", TERMS_LINK, window_font(10, false, true), link_style);
  auto* privacy_link =
      flat_button(body, "tos_privacy_link", PRIVACY_LINK, window_font(10, false, true), link_style);
  links->addWidget(terms_link);
  links->addWidget(privacy_link);
  links->addStretch(1);
  col->addLayout(links);
  col->addSpacing(LINKS_GAP);

  auto* accept = flat_button(
      body, "tos_accept", button_text(words.accept), window_font(11, true),
      QString("QPushButton { color: %1; background: %2; border: none; padding: %3px %4px; }"
              "QPushButton:pressed { color: #FFFFFF; background: %5; }")
          .arg(c.button_fg, c.button_bg)
          .arg(ACCEPT_PAD_Y)
          .arg(ACCEPT_PAD_X)
          .arg(c.button_hover_bg));
  col->addWidget(accept);
  col->addSpacing(ACCEPT_GAP);

  const QString small_style =
      QString(
          "QPushButton { color: %1; background: %2; border: none; padding: 2px 0; }"
          "QPushButton:pressed { color: %3; }")
          .arg(c.secondary_fg, c.bg, c.fg);
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  auto* remind = flat_button(body, "tos_remind_later", REMIND_LATER, window_font(9), small_style);
  auto* decline = flat_button(body, "tos_no_thanks", NO_THANKS, window_font(9), small_style);
  row->addWidget(remind);
  row->addStretch(1);
  row->addWidget(decline);
  col->addLayout(row);
  col->addStretch(1);
  outer->addWidget(body, 1);

  // A link lets the browser come in front: the prompt stops being on top and goes behind.
  const auto open_page = [w](const char* key) {
    return [w = QPointer<QWidget>(w), key] {
      if (w) {
        w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        w->show();  // changing the flags hides a window
        w->lower();
      }
      platform::system().open_url(legal::legal_page_url(key));
    };
  };
  QObject::connect(terms_link, &QPushButton::clicked, w,
                   [f = open_page("terms")] { core::guarded("terms link", f); });
  QObject::connect(privacy_link, &QPushButton::clicked, w,
                   [f = open_page("privacy")] { core::guarded("privacy link", f); });
  QObject::connect(accept, &QPushButton::clicked, w,
                   [ctx] { core::guarded("terms accept", [&] { on_accept(ctx); }); });
  QObject::connect(close, &QPushButton::clicked, w,
                   [ctx] { core::guarded("terms prompt close", [&] { on_remind_later(ctx); }); });
  QObject::connect(remind, &QPushButton::clicked, w,
                   [ctx] { core::guarded("terms remind later", [&] { on_remind_later(ctx); }); });
  QObject::connect(decline, &QPushButton::clicked, w,
                   [ctx] { core::guarded("terms no thanks", [&] { on_no_thanks(ctx); }); });

  place_window(w, s);
  return w;
}

// ---- scheduler ----

bool run_is_current(std::uint64_t generation) {
  return TOS_PROMPT_SCHEDULE_GENERATION() == generation && !login_screen_active() &&
         !trim(session::current_token()).empty();
}

bool toolbar_ready() {
  QWidget* root = core::root_window();
  return root && root->isVisible() && !root->isMinimized() && core::toolbar_port().is_built();
}

void schedule_attempt(std::uint64_t generation, int tries_left, int delay_ms, int wait_ms);

void attempt(std::uint64_t generation, int tries_left, int delay_ms) {
  if (!run_is_current(generation)) return;
  core::App* a = core::current();
  if (!a) return;
  const std::optional<bool> owed = core::guarded("terms prompt schedule state", [&] {
    const json s = a->settings();
    const bool onboarding_false = onboarding_owed();
    const auto required = s.find(REQUIRED_KEY);
    const bool update_required = required != s.end() && velloq::utils::truthy(*required);
    if (!update_required && !onboarding_false) return false;
    const std::string accepted = setting_text(s, ACCEPTED_KEY);
    if (!accepted.empty() && accepted == shown_version(s) && !onboarding_false) {
      drop_update_keys(*a);
      return false;
    }
    return true;
  });
  if (!owed || !*owed) return;

  // Something else has the user's attention: wait, without using up the last try.
  if (TOS_ACCEPT_IN_FLIGHT() || core::guide_port().auto_open_pending() ||
      core::guide_port().window()) {
    schedule_attempt(generation, std::max(1, tries_left - 1), delay_ms,
                     std::max(MIN_WAIT_MS, delay_ms));
    return;
  }
  if (toolbar_ready()) {
    _show_tos_prompt();
    return;
  }
  if (tries_left <= 0) {
    // The toolbar never showed: open anyway; the prompt's own checks still apply.
    a->after(std::max(MIN_FORCED_OPEN_MS, delay_ms),
             [] { core::guarded("terms prompt forced open", [] { _show_tos_prompt(); }); });
    return;
  }
  schedule_attempt(generation, tries_left - 1, delay_ms, std::max(MIN_RETRY_MS, delay_ms));
}

void schedule_attempt(std::uint64_t generation, int tries_left, int delay_ms, int wait_ms) {
  core::App* a = core::current();
  if (!a) return;
  a->after(wait_ms, [generation, tries_left, delay_ms] {
    core::guarded("terms prompt schedule", [&] { attempt(generation, tries_left, delay_ms); });
  });
}

}  // namespace

bool _show_tos_prompt(AcceptSuccess on_accept_success,
                      std::function<void()> on_close_without_accept,
                      std::string_view prompt_reason) {
  try {
    core::App* a = core::current();
    if (!a || login_screen_active() || trim(session::current_token()).empty()) return false;
    if (TOS_PROMPT_OPEN() && TOS_PROMPT_WINDOW()) {
      _raise_tos_prompt();
      return false;
    }
    const json s = a->settings();
    const std::string version = shown_version(s);
    const std::string accepted = setting_text(s, ACCEPTED_KEY);
    if (accepted == version && !onboarding_owed()) {
      drop_update_keys(*a);
      return false;
    }

    auto ctx = std::make_shared<PromptContext>();
    ctx->version = version;
    ctx->reason = std::string(prompt_reason);
    ctx->on_accept_success = std::move(on_accept_success);
    ctx->on_close_without_accept = std::move(on_close_without_accept);
    _set_tos_prompt_state(true, nullptr);
    // The focus goes back where the user was typing. While one of our own windows has it (the
    // sign-in window that has just closed, say), that is the last window of another program.
    const auto fg = platform::windows().foreground();
    if (fg && !platform::is_own_window(*fg)) {
      ctx->previous_window = fg->handle;
    } else if (const auto outside = platform::last_outside_window()) {
      ctx->previous_window = outside->handle;
    }
    PromptWindow* w = build_window(ctx, wording_for(prompt_reason, version, accepted), s);
    ctx->window = w;
    _set_tos_prompt_state(true, w);
    velloq::ui::fade::set_window_alpha(w, 1.0);
    w->show();
    w->raise();
    w->activateWindow();
    return true;
  } catch (const std::exception& e) {
    log().log_with_trace(core::logging::Level::ERROR, "_show_tos_prompt error", e.what());
  } catch (...) {
    log().error("_show_tos_prompt error");
  }
  // Nothing stays marked open after a failed build.
  if (QWidget* half_built = TOS_PROMPT_WINDOW())
    core::guarded("terms prompt clean-up", [&] { _destroy_tos_prompt_window(half_built); });
  _set_tos_prompt_state(false, nullptr);
  return false;
}

void _schedule_tos_prompt_after_toolbar(int retries, int delay_ms) {
  const std::uint64_t generation = _next_tos_prompt_schedule_generation();
  schedule_attempt(generation, retries, delay_ms, std::max(MIN_WAIT_MS, delay_ms));
}

void _raise_tos_prompt() {
  QWidget* w = TOS_PROMPT_WINDOW();
  if (!w) return;
  if (w->isMinimized()) w->showNormal();
  if (!(w->windowFlags() & Qt::WindowStaysOnTopHint))
    w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  w->show();
  w->raise();
  w->activateWindow();
}

void _destroy_tos_prompt_window(QWidget* window) {
  if (!window) return;
  velloq::ui::fade::set_window_alpha(window, 0.0);
  if (QWidget::mouseGrabber() == window) window->releaseMouse();
  if (QWidget::keyboardGrabber() == window) window->releaseKeyboard();
  window->hide();
  window->setWindowFlag(Qt::WindowStaysOnTopHint, false);  // stays hidden
  // Destroyed from the queue, never inside one of its own handlers.
  if (core::App* a = core::current()) {
    a->after(0, [w = QPointer<QWidget>(window)] { delete w.data(); });
  } else {
    window->deleteLater();
  }
}

namespace {

// User-interface thread: the terms marked pending and saved, then the prompt.
void mark_pending_and_prompt() {
  try {
    core::App* a = core::current();
    if (!a) return;
    a->with_settings([](json& s) {
      std::string pending;
      if (const auto it = s.find("tos_current_version"); it != s.end() && it->is_string())
        pending = trim(it->get<std::string>());
      s["tos_update_required"] = true;
      s.erase("tos_accepted_version");
      s["tos_pending_version"] = pending.empty() ? std::string(REFUSAL_PENDING_VERSION) : pending;
    });
    a->save_settings();
    _show_tos_prompt({}, {}, REFUSAL_PROMPT_REASON);
  } catch (const std::exception& e) {
    log().log_with_trace(core::logging::Level::ERROR,
                         "Could not open TOS prompt after backend consent rejection", e.what());
  } catch (...) {
    log().log_with_trace(core::logging::Level::ERROR,
                         "Could not open TOS prompt after backend consent rejection",
                         "unknown error");
  }
}

}  // namespace

void _prompt_for_terms_acceptance() {
  try {
    if (core::App* a = core::current()) a->ui_post(mark_pending_and_prompt);
  } catch (const std::exception& e) {
    log().log_with_trace(core::logging::Level::ERROR,
                         "Could not schedule TOS prompt after backend consent rejection", e.what());
  } catch (...) {
    log().log_with_trace(core::logging::Level::ERROR,
                         "Could not schedule TOS prompt after backend consent rejection",
                         "unknown error");
  }
}

}  // namespace accounts::terms
