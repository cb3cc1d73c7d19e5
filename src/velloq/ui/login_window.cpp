#include "velloq/ui/login_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <utility>

#include "accounts/google_signin.h"
#include "accounts/legal.h"
#include "accounts/reveal.h"
#include "accounts/signin.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "platform/system.h"
#include "velloq/fonts.h"
#include "velloq/geometry.h"
#include "velloq/imaging.h"
#include "velloq/theme.h"
#include "velloq/ui/code_window.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/reset_window.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace velloq::ui::login_window {

namespace {

namespace http = velloq::http_client;
namespace signin = accounts::signin;
using json = nlohmann::ordered_json;
using velloq::utils::trim;

constexpr int MAX_WIDTH = 520;
constexpr int MIN_WIDTH = 400;
constexpr int MAX_HEIGHT = 640;
constexpr int MIN_HEIGHT = 350;
constexpr int SCREEN_MARGIN = 40;
constexpr int SIDE_MARGIN = 34;
constexpr int GOOGLE_ICON_SIZE = 18;
constexpr int USER_ICON_SIZE = 26;
constexpr int EYE_SIZE = 18;
constexpr int BOTTOM_BAR_PAD = 10;  // above and below each of the bottom bar's links
// The bottom bar's links: the site by its host name, and the site's help pages.
constexpr const char* SITE_LINK_FALLBACK = "Website";
constexpr const char* HELP_LINK_TEXT = "Help";
constexpr const char* HELP_PATH = "/help";
constexpr int LOGIN_TIMEOUT_S = 10;
constexpr int LOGIN_RETRY_TIMEOUT_S = 35;
constexpr int MIN_PASSWORD = 16;
constexpr int MAX_PASSWORD = 35;
constexpr int CODE_SENT_TOAST_MS = 5000;
constexpr int REGISTER_VERIFY_TOAST_MS = 6500;
constexpr int REGISTER_OK_TOAST_MS = 3500;
constexpr int REGISTER_FAIL_TOAST_MS = 4500;
constexpr int REGISTER_CONNECT_TOAST_MS = 5000;
constexpr const char* DEVICE_NAME = "Quorlan Desktop";
constexpr const char* EMAIL_PLACEHOLDER = "Email";
constexpr const char* PASSWORD_PLACEHOLDER = "Password";
constexpr const char* RETYPE_PLACEHOLDER = "Retype Password";
constexpr const char* CORNER = "bottom_left";

std::string color(const char* key, std::initializer_list<const char*> fallbacks = {}) {
  const auto& c = velloq::theme::get_colors();
  if (auto it = c.find(key); it != c.end() && !it->second.empty()) return it->second;
  for (const char* f : fallbacks)
    if (auto it = c.find(f); it != c.end() && !it->second.empty()) return it->second;
  return "#000000";
}

bool parse_hex(std::string s, int rgb[3]) {
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.size() != 6) return false;
  for (char ch : s)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  for (int i = 0; i < 3; ++i)
    rgb[i] = std::stoi(s.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16);
  return true;
}

QFont font_or(const char* name, int fallback_pt, bool bold = false) {
  if (auto f = velloq::fonts::shared_font(name)) return *f;
  QFont f("Segoe UI", fallback_pt);
  f.setBold(bold);
  return f;
}

QFont derived(QFont base, int delta, int minimum) {
  base.setPointSize(std::max(minimum, base.pointSize() + delta));
  return base;
}

bool debug_popup_flag() {
  const char* v = std::getenv("QZ_DEBUG_LOGIN_POPUP");
  if (!v) return false;
  std::string s = trim(v);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == "1" || s == "y" || s == "on" || s == "yes" || s == "true";
}

// The sign-in module's resource folder (velloq/ui in the data folder); `icons` lies inside it.
std::filesystem::path module_dir() {
  return core::_app_resource_base_dir() / "velloq" / "ui";
}

// The image in the module's folder at size x size, resized with the Lanczos filter; an empty
// pixmap when the file is missing or unreadable.
QPixmap load_icon(const std::string& relative, int size) {
  QPixmap p;
  core::guarded("sign-in icon", [&] {
    const auto image = velloq::imaging::decode_file(module_dir() / relative);
    if (image && !image->isNull())
      p = QPixmap::fromImage(velloq::imaging::resize_lanczos(*image, size, size));
  });
  return p;
}

QRect primary_rect() {
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->geometry();
  return QRect(0, 0, 1366, 768);
}

bool ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Link colours: `accent` at rest, `button_hover_bg` while the pointer is over the link, and the
// hand cursor.
void _bind_link_hover(QLabel* label) {
  label->setCursor(Qt::PointingHandCursor);
  const QString normal = QString::fromStdString(color("accent", {"fg"}));
  const QString hover = QString::fromStdString(color("button_hover_bg", {"accent", "fg"}));
  label->setStyleSheet(
      QString("QLabel { color: %1; } QLabel:hover { color: %2; }").arg(normal, hover));
}

QLabel* link_label(const QString& text, QWidget* parent, const QFont& font) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  _bind_link_hover(l);
  return l;
}

// Opens a page of the product's web site in the browser. The site's origin is a setting, so
// anything but an absolute http or https address is left unopened.
void open_web_page(const std::string& url) {
  if (!platform::is_web_address(url)) {
    core::logging::get_logger("root").warning("Sign-in window link not opened: not a web address");
    return;
  }
  platform::system().open_url(url);
}

// A label that runs `fn` when clicked.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease) {
      core::guarded("sign-in link", fn_);
      return true;
    }
    return false;
  }

 private:
  std::function<void()> fn_;
};

void on_click(QLabel* label, std::function<void()> fn) {
  label->installEventFilter(new ClickFilter(label, std::move(fn)));
}

// The show/hide buttons' images for the theme: the themed pair, with the plain pair taking the
// place of a themed image that is missing. The plain pair counts only when both load.
std::pair<QPixmap, QPixmap> load_eye_images(bool dark_theme) {
  QPixmap open = load_icon(
      dark_theme ? "icons/login_eye_open_light.png" : "icons/login_eye_open_dark.png", EYE_SIZE);
  QPixmap closed =
      load_icon(dark_theme ? "icons/login_eye_closed_light.png" : "icons/login_eye_closed_dark.png",
                EYE_SIZE);
  if (open.isNull() || closed.isNull()) {
    const QPixmap plain_open = load_icon("eye.png", EYE_SIZE);
    const QPixmap plain_closed = load_icon("eye_off.png", EYE_SIZE);
    if (!plain_open.isNull() && !plain_closed.isNull()) {
      if (open.isNull()) open = plain_open;
      if (closed.isNull()) closed = plain_closed;
    }
  }
  return {open, closed};
}

QPointer<LoginWindow>& current_window() {
  static QPointer<LoginWindow> w;
  return w;
}

}  // namespace

// ---- small shared operations ----

QSize get_adaptive_size(QSize screen) {
  return {std::min(MAX_WIDTH, std::max(MIN_WIDTH, screen.width() - SCREEN_MARGIN)),
          std::min(MAX_HEIGHT, std::max(MIN_HEIGHT, screen.height() - SCREEN_MARGIN))};
}

std::string _blend_hex(const std::string& bg, const std::string& fg, double alpha) {
  int b[3], f[3];
  if (!parse_hex(bg, b) || !parse_hex(fg, f)) return bg.empty() ? fg : bg;
  char out[8];
  int c[3];
  for (int i = 0; i < 3; ++i) c[i] = static_cast<int>(std::floor(b[i] + (f[i] - b[i]) * alpha));
  std::snprintf(out, sizeof out, "#%02x%02x%02x", c[0], c[1], c[2]);
  return out;
}

bool _is_dark_hex(const std::string& value) {
  int c[3];
  if (!parse_hex(value, c)) return true;
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2] < 140;
}

std::string registration_error(const std::string& email, const std::string& password,
                               const std::string& retype, bool terms_accepted) {
  if (email.empty() || email == EMAIL_PLACEHOLDER) return "Please enter your email.";
  if (password.empty() || password == PASSWORD_PLACEHOLDER) return "Please enter your password.";
  if (retype.empty() || retype == RETYPE_PLACEHOLDER) return "Please retype your password.";
  if (password != retype) return "Passwords do not match.";
  if (!terms_accepted) return "You must accept the terms to register.";
  const std::u32string chars = QString::fromStdString(password).toStdU32String();
  if (chars.size() < MIN_PASSWORD) return "Password must be at least 16 characters.";
  if (chars.size() > MAX_PASSWORD) return "Password must be at most 35 characters.";
  auto any = [&](auto pred) { return std::any_of(chars.begin(), chars.end(), pred); };
  if (!any([](char32_t c) { return c >= 'A' && c <= 'Z'; }))
    return "Password must include at least one uppercase letter.";
  if (!any([](char32_t c) { return c >= 'a' && c <= 'z'; }))
    return "Password must include at least one lowercase letter.";
  if (!any([](char32_t c) { return c >= '0' && c <= '9'; }))
    return "Password must include at least one number.";
  if (!any([](char32_t c) { return !ascii_alnum(c); }))
    return "Password must include at least one symbol.";
  return {};
}

// ---- the window ----

LoginWindow::LoginWindow(QWidget* root, std::function<void()> start_mode_selector,
                         const std::string& notice)
    : QWidget(root, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                        Qt::WindowMinimizeButtonHint),
      root_(root),
      start_mode_selector_(std::move(start_mode_selector)),
      notice_text_(notice) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle("Login");
  setObjectName("LoginWindow");
  build();
}

LoginWindow::~LoginWindow() {
  clear_secrets();
}

void LoginWindow::clear_secrets() {
  // The typed passwords leave the window's memory with it.
  for (QLineEdit* e : {password_, retype_})
    if (e) {
      QString t = e->text();
      t.fill(QChar(' '));
      e->setText(QString());
    }
}

QString LoginWindow::placeholder_of(const QLineEdit* entry) const {
  if (entry == email_) return EMAIL_PLACEHOLDER;
  if (entry == password_) return PASSWORD_PLACEHOLDER;
  return RETYPE_PLACEHOLDER;
}

std::string LoginWindow::field_text(QLineEdit* entry) const {
  const QString t = entry->text();
  if (entry->property("qz_placeholder").toBool() && t == placeholder_of(entry)) return {};
  return t.toStdString();
}

void LoginWindow::style_entry(QLineEdit* entry, bool placeholder) {
  const std::string fg = color("fg");
  const std::string ph = color("secondary_fg", {"fg"});
  const std::string field = color("text_bg", {"secondary_bg", "bg"});
  const QString right = entry == email_ ? "10px" : "0px";
  entry->setStyleSheet(
      QString("QLineEdit { border: none; background: %1; color: %2; padding: 8px %3 8px 10px;"
              " lineedit-password-character: 42; }")
          .arg(QString::fromStdString(field), QString::fromStdString(placeholder ? ph : fg),
               right));
}

void LoginWindow::set_masked(QLineEdit* entry, bool masked) {
  entry->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

void LoginWindow::show_eye(QToolButton* button, bool open) {
  // A missing image leaves the button without one.
  const QPixmap& image = open ? eye_open_ : eye_closed_;
  button->setIcon(image.isNull() ? QIcon() : QIcon(image));
}

void LoginWindow::mask_for_typing(QLineEdit* entry) {
  // The field, its eye and its flag agree: masked, the closed eye, and the next click on the eye
  // shows the text.
  set_masked(entry, true);
  if (entry == password_) {
    show_pw_ = false;
    show_eye(eye_, false);
  } else if (entry == retype_) {
    retype_show_pw_ = false;
    show_eye(retype_eye_, false);
  }
}

void LoginWindow::set_placeholder(QLineEdit* entry, bool on) {
  entry->setProperty("qz_placeholder", on);
  if (on) {
    if (entry != email_) set_masked(entry, false);
    entry->setText(placeholder_of(entry));
  }
  style_entry(entry, on);
}

void LoginWindow::build() {
  velloq::theme::apply_styles();
  const QString bg = QString::fromStdString(color("bg"));
  const QString fg = QString::fromStdString(color("fg"));
  const QString sfg = QString::fromStdString(color("secondary_fg", {"fg"}));
  const QString sbg = QString::fromStdString(color("secondary_bg", {"bg"}));
  const std::string border =
      _blend_hex(color("bg"), color("fg"), _is_dark_hex(color("bg")) ? 0.18 : 0.28);
  const QString field_bg = QString::fromStdString(color("text_bg", {"secondary_bg", "bg"}));
  const QFont body = font_or("FONT_NORMAL", 12);
  const QFont bold = font_or("FONT_BOLD", 12, true);
  const QFont small = derived(body, -2, 10);
  const QFont title_font = derived(bold, 5, 16);
  const QFont bar_font = derived(body, -2, 10);  // the body font's family and weight
  const bool dark = _is_dark_hex(color("bg"));

  setStyleSheet(QString("#LoginWindow { background: %1; }").arg(bg));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  hero_ = new QFrame(this);
  hero_->setObjectName("loginHero");
  hero_->setStyleSheet(QString("#loginHero { background: %1; }").arg(sbg));
  auto* hero_row = new QHBoxLayout(hero_);
  hero_row->setContentsMargins(SIDE_MARGIN, 14, SIDE_MARGIN, 14);
  const QPixmap user_icon =
      load_icon(dark ? "icons/window_login_user_dark.png" : "icons/window_login_user_light.png",
                USER_ICON_SIZE);
  if (!user_icon.isNull()) {
    user_icon_ = new QLabel(hero_);
    user_icon_->setPixmap(user_icon);
    hero_row->addWidget(user_icon_);
    hero_row->addSpacing(12);
  }
  title_ = new QLabel("Welcome back", hero_);
  title_->setFont(title_font);
  title_->setStyleSheet(QString("color: %1; background: transparent;").arg(fg));
  hero_row->addWidget(title_);
  hero_row->addStretch(1);
  column->addWidget(hero_);

  auto* form = new QWidget(this);
  // Selected by name: a bare rule would cascade onto the themed buttons inside.
  form->setObjectName("loginForm");
  form->setAttribute(Qt::WA_StyledBackground, true);
  form->setStyleSheet(QString("#loginForm { background: %1; }").arg(bg));
  grid_ = new QGridLayout(form);
  grid_->setContentsMargins(SIDE_MARGIN, 10, SIDE_MARGIN, 14);
  grid_->setVerticalSpacing(0);
  column->addWidget(form, 1);

  // The bottom bar: the product's web site on the left, its help pages on the right.
  auto* bar = new QFrame(this);
  bar->setObjectName("loginBottomBar");
  bar->setStyleSheet(QString("#loginBottomBar { background: %1; }").arg(sbg));
  {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
    row->setSpacing(0);
    const std::string site = accounts::legal::product_site_url();
    const QString host = QUrl(QString::fromStdString(site)).host();
    site_link_ = link_label(host.isEmpty() ? QString(SITE_LINK_FALLBACK) : host, bar, bar_font);
    help_link_ = link_label(HELP_LINK_TEXT, bar, bar_font);
    for (QLabel* l : {site_link_, help_link_})
      l->setContentsMargins(0, BOTTOM_BAR_PAD, 0, BOTTOM_BAR_PAD);
    on_click(site_link_, [site] { open_web_page(site + "/"); });
    on_click(help_link_, [site] { open_web_page(site + HELP_PATH); });
    row->addWidget(site_link_);
    row->addStretch(1);
    row->addWidget(help_link_);
  }
  column->addWidget(bar);

  subtitle_ = new QLabel("Sign in to your account", form);
  subtitle_->setFont(body);
  subtitle_->setStyleSheet(QString("color: %1;").arg(sfg));

  // The service's own words: bounded, and shown as text, never as markup.
  notice_ =
      new QLabel(QString::fromStdString(velloq::utils::bounded_text(trim(notice_text_))), form);
  notice_->setTextFormat(Qt::PlainText);
  notice_->setFont(small);
  notice_->setWordWrap(true);
  notice_->setMaximumWidth(360);
  notice_->setAlignment(Qt::AlignCenter);
  notice_->setStyleSheet(
      QString("color: %1;").arg(QString::fromStdString(color("error_fg", {"accent", "fg"}))));
  notice_->setVisible(!trim(notice_->text().toStdString()).empty());

  google_btn_ = new QPushButton("Continue with Google", form);
  velloq::theme::set_widget_style(google_btn_, "TButton");
  if (QPixmap g = load_icon("icons/login_google.png", GOOGLE_ICON_SIZE); !g.isNull()) {
    google_btn_->setIcon(QIcon(g));
    google_btn_->setIconSize(QSize(GOOGLE_ICON_SIZE, GOOGLE_ICON_SIZE));
  }
  connect(google_btn_, &QPushButton::clicked, this, [] {
    core::guarded("Google sign-in", [] { accounts::google_signin::on_google_login(); });
  });

  divider_ = new QWidget(form);
  {
    auto* row = new QHBoxLayout(divider_);
    row->setContentsMargins(0, 8, 0, 8);
    const QString line_color = QString::fromStdString(color("border", {"secondary_bg"}));
    auto line = [&] {
      auto* l = new QFrame(divider_);
      l->setFixedHeight(1);
      l->setStyleSheet(QString("background: %1;").arg(line_color));
      return l;
    };
    auto* word = new QLabel("or", divider_);
    word->setFont(small);
    word->setStyleSheet(QString("color: %1;").arg(sfg));
    row->addWidget(line(), 1);
    row->addSpacing(10);
    row->addWidget(word);
    row->addSpacing(10);
    row->addWidget(line(), 1);
  }

  email_label_ = new QLabel("Email", form);
  password_label_ = new QLabel("Password", form);
  for (QLabel* l : {email_label_, password_label_}) {
    l->setFont(bold);
    l->setStyleSheet(QString("color: %1;").arg(fg));
  }

  auto make_field = [&](QLineEdit*& entry, QToolButton** eye, int eye_right) {
    auto* frame = new QFrame(form);
    frame->setObjectName("field");
    frame->setStyleSheet(QString("#field { border: 1px solid %1; background: %2; }")
                             .arg(QString::fromStdString(border), field_bg));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(1, 1, eye ? eye_right : 1, 1);
    row->setSpacing(0);
    entry = new QLineEdit(frame);
    entry->setFont(body);
    entry->setFrame(false);
    entry->setAttribute(Qt::WA_MacShowFocusRect, false);
    entry->installEventFilter(this);
    row->addWidget(entry, 1);
    if (eye) {
      *eye = new QToolButton(frame);
      (*eye)->setAutoRaise(true);
      (*eye)->setCursor(Qt::PointingHandCursor);
      (*eye)->setIconSize(QSize(EYE_SIZE, EYE_SIZE));
      (*eye)->setStyleSheet(
          QString("QToolButton { border: none; background: %1; color: %2; }").arg(field_bg, fg));
      row->addSpacing(6);
      row->addWidget(*eye);
    }
    return frame;
  };
  email_frame_ = make_field(email_, nullptr, 0);
  password_frame_ = make_field(password_, &eye_, 10);
  retype_frame_ = make_field(retype_, &retype_eye_, 8);
  connect(eye_, &QToolButton::clicked, this, [this] { toggle_password(); });
  connect(retype_eye_, &QToolButton::clicked, this, [this] { toggle_retype_password(); });

  options_row_ = new QWidget(form);
  {
    auto* row = new QHBoxLayout(options_row_);
    row->setContentsMargins(0, 0, 0, 0);
    remember_ = new QCheckBox("Remember me", options_row_);
    remember_->setFont(small);
    // A styled indicator draws no tick of its own: the ticked state is filled with the accent.
    remember_->setStyleSheet(
        QString("QCheckBox { color: %1; } QCheckBox::indicator { width: 12px; height: 12px;"
                " background: %2; border: 1px solid %3; }"
                " QCheckBox::indicator:checked { background: %4; }")
            .arg(fg, sbg, QString::fromStdString(border),
                 QString::fromStdString(color("accent", {"fg"}))));
    forgot_ = new QToolButton(options_row_);
    forgot_->setText("Forgot?");
    forgot_->setFont(small);
    forgot_->setAutoRaise(true);
    forgot_->setCursor(Qt::PointingHandCursor);
    forgot_->setStyleSheet(
        QString("QToolButton { border: none; color: %1; background: transparent; }"
                " QToolButton:pressed { color: %2; }")
            .arg(QString::fromStdString(color("accent", {"fg"})),
                 QString::fromStdString(color("button_hover_bg", {"accent", "fg"}))));
    forgot_->installEventFilter(this);
    connect(forgot_, &QToolButton::clicked, this, [this] { open_forgot(); });
    row->addWidget(remember_);
    row->addStretch(1);
    row->addWidget(forgot_);
  }

  login_btn_ = new QPushButton("Sign in", form);
  velloq::theme::set_widget_style(login_btn_, "TButton");
  connect(login_btn_, &QPushButton::clicked, this, [this] { start_login_from_fields(); });

  auto invite = [&](const char* lead, const char* link, std::function<void()> fn) {
    auto* w = new QWidget(form);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* l = new QLabel(lead, w);
    l->setFont(small);
    l->setStyleSheet(QString("color: %1;").arg(sfg));
    auto* a = link_label(link, w, small);
    on_click(a, std::move(fn));
    row->addStretch(1);
    row->addWidget(l);
    row->addWidget(a);
    row->addStretch(1);
    return w;
  };
  signup_invite_ =
      invite("Don't have an account? ", "Sign up", [this] { show_registration_fields(); });
  signin_invite_ =
      invite("Already have an account? ", "Sign in", [this] { hide_registration_fields(); });

  terms_row_ = new QWidget(form);
  {
    auto* row = new QHBoxLayout(terms_row_);
    row->setContentsMargins(0, 0, 0, 0);
    terms_ = new QCheckBox("Accept terms", terms_row_);
    terms_->setFont(small);
    terms_->setStyleSheet(remember_->styleSheet());
    terms_->setChecked(true);
    auto* view = link_label("(View terms)", terms_row_, small);
    on_click(view, [] { open_web_page(accounts::legal::legal_page_url("terms")); });
    row->addWidget(terms_);
    row->addSpacing(5);
    row->addWidget(view);
    row->addStretch(1);
  }

  register_btn_ = new QPushButton("Sign up", form);
  velloq::theme::set_widget_style(register_btn_, "TButton");
  connect(register_btn_, &QPushButton::clicked, this,
          [this] { do_register(field_text(email_), field_text(password_), field_text(retype_)); });

  // Fields and their starting texts.
  json settings = core::current() ? core::current()->settings() : json::object();
  const json last_email = settings.value("last_login_email", json());
  if (last_email.is_string() && !last_email.get<std::string>().empty()) {
    email_->setText(QString::fromStdString(last_email.get<std::string>()));
    email_->setProperty("qz_placeholder", false);
    style_entry(email_, false);
  } else {
    set_placeholder(email_, true);
  }
  set_placeholder(password_, true);
  set_placeholder(retype_, true);
  const json remember = settings.value("remember_email", json(true));
  remember_->setChecked(velloq::utils::truthy(remember));
  std::tie(eye_open_, eye_closed_) = load_eye_images(dark);
  for (QToolButton* b : {eye_, retype_eye_}) show_eye(b, false);

  layout_rows();
}

void LoginWindow::layout_rows() {
  for (QWidget* w :
       {static_cast<QWidget*>(subtitle_), static_cast<QWidget*>(notice_),
        static_cast<QWidget*>(google_btn_), divider_, static_cast<QWidget*>(email_label_),
        static_cast<QWidget*>(email_frame_), static_cast<QWidget*>(password_label_),
        static_cast<QWidget*>(password_frame_), options_row_, static_cast<QWidget*>(login_btn_),
        signup_invite_, static_cast<QWidget*>(retype_frame_), terms_row_,
        static_cast<QWidget*>(register_btn_), signin_invite_})
    grid_->removeWidget(w);
  while (QLayoutItem* item = grid_->takeAt(0)) delete item;

  const bool up = mode_ == Mode::SignUp;
  int row = 0;
  // Each row: the widget, then its space below; the space above goes in as its own spacer row.
  auto add = [&](QWidget* w, int above, int below) {
    if (above) grid_->addItem(new QSpacerItem(0, above), row++, 0, 1, 2);
    grid_->addWidget(w, row++, 0, 1, 2);
    if (below) grid_->addItem(new QSpacerItem(0, below), row++, 0, 1, 2);
    w->show();
  };
  add(subtitle_, 8, 18);
  if (!trim(notice_->text().toStdString()).empty())
    add(notice_, 0, 12);
  else
    notice_->hide();
  add(google_btn_, 0, 16);
  add(divider_, 0, 18);
  add(email_label_, 0, 6);
  add(email_frame_, 0, 14);
  add(password_label_, 0, 6);
  add(password_frame_, 0, up ? 14 : 6);
  if (up) {
    add(retype_frame_, 0, 14);
    add(terms_row_, 0, 14);
    add(register_btn_, 0, 14);
    add(signin_invite_, 0, 0);
    for (QWidget* w : {options_row_, static_cast<QWidget*>(login_btn_), signup_invite_}) w->hide();
  } else {
    add(options_row_, 0, 14);
    add(login_btn_, 0, 14);
    add(signup_invite_, 0, 0);
    for (QWidget* w : {static_cast<QWidget*>(retype_frame_), terms_row_,
                       static_cast<QWidget*>(register_btn_), signin_invite_})
      w->hide();
  }
  grid_->setRowStretch(99, 1);
}

void LoginWindow::show_registration_fields() {
  mode_ = Mode::SignUp;
  setWindowTitle("Register");
  google_btn_->setText("Continue with Google");
  title_->setText("Create an account");
  subtitle_->setText("Sign up to get started");
  hero_->layout()->setContentsMargins(SIDE_MARGIN, 18, SIDE_MARGIN, 18);
  layout_rows();
  force_window_resize();
  _reset_login_clickability(retype_);
}

void LoginWindow::hide_registration_fields() {
  mode_ = Mode::SignIn;
  setWindowTitle("Login");
  google_btn_->setText("Continue with Google");
  title_->setText("Welcome back");
  subtitle_->setText("Sign in to your account");
  hero_->layout()->setContentsMargins(SIDE_MARGIN, 18, SIDE_MARGIN, 18);
  layout_rows();
  force_window_resize();
  _reset_login_clickability(email_);
}

void LoginWindow::_reset_login_clickability(QLineEdit* focus) {
  core::guarded("sign-in clickability", [&] {
    if (QWidget::mouseGrabber() == this) releaseMouse();
    if (QWidget::keyboardGrabber() == this) releaseKeyboard();
    unsetCursor();
    raise();
    for (QWidget* w : {static_cast<QWidget*>(login_btn_), static_cast<QWidget*>(register_btn_),
                       static_cast<QWidget*>(email_), static_cast<QWidget*>(password_),
                       static_cast<QWidget*>(retype_)})
      w->setEnabled(true);
    (focus ? focus : email_)->setFocus(Qt::OtherFocusReason);
  });
}

void LoginWindow::set_initial_geometry() {
  const QSize size = get_adaptive_size(primary_rect().size());
  setFixedSize(size);
  core::App* a = core::current();
  const json s = a ? a->settings() : json::object();
  auto centre_on = [&](const velloq::geometry::Rect& m) {
    return QPoint(m.x + (m.width - size.width()) / 2, m.y + (m.height - size.height()) / 2);
  };
  std::optional<QPoint> pos;
  core::guarded("sign-in placement: monitor hint", [&] {
    const json hx = s.value("login_monitor_hint_x", json()),
               hy = s.value("login_monitor_hint_y", json());
    if (!hx.is_number() || !hy.is_number()) return;
    const auto m = velloq::geometry::_monitor_bounds_for_point(hx.get<double>(), hy.get<double>());
    if (m.width <= 0) return;
    pos = centre_on(m);
    if (a) {
      a->with_settings([](json& live) {
        live.erase("login_monitor_hint_x");
        live.erase("login_monitor_hint_y");
      });
      a->save_settings();
    }
  });
  if (!pos)
    core::guarded("sign-in placement: last position", [&] {
      const json lx = s.value("last_login_popup_x", json()),
                 ly = s.value("last_login_popup_y", json());
      if (!lx.is_number() || !ly.is_number()) return;
      const auto d = velloq::geometry::_virtual_screen_bounds();
      if (d.width <= 0) return;
      pos = QPoint(std::max(d.x, std::min(lx.get<int>(), d.x + d.width - size.width())),
                   std::max(d.y, std::min(ly.get<int>(), d.y + d.height - size.height())));
    });
  if (!pos && root_)
    core::guarded("sign-in placement: root window", [&] {
      const auto m = velloq::geometry::_monitor_bounds_for_point(root_->x(), root_->y());
      if (m.width > 0) pos = centre_on(m);
    });
  if (!pos) {
    const QRect p = primary_rect();
    pos = QPoint(p.x() + (p.width() - size.width()) / 2, p.y() + (p.height() - size.height()) / 2);
  }
  move(*pos);
}

void LoginWindow::_show_popup_now() {
  if (shown_once_) return;
  shown_once_ = true;
  set_initial_geometry();
  show();
  raise();
  activateWindow();
  (email_->property("qz_placeholder").toBool() ? email_ : password_)
      ->setFocus(Qt::OtherFocusReason);
  core::guarded("sign-in fade-in", [&] { velloq::ui::fade::fade_in(this, 1.0); });
}

void LoginWindow::force_window_resize() {
  const QSize size = get_adaptive_size(primary_rect().size());
  setFixedSize(size);
  auto centre = [&](const velloq::geometry::Rect& m) {
    move(m.x + (m.width - size.width()) / 2, m.y + (m.height - size.height()) / 2);
  };
  auto m = velloq::geometry::_monitor_bounds_for_point(frameGeometry().x(), frameGeometry().y());
  if (m.width <= 0 && root_)
    m = velloq::geometry::_monitor_bounds_for_point(root_->x(), root_->y());
  if (m.width > 0) {
    centre(m);
    return;
  }
  const QRect p = primary_rect();
  centre({p.x(), p.y(), p.width(), p.height()});
}

void LoginWindow::toggle_password() {
  show_pw_ = !show_pw_;
  if (!password_->property("qz_placeholder").toBool()) set_masked(password_, !show_pw_);
  show_eye(eye_, show_pw_);
}

void LoginWindow::toggle_retype_password() {
  retype_show_pw_ = !retype_show_pw_;
  if (!retype_->property("qz_placeholder").toBool()) set_masked(retype_, !retype_show_pw_);
  show_eye(retype_eye_, retype_show_pw_);
}

void LoginWindow::_paste_into_password_entry(QLineEdit* entry) {
  core::guarded("password paste", [&] {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return;
    const QString text = cb->text();
    if (entry->property("qz_placeholder").toBool()) {
      entry->setProperty("qz_placeholder", false);
      entry->clear();
    }
    mask_for_typing(entry);
    style_entry(entry, false);
    if (entry->hasSelectedText()) entry->del();
    entry->insert(text);
  });
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* entry = qobject_cast<QLineEdit*>(watched);
  const bool secret = entry && (entry == password_ || entry == retype_);
  if (watched == forgot_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      open_forgot();
      return true;
    }
  }
  if (!entry) return QWidget::eventFilter(watched, event);
  bool handled = false;
  core::guarded("sign-in field", [&] {
    switch (event->type()) {
      case QEvent::FocusIn:
        if (entry->property("qz_placeholder").toBool() && entry->text() == placeholder_of(entry)) {
          entry->setProperty("qz_placeholder", false);
          entry->clear();
          style_entry(entry, false);
          if (secret) mask_for_typing(entry);
        }
        break;
      case QEvent::FocusOut:
        if (entry->text().isEmpty()) set_placeholder(entry, true);
        break;
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(event);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
            (entry == email_ || entry == password_)) {
          start_login_from_fields();
          handled = true;
        } else if (secret &&
                   ((k->key() == Qt::Key_V && (k->modifiers() & Qt::ControlModifier)) ||
                    (k->key() == Qt::Key_Insert && (k->modifiers() & Qt::ShiftModifier)))) {
          _paste_into_password_entry(entry);
          handled = true;
        }
        break;
      }
      case QEvent::ContextMenu:
        if (secret) {
          entry->setFocus(Qt::MouseFocusReason);
          QMenu menu(entry);
          QAction* paste = menu.addAction("Paste");
          if (menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos()) == paste)
            _paste_into_password_entry(entry);
          handled = true;
        }
        break;
      default:
        break;
    }
  });
  return handled || QWidget::eventFilter(watched, event);
}

void LoginWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && shown_once_) {
    close_popup(true);
    return;
  }
  // Return elsewhere in the window does nothing.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  QWidget::keyPressEvent(event);
}

void LoginWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  event->ignore();
  close_popup(true);
}

void LoginWindow::close_popup(bool exit_app) {
  if (closing_) return;
  closing_ = true;
  core::guarded("sign-in window position", [&] {
    const QPoint p = frameGeometry().topLeft();
    if (core::App* a = core::current()) {
      a->with_settings([&](json& s) {
        s["last_login_popup_x"] = p.x();
        s["last_login_popup_y"] = p.y();
      });
      a->save_settings();
    }
  });
  if (signin::_login_win_ref() == this) signin::set_login_win_ref(nullptr);
  clear_secrets();
  hide();
  deleteLater();
  if (exit_app && root_) core::tray_port().quit();
}

void LoginWindow::open_forgot() {
  core::guarded("forgot password", [&] {
    reset_window::show_forgot_password_popup(this, email_->text().toStdString());
  });
}

void LoginWindow::start_login_from_fields() {
  do_login(field_text(email_), field_text(password_));
}

void LoginWindow::do_login(const std::string& email, const std::string& password) {
  if (in_flight_) return;
  if (email.empty() || email == EMAIL_PLACEHOLDER) {
    toasts::error_toast("Please enter your email.");
    return;
  }
  if (password.empty() || password == PASSWORD_PLACEHOLDER) {
    toasts::error_toast("Please enter your password.");
    return;
  }
  core::App* a = core::current();
  if (!a) return;
  in_flight_ = true;
  login_btn_->setEnabled(false);
  core::logging::register_secret(password);
  QPointer<LoginWindow> self(this);
  const std::string url = signin::get_backend_url() + "/login";
  a->workers().start("signin.login", [a, self, url, email, password] {
    json trusted = nullptr;
    const json map = a->setting("trusted_device_tokens");
    if (map.is_object() && map.contains(email) && map[email].is_string()) trusted = map[email];
    http::Options options;
    options.json_body = json{{"email", email},
                             {"password", password},
                             {"trusted_device_token", trusted},
                             {"device_name", DEVICE_NAME}};
    const http::Response r =
        signin::_backend_request("POST", url, LOGIN_TIMEOUT_S, LOGIN_RETRY_TIMEOUT_S, options);
    options.json_body.reset();
    core::logging::unregister_secret(password);
    a->ui_post([self, r, email] {
      if (!self) return;
      self->handle_login_reply(r.status, r.body, !r.ok(), r.error_text, email);
    });
  });
}

void LoginWindow::handle_login_reply(long status, const std::string& body, bool failed,
                                     const std::string& failure, const std::string& email) {
  std::string handling_error;
  try {
    auto done = [this] {
      in_flight_ = false;
      login_btn_->setEnabled(true);
    };
    if (failed) {
      done();
      toasts::error_toast("Could not connect to server: " + failure);
      return;
    }
    http::Response r;
    r.status = status;
    r.body = body;
    const auto parsed = r.parse_json();
    const bool is_object = parsed && parsed->is_object();
    const json reply = is_object ? *parsed : json::object();
    auto truthy = [&](const char* key) {
      return reply.contains(key) && velloq::utils::truthy(reply[key]);
    };
    // The reply's own texts are shown in toasts: bounded.
    auto text = [&](const char* key) {
      return reply.contains(key) && reply[key].is_string()
                 ? velloq::utils::bounded_text(reply[key].get<std::string>())
                 : std::string();
    };
    if (status == 202 && truthy("mfa_required")) {
      done();
      std::string msg = trim(text("message"));
      if (msg.empty()) msg = "Verification code sent.";
      toasts::show_toast(msg + " If it does not arrive in 30s, click Resend.", "info",
                         CODE_SENT_TOAST_MS, CORNER);
      try {
        velloq::ui::code_window::show_email_code_popup(email, start_mode_selector_, this);
      } catch (const std::exception& e) {
        toasts::error_toast(std::string("Failed to show verification modal: ") + e.what());
      }
      return;
    }
    if (status == 403 && truthy("email_verification_required")) {
      done();
      const std::string e = text("error");
      toasts::error_toast(
          e.empty() ? "Please verify your email using the link we sent before logging in." : e);
      return;
    }
    // A token no real session has (empty, or longer than any real one) makes this an invalid
    // reply, handled by the last row.
    if (status == 200 && !signin::reply_token(reply).empty()) {
      signin::LoginSuccess s;
      s.flow = signin::LoginFlow::Password;
      s.reply = reply;
      s.window = this;
      s.email = email;
      s.remember_email = remember_->isChecked();
      s.start_mode_selector = start_mode_selector_;
      closing_ = true;  // the success steps destroy the window; the program goes on
      signin::_complete_login_success(s);
      in_flight_ = false;
      return;
    }
    done();
    const std::string e = text("error");
    if (is_object && !e.empty())
      toasts::error_toast(e);
    else
      toasts::error_toast("Server error (" + std::to_string(status) + "): " +
                          (body.empty() ? "Unknown error" : velloq::utils::bounded_text(body)));
  } catch (const std::exception& e) {
    handling_error = e.what();
  } catch (...) {
    handling_error = "unknown failure";
  }
  if (!handling_error.empty()) {
    core::logging::get_logger("root").error("Login reply handling failed: " + handling_error);
    in_flight_ = false;
    core::guarded("sign-in button", [&] { login_btn_->setEnabled(true); });
    toasts::error_toast("Login could not be completed: " + handling_error);
  }
}

void LoginWindow::do_register(const std::string& email, const std::string& password,
                              const std::string& retype) {
  const std::string problem = registration_error(email, password, retype, terms_->isChecked());
  if (!problem.empty()) {
    toasts::error_toast(problem);
    return;
  }
  core::App* a = core::current();
  if (!a) return;
  register_btn_->setEnabled(false);
  core::logging::register_secret(password);
  QPointer<LoginWindow> self(this);
  const std::string url = signin::get_backend_url() + "/register";
  a->workers().start("signin.register", [a, self, url, email, password] {
    http::Options options;
    options.json_body = json{{"email", email}, {"password", password}};
    const http::Response r =
        signin::_backend_request("POST", url, LOGIN_TIMEOUT_S, LOGIN_RETRY_TIMEOUT_S, options);
    a->ui_post([self, r, email, password] {
      core::logging::unregister_secret(password);
      if (!self) return;
      self->handle_register_reply(r.status, r.body, !r.ok(), r.error_text, email, password);
    });
  });
}

void LoginWindow::handle_register_reply(long status, const std::string& body, bool failed,
                                        const std::string& failure, const std::string& email,
                                        const std::string& password) {
  core::guarded("sign-up reply", [&] {
    if (failed) {
      toasts::show_toast("Could not connect to server: " + failure, "error",
                         REGISTER_CONNECT_TOAST_MS, CORNER);
      register_btn_->setEnabled(true);
      return;
    }
    http::Response r;
    r.status = status;
    r.body = body;
    const auto parsed = r.parse_json();
    const json reply = parsed && parsed->is_object() ? *parsed : json::object();
    const bool success = status == 201 || (status == 200 && reply.contains("success") &&
                                           velloq::utils::truthy(reply["success"]));
    if (!success) {
      const std::string e = reply.contains("error") && reply["error"].is_string()
                                ? velloq::utils::bounded_text(reply["error"].get<std::string>())
                                : "";
      toasts::show_toast(
          e.empty() ? "Registration failed. (status=" + std::to_string(status) + ")" : e, "error",
          REGISTER_FAIL_TOAST_MS, CORNER);
      register_btn_->setEnabled(true);
      return;
    }
    const bool verify = reply.contains("verification_required") &&
                        velloq::utils::truthy(reply["verification_required"]);
    toasts::show_toast(verify ? "Registration successful! Check your email and click the "
                                "verification link before logging in."
                              : "Registration successful! You can sign in now.",
                       "success", verify ? REGISTER_VERIFY_TOAST_MS : REGISTER_OK_TOAST_MS, CORNER);
    signin::_prepare_new_account_onboarding(email);
    hide_registration_fields();
    email_->setProperty("qz_placeholder", false);
    email_->setText(QString::fromStdString(email));
    style_entry(email_, false);
    password_->setProperty("qz_placeholder", false);
    password_->setText(QString::fromStdString(password));
    show_pw_ = true;
    toggle_password();  // back to hidden, closed eye
    set_masked(password_, true);
    style_entry(password_, false);
    email_->setFocus(Qt::OtherFocusReason);
    register_btn_->setEnabled(true);
  });
}

// ---- module entry points ----

void show_login_popup(QWidget* parent, std::function<void()> start_mode_selector_func,
                      const std::string& notice_message) {
  signin::set_root(parent);
  if (parent) {
    parent->setProperty("_login_screen_active", true);
    core::guarded("invalidate login transition",
                  [&] { accounts::reveal::_invalidate_login_transition(parent); });
  }
  if (debug_popup_flag())
    core::logging::print_line("[LOGIN_POPUP] sign-in window from velloq/ui/login_window.cpp");
  if (parent)
    core::guarded("withdraw root", [&] {
      velloq::ui::fade::set_window_alpha(parent, 0.0);
      parent->hide();
    });
  auto* w = new LoginWindow(parent, std::move(start_mode_selector_func), notice_message);
  current_window() = w;
  signin::set_login_win_ref(w);
  core::guarded("window icon", [&] {
    const auto icon = core::_find_app_icon_path();
    if (!icon.empty()) {
      QIcon i(QString::fromStdString(icon.string()));
      if (!i.isNull()) {
        w->setWindowIcon(i);
        QApplication::setWindowIcon(i);
      }
    }
  });
  signin::_warm_backend_health_async();
  if (core::App* a = core::current()) {
    bool had = false;
    a->with_settings([&](json& s) {
      if (s.is_object() && s.contains("last_login_password")) {
        s.erase("last_login_password");
        had = true;
      }
    });
    if (had) a->save_settings();
  }
  // First show.
  w->_show_popup_now();
}

void close_popup(bool exit_app) {
  if (LoginWindow* w = current_window()) w->close_popup(exit_app);
}

}  // namespace velloq::ui::login_window
