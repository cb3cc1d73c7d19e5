#include "velloq/ui/toasts.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "velloq/fonts.h"
#include "velloq/imaging.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"

namespace velloq::ui::toasts {

namespace {

// ---- look and layout ----
constexpr const char* kTextColor = "#FFFFFF";
constexpr int kIconSize = 24;
constexpr int kIconLeft = 22;
constexpr int kWideWidth = 380;
constexpr int kNarrowWidth = 332;
constexpr int kWideFromLines = 4;
constexpr std::size_t kWideAfterChars = 120;
// The longest toast text, in characters: every fixed text with a bounded service text in it
// fits, and nothing longer is ever laid out.
constexpr std::size_t TOAST_MAX_CHARS = 600;
constexpr int kTextLeftWithIcon = 56;
constexpr int kTextLeftWithoutIcon = 20;
constexpr int kTextRightGap = 28;
constexpr int kTextPoints = 10;
constexpr int kHeightPadding = 24;
constexpr int kMinHeight = 72;
constexpr int kMaxHeight = 128;
constexpr int kLabelMinTop = 4;
constexpr int kCloseSize = 24;
constexpr int kCloseFromRight = 28;
constexpr int kCloseAboveMiddle = 11;
constexpr double kShownAlpha = 0.95;
constexpr double kFadeStep = 0.05;
constexpr int kFadeDelayMs = 15;
// ---- placement ----
constexpr int kMargin = 20;
constexpr int kGap = 10;
constexpr Rect kFallbackMonitor{0, 0, 1920, 1080};
constexpr int kFallbackWidthPx = 1920;
constexpr int kParkedX = -9000;  // at or left of this a window is parked off-screen
constexpr int kToolbarDefaultWidth = 200;
constexpr int kToolbarDefaultHeight = 40;
constexpr const char* kDefaultCorner = "bottom_left";
constexpr const char* kDefaultPinCorner = "bottom_right";
constexpr const char* kQuestDefaultText = "New reward available — open Rewards to claim.";

struct Look {
  const char* background;
  const char* icon;  // nullptr: no icon
};

Look look_of(const std::string& kind) {
  if (kind == "success") return {"#10B981", "toast_green.png"};
  if (kind == "warning") return {"#F59E0B", "toast_orange.png"};
  if (kind == "error") return {"#FF6467", "toast_red.png"};
  if (kind == "quest") return {"#D97706", "toast_orange.png"};
  return {"#3C3C3C", nullptr};
}

bool is_corner(const std::string& c) {
  return c == "top_left" || c == "top_right" || c == "bottom_left" || c == "bottom_right";
}

// ---- module state (user-interface thread) ----
struct State {
  bool enabled = true;
  std::vector<QPointer<QWidget>> active;
  std::map<std::pair<std::string, std::string>, double> last_shown;
  MonitorGetter monitor_getter;
  MonitorGetter monitor_override;
  OverrideId override_id = 0;
  OverrideId next_override_id = 1;
  CornerGetter corner_getter;
  std::function<void()> sound;
  ToastHooks hooks;
  std::function<double()> clock;
};

State& state() {
  static State s;
  return s;
}

double now_s() {
  if (state().clock) return state().clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Rect screen_rect() {
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  const QScreen* s = gui ? QGuiApplication::primaryScreen() : nullptr;
  if (!s) throw std::runtime_error("no screen");
  return {0, 0, s->size().width(), s->size().height()};
}

// The monitor for placement: override, getter, else the whole screen.
Rect placement_monitor() {
  const State& st = state();
  if (st.monitor_override) return st.monitor_override();
  if (st.monitor_getter) return st.monitor_getter();
  return screen_rect();
}

int last_pos(const std::function<std::optional<int>()>& f) {
  if (!f) return 0;
  return f().value_or(0);
}

QWidget* hook_window(const std::function<QWidget*()>& f) {
  return f ? f() : nullptr;
}

std::string horizontal_opposite(const std::string& corner) {
  if (corner == "top_left") return "top_right";
  if (corner == "top_right") return "top_left";
  if (corner == "bottom_left") return "bottom_right";
  if (corner == "bottom_right") return "bottom_left";
  return kDefaultCorner;
}

std::filesystem::path icon_path(const char* file) {
  const auto& base = state().hooks.resource_base;
  const std::filesystem::path dir = base ? base() : core::_app_resource_base_dir();
  return dir / "velloq" / "ui" / "icons" / file;
}

QPixmap load_icon(const Look& look) {
  if (!look.icon) return {};
  QPixmap out;
  core::guarded("toast icon", [&] {
    const auto path = icon_path(look.icon);
    if (!std::filesystem::exists(path)) return;
    if (auto img = imaging::decode_file(path))
      out = QPixmap::fromImage(imaging::resize_lanczos(*img, kIconSize, kIconSize));
  });
  return out;
}

// The toast's window: its canvas is the kind's colour with the icon drawn on it.
class ToastWindow final : public QWidget {
 public:
  ToastWindow(QWidget* parent, QColor background, QPixmap icon)
      : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus),
        background_(background),
        icon_(std::move(icon)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setObjectName("quorlan_toast");
  }
  bool has_icon() const { return !icon_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (!icon_.isNull()) p.drawPixmap(kIconLeft, height() / 2 - icon_.height() / 2, icon_);
  }

 private:
  QColor background_;
  QPixmap icon_;  // owned as long as the window shows it
};

void destroy_toast(QPointer<QWidget> w) {
  if (!w) return;
  w->hide();
  // Destroyed from a scheduled task, never inside one of the toast's own event handlers.
  if (core::App* a = core::current()) {
    a->after(0, [w] { delete w.data(); });
  } else {
    w->deleteLater();
  }
}

void close_toast(QPointer<QWidget> w) {
  if (!w) return;
  const bool started = core::guarded("toast fade-out", [&] {
    fade::fade_out(
        w, [w] { destroy_toast(w); }, kFadeStep, kFadeDelayMs);
  });
  if (!started) destroy_toast(w);
}

int count_lines(const std::string& msg) {
  return static_cast<int>(std::count(msg.begin(), msg.end(), '\n')) + 1;
}

}  // namespace

// ---- switches and getters ----

void set_toasts_enabled(const json& value) {
  state().enabled = utils::truthy(value);
}
bool TOASTS_ENABLED() {
  return state().enabled;
}
void set_toast_monitor_getter(MonitorGetter getter) {
  state().monitor_getter = std::move(getter);
}
void set_toast_corner_getter(CornerGetter getter) {
  state().corner_getter = std::move(getter);
}
void set_toast_sound_callback(std::function<void()> callback) {
  state().sound = std::move(callback);
}
void set_toast_hooks(ToastHooks hooks) {
  state().hooks = std::move(hooks);
}

OverrideId set_toast_monitor_override(MonitorGetter getter) {
  State& st = state();
  st.monitor_override = std::move(getter);
  st.override_id = st.monitor_override ? st.next_override_id++ : 0;
  return st.override_id;
}

void clear_toast_monitor_override(std::optional<OverrideId> only) {
  State& st = state();
  if (only && *only != st.override_id) return;
  st.monitor_override = nullptr;
  st.override_id = 0;
}

std::vector<QWidget*> ACTIVE_TOASTS() {
  std::vector<QWidget*> out;
  for (const auto& w : state().active)
    if (w) out.push_back(w);
  return out;
}

std::optional<double> _last_toast_shown_at(const std::string& msg_type, const std::string& msg) {
  const auto& m = state().last_shown;
  auto it = m.find({msg_type, msg});
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// ---- the application's getters ----

Rect _toast_monitor_getter() {
  const ToastHooks& h = state().hooks;
  const auto centre_bounds = [](QWidget* w) -> std::optional<Rect> {
    const QRect g = w->geometry();
    const int cx = g.x() + std::max(1, g.width() / 2);
    const int cy = g.y() + std::max(1, g.height() / 2);
    if (cx <= kParkedX) return std::nullopt;
    return velloq::geometry::_monitor_bounds_for_point(cx, cy);
  };
  // The sign-in window, then the shown toolbar: the monitor under their centre.
  for (const auto* getter : {&h.login_window, &h.root_window}) {
    std::optional<Rect> r;
    core::guarded("toast monitor", [&] {
      QWidget* w = hook_window(*getter);
      if (w && w->isVisible()) r = centre_bounds(w);
    });
    if (r) return *r;
  }
  // The toolbar exists: its corner, or its last known place while it is parked.
  std::optional<Rect> r;
  core::guarded("toast monitor", [&] {
    QWidget* root = hook_window(h.root_window);
    if (!root) return;
    int x = root->geometry().x(), y = root->geometry().y();
    if (x <= kParkedX) {
      x = last_pos(h.last_pos_x);
      y = last_pos(h.last_pos_y);
    }
    r = velloq::geometry::_monitor_bounds_for_point(x, y);
  });
  if (r) return *r;
  // The last known place.
  core::guarded("toast monitor", [&] {
    r = velloq::geometry::_monitor_bounds_for_point(last_pos(h.last_pos_x), last_pos(h.last_pos_y));
  });
  return r.value_or(kFallbackMonitor);
}

std::string _toast_corner_getter() {
  std::string corner = "auto";
  if (core::App* a = core::current()) {
    const json v = a->setting("notification_corner");
    if (v.is_string()) {
      const std::string t = utils::to_lower_ascii(utils::trim(v.get<std::string>()));
      if (!t.empty()) corner = t;
    }
  }
  if (corner != "auto") return corner;

  const ToastHooks& h = state().hooks;
  std::optional<std::string> answer;
  core::guarded("toast corner", [&] {
    QWidget* root = hook_window(h.root_window);
    if (!root) return;
    if (root->layout()) root->layout()->activate();
    const QRect g = root->geometry();
    const int w = g.width() > 0 ? g.width() : kToolbarDefaultWidth;
    const int hgt = g.height() > 0 ? g.height() : kToolbarDefaultHeight;
    int x = g.x(), y = g.y();
    if (x <= kParkedX) {
      x = last_pos(h.last_pos_x);
      y = last_pos(h.last_pos_y);
    }
    const int cx = x + w / 2, cy = y + hgt / 2;
    const Rect mon = velloq::geometry::_monitor_bounds_for_point(cx, cy);
    const bool right = cx >= mon.x + mon.width / 2;
    const bool bottom = cy >= mon.y + mon.height / 2;
    // The same half vertically, the other side horizontally.
    answer = std::string(bottom ? "bottom_" : "top_") + (right ? "left" : "right");
  });
  if (answer) return *answer;
  const std::string pin = h.pin_corner ? h.pin_corner() : "";
  return horizontal_opposite(pin.empty() ? kDefaultPinCorner : pin);
}

// ---- the stack ----

void _reposition_toasts() {
  State& st = state();
  st.active.erase(std::remove_if(st.active.begin(), st.active.end(),
                                 [](const QPointer<QWidget>& w) { return !w; }),
                  st.active.end());
  if (st.active.empty()) return;

  Rect mon;
  try {
    mon = placement_monitor();
  } catch (...) {
    try {
      mon = {0, 0, kFallbackWidthPx, screen_rect().height};
    } catch (...) {
      return;
    }
  }
  std::string corner;
  if (st.corner_getter) {
    core::guarded("toast corner getter", [&] { corner = st.corner_getter(); });
  }
  if (corner.empty()) corner = kDefaultCorner;
  const bool right = corner == "top_right" || corner == "bottom_right";
  const bool bottom = corner == "bottom_left" || corner == "bottom_right";

  const auto size_of = [](QWidget* w) {
    QSize s = w->size();
    if (s.width() <= 0 || s.height() <= 0) s = w->sizeHint();
    return s;
  };
  const auto x_for = [&](int width) {
    return right ? mon.right() - width - kMargin : mon.x + kMargin;
  };
  // Copies: moving a window must not disturb the walk.
  const std::vector<QPointer<QWidget>> stack = st.active;
  if (bottom) {
    int cursor = mon.bottom() - kMargin;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      QPointer<QWidget> w = *it;
      core::guarded("place toast", [&] {
        if (!w) return;
        const QSize s = size_of(w);
        w->move(x_for(s.width()), cursor - s.height());
        cursor -= s.height() + kGap;
      });
    }
  } else {
    int cursor = mon.y + kMargin;
    for (QPointer<QWidget> w : stack) {
      core::guarded("place toast", [&] {
        if (!w) return;
        const QSize s = size_of(w);
        w->move(x_for(s.width()), cursor);
        cursor += s.height() + kGap;
      });
    }
  }
}

// ---- showing ----

void show_toast(const std::string& text, const std::string& msg_type, int duration,
                const std::string& position) {
  State& st = state();
  if (!st.enabled) return;
  try {
    // No toast is ever longer than this, whatever text a caller passes on: a huge one would
    // keep the user-interface thread busy laying it out and stay in the repeat table.
    const std::string msg = velloq::utils::bounded_text(text, TOAST_MAX_CHARS);
    QFont font = fonts::get_fonts().at("FONT_NORMAL");
    font.setPointSize(kTextPoints);

    const auto key = std::make_pair(msg_type, msg);
    const double now = now_s();
    if (auto it = st.last_shown.find(key);
        it != st.last_shown.end() && now - it->second < REPEAT_WINDOW_S)
      return;
    st.last_shown[key] = now;

    if (st.sound) {
      try {
        st.sound();
      } catch (...) {
      }
    }

    const Look look = look_of(msg_type);
    const QColor background(look.background);
    QPixmap icon = load_icon(look);
    const bool with_icon = !icon.isNull();

    auto* win = new ToastWindow(hook_window(st.hooks.root_window), background, std::move(icon));
    QPointer<QWidget> ref(win);
    fade::set_window_alpha(win, 0.0);

    const bool wide =
        count_lines(msg) >= kWideFromLines || utils::code_point_length(msg) > kWideAfterChars;
    const int width = wide ? kWideWidth : kNarrowWidth;
    const int text_left = with_icon ? kTextLeftWithIcon : kTextLeftWithoutIcon;
    const int text_width = width - text_left - kTextRightGap;

    auto* label = new QLabel(win);
    // The message doubles as the window title, so the desktop (and its test tools) can name it.
    win->setWindowTitle(QString::fromStdString(msg));
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(msg));
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFocusPolicy(Qt::NoFocus);
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, QColor(kTextColor));
    lp.setColor(QPalette::Window, background);
    label->setPalette(lp);
    const int text_height = label->heightForWidth(text_width);
    const int height = std::clamp(text_height + kHeightPadding, kMinHeight, kMaxHeight);
    label->setGeometry(text_left, std::max(kLabelMinTop, (height - text_height) / 2), text_width,
                       text_height);

    auto* close = new QPushButton(QString::fromUtf8("\u2715"), win);
    close->setFont(fonts::get_fonts().at("FONT_NORMAL"));
    close->setFocusPolicy(Qt::NoFocus);
    close->setFlat(true);
    const QString bg = background.name(QColor::HexRgb);
    close->setStyleSheet(
        QStringLiteral(
            "QPushButton { background-color: %1; color: %2; border: none; padding: 0px; }"
            "QPushButton:pressed { background-color: %1; color: %2; }")
            .arg(bg, kTextColor));
    close->setGeometry(width - kCloseFromRight, height / 2 - kCloseAboveMiddle, kCloseSize,
                       kCloseSize);
    QObject::connect(close, &QPushButton::clicked, win,
                     [ref] { core::guarded("toast close", [&] { close_toast(ref); }); });

    win->setFixedSize(width, height);
    win->move(0, 0);

    bool placed_alone = false;
    const std::string corner = utils::to_lower_ascii(utils::trim(position));
    if (is_corner(corner)) {
      placed_alone = core::guarded("place toast alone", [&] {
        const Rect mon = placement_monitor();
        const bool left = corner == "top_left" || corner == "bottom_left";
        const bool top = corner == "top_left" || corner == "top_right";
        win->move(left ? mon.x + kMargin : mon.right() - width - kMargin,
                  top ? mon.y + kMargin : mon.bottom() - height - kMargin);
      });
    }
    if (!placed_alone) {
      st.active.push_back(ref);
      // A widget announces its destruction before its guarded pointers clear: forget it by
      // address, then lay out the rest.
      QObject::connect(win, &QObject::destroyed, [](QObject* gone) {
        core::guarded("toast stack", [gone] {
          auto& list = state().active;
          list.erase(
              std::remove_if(list.begin(), list.end(),
                             [gone](const QPointer<QWidget>& w) { return !w || w.data() == gone; }),
              list.end());
          _reposition_toasts();
        });
      });
      _reposition_toasts();
    }

    win->show();
    fade::fade_in(win, kShownAlpha, kFadeStep, kFadeDelayMs);
    if (core::App* a = core::current()) {
      a->after(duration, [ref] { close_toast(ref); });
    }
  } catch (const std::exception& e) {
    core::logging::print_line(std::string("Error showing toast: ") + e.what());
  } catch (...) {
    core::logging::print_line("Error showing toast: unknown error");
  }
}

void success_toast(const std::string& msg) {
  show_toast(msg, "success", 3500);
}
void warn_toast(const std::string& msg) {
  show_toast(msg, "warning", 4500);
}
void error_toast(const std::string& msg) {
  show_toast(msg, "error", 5000);
}
void info_toast(const std::string& msg, int duration) {
  show_toast(msg, "info", duration);
}
void quest_toast(const std::optional<std::string>& msg) {
  show_toast(msg && !msg->empty() ? *msg : kQuestDefaultText, "quest", 6000);
}

void dismiss_all_toasts() {
  State& st = state();
  const std::vector<QPointer<QWidget>> stack = std::move(st.active);
  st.active.clear();
  for (const QPointer<QWidget>& w : stack) {
    if (w) close_toast(w);
  }
}

namespace testing {

void set_clock(std::function<double()> clock) {
  state().clock = std::move(clock);
}

void reset() {
  State& st = state();
  const std::vector<QPointer<QWidget>> stack = std::move(st.active);
  st = State{};
  for (const QPointer<QWidget>& w : stack)
    if (w) delete w.data();
}

}  // namespace testing

}  // namespace velloq::ui::toasts
