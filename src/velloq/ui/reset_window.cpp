#include "velloq/ui/reset_window.h"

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
#include "velloq/fonts.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace velloq::ui::reset_window {

namespace {

namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using velloq::utils::trim;

constexpr int REQUEST_TIMEOUT_S = 10;
constexpr int RETRY_TIMEOUT_S = 35;
constexpr int FIRST_PROGRESS_MS = 1500;
constexpr int SECOND_PROGRESS_MS = 4500;
constexpr int EDGE_MIN = 10;
constexpr int STATUS_WRAP = 320;

QString colour(const char* key) {
  const auto& c = velloq::theme::get_colors();
  auto it = c.find(key);
  return QString::fromStdString(it != c.end() ? it->second : std::string("#000000"));
}

QFont shared_or(const char* name, bool bold) {
  if (auto f = velloq::fonts::shared_font(name)) return *f;
  QFont f("Segoe UI", 12);
  f.setBold(bold);
  return f;
}

}  // namespace

ResetWindow::ResetWindow(QWidget* owner, const std::string& proposed)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  velloq::theme::apply_styles();
  setWindowTitle("Forgot Password");
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName("ResetWindow");
  setStyleSheet(QString("#ResetWindow { background: %1; }").arg(colour("bg")));
  const QFont bold = shared_or("FONT_BOLD", true);
  const QFont normal = shared_or("FONT_NORMAL", false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  title_bar_ = new QWidget(this);
  title_bar_->setObjectName("titlebar");
  title_bar_->setAttribute(Qt::WA_StyledBackground, true);
  title_bar_->setStyleSheet(QString("#titlebar { background: %1; }").arg(colour("secondary_bg")));
  auto* bar = new QHBoxLayout(title_bar_);
  bar->setContentsMargins(10, 3, 5, 3);
  auto* heading = new QLabel("Forgot password", title_bar_);
  heading->setFont(bold);
  heading->setStyleSheet(QString("color: %1; background: transparent;").arg(colour("fg")));
  auto* x = new QPushButton("✕", title_bar_);
  velloq::theme::set_widget_style(x, "Close.TButton");
  x->setFixedWidth(x->fontMetrics().horizontalAdvance("✕") * 3);
  connect(x, &QPushButton::clicked, this, [this] { close_faded(); });
  bar->addWidget(heading);
  bar->addStretch(1);
  bar->addWidget(x);
  column->addWidget(title_bar_);

  auto* body = new QWidget(this);
  auto* form = new QVBoxLayout(body);
  form->setContentsMargins(16, 14, 16, 14);
  form->setSpacing(0);
  auto* prompt = new QLabel("Enter your account email:", body);
  velloq::theme::set_widget_style(prompt, "Header.TLabel");
  form->addWidget(prompt);
  form->addSpacing(8);
  address_ = new QLineEdit(body);
  address_->setFont(normal);
  address_->setMinimumWidth(address_->fontMetrics().averageCharWidth() * 34);
  if (proposed.find('@') != std::string::npos) address_->setText(QString::fromStdString(proposed));
  form->addWidget(address_);
  form->addSpacing(12);
  status_ = new QLabel(body);
  status_->setTextFormat(Qt::PlainText);  // it shows the service's words: never as markup
  status_->setWordWrap(true);
  status_->setMaximumWidth(STATUS_WRAP);
  status_->setAlignment(Qt::AlignLeft);
  status_->setStyleSheet(QString("color: %1;").arg(colour("fg")));
  form->addWidget(status_);
  form->addSpacing(8);
  auto* buttons = new QHBoxLayout();
  send_btn_ = new QPushButton("Send reset link", body);
  velloq::theme::set_widget_style(send_btn_, "TButton");
  send_btn_->setMinimumWidth(send_btn_->fontMetrics().averageCharWidth() * 16);
  auto* close = new QPushButton("Close", body);
  velloq::theme::set_widget_style(close, "Cancel.TButton");
  close->setMinimumWidth(close->fontMetrics().averageCharWidth() * 10);
  connect(send_btn_, &QPushButton::clicked, this, [this] { send(); });
  connect(close, &QPushButton::clicked, this, [this] { close_faded(); });
  buttons->addSpacing(5);
  buttons->addWidget(send_btn_);
  buttons->addSpacing(10);
  buttons->addWidget(close);
  buttons->addSpacing(5);
  buttons->addStretch(1);
  form->addLayout(buttons);
  column->addWidget(body);

  body->adjustSize();
  const QSize b = body->sizeHint();
  setFixedSize(b.width() + 30, 30 + b.height() + 30);
  place(owner);
}

void ResetWindow::place(QWidget* owner) {
  QPoint p;
  if (owner) {
    const QSize os = owner->size().isEmpty() ? owner->sizeHint() : owner->size();
    const QPoint o = owner->frameGeometry().topLeft();
    p = QPoint(o.x() + os.width() / 2 - width() / 2, o.y() + os.height() / 2 - height() / 2);
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    p = QPoint(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
  }
  move(std::max(EDGE_MIN, p.x()), std::max(EDGE_MIN, p.y()));
}

void ResetWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    send();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ResetWindow::mousePressEvent(QMouseEvent* event) {
  if (title_bar_->geometry().contains(event->position().toPoint())) {
    dragging_ = true;
    drag_from_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  }
}

void ResetWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton))
    move(event->globalPosition().toPoint() - drag_from_);
}

void ResetWindow::close_faded() {
  QPointer<ResetWindow> self(this);
  core::guarded("reset window close", [&] {
    velloq::ui::fade::fade_out(this, [self] {
      if (self) self->deleteLater();
    });
  });
}

void ResetWindow::send() {
  if (!send_btn_->isEnabled()) return;
  const std::string address = trim(address_->text().toStdString());
  if (address.empty() || address.find('@') == std::string::npos) {
    velloq::ui::toasts::warn_toast("Enter a valid email.");
    return;
  }
  core::App* a = core::current();
  if (!a) return;
  send_btn_->setEnabled(false);
  status_->setText("Sending reset link...");
  QPointer<ResetWindow> self(this);
  const auto progress = [self](const char* text) {
    return [self, text] {
      if (self && !self->send_btn_->isEnabled()) self->status_->setText(text);
    };
  };
  a->after(FIRST_PROGRESS_MS, progress("Still working... your email is almost there."));
  a->after(SECOND_PROGRESS_MS,
           progress("Taking a bit longer than usual. Please keep this window open."));
  const std::string url = accounts::signin::get_backend_url() + "/forgot-password";
  a->workers().start("signin.forgot_password", [a, self, url, address] {
    http::Options options;
    options.json_body = json{{"email", address}};
    const http::Response r = accounts::signin::_backend_request("POST", url, REQUEST_TIMEOUT_S,
                                                                RETRY_TIMEOUT_S, options);
    a->ui_post([self, r] {
      if (self) self->finish(r.status, r.body, !r.ok(), r.error_text);
    });
  });
}

void ResetWindow::finish(long status, const std::string& body, bool failed,
                         const std::string& failure) {
  namespace toasts = velloq::ui::toasts;
  core::guarded("reset reply", [&] {
    if (failed) {
      const std::string msg = "Failed to send: " + failure;
      toasts::error_toast(msg);
      status_->setText(QString::fromStdString(msg));
    } else if (status == 200) {
      toasts::success_toast("If your email exists, a reset link was sent.");
      status_->setText("Check your email for the reset link.");
      send_btn_->setEnabled(true);
      close_faded();
      return;
    } else {
      http::Response r;
      r.body = body;
      const auto parsed = r.parse_json();
      std::string msg = body;
      if (parsed && parsed->is_object() && parsed->contains("error") &&
          (*parsed)["error"].is_string() && !(*parsed)["error"].get<std::string>().empty())
        msg = (*parsed)["error"].get<std::string>();
      msg = velloq::utils::bounded_text(msg);
      toasts::error_toast(msg);
      status_->setText(QString::fromStdString("Server error: " + msg));
    }
  });
  send_btn_->setEnabled(true);
}

QWidget* show_forgot_password_popup(QWidget* owner, const std::string& proposed) {
  if (!owner) owner = accounts::signin::root();
  auto* w = new ResetWindow(owner, proposed);
  velloq::ui::fade::set_window_alpha(w, 0.0);
  w->setWindowModality(Qt::ApplicationModal);
  w->show();
  w->raise();
  w->activateWindow();
  w->address_entry()->setFocus(Qt::OtherFocusReason);
  velloq::ui::fade::fade_in(w, 1.0);
  return w;
}

}  // namespace velloq::ui::reset_window
