#include "velloq/ui/code_window.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "accounts/signin.h"
#include "core/app.h"
#include "core/guarded.h"
#include "platform/windows.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace velloq::ui::code_window {

namespace {

namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using velloq::utils::trim;

constexpr int COUNTDOWN_S = 60;
constexpr int TICK_MS = 1000;
constexpr int VERIFY_TIMEOUT_S = 15;
constexpr int VERIFY_RETRY_TIMEOUT_S = 40;
constexpr int RESEND_TIMEOUT_S = 10;
constexpr int RESEND_RETRY_TIMEOUT_S = 35;
constexpr int ERROR_TOAST_MS = 5000;
constexpr int RESENT_TOAST_MS = 4000;
constexpr int ON_TOP_AFTER_SHOW_MS = 600;
constexpr int ON_TOP_AFTER_OWNER_MS = 200;
constexpr int EDGE_MIN = 10;
constexpr const char* CORNER = "bottom_left";

std::string colour(std::initializer_list<const char*> keys, const char* fallback) {
  const auto& c = velloq::theme::get_colors();
  for (const char* k : keys)
    if (auto it = c.find(k); it != c.end() && !it->second.empty()) return it->second;
  return fallback;
}

QFont ui_font(int size, bool bold = false) {
  QFont f("Segoe UI", size);
  f.setBold(bold);
  return f;
}

// The reply's `error`, else its raw text, else `fallback`; the reply's text bounded.
std::string refusal_text(const std::string& body, const std::string& fallback) {
  http::Response r;
  r.body = body;
  const auto parsed = r.parse_json();
  if (parsed && parsed->is_object() && parsed->contains("error") &&
      (*parsed)["error"].is_string() && !(*parsed)["error"].get<std::string>().empty())
    return velloq::utils::bounded_text((*parsed)["error"].get<std::string>());
  if (!trim(body).empty()) return velloq::utils::bounded_text(body);
  return fallback;
}

QString resend_text(int seconds) {
  return seconds > 0 ? QString("Resend (%1)").arg(seconds) : QString("Resend");
}

}  // namespace

CodeWindow::CodeWindow(QWidget* owner, const std::string& email,
                       std::function<void()> start_mode_selector)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      email_(email),
      start_mode_selector_(std::move(start_mode_selector)),
      owner_(owner) {
  velloq::theme::apply_styles();
  const QString bg = QString::fromStdString(colour({"bg"}, "#262626"));
  const QString field = QString::fromStdString(colour({"secondary_bg", "bg"}, "#262626"));
  const QString fg = QString::fromStdString(colour({"fg"}, "#F2F2F2"));
  const QString muted = QString::fromStdString(colour({"secondary_fg", "muted_fg"}, "#B8B8B8"));
  const QString border = QString::fromStdString(colour({"border"}, "#5C5C5C"));
  const std::string accent_s = colour({"button_bg", "accent"}, "#5EA1F5");
  const QString accent = QString::fromStdString(accent_s);
  const QString pressed = QString::fromStdString(colour({"button_hover_bg"}, accent_s.c_str()));

  setWindowTitle("Verify Code");
  setObjectName("CodeWindow");
  setAttribute(Qt::WA_TranslucentBackground, false);
  setStyleSheet(QString("#CodeWindow { background: %1; }").arg(border));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  auto* panel = new QWidget(this);
  panel->setObjectName("panel");
  panel->setAttribute(Qt::WA_StyledBackground, true);
  panel->setStyleSheet(QString("#panel { background: %1; }").arg(bg));
  outer->addWidget(panel);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  title_bar_ = new QWidget(panel);
  title_bar_->setFixedHeight(34);
  auto* bar = new QHBoxLayout(title_bar_);
  bar->setContentsMargins(14, 7, 14, 7);
  auto* heading = new QLabel("Verify your email", title_bar_);
  heading->setFont(ui_font(11, true));
  heading->setStyleSheet(QString("color: %1;").arg(fg));
  close_x_ = new QLabel("✕", title_bar_);
  close_x_->setFont(ui_font(11, true));
  close_x_->setCursor(Qt::PointingHandCursor);
  close_x_->setStyleSheet(
      QString("QLabel { color: %1; } QLabel:hover { color: %2; }").arg(muted, fg));
  close_x_->installEventFilter(this);
  bar->addWidget(heading);
  bar->addStretch(1);
  bar->addWidget(close_x_);
  column->addWidget(title_bar_);
  auto* line = new QFrame(panel);
  line->setFixedHeight(1);
  line->setStyleSheet(QString("background: %1;").arg(border));
  column->addWidget(line);

  auto* body = new QWidget(panel);
  auto* content = new QVBoxLayout(body);
  content->setContentsMargins(20, 18, 20, 18);
  content->setSpacing(0);
  auto label = [&](const QString& text, int size, bool bold, const QString& color) {
    auto* l = new QLabel(text, body);
    l->setFont(ui_font(size, bold));
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QString("color: %1;").arg(color));
    content->addWidget(l);
    return l;
  };
  label("Enter the 6-digit code", 14, true, fg);
  content->addSpacing(6);
  label("We sent a verification code to", 10, false, muted);
  content->addSpacing(2);
  label(QString::fromStdString(email_), 11, false, fg);
  content->addSpacing(4);
  label("Delivery can take up to 1 minute.", 9, false, muted);
  content->addSpacing(14);

  auto* frame = new QFrame(body);
  frame->setObjectName("codeframe");
  frame->setStyleSheet(
      QString("#codeframe { border: 1px solid %1; background: %2; }").arg(border, field));
  auto* frame_row = new QVBoxLayout(frame);
  frame_row->setContentsMargins(1, 1, 1, 1);
  code_ = new QLineEdit(frame);
  code_->setFont(ui_font(14));
  code_->setAlignment(Qt::AlignCenter);
  code_->setFrame(false);
  code_->setMinimumWidth(code_->fontMetrics().averageCharWidth() * 24);
  code_->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; border: none; padding: 10px 0; }")
          .arg(field, fg));
  frame_row->addWidget(code_);
  content->addWidget(frame);
  content->addSpacing(12);

  remember_ = new QCheckBox("Remember this device", body);
  remember_->setChecked(true);
  remember_->setFont(ui_font(9));
  remember_->setStyleSheet(QString("QCheckBox { color: %1; } QCheckBox:hover { color: %2; } "
                                   "QCheckBox::indicator { background: %3; }")
                               .arg(muted, fg, field));
  content->addWidget(remember_, 0, Qt::AlignHCenter);
  content->addSpacing(14);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  auto make = [&](const QString& text, int chars, const QString& style) {
    auto* b = new QPushButton(text, body);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(ui_font(10));
    b->setMinimumWidth(b->fontMetrics().averageCharWidth() * chars);
    b->setStyleSheet(style);
    buttons->addWidget(b, 1);
    return b;
  };
  verify_btn_ =
      make("Verify", 12,
           QString("QPushButton { background: %1; color: #FFFFFF; border: none; padding: 8px; }"
                   "QPushButton:pressed { background: %2; }")
               .arg(accent, pressed));
  verify_btn_->setFont(ui_font(10, true));
  resend_btn_ =
      make(resend_text(COUNTDOWN_S), 12,
           QString("QPushButton { background: %1; color: %2; border: none; padding: 8px; }")
               .arg(field, fg));
  cancel_btn_ =
      make("Cancel", 10,
           QString("QPushButton { background: %1; color: %2; border: none; padding: 8px; }"
                   "QPushButton:pressed { color: %3; }")
               .arg(bg, muted, fg));
  content->addLayout(buttons);
  column->addWidget(body);

  connect(verify_btn_, &QPushButton::clicked, this,
          [this] { core::guarded("code verify", [this] { verify(); }); });
  connect(resend_btn_, &QPushButton::clicked, this,
          [this] { core::guarded("code resend", [this] { resend(); }); });
  connect(cancel_btn_, &QPushButton::clicked, this, [this] { close_window(); });

  if (owner_) owner_->installEventFilter(this);

  start_countdown();
  body->adjustSize();
  const QSize b = body->sizeHint();
  setFixedSize(b.width() + 30, 30 + b.height() + 30);
  place(owner);
}

void CodeWindow::place(QWidget* owner) {
  std::optional<velloq::geometry::Rect> monitor;
  core::guarded("code window position", [&] {
    double px = 0, py = 0;
    if (owner) {
      const QSize os = owner->size().isEmpty() ? owner->sizeHint() : owner->size();
      const QPoint o = owner->frameGeometry().topLeft();
      px = o.x() + os.width() / 2.0;
      py = o.y() + os.height() / 2.0;
    } else if (core::App* a = core::current()) {
      px = static_cast<double>(a->state().LAST_POS_X().value_or(0));
      py = static_cast<double>(a->state().LAST_POS_Y().value_or(0));
    }
    monitor = velloq::geometry::_monitor_bounds_for_point(px, py);
  });
  if (monitor && monitor->width > 0 && monitor->height > 0) {
    move(monitor->x + (monitor->width - width()) / 2,
         monitor->y + (monitor->height - height()) / 2);
    return;
  }
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    move(std::max(g.x() + EDGE_MIN, g.x() + (g.width() - width()) / 2),
         std::max(g.y() + EDGE_MIN, g.y() + (g.height() - height()) / 2));
  }
}

void CodeWindow::start_countdown() {
  seconds_left_ = COUNTDOWN_S;
  resend_btn_->setEnabled(false);
  resend_btn_->setText(resend_text(seconds_left_));
  const unsigned generation = ++countdown_generation_;
  if (core::App* a = core::current()) {
    QPointer<CodeWindow> self(this);
    a->after(TICK_MS, [self, generation] {
      if (self) self->tick(generation);
    });
  }
}

void CodeWindow::tick(unsigned generation) {
  if (generation != countdown_generation_ || closing_) return;
  seconds_left_ = std::max(0, seconds_left_ - 1);
  resend_btn_->setText(resend_text(seconds_left_));
  if (seconds_left_ == 0) {
    resend_btn_->setEnabled(true);
    return;
  }
  if (core::App* a = core::current()) {
    QPointer<CodeWindow> self(this);
    a->after(TICK_MS, [self, generation] {
      if (self) self->tick(generation);
    });
  }
}

void CodeWindow::verify() {
  if (verifying_ || closing_) return;
  const std::string code = trim(code_->text().toStdString());
  if (code.empty()) {
    velloq::ui::toasts::warn_toast("Enter the 6-digit code.");
    return;
  }
  core::App* a = core::current();
  if (!a) return;
  verifying_ = true;
  verify_btn_->setEnabled(false);
  const bool remember = remember_->isChecked();
  const std::string url = accounts::signin::get_backend_url() + "/verify-email-code";
  const std::string email = email_;
  QPointer<CodeWindow> self(this);
  a->workers().start("signin.verify_code", [a, self, url, email, code, remember] {
    http::Options options;
    options.json_body = json{{"email", email}, {"code", code}, {"remember_device", remember}};
    const http::Response r = accounts::signin::_backend_request("POST", url, VERIFY_TIMEOUT_S,
                                                                VERIFY_RETRY_TIMEOUT_S, options);
    a->ui_post([self, r, remember] {
      if (self) self->verify_done(r.status, r.body, !r.ok(), r.error_text, remember);
    });
  });
}

void CodeWindow::verify_done(long status, const std::string& body, bool failed,
                             const std::string& failure, bool remember) {
  namespace toasts = velloq::ui::toasts;
  verifying_ = false;
  bool handed_on = false;
  core::guarded("code verify reply", [&] {
    if (failed) {
      toasts::show_toast("Verification error: " + failure, "error", ERROR_TOAST_MS, CORNER);
      return;
    }
    http::Response r;
    r.status = status;
    r.body = body;
    const auto parsed = r.parse_json();
    if (!parsed) {
      // Not JSON at all: a success cannot be read from it, a refusal keeps its raw text.
      if (status == 200) {
        toasts::show_toast("Verification error: the reply could not be read", "error",
                           ERROR_TOAST_MS, CORNER);
        return;
      }
    }
    const json reply = parsed && parsed->is_object() ? *parsed : json::object();
    const bool success = reply.contains("success") && velloq::utils::truthy(reply["success"]);
    // A token longer than any real one makes the reply unreadable as a success.
    if (status == 200 && success && reply.contains("token") &&
        accounts::signin::reply_token(reply).empty() &&
        !trim(reply["token"].is_string() ? reply["token"].get<std::string>() : "").empty()) {
      toasts::show_toast("Verification error: the reply could not be read", "error", ERROR_TOAST_MS,
                         CORNER);
      return;
    }
    if (status == 200 && success) {
      accounts::signin::LoginSuccess s;
      s.flow = accounts::signin::LoginFlow::EmailCode;
      s.reply = reply;
      s.window = this;
      s.email = email_;
      s.remember_device = remember;
      s.start_mode_selector = start_mode_selector_;
      handed_on = true;
      accounts::signin::_complete_login_success(s);
      return;
    }
    toasts::show_toast(refusal_text(body, "Verification failed."), "error", ERROR_TOAST_MS, CORNER);
  });
  if (!handed_on) verify_btn_->setEnabled(true);
}

void CodeWindow::resend() {
  if (closing_ || seconds_left_ > 0) return;
  start_countdown();
  core::App* a = core::current();
  if (!a) return;
  const std::string url = accounts::signin::get_backend_url() + "/resend-email-code";
  const std::string email = email_;
  QPointer<CodeWindow> self(this);
  a->workers().start("signin.resend_code", [a, self, url, email] {
    http::Options options;
    options.json_body = json{{"email", email}};
    const http::Response r = accounts::signin::_backend_request("POST", url, RESEND_TIMEOUT_S,
                                                                RESEND_RETRY_TIMEOUT_S, options);
    a->ui_post([self, r] {
      if (self && !self->closing_) self->resend_done(r.status, r.body, !r.ok(), r.error_text);
    });
  });
}

void CodeWindow::resend_done(long status, const std::string& body, bool failed,
                             const std::string& failure) {
  namespace toasts = velloq::ui::toasts;
  core::guarded("code resend reply", [&] {
    if (failed)
      toasts::show_toast("Resend failed: " + failure, "error", ERROR_TOAST_MS, CORNER);
    else if (status < 400)
      toasts::show_toast("Code resent. Check your email.", "info", RESENT_TOAST_MS, CORNER);
    else
      toasts::show_toast("Resend failed: " + refusal_text(body, ""), "error", ERROR_TOAST_MS,
                         CORNER);
  });
}

void CodeWindow::close_window() {
  if (verifying_ || closing_) return;
  closing_ = true;
  ++countdown_generation_;
  if (owner_) owner_->removeEventFilter(this);
  QPointer<CodeWindow> self(this);
  core::guarded("code window close", [&] {
    velloq::ui::fade::fade_out(this, [self] {
      if (self) self->deleteLater();
    });
  });
}

// Always-on-top is switched through the window manager's state: changing the widget's flag
// instead would make Qt replace the native window, which loses the focus and the keys being
// typed, and hands the activation to the sign-in window under it, which asks for this again.
void CodeWindow::set_on_top(bool on) {
  platform::windows().set_always_on_top(static_cast<platform::WindowHandle>(winId()), on);
}

void CodeWindow::keep_above() {
  if (closing_) return;
  set_on_top(true);
  show();
  raise();
  activateWindow();
  code_->setFocus(Qt::OtherFocusReason);
  if (core::App* a = core::current()) {
    QPointer<CodeWindow> self(this);
    a->after(ON_TOP_AFTER_OWNER_MS, [self] {
      if (self && !self->closing_) self->set_on_top(false);
    });
  }
}

bool CodeWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == close_x_ && event->type() == QEvent::MouseButtonRelease) {
    close_window();
    return true;
  }
  if (owner_ && watched == owner_.data() &&
      (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show))
    core::guarded("code window above owner", [this] { keep_above(); });
  return QWidget::eventFilter(watched, event);
}

void CodeWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    core::guarded("code verify", [this] { verify(); });
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    close_window();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CodeWindow::mousePressEvent(QMouseEvent* event) {
  if (title_bar_->geometry().translated(1, 1).contains(event->position().toPoint())) {
    dragging_ = true;
    drag_from_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  }
}

void CodeWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton))
    move(event->globalPosition().toPoint() - drag_from_);
}

void CodeWindow::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
}

QWidget* show_email_code_popup(const std::string& email, std::function<void()> start_mode_selector,
                               QWidget* owner) {
  if (!owner) owner = accounts::signin::root();
  // A second sign-in while a code window is open (Return pressed again, say) sent a new code;
  // the older window's code no longer counts, so that window goes rather than stay beside.
  static QPointer<CodeWindow> open_window;
  if (open_window) {
    open_window->hide();
    open_window->deleteLater();
  }
  auto* w = new CodeWindow(owner, email, std::move(start_mode_selector));
  open_window = w;
  velloq::ui::fade::set_window_alpha(w, 0.0);
  w->show();
  w->raise();
  w->activateWindow();
  w->code_entry()->setFocus(Qt::OtherFocusReason);
  velloq::ui::fade::fade_in(w, 1.0);
  if (core::App* a = core::current()) {
    QPointer<CodeWindow> self(w);
    a->after(ON_TOP_AFTER_SHOW_MS, [self] {
      if (self && self->isVisible()) self->set_on_top(false);
    });
  }
  return w;
}

}  // namespace velloq::ui::code_window
