#include "velloq/ui/fade.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>

#include "core/app.h"
#include "core/guarded.h"

namespace velloq::ui::fade {

namespace {

constexpr const char* kFadeJob = "_qz_fade_job";
constexpr const char* kAlpha = "_qz_alpha";
constexpr const char* kDisableAutoFade = "_disable_auto_fade";
constexpr const char* kAutoFadeDone = "_auto_fade_done";
constexpr const char* kFadeInstalled = "_global_toplevel_fade_installed";
constexpr double kMinStep = 0.005;
constexpr int kMinDelayMs = 1;
constexpr double kEpsilon = 0.0001;
constexpr double kAutoFadeSkipAt = 0.01;  // windows this transparent bring themselves in
constexpr double kAutoFadeMin = 0.1;
constexpr double kAutoFadeMax = 1.0;

core::Scheduler* scheduler() {
  core::App* a = core::current();
  return a ? &a->scheduler() : nullptr;
}

void cancel_job(QWidget* w) {
  const auto id = w->property(kFadeJob).toULongLong();
  if (id != 0) {
    if (auto* s = scheduler()) s->cancel(id);
  }
  w->setProperty(kFadeJob, QVariant());
}

void set_job(QWidget* w, core::TaskId id) {
  w->setProperty(kFadeJob, QVariant::fromValue<qulonglong>(id));
}

void fade_in_step(QPointer<QWidget> w, double target, double step, int delay) {
  if (!w) return;
  w->setProperty(kFadeJob, QVariant());
  const double alpha = window_alpha(w);
  core::Scheduler* s = scheduler();
  if (alpha >= target - kEpsilon || !s) {
    set_window_alpha(w, target);
    return;
  }
  set_window_alpha(w, std::min(alpha + step, target));
  set_job(w, s->after(delay, [w, target, step, delay] { fade_in_step(w, target, step, delay); }));
}

void fade_out_step(QPointer<QWidget> w, std::function<void()> on_complete, double step, int delay) {
  if (!w) return;
  w->setProperty(kFadeJob, QVariant());
  const double alpha = window_alpha(w);
  core::Scheduler* s = scheduler();
  if (alpha <= kEpsilon || !s) {
    set_window_alpha(w, 0.0);
    if (on_complete) on_complete();
    return;
  }
  set_window_alpha(w, std::max(alpha - step, 0.0));
  set_job(w, s->after(delay, [w, on_complete = std::move(on_complete), step, delay]() mutable {
    fade_out_step(w, std::move(on_complete), step, delay);
  }));
}

bool is_borderless(const QWidget* w) {
  const Qt::WindowFlags f = w->windowFlags();
  const Qt::WindowType type = w->windowType();
  return (f & (Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)) || type == Qt::ToolTip ||
         type == Qt::Popup || type == Qt::SplashScreen;
}

class AutoFade final : public QObject {
 public:
  explicit AutoFade(QWidget* root) : QObject(root), root_(root) {}

  bool eventFilter(QObject* obj, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    core::guarded("automatic fade-in", [&] {
      auto* w = qobject_cast<QWidget*>(obj);
      if (!w || !w->isWindow() || w == root_) return;
      if (is_borderless(w) || w->property(kDisableAutoFade).toBool() ||
          w->property(kAutoFadeDone).toBool())
        return;
      const double alpha = window_alpha(w);
      if (alpha <= kAutoFadeSkipAt) return;
      const double target = std::clamp(alpha, kAutoFadeMin, kAutoFadeMax);
      w->setProperty(kAutoFadeDone, true);
      set_window_alpha(w, 0.0);
      fade_in(w, target);
    });
    return false;
  }

 private:
  QPointer<QWidget> root_;
};

}  // namespace

double window_alpha(const QWidget* window) {
  if (!window) return 0.0;
  const QVariant v = window->property(kAlpha);
  if (v.isValid()) return v.toDouble();
  return window->windowOpacity();
}

void set_window_alpha(QWidget* window, double alpha) {
  if (!window) return;
  alpha = std::clamp(alpha, 0.0, 1.0);
  window->setProperty(kAlpha, alpha);
  window->setWindowOpacity(alpha);
}

void fade_in(QWidget* window, double target_alpha, double step, int delay) {
  if (!window) return;
  cancel_job(window);
  fade_in_step(window, target_alpha, std::max(kMinStep, step), std::max(kMinDelayMs, delay));
}

void fade_out(QWidget* window, std::function<void()> on_complete, double step, int delay) {
  if (!window) return;
  cancel_job(window);
  fade_out_step(window, std::move(on_complete), std::max(kMinStep, step),
                std::max(kMinDelayMs, delay));
}

void _install_global_toplevel_fade(QWidget* root) {
  if (!root || root->property(kFadeInstalled).toBool() || !QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(new AutoFade(root));
  root->setProperty(kFadeInstalled, true);
}

QPainterPath create_rounded_rectangle(double x1, double y1, double x2, double y2, double r) {
  const std::array<QPointF, 20> p = {{
      {x1 + r, y1}, {x1 + r, y1}, {x2 - r, y1}, {x2 - r, y1}, {x2, y1},
      {x2, y1 + r}, {x2, y1 + r}, {x2, y2 - r}, {x2, y2 - r}, {x2, y2},
      {x2 - r, y2}, {x2 - r, y2}, {x1 + r, y2}, {x1 + r, y2}, {x1, y2},
      {x1, y2 - r}, {x1, y2 - r}, {x1, y1 + r}, {x1, y1 + r}, {x1, y1},
  }};
  const auto mid = [](QPointF a, QPointF b) { return (a + b) / 2.0; };
  const std::size_t n = p.size();
  // Smoothing of a closed outline: every point is the control point of a quadratic curve
  // between the midpoints of its two sides; a doubled point makes its curve a straight line.
  QPainterPath path;
  path.moveTo(mid(p[n - 1], p[0]));
  for (std::size_t i = 0; i < n; ++i) path.quadTo(p[i], mid(p[i], p[(i + 1) % n]));
  path.closeSubpath();
  return path;
}

}  // namespace velloq::ui::fade
