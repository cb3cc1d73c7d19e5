#include "velloq/ui/tooltip.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <set>

#include "core/app.h"
#include "core/guarded.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"

namespace velloq::ui::tooltip {

namespace {

constexpr int kFontPoints = 9;
constexpr int kWrapWidth = 260;
constexpr int kPadX = 10;
constexpr int kPadY = 6;
constexpr int kFrameWidth = 1;
constexpr int kGapAbove = 18;
constexpr int kGapBelow = 12;
constexpr int kMonitorInset = 8;
constexpr int kFallbackWidth = 160;
constexpr int kFallbackHeight = 28;
constexpr double kShowAlpha = 0.92;

std::set<ToolTip*>& live_tooltips() {
  static std::set<ToolTip*> all;
  return all;
}

core::Scheduler* scheduler() {
  core::App* a = core::current();
  return a ? &a->scheduler() : nullptr;
}

std::string color_or(const char* key, const char* fallback) {
  const auto& colors = theme::get_colors();
  auto it = colors.find(key);
  return it != colors.end() && !it->second.empty() ? it->second : fallback;
}

std::string body_color() {
  const auto& colors = theme::get_colors();
  for (const char* key : {"secondary_bg", "menu_bg", "popup_bg"}) {
    auto it = colors.find(key);
    if (it != colors.end() && !it->second.empty()) return it->second;
  }
  return "#2E2E2E";
}

void paint_background(QWidget* w, const std::string& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QColor(QString::fromStdString(color)));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace

ToolTip::ToolTip(QWidget* widget, QString text_, int delay_, std::optional<int> duration_,
                 double fade_step_, int fade_interval_)
    : QObject(widget),
      text(std::move(text_)),
      delay(delay_),
      duration(duration_),
      fade_step(fade_step_),
      fade_interval(fade_interval_),
      widget_(widget) {
  live_tooltips().insert(this);
  if (widget) widget->installEventFilter(this);
}

ToolTip::~ToolTip() {
  live_tooltips().erase(this);
  if (auto* s = scheduler()) {
    s->cancel(pending_show_);
    s->cancel(pending_hide_);
  }
  if (tipwindow_) delete tipwindow_.data();
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    switch (event->type()) {
      case QEvent::Enter:
        core::guarded("tooltip enter", [&] { _on_enter(); });
        break;
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Hide:
        core::guarded("tooltip leave", [&] { _on_leave(); });
        break;
      default:
        break;
    }
  }
  return false;
}

bool ToolTip::suspended() const {
  return widget_ && widget_->window()->property(SUSPENDED_PROPERTY).toBool();
}

void ToolTip::_on_enter() {
  if (suspended()) return;
  core::Scheduler* s = scheduler();
  if (!s) return;
  s->cancel(pending_show_);
  pending_show_ = s->after(delay, [self = QPointer<ToolTip>(this)] {
    if (!self) return;
    self->pending_show_ = 0;
    self->_show_tip();
  });
}

void ToolTip::_on_leave() {
  if (pending_show_) {
    if (auto* s = scheduler()) s->cancel(pending_show_);
    pending_show_ = 0;
  }
  if (tipwindow_) _hide_tip();
}

void ToolTip::_show_tip() {
  if (!widget_ || suspended() || tipwindow_) return;
  const std::string frame = color_or("border", "#666666");
  const std::string body = body_color();
  const std::string fg = color_or("fg", "#EAEAEA");

  auto* tip = new QWidget(widget_, Qt::ToolTip | Qt::FramelessWindowHint |
                                       Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  tip->setAttribute(Qt::WA_ShowWithoutActivating);
  fade::set_window_alpha(tip, 0.0);
  paint_background(tip, frame);

  auto* outer = new QVBoxLayout(tip);
  outer->setContentsMargins(kFrameWidth, kFrameWidth, kFrameWidth, kFrameWidth);
  outer->setSpacing(0);
  auto* inner = new QWidget(tip);
  paint_background(inner, body);
  outer->addWidget(inner);
  auto* lay = new QVBoxLayout(inner);
  lay->setContentsMargins(0, 0, 0, 0);

  QFont font = QApplication::font();
  if (const auto normal = theme::style_font("FONT_NORMAL")) {
    font = QFont(normal->family(), kFontPoints);
  }
  auto* label = new QLabel(inner);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
  QPalette lp = label->palette();
  lp.setColor(QPalette::WindowText, QColor(QString::fromStdString(fg)));
  label->setPalette(lp);
  // Lines wrap at the wrap width; a shorter text keeps its own width.
  const QRect text_box = QFontMetrics(font).boundingRect(QRect(0, 0, kWrapWidth, INT_MAX / 4),
                                                         Qt::AlignLeft | Qt::TextWordWrap, text);
  label->setFixedSize(text_box.width() + 2 * kPadX, text_box.height() + 2 * kPadY);
  lay->addWidget(label);
  outer->activate();
  tip->adjustSize();

  int w = tip->width();
  int h = tip->height();
  if (w <= 0 || h <= 0) {
    w = kFallbackWidth;
    h = kFallbackHeight;
  }
  const QPoint wpos = widget_->mapToGlobal(QPoint(0, 0));
  const int wx = wpos.x(), wy = wpos.y(), ww = widget_->width(), wh = widget_->height();
  int x = wx + ww / 2 - w / 2;
  const int above = wy - h - kGapAbove;
  const int below = wy + wh + kGapBelow;
  const velloq::geometry::Rect mon = velloq::geometry::_monitor_bounds_for_point(wx, wy);
  int y = above < mon.y + kMonitorInset ? below : above;
  // A tip larger than its monitor keeps to the monitor's left and top inset.
  x = std::max(mon.x + kMonitorInset, std::min(x, mon.right() - w - kMonitorInset));
  y = std::max(mon.y + kMonitorInset, std::min(y, mon.bottom() - h - kMonitorInset));
  tip->move(x, y);
  tip->show();
  tipwindow_ = tip;
  _fade_in(tip, kShowAlpha);

  if (duration && *duration > 0) {
    if (core::Scheduler* s = scheduler()) {
      pending_hide_ = s->after(*duration, [self = QPointer<ToolTip>(this)] {
        if (!self) return;
        self->pending_hide_ = 0;
        self->_hide_tip();
      });
    }
  }
}

void ToolTip::_fade_in(QWidget* tip, double target) {
  if (!tip) return;
  const double next = fade::window_alpha(tip) + fade_step;
  core::Scheduler* s = scheduler();
  if (next >= target || !s) {
    fade::set_window_alpha(tip, target);
    return;
  }
  fade::set_window_alpha(tip, next);
  s->after(fade_interval,
           [self = QPointer<ToolTip>(this), tip_ref = QPointer<QWidget>(tip), target] {
             if (self && tip_ref) self->_fade_in(tip_ref, target);
           });
}

void ToolTip::_hide_tip() {
  if (pending_hide_) {
    if (auto* s = scheduler()) s->cancel(pending_hide_);
    pending_hide_ = 0;
  }
  if (!tipwindow_) return;
  QWidget* tip = tipwindow_;
  tipwindow_ = nullptr;
  core::guarded("tooltip hide", [&] {
    fade::set_window_alpha(tip, 0.0);
    delete tip;
  });
}

void hide_all_tooltips(QWidget* root_widget) {
  // Hiding never creates or destroys tooltips, but copy anyway: a tip's destruction must not
  // disturb the walk.
  const std::set<ToolTip*> all = live_tooltips();
  for (ToolTip* t : all) {
    if (live_tooltips().count(t)) core::guarded("hide tooltip", [&] { t->_hide_tip(); });
  }
  if (root_widget) root_widget->setProperty(SUSPENDED_PROPERTY, true);
}

void resume_tooltips(QWidget* root_widget) {
  if (root_widget) root_widget->setProperty(SUSPENDED_PROPERTY, false);
}

}  // namespace velloq::ui::tooltip
