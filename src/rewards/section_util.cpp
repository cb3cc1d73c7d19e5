#include "rewards/section_util.h"

#include <QDateTime>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "core/guarded.h"
#include "menu/kit.h"
#include "pipeline/driver.h"

namespace rewards {

namespace {

// Runs its functions on the watched widget's events (deleted with the widget).
class EventHook final : public QObject {
 public:
  EventHook(QWidget* owner, QEvent::Type type, std::function<void()> fn)
      : QObject(owner), type_(type), fn_(std::move(fn)) {
    owner->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != type_) return false;
    if (type_ == QEvent::MouseButtonPress) {
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
      core::guarded("rewards press", fn_);
      return true;
    }
    core::guarded("rewards event", fn_);
    return false;
  }

 private:
  QEvent::Type type_;
  std::function<void()> fn_;
};

QString css(const std::string& colour) {
  return QString::fromStdString(colour);
}

}  // namespace

void style_label(QLabel* l, const std::string& fg, const std::string& bg) {
  if (!l) return;
  QString s;
  if (!fg.empty()) s += "color:" + css(fg) + ";";
  s += "background:" + (bg.empty() ? QStringLiteral("transparent") : css(bg)) + ";";
  l->setStyleSheet(s);
}

QLabel* label(QWidget* parent, const QString& text, const QFont& font, const std::string& fg,
              const std::string& bg) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setTextFormat(Qt::PlainText);
  style_label(l, fg, bg);
  return l;
}

void paint_bg(QWidget* w, const std::string& bg) {
  if (!w || bg.empty()) return;
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QColor(css(bg)));
  w->setPalette(p);
}

QFrame* frame(QWidget* parent, const std::string& bg) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::NoFrame);
  paint_bg(f, bg);
  return f;
}

QFrame* line(QWidget* parent, const std::string& colour) {
  auto* f = new QFrame(parent);
  f->setFixedHeight(1);
  paint_bg(f, colour);
  return f;
}

QBoxLayout* column_of(QWidget* w) {
  if (!w) return nullptr;
  if (auto* b = qobject_cast<QBoxLayout*>(w->layout())) return b;
  if (w->layout()) return nullptr;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  return col;
}

void clear_children(QWidget* w) {
  if (!w) return;
  if (QLayout* l = w->layout())
    while (QLayoutItem* item = l->takeAt(0)) {
      if (QWidget* child = item->widget()) {
        child->hide();
        child->deleteLater();
      }
      if (QLayout* sub = item->layout()) {
        // Nested layouts: their widgets are children of `w` and go below.
        delete sub;
        continue;
      }
      delete item;
    }
  for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->hide();
    child->deleteLater();
    child->setParent(nullptr);
  }
}

bool has_children(const QWidget* w) {
  return w && !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
}

void reveal_children(QWidget* w) {
  if (!w || !w->isVisible()) return;
  for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
  w->updateGeometry();
}

void restyle_button(QPushButton* b) {
  if (!b) return;
  const QString fill = b->property("rw_fill").toString();
  const QString fg = b->property("rw_fg").toString();
  const QString pressed = b->property("rw_pressed").toString();
  const QString hover = b->property("rw_hover").toString();
  const int px = b->property("rw_pad_x").toInt();
  const int py = b->property("rw_pad_y").toInt();
  QString s = QString(
                  "QPushButton{background:%1;color:%2;border:none;padding:%3px %4px;}"
                  "QPushButton:pressed{background:%5;}"
                  "QPushButton:disabled{color:%2;}")
                  .arg(fill, fg)
                  .arg(py)
                  .arg(px)
                  .arg(pressed.isEmpty() ? fill : pressed);
  if (!hover.isEmpty()) s += QString("QPushButton:hover:!pressed{background:%1;}").arg(hover);
  b->setStyleSheet(s);
}

void set_button_colours(QPushButton* b, const std::string& fill, const std::string& pressed) {
  if (!b) return;
  b->setProperty("rw_fill", css(fill));
  b->setProperty("rw_pressed", css(pressed));
  b->setProperty("rw_hover", QString());
  restyle_button(b);
}

QPushButton* flat_button(QWidget* parent, const QString& text, const std::string& fill,
                         const std::string& fg, const std::string& pressed, const QFont& font,
                         int pad_x, int pad_y) {
  auto* b = new QPushButton(text, parent);
  b->setFlat(true);
  b->setFont(font);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  b->setProperty("rw_fill", css(fill));
  b->setProperty("rw_fg", css(fg));
  b->setProperty("rw_pressed", css(pressed));
  b->setProperty("rw_pad_x", pad_x);
  b->setProperty("rw_pad_y", pad_y);
  restyle_button(b);
  return b;
}

void on_press(QWidget* w, std::function<void()> fn) {
  if (!w) return;
  w->setCursor(Qt::PointingHandCursor);
  new EventHook(w, QEvent::MouseButtonPress, std::move(fn));
}

void on_hover(QWidget* w, std::function<void()> enter, std::function<void()> leave) {
  if (!w) return;
  new EventHook(w, QEvent::Enter, std::move(enter));
  new EventHook(w, QEvent::Leave, std::move(leave));
}

void watch_resize(QWidget* w, std::function<void()> fn) {
  if (w) new EventHook(w, QEvent::Resize, std::move(fn));
}

std::string blend_trunc(const std::string& a, const std::string& b, double t) {
  const auto ra = menu::_hex_to_rgb(a);
  const auto rb = menu::_hex_to_rgb(b);
  if (!ra || !rb) return a;
  t = std::clamp(t, 0.0, 1.0);
  char buf[8];
  int c[3];
  for (int i = 0; i < 3; ++i)
    c[i] = static_cast<int>(std::trunc((*ra)[i] + ((*rb)[i] - (*ra)[i]) * t));
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
  return buf;
}

ProgressTrack::ProgressTrack(QWidget* parent, double fraction, QColor track, QColor fill)
    : QWidget(parent), fraction_(fraction), track_(track), fill_(fill) {}

void ProgressTrack::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), track_);
  p.fillRect(QRect(0, 0, static_cast<int>(width() * fraction_), height()), fill_);
}

DayClock day_clock() {
  return system_day_clock();
}

std::string local_last_enhance_date() {
  return pipeline::driver::LOCAL_LAST_ENHANCE_DATE();
}

double wall_now() {
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace rewards
