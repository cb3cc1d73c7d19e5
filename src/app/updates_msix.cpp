#include "app/updates_msix.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "accounts/telemetry.h"
#include "app/startup.h"
#include "app/updates_installer.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "platform/system.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/http_client.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace app::updates {

using core::_app_resource_base_dir;
using core::App;
using core::current;
using core::guarded;
namespace logging = core::logging;

namespace {

namespace http = velloq::http_client;
using velloq::utils::trim;

// ---- constants ----
constexpr const char* PACKAGE_FAMILY_ENV = "APPX_PACKAGE_FAMILY_NAME";
constexpr const char* DOWNLOAD_BASE_ENV = "VELLOQ_DOWNLOAD_BASE_URL";
constexpr const char* SNOOZE_DAYS_ENV = "VELLOQ_MSIX_UPDATE_SNOOZE_DAYS";
constexpr std::chrono::milliseconds PACKAGE_QUERY_TIMEOUT{2000};
const http::Timeout FEED_TIMEOUT{3.05, 12.0};
constexpr int DEFAULT_SNOOZE_DAYS = 7;
constexpr int MIN_SNOOZE_DAYS = 1;
constexpr int MAX_SNOOZE_DAYS = 365;
constexpr double SECONDS_PER_DAY = 86400.0;
constexpr const char* APPINSTALLER_URI_PREFIX = "ms-appinstaller:?source=";
constexpr const char* ICON_FILE = "icon_transparent.png";

constexpr const char* PROMPT_WINDOW_TITLE = "Update available";
constexpr const char* PROMPT_TITLE = "Update Quorlan?";
constexpr const char* PROMPT_EXPLANATION =
    "Windows will download and install the update in App Installer.";
constexpr const char* REMIND_LATER_TEXT = "Remind me later";
constexpr const char* UPDATE_TEXT = "Update";
constexpr int PROMPT_PAD_X = 16;
constexpr int PROMPT_PAD_Y = 14;
constexpr int GAP_AFTER_TITLE = 8;
constexpr int GAP_AFTER_VERSIONS = 12;
constexpr int GAP_BEFORE_BUTTONS = 16;
constexpr int BUTTON_GAP = 10;
constexpr int EXPLANATION_WRAP_PX = 440;
constexpr int PROMPT_MIN_W = 380;
constexpr int PROMPT_MIN_H = 190;
constexpr int RECENTER_DELAY_MS = 60;
constexpr int TOOLBAR_AFTER_UPDATE_MS = 450;
constexpr double TOOLBAR_VISIBLE_ALPHA = 0.95;
constexpr double TOOLBAR_INVISIBLE_BELOW = 0.2;

// ---- process-wide state ----
std::atomic<bool> g_prompt_open{false};
std::atomic<bool> g_loop_started{false};
std::atomic<bool> g_startup_check_done{false};
std::atomic<double> g_last_check{-1.0};  // monotonic seconds; < 0: never
std::mutex g_mutex;                      // guards what follows
double g_last_open_ts = 0.0;
std::string g_last_open_url;
std::function<double()> g_wall_clock;
std::function<double()> g_mono_clock;
QPointer<QWidget> g_prompt;
std::uint64_t g_prompt_id = 0;  // moves on with every prompt shown
bool g_icon_loaded = false;
// The prompt's icon, loaded once and kept for the process (never destroyed: it may outlive the
// QApplication at exit).
QIcon*& prompt_icon() {
  static QIcon* icon = nullptr;
  return icon;
}

double wall_now() {
  {
    std::lock_guard lock(g_mutex);
    if (g_wall_clock) return g_wall_clock();
  }
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double mono_now() {
  {
    std::lock_guard lock(g_mutex);
    if (g_mono_clock) return g_mono_clock();
  }
  return http::monotonic_seconds();
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

json setting(std::string_view key, json fallback = nullptr) {
  App* a = current();
  return a ? a->setting(key, std::move(fallback)) : fallback;
}

bool auto_updates_on() {
  return velloq::utils::truthy(setting("auto_updates_enabled", true));
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The body as text: UTF-8 with undecodable bytes dropped.
QString body_text(const std::string& body) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInvalidToNull);
  QString text = decoder(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
  text.remove(QChar(u'\0'));
  return text;
}

bool success_status(const http::Response& r) {
  return r.ok() && r.status >= 200 && r.status < 300;
}

std::string beta_feed(const std::string& base) {
  return base + BETA_FEED_FILE;
}

// ---- the prompt ----

struct PromptColors {
  QString bg, fg, secondary, border, hover, accent, accent_fg, switch_bg, switch_fg, pressed_bg;
  bool has_bg = false;
};

std::optional<std::string> color(const velloq::theme::ColorMap& c, const char* key) {
  const auto it = c.find(key);
  if (it == c.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

PromptColors prompt_colors() {
  const auto& c = velloq::theme::get_colors();
  PromptColors p;
  auto bg = color(c, "secondary_bg");
  if (!bg) bg = color(c, "menu_bg");
  p.has_bg = bg.has_value();
  const std::string bg_text = bg.value_or("");
  p.bg = QString::fromStdString(bg_text);
  const std::string fg = color(c, "fg").value_or(_is_light_color(bg_text) ? "#000000" : "#FFFFFF");
  p.fg = QString::fromStdString(fg);
  const bool fg_black = velloq::utils::to_lower_ascii(fg) == "#000000" || fg == "black";
  p.secondary =
      QString::fromStdString(color(c, "secondary_fg").value_or(fg_black ? "#333333" : "#CCCCCC"));
  const std::string border = color(c, "border").value_or("#4A4A4A");
  p.border = QString::fromStdString(border);
  const std::string hover = color(c, "menu_hover_bg").value_or(border);
  p.hover = QString::fromStdString(hover);
  const std::string accent = color(c, "accent").value_or(border);
  p.accent = QString::fromStdString(accent);
  p.accent_fg = QString::fromStdString(
      color(c, "accent_fg").value_or(_is_light_color(accent) ? "#000000" : "#FFFFFF"));
  p.switch_bg = QString::fromStdString(color(c, "switch_bg").value_or(hover));
  p.switch_fg = QString::fromStdString(color(c, "switch_fg").value_or(fg));
  p.pressed_bg = QString::fromStdString(color(c, "hover_bg").value_or(hover));
  return p;
}

QFont window_font(const char* name, bool bold) {
  try {
    velloq::fonts::_ensure_fonts_loaded();
    if (auto f = velloq::fonts::shared_font(name)) return *f;
  } catch (...) {
  }
  QFont f = QApplication::font();
  f.setBold(bold);
  return f;
}

// Makes the toolbar visible again after the prompt or the hand-off may have hidden it.
void show_toolbar() {
  App* a = current();
  if (!a || a->state().is_in_tray) return;
  QWidget* root = core::root_window();
  if (!root) return;
  if (!root->isVisible()) root->show();
  if (velloq::ui::fade::window_alpha(root) < TOOLBAR_INVISIBLE_BELOW)
    velloq::ui::fade::set_window_alpha(root, TOOLBAR_VISIBLE_ALPHA);
  root->raise();
}

void later(int ms, std::function<void()> fn) {
  if (App* a = current()) a->after(ms, std::move(fn));
}

class UpdatePrompt final : public QWidget {
 public:
  UpdatePrompt(QWidget* root, std::string feed_version, std::string feed_url)
      : QWidget(root, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
        feed_version_(std::move(feed_version)),
        feed_url_(std::move(feed_url)) {}

  // Closing by any of the three roads: the snooze when asked, then the window goes away.
  void finish(bool snooze) {
    if (done_) return;
    done_ = true;
    guarded("update prompt snooze", [&] {
      if (snooze) _msix_snooze(feed_version_, 0);
    });
    hide();
    deleteLater();
    if (g_prompt == this) g_prompt = nullptr;
    g_prompt_open = false;
    guarded("update prompt toolbar", show_toolbar);
  }

  void on_update() {
    guarded("update prompt hand-off", [&] {
      bool handed = false;
      try {
        handed = _open_appinstaller_feed(feed_url_);
      } catch (...) {
        handed = platform::system().open_url(feed_url_);
      }
      (void)handed;
    });
    later(TOOLBAR_AFTER_UPDATE_MS, [] { guarded("update prompt toolbar", show_toolbar); });
    finish(false);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    finish(false);
  }

 private:
  std::string feed_version_;
  std::string feed_url_;
  bool done_ = false;
};

void load_icon_once() {
  if (g_icon_loaded) return;
  g_icon_loaded = true;
  const auto path = _app_resource_base_dir() / "velloq" / "ui" / ICON_FILE;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  QIcon icon(QString::fromStdString(path.string()));
  if (icon.isNull()) return;
  prompt_icon() = new QIcon(icon);
  QApplication::setWindowIcon(icon);  // also the default of windows created later
}

QString button_style(const QString& name, const QString& bg, const QString& fg,
                     const QString& pressed_bg, const QString& pressed_fg, int pad_x, int pad_y) {
  return QString(
             "QPushButton#%1 { background: %2; color: %3; border: none; padding: %4px %5px; }"
             " QPushButton#%1:pressed { background: %6; color: %7; }")
      .arg(name, bg, fg)
      .arg(pad_y)
      .arg(pad_x)
      .arg(pressed_bg, pressed_fg);
}

void build_prompt(UpdatePrompt* w, const std::string& current_text,
                  const std::string& feed_version) {
  const PromptColors c = prompt_colors();
  w->setObjectName("qz_update_prompt");
  w->setWindowTitle(PROMPT_WINDOW_TITLE);
  load_icon_once();
  if (prompt_icon()) w->setWindowIcon(*prompt_icon());

  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(w);
  frame->setObjectName("qz_update_frame");
  outer->addWidget(frame);
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(PROMPT_PAD_X, PROMPT_PAD_Y, PROMPT_PAD_X, PROMPT_PAD_Y);
  col->setSpacing(0);

  auto* title = new QLabel(PROMPT_TITLE, frame);
  title->setObjectName("qz_update_title");
  title->setTextFormat(Qt::PlainText);
  title->setFont(window_font("FONT_BOLD", true));
  col->addWidget(title, 0, Qt::AlignLeft);
  col->addSpacing(GAP_AFTER_TITLE);

  const QFont normal = window_font("FONT_NORMAL", false);
  auto* versions = new QLabel(
      QString::fromStdString("Current: " + current_text + "\nNew: " + feed_version), frame);
  versions->setObjectName("qz_update_versions");
  versions->setTextFormat(Qt::PlainText);
  versions->setFont(normal);
  versions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  col->addWidget(versions, 0, Qt::AlignLeft);
  col->addSpacing(GAP_AFTER_VERSIONS);

  auto* explanation = new QLabel(PROMPT_EXPLANATION, frame);
  explanation->setObjectName("qz_update_explanation");
  explanation->setTextFormat(Qt::PlainText);
  explanation->setFont(normal);
  explanation->setWordWrap(true);
  const int natural = QFontMetrics(normal).horizontalAdvance(explanation->text()) + 2;
  explanation->setFixedWidth(std::min(natural, EXPLANATION_WRAP_PX));
  col->addWidget(explanation, 0, Qt::AlignLeft);
  col->addSpacing(GAP_BEFORE_BUTTONS);

  auto* row = new QHBoxLayout();
  row->setSpacing(BUTTON_GAP);
  row->addStretch(1);
  auto* later_btn = new QPushButton(REMIND_LATER_TEXT, frame);
  later_btn->setObjectName("qz_update_later");
  later_btn->setFlat(true);
  later_btn->setFont(normal);
  later_btn->setStyleSheet(
      button_style("qz_update_later", c.switch_bg, c.switch_fg, c.pressed_bg, c.fg, 14, 6));
  auto* update_btn = new QPushButton(UPDATE_TEXT, frame);
  update_btn->setObjectName("qz_update_update");
  update_btn->setFlat(true);
  update_btn->setFont(normal);
  update_btn->setStyleSheet(
      button_style("qz_update_update", c.accent, c.accent_fg, c.accent, c.accent_fg, 16, 7));
  update_btn->setDefault(true);
  row->addWidget(later_btn);
  row->addWidget(update_btn);
  row->addStretch(1);
  col->addLayout(row);

  QString sheet;
  if (c.has_bg)
    sheet +=
        QString("QWidget#qz_update_prompt, QFrame#qz_update_frame { background: %1; }").arg(c.bg);
  sheet += QString(" QLabel#qz_update_title { color: %1; }").arg(c.fg);
  sheet += QString(" QLabel#qz_update_versions, QLabel#qz_update_explanation { color: %1; }")
               .arg(c.secondary);
  w->setStyleSheet(sheet);

  QObject::connect(later_btn, &QPushButton::clicked, w, [w] { w->finish(true); });
  QObject::connect(update_btn, &QPushButton::clicked, w, [w] { w->on_update(); });
}

QRect screen_rect(const QWidget* w) {
  QScreen* s = w ? w->screen() : nullptr;
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

void place_prompt(QWidget* w, QWidget* root) {
  w->layout()->activate();
  const QSize want = w->sizeHint().expandedTo(QSize(PROMPT_MIN_W, PROMPT_MIN_H));
  w->setFixedSize(want);
  QPoint centre;
  if (root && root->width() > 50 && root->height() > 30) {
    centre = root->frameGeometry().center();
  } else {
    centre = screen_rect(w).center();
  }
  w->move(std::max(0, centre.x() - want.width() / 2), std::max(0, centre.y() - want.height() / 2));
}

void recenter_prompt(QPointer<QWidget> p) {
  if (!p) return;
  const QSize size =
      p->size().expandedTo(p->sizeHint()).expandedTo(QSize(PROMPT_MIN_W, PROMPT_MIN_H));
  const QRect screen = screen_rect(p);
  p->move(std::max(0, screen.x() + (screen.width() - size.width()) / 2),
          std::max(0, screen.y() + (screen.height() - size.height()) / 2));
}

}  // namespace

// ---- the packaged test, base and channel ----

bool _running_in_msix() {
  try {
    if (!env_text(PACKAGE_FAMILY_ENV).empty()) return true;
    return platform::system().executable_in_app_package_folder();
  } catch (...) {
    return false;
  }
}

std::string _download_base_url() {
  std::string base = trim(env_text(DOWNLOAD_BASE_ENV));
  if (base.empty()) {
    const json v = setting("download_base_url");
    if (v.is_string()) base = trim(v.get<std::string>());
  }
  if (base.empty()) base = DEFAULT_DOWNLOAD_BASE_URL;
  return strip_trailing_slashes(base);
}

ChannelAndFeed _msix_installed_channel_and_feed() {
  const std::string base = _download_base_url();
  struct Channel {
    const char* name;
    const char* package;
    const char* feed_file;
  };
  static constexpr Channel channels[] = {{BETA_CHANNEL, BETA_PACKAGE_NAME, BETA_FEED_FILE},
                                         {STABLE_CHANNEL, STABLE_PACKAGE_NAME, STABLE_FEED_FILE}};
  for (const auto& ch : channels) {
    std::optional<std::string> version;
    try {
      version = platform::system().app_package_version(ch.package, PACKAGE_QUERY_TIMEOUT);
    } catch (...) {
      version.reset();
    }
    if (version && !trim(*version).empty()) return {ch.name, trim(*version), base + ch.feed_file};
  }
  return {BETA_CHANNEL, std::nullopt, beta_feed(base)};
}

// ---- the feed ----

std::optional<std::string> _appinstaller_version_from_text(std::string_view text) {
  static const QRegularExpression start_tag(
      R"re(<\s*AppInstaller(?=[\s/>])[^>]*>)re",
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression version_attr(
      R"re((?<![\w:.\-])Version\s*=\s*"([^"]*)")re",
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const auto tag = start_tag.match(s);
  if (!tag.hasMatch()) return std::nullopt;
  const auto attr = version_attr.match(tag.captured(0));
  if (!attr.hasMatch()) return std::nullopt;
  const std::string value = trim(attr.captured(1).toStdString());
  if (value.empty()) return std::nullopt;
  return value;
}

json _fetch_appinstaller_info(const std::string& feed_url) {
  json info{{"feed_version", nullptr}};
  try {
    const http::Response r = http::http_get(feed_url, FEED_TIMEOUT);
    if (!success_status(r)) return info;
    const std::string text = body_text(r.body).toStdString();
    if (auto v = _appinstaller_version_from_text(text)) info["feed_version"] = *v;
  } catch (...) {
  }
  return info;
}

// ---- the hand-off ----

bool _open_appinstaller_feed(const std::string& feed_url) {
  if (feed_url.empty()) return false;
  {
    std::lock_guard lock(g_mutex);
    g_last_open_url = feed_url;
  }
  // Monotonic, like every gap the program measures: the unmap watcher compares it with now.
  const double now = mono_now();
  {
    std::lock_guard lock(g_mutex);
    g_last_open_ts = now;
  }
  guarded("open_appinstaller event", [&] {
    accounts::telemetry::log_event("open_appinstaller", json{{"url", feed_url}});
  });
  logging::root_logger().info("[UPDATE] Opening App Installer feed: " + feed_url);
  auto& sys = platform::system();

  // The feed as a file first: the package installer then shows its own page for it.
  bool opened = false;
  try {
    const http::Response r = http::http_get(feed_url, FEED_TIMEOUT);
    const QString text = success_status(r) ? body_text(r.body) : QString();
    if (!text.trimmed().isEmpty()) {
      const std::string name =
          "Quorlan-" + QUuid::createUuid().toString(QUuid::Id128).toStdString() + ".appinstaller";
      const auto path = std::filesystem::temp_directory_path() / name;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      const QByteArray bytes = text.toUtf8();
      out.write(bytes.constData(), bytes.size());
      out.close();
      if (out) {
        opened = sys.open_file(path);
        if (!opened) sys.reveal_file(path);
      }
    }
  } catch (...) {
    opened = false;
  }
  if (opened) return true;

  const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(feed_url));
  const std::string uri = APPINSTALLER_URI_PREFIX + encoded.toStdString();
  try {
    if (sys.open_uri(uri)) return true;
  } catch (...) {
  }
  try {
    if (sys.open_uri_in_file_manager(uri)) return true;
  } catch (...) {
  }
  try {
    return sys.open_url(feed_url);
  } catch (...) {
    return false;
  }
}

// ---- the snooze ----

int _msix_update_snooze_days() {
  json value = trim(env_text(SNOOZE_DAYS_ENV));
  if (value.get_ref<const std::string&>().empty()) value = setting("msix_update_snooze_days");
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    // A decimal number only: no hexadecimal form.
    if (!text.empty() && text.find_first_of("xX") == std::string::npos) {
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      if (end && *end == '\0') number = d;
    }
  }
  if (!number || !std::isfinite(*number)) return DEFAULT_SNOOZE_DAYS;
  const double whole = std::trunc(*number);
  return static_cast<int>(std::clamp(whole, double(MIN_SNOOZE_DAYS), double(MAX_SNOOZE_DAYS)));
}

void _msix_snooze(const std::string& feed_version, double days) {
  if (feed_version.empty()) return;
  App* a = current();
  if (!a) return;
  const double length = days > 0 ? days : _msix_update_snooze_days();
  const double until = wall_now() + length * SECONDS_PER_DAY;
  a->with_settings([&](json& s) {
    s["msix_update_snooze_version"] = feed_version;
    s["msix_update_snooze_until"] = until;
  });
  a->save_settings();
}

bool _msix_snoozed_for_version(const std::string& feed_version) {
  const std::string v = trim(feed_version);
  if (v.empty()) return false;
  const json stored = setting("msix_update_snooze_version");
  const json until = setting("msix_update_snooze_until");
  if (!stored.is_string() || stored.get<std::string>() != v) return false;
  if (!until.is_number()) return false;
  return until.get<double>() > wall_now();
}

// ---- the prompt ----

void _msix_show_update_prompt(const std::optional<std::string>& installed_version,
                              const std::string& feed_version, const std::string& feed_url) {
  if (g_prompt_open) return;
  QWidget* root = core::root_window();
  if (!root) return;
  g_prompt_open = true;
  QPointer<UpdatePrompt> w;
  try {
    w = new UpdatePrompt(root, feed_version, feed_url);
    g_prompt = w.data();
    // A prompt that goes away with its root window must not leave the prompt marked open.
    QObject::connect(w.data(), &QObject::destroyed, [id = ++g_prompt_id] {
      if (g_prompt_id == id) g_prompt_open = false;
    });
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    later(0, [] { guarded("update prompt toolbar", show_toolbar); });
    const std::string current_text = installed_version && !installed_version->empty()
                                         ? *installed_version
                                         : velloq::config::APP_VERSION();
    build_prompt(w.data(), current_text, feed_version);
    place_prompt(w.data(), root);
    w->show();
    w->raise();
    w->activateWindow();
    w->setFocus(Qt::ActiveWindowFocusReason);
    later(RECENTER_DELAY_MS, [p = QPointer<QWidget>(w.data())] {
      guarded("update prompt placement", [&] { recenter_prompt(p); });
    });
  } catch (const std::exception& e) {
    logging::root_logger().error(std::string("update prompt failed: ") + e.what());
    if (w) delete w.data();
    g_prompt = nullptr;
    g_prompt_open = false;
  } catch (...) {
    if (w) delete w.data();
    g_prompt = nullptr;
    g_prompt_open = false;
  }
}

// ---- the checks ----

void _msix_check_for_update_async() {
  if (!_running_in_msix() || !auto_updates_on()) return;
  const double now = mono_now();
  const double last = g_last_check.load();
  if (last >= 0 && now - last < AUTOMATIC_CHECK_MIN_GAP_S) return;
  g_last_check = now;
  App* a = current();
  if (!a) return;
  a->workers().start("msix update check", [a] {
    // Every failure here ends the check without a word.
    try {
      const ChannelAndFeed found = _msix_installed_channel_and_feed();
      const json info = _fetch_appinstaller_info(found.feed);
      if (!info["feed_version"].is_string()) return;
      const std::string feed_version = info["feed_version"].get<std::string>();
      const Version4 compare_to = _parse_ver4_tuple(
          found.installed_version ? *found.installed_version : velloq::config::APP_VERSION());
      if (!(_parse_ver4_tuple(feed_version) > compare_to)) return;
      if (_msix_snoozed_for_version(feed_version)) return;
      a->ui_post([found, feed_version] {
        if (auto_updates_on())
          _msix_show_update_prompt(found.installed_version, feed_version, found.feed);
      });
    } catch (...) {
    }
  });
}

namespace {
void loop_tick() {
  guarded("msix update loop", [] { _msix_check_for_update_async(); });
  later(UPDATE_LOOP_INTERVAL_MS, loop_tick);
}
}  // namespace

void _ensure_msix_update_prompt_loop_started() {
  if (!_running_in_msix()) return;
  if (g_loop_started.exchange(true)) return;
  later(UPDATE_LOOP_INTERVAL_MS, loop_tick);
}

void _startup_check_updates_async() {
  if (g_startup_check_done.exchange(true)) return;
  App* a = current();
  if (!a) return;
  const json stored = a->setting("auto_updates_enabled");
  if (stored.is_null()) {
    a->set_setting("auto_updates_enabled", true);
  } else if (!velloq::utils::truthy(stored)) {
    return;
  }
  if (_running_in_msix()) {
    _ensure_msix_update_prompt_loop_started();
    later(STARTUP_PACKAGED_CHECK_DELAY_MS,
          [] { guarded("msix update check", [] { _msix_check_for_update_async(); }); });
    return;
  }
  _auto_update_release_check_async();
}

void _startup_maybe_toast_updated_version() {
  const std::string running = velloq::config::APP_VERSION();
  if (running.empty()) return;
  App* a = current();
  if (!a) return;
  const json last = a->setting("last_seen_app_version");
  const std::string last_text = last.is_string() ? last.get<std::string>() : std::string();
  if (!last_text.empty() && last_text != running)
    velloq::ui::toasts::success_toast("Updated to " + running);
  a->set_setting("last_seen_app_version", running);
}

// ---- state ----

bool MSIX_UPDATE_PROMPT_OPEN() {
  return g_prompt_open;
}
bool MSIX_UPDATE_LOOP_STARTED() {
  return g_loop_started;
}
bool STARTUP_UPDATE_CHECK_DONE() {
  return g_startup_check_done;
}
double LAST_APPINSTALLER_OPEN_TS() {
  std::lock_guard lock(g_mutex);
  return g_last_open_ts;
}
std::string LAST_APPINSTALLER_OPEN_URL() {
  std::lock_guard lock(g_mutex);
  return g_last_open_url;
}

bool _is_light_color(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char ch = c[1 + i * 2 + k];
      int d;
      if (ch >= '0' && ch <= '9')
        d = ch - '0';
      else if (ch >= 'a' && ch <= 'f')
        d = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F')
        d = ch - 'A' + 10;
      else
        return false;
      v = v * 16 + d;
    }
    rgb[i] = v;
  }
  return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2] >= 160.0;
}

namespace testing {
QWidget* prompt_window() {
  return g_prompt.data();
}
void set_wall_clock(std::function<double()> clock) {
  std::lock_guard lock(g_mutex);
  g_wall_clock = std::move(clock);
}
void set_monotonic_clock(std::function<double()> clock) {
  std::lock_guard lock(g_mutex);
  g_mono_clock = std::move(clock);
}
void set_last_appinstaller_open(double ts, std::string url) {
  std::lock_guard lock(g_mutex);
  g_last_open_ts = ts;
  g_last_open_url = std::move(url);
}
void reset() {
  if (g_prompt) delete g_prompt.data();
  g_prompt = nullptr;
  g_prompt_open = false;
  g_loop_started = false;
  g_startup_check_done = false;
  g_last_check = -1.0;
  std::lock_guard lock(g_mutex);
  g_last_open_ts = 0.0;
  g_last_open_url.clear();
  g_icon_loaded = false;
}
}  // namespace testing

}  // namespace app::updates
