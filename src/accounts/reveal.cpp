#include "accounts/reveal.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "accounts/account_cache.h"
#include "addons/custom_brand/brand_choice.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/resources.h"
#include "velloq/geometry.h"
#include "velloq/ui/fade.h"

namespace accounts::reveal {

namespace {

using json = nlohmann::ordered_json;

constexpr double SPLASH_ALPHA = 0.97;
constexpr double TOOLBAR_SEEN_ALPHA = 0.03;
constexpr double MENU_OPEN_ALPHA = 0.02;
constexpr int LOGO_MIN_SIDE = 80;
constexpr int LOGO_MAX_W = 200;
constexpr int LOGO_MAX_H = 80;
constexpr int SPINNER_SIZE = 44;
constexpr const char* STATUS_TEXT = "Loading your workspace\u2026";
constexpr const char* FALLBACK_WORD = "Quorlan";
constexpr const char* FONT_FAMILY = "Segoe UI";

struct Palette {
  const char* bg;
  const char* frame;
  const char* status;
  const char* accent;
};
constexpr Palette DARK{"#2E2E2E", "#4A4A4A", "#888888", "#51A2FF"};
constexpr Palette LIGHT{"#F5F7FB", "#C7D1E3", "#475569", "#4EA1FF"};

std::mutex g_hooks_mutex;
std::function<void()> g_refresh;
std::function<std::int64_t()> g_clock;

std::int64_t now_ms() {
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lock(g_hooks_mutex);
    clock = g_clock;
  }
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::function<void()> refresh_function() {
  std::lock_guard lock(g_hooks_mutex);
  if (g_refresh) return g_refresh;
  return [] { accounts::cache::refresh_user_info_cache(); };
}

json live_settings() {
  if (core::App* a = core::current()) return a->settings();
  return json::object();
}

// The open arc that turns while the splash waits.
class Spinner : public QWidget {
 public:
  Spinner(QWidget* parent, QColor bg, QColor accent) : QWidget(parent), bg_(bg), accent_(accent) {
    setFixedSize(SPINNER_SIZE, SPINNER_SIZE);
    setObjectName("startup_spinner");
  }
  void step() {
    start_ = (start_ + SPINNER_STEP_DEGREES) % 360;
    update();
  }
  int start_angle() const { return start_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), bg_);
    QPen pen(accent_);
    pen.setWidth(3);
    p.setPen(pen);
    // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock.
    p.drawArc(QRectF(4, 4, 36, 36), start_ * 16, 270 * 16);
  }

 private:
  QColor bg_;
  QColor accent_;
  int start_ = 0;
};

// Scales to fit max_w x max_h with the aspect kept; never enlarges.
QPixmap shrink_to_fit(const QPixmap& pm) {
  if (pm.width() <= LOGO_MAX_W && pm.height() <= LOGO_MAX_H) return pm;
  return pm.scaled(LOGO_MAX_W, LOGO_MAX_H, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The logo for the splash; a null pixmap when the file is missing or unreadable.
QPixmap load_logo(const std::string& path, bool enlarge_small) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return {};
  QImage img(QString::fromStdString(path));
  if (img.isNull()) return {};
  QPixmap pm = QPixmap::fromImage(img.convertToFormat(QImage::Format_ARGB32));
  const int larger = std::max(pm.width(), pm.height());
  if (enlarge_small && larger < LOGO_MIN_SIDE) {
    const double f = double(LOGO_MIN_SIDE) / larger;
    const int w = std::max(1, int(std::lround(pm.width() * f)));
    const int h = std::max(1, int(std::lround(pm.height() * f)));
    pm = pm.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return shrink_to_fit(pm);
}

void show_fallback(StartupSplash& rec) {
  if (rec.logo_lbl) {
    rec.logo_lbl->clear();
    rec.logo_lbl->hide();
  }
  if (rec.fallback_lbl) rec.fallback_lbl->show();
}

void show_logo(StartupSplash& rec, const QPixmap& pm) {
  if (pm.isNull()) return show_fallback(rec);
  rec.logo_lbl->setPixmap(pm);
  rec.logo_lbl->setFixedSize(pm.size());
  rec.logo_lbl->show();
  if (rec.fallback_lbl) rec.fallback_lbl->hide();
}

// A setting that holds a finite number, as a double.
std::optional<double> number_setting(const json& s, const char* key) {
  auto it = s.find(key);
  if (it == s.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// The toolbar's saved coordinate: the first of the keys that is set and non-zero, the last
// one also when zero.
std::optional<double> saved_coordinate(const json& s, const char* a, const char* b, const char* c) {
  for (const char* key : {a, b}) {
    if (auto v = number_setting(s, key); v && *v != 0) return v;
  }
  return number_setting(s, c);
}

// The point whose monitor the splash is centred on, or none.
std::optional<QPointF> splash_anchor(const json& s) {
  const auto pair = [&](const char* kx, const char* ky) -> std::optional<QPointF> {
    auto x = number_setting(s, kx);
    auto y = number_setting(s, ky);
    if (x && y) return QPointF(*x, *y);
    return std::nullopt;
  };
  if (auto p = pair("post_login_monitor_hint_x", "post_login_monitor_hint_y")) return p;
  if (auto p = pair("login_monitor_hint_x", "login_monitor_hint_y")) return p;
  if (core::App* a = core::current()) {
    auto lx = a->state().LAST_POS_X();
    auto ly = a->state().LAST_POS_Y();
    if (lx && ly) return QPointF(double(*lx), double(*ly));
  }
  auto x = saved_coordinate(s, "last_pos_x", "pinned_x", "pin_hint_x");
  auto y = saved_coordinate(s, "last_pos_y", "pinned_y", "pin_hint_y");
  if (x && y) return QPointF(*x, *y);
  return std::nullopt;
}

QRect splash_geometry(const json& s) {
  QRect area;
  if (auto p = splash_anchor(s)) {
    velloq::geometry::Rect r{};
    if (core::guarded("splash monitor",
                      [&] { r = velloq::geometry::_monitor_bounds_for_point(p->x(), p->y()); }) &&
        r.width > 0 && r.height > 0)
      area = QRect(r.x, r.y, r.width, r.height);
  }
  if (area.isEmpty()) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
      area = screen->geometry();
    else
      area = QRect(0, 0, 1920, 1080);
  }
  return QRect(area.x() + (area.width() - SPLASH_WIDTH) / 2,
               area.y() + (area.height() - SPLASH_HEIGHT) / 2, SPLASH_WIDTH, SPLASH_HEIGHT);
}

// Turns the spinner every step until its splash is gone or no longer the active one.
void schedule_spinner_step(QPointer<Spinner> spinner) {
  core::App* a = core::current();
  if (!a) return;
  a->after(SPINNER_STEP_MS, [spinner] {
    if (!spinner) return;
    auto& active = ACTIVE_STARTUP_SPLASH();
    if (!active || active->splash != spinner->window()) return;
    spinner->step();
    schedule_spinner_step(spinner);
  });
}

std::optional<StartupSplash> build_splash(QWidget* root, const json& settings) {
  const bool is_light = settings.value("theme", json()).is_string() &&
                        settings["theme"].get<std::string>() == "light";
  const Palette& pal = is_light ? LIGHT : DARK;

  // A top-level window of the root that never takes the keyboard focus from the user's app.
  auto* win = new QWidget(root, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                    Qt::WindowDoesNotAcceptFocus | Qt::Tool);
  win->setAttribute(Qt::WA_ShowWithoutActivating);
  win->setAttribute(Qt::WA_DeleteOnClose);
  win->setObjectName("startup_splash");
  // Begins with the program name, so focus hand-back treats it as our own; not the toolbar's
  // plain "Quorlan", which window searches use to find the toolbar.
  win->setWindowTitle("Quorlan Loading");
  win->setAutoFillBackground(true);
  QPalette wp = win->palette();
  wp.setColor(QPalette::Window, QColor(pal.frame));
  win->setPalette(wp);
  win->setGeometry(splash_geometry(settings));

  auto* panel = new QWidget(win);
  panel->setAutoFillBackground(true);
  QPalette pp = panel->palette();
  pp.setColor(QPalette::Window, QColor(pal.bg));
  panel->setPalette(pp);
  panel->setGeometry(1, 1, SPLASH_WIDTH - 2, SPLASH_HEIGHT - 2);

  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  StartupSplash rec;
  rec.splash = win;
  rec.bg = pal.bg;
  rec.accent = pal.accent;
  rec.is_light = is_light;

  col->addSpacing(44);
  rec.logo_lbl = new QLabel(panel);
  rec.logo_lbl->setObjectName("startup_logo");
  col->addWidget(rec.logo_lbl, 0, Qt::AlignHCenter);
  rec.fallback_lbl = new QLabel(QString::fromUtf8(FALLBACK_WORD), panel);
  rec.fallback_lbl->setObjectName("startup_fallback");
  QFont big(FONT_FAMILY, 20);
  big.setBold(true);
  rec.fallback_lbl->setFont(big);
  rec.fallback_lbl->setStyleSheet(QString("color: %1; background: %2;").arg(pal.accent, pal.bg));
  col->addWidget(rec.fallback_lbl, 0, Qt::AlignHCenter);
  col->addSpacing(12 + 6);

  auto* status = new QLabel(QString::fromUtf8(STATUS_TEXT), panel);
  status->setObjectName("startup_status");
  status->setFont(QFont(FONT_FAMILY, 11));
  status->setStyleSheet(QString("color: %1; background: %2;").arg(pal.status, pal.bg));
  col->addWidget(status, 0, Qt::AlignHCenter);
  col->addSpacing(20 + 4);

  auto* spinner = new Spinner(panel, QColor(pal.bg), QColor(pal.accent));
  col->addWidget(spinner, 0, Qt::AlignHCenter);
  col->addSpacing(32);
  col->addStretch(1);

  QPixmap logo;
  core::guarded("splash logo",
                [&] { logo = load_logo(_resolve_startup_logo_path(is_light), true); });
  show_logo(rec, logo);

  velloq::ui::fade::set_window_alpha(win, SPLASH_ALPHA);
  win->show();
  schedule_spinner_step(QPointer<Spinner>(spinner));
  return rec;
}

// Closes a splash; forgets the active record only while it names this splash.
void close_splash(const QPointer<QWidget>& splash) {
  auto& active = ACTIVE_STARTUP_SPLASH();
  if (active && active->splash == splash) active.reset();
  if (splash) {
    QWidget* w = splash.data();
    w->hide();
    w->close();
  }
}

// One session start: what its delayed steps share.
struct Transition {
  QPointer<QWidget> root;
  std::int64_t generation = 0;
  QPointer<QWidget> splash;
  std::function<void()> build;

  bool current() const {
    return root && root->property("_login_transition_generation").toLongLong() == generation &&
           !root->property("_login_screen_active").toBool();
  }
};

void watch_toolbar(const std::shared_ptr<Transition>& t, int look) {
  if (!t->current()) {
    close_splash(t->splash);
    return;
  }
  QWidget* root = t->root;
  const bool seen = root->isVisible() && velloq::ui::fade::window_alpha(root) >= TOOLBAR_SEEN_ALPHA;
  if (seen || look >= WATCH_MAX_LOOKS) {
    close_splash(t->splash);
    return;
  }
  core::App* a = core::current();
  if (!a) return close_splash(t->splash);
  a->after(WATCH_INTERVAL_MS, [t, look] {
    core::guarded("splash watch", [&] {
      if (!t->root) return close_splash(t->splash);
      watch_toolbar(t, look + 1);
    });
  });
}

void prewarm_menu(const std::shared_ptr<Transition>& t) {
  if (!t->current()) return;
  if (QWidget* menu = core::menu_port().window();
      menu && velloq::ui::fade::window_alpha(menu) > MENU_OPEN_ALPHA)
    return;
  core::toolbar_port().load_menu_icons();
  core::menu_port().show("overview", /*force_refresh=*/false, /*prewarm=*/true);
}

void reveal(const std::shared_ptr<Transition>& t) {
  if (!t->current()) {
    close_splash(t->splash);
    return;
  }
  QWidget* root = t->root;
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  root->setProperty("_perms_reveal_pending", false);
  velloq::ui::fade::set_window_alpha(root, 0.0);
  core::toolbar_port().set_menu_prewarm_done();
  core::guarded("start_mode_selector", [&] {
    if (t->build) t->build();
  });
  core::guarded("splash watch", [&] { watch_toolbar(t, 1); });
  if (core::App* a = core::current())
    a->after(PREWARM_DELAY_MS, [t] { core::guarded("menu prewarm", [&] { prewarm_menu(t); }); });
}

// Waits for the refresh at most REFRESH_WAIT_MS; the refresh carries on after the wait.
void wait_for_refresh(core::App& a) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  auto refresh = refresh_function();
  const bool started = a.workers().start("post_login_reveal.refresh", [done, refresh] {
    core::guarded("post-sign-in refresh", [&] { refresh(); });
    std::lock_guard lock(done->m);
    done->done = true;
    done->cv.notify_all();
  });
  if (!started) return;
  std::unique_lock lock(done->m);
  done->cv.wait_for(lock, std::chrono::milliseconds(REFRESH_WAIT_MS), [&] { return done->done; });
}

}  // namespace

void _invalidate_login_transition(QWidget* root_win) {
  if (!root_win) return;
  core::guarded("login transition generation", [&] {
    const QVariant g = root_win->property("_login_transition_generation");
    bool ok = true;
    const qlonglong old = g.isValid() ? g.toLongLong(&ok) : 0;
    root_win->setProperty("_login_transition_generation", ok ? old + 1 : 1);
  });
}

std::optional<StartupSplash>& ACTIVE_STARTUP_SPLASH() {
  static std::optional<StartupSplash> active;
  return active;
}

std::string _resolve_startup_logo_path(bool is_light) {
  const std::string fallback = (core::_app_resource_base_dir() / "velloq" / "ui" /
                                (is_light ? "logo_menu_bw.png" : "logo_menu.png"))
                                   .string();
  std::string chosen = fallback;
  if (!core::guarded("pick_brand_startup_logo_path", [&] {
        core::App* a = core::current();
        if (!a) return;
        chosen = addons::custom_brand::pick_brand_startup_logo_path(addons::SettingsRef::of_app(*a),
                                                                    is_light, fallback);
      }))
    return fallback;
  return chosen;
}

void refresh_active_startup_logo() {
  core::guarded("refresh_active_startup_logo", [] {
    auto& active = ACTIVE_STARTUP_SPLASH();
    if (!active || !active->splash || !active->logo_lbl) return;
    const QPixmap pm = load_logo(_resolve_startup_logo_path(active->is_light), false);
    show_logo(*active, pm);
  });
}

void _post_login_reveal(QWidget* root, std::function<void()> start_mode_selector, int min_ms,
                        bool /*force_loading: every caller asks for the splash*/) {
  if (!root) {
    if (start_mode_selector) core::guarded("start_mode_selector", [&] { start_mode_selector(); });
    return;
  }
  auto t = std::make_shared<Transition>();
  t->root = root;
  t->build = std::move(start_mode_selector);
  _invalidate_login_transition(root);
  t->generation = root->property("_login_transition_generation").toLongLong();
  root->setProperty("_login_screen_active", false);

  // The splash of the transition this one supersedes goes now rather than at its next step.
  if (auto& previous = ACTIVE_STARTUP_SPLASH()) close_splash(QPointer<QWidget>(previous->splash));

  const json settings = live_settings();
  std::optional<StartupSplash> rec;
  core::guarded("startup splash", [&] { rec = build_splash(root, settings); });
  if (rec) t->splash = rec->splash;
  ACTIVE_STARTUP_SPLASH() = rec;

  root->hide();
  velloq::ui::fade::set_window_alpha(root, 0.0);
  root->setProperty("_perms_reveal_pending", true);

  const std::int64_t started = now_ms();
  core::App* a = core::current();
  if (!a) {
    reveal(t);
    return;
  }
  const bool worker = a->workers().start("post_login_reveal", [a, t, started, min_ms] {
    wait_for_refresh(*a);
    const std::int64_t wait = std::max<std::int64_t>(0, min_ms - (now_ms() - started));
    a->ui_post([a, t, wait] {
      a->after(int(wait), [t] { core::guarded("post-sign-in reveal", [&] { reveal(t); }); });
    });
  });
  if (!worker) a->after(min_ms, [t] { core::guarded("post-sign-in reveal", [&] { reveal(t); }); });
}

namespace testing {
void set_refresh(std::function<void()> refresh) {
  std::lock_guard lock(g_hooks_mutex);
  g_refresh = std::move(refresh);
}
void set_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_hooks_mutex);
  g_clock = std::move(clock);
}
}  // namespace testing

}  // namespace accounts::reveal
