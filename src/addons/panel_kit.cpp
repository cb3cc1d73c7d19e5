#include "addons/panel_kit.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include "core/guarded.h"
#include "core/logging.h"

namespace addons::panel_kit {

QString colour_of(const json& colors, const char* key, const char* fallback) {
  if (colors.is_object()) {
    const auto it = colors.find(key);
    if (it != colors.end() && it->is_string()) {
      const QString value = QString::fromStdString(it->get<std::string>());
      if (value.startsWith('#') && QColor::isValidColorName(value)) return value;
    }
  }
  return QString::fromUtf8(fallback);
}

void paint_background(QWidget* widget, const QString& colour) {
  if (!widget) return;
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, QColor(colour));
  p.setColor(QPalette::Base, QColor(colour));
  widget->setPalette(p);
  widget->setAutoFillBackground(true);
}

void paint_text(QWidget* widget, const QString& colour) {
  if (!widget) return;
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, QColor(colour));
  p.setColor(QPalette::Text, QColor(colour));
  p.setColor(QPalette::ButtonText, QColor(colour));
  widget->setPalette(p);
}

QLabel* label(QWidget* parent, const QString& text, const QFont& font, const QString& colour) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  paint_text(l, colour);
  return l;
}

QLabel* wrapping_label(QWidget* parent, const QString& text, const QFont& font,
                       const QString& colour, int wrap_px) {
  QLabel* l = label(parent, text, font, colour);
  l->setWordWrap(true);
  l->setMaximumWidth(wrap_px);
  return l;
}

QFrame* bordered_frame(QWidget* parent, const QString& background, const QString& border) {
  auto* f = new QFrame(parent);
  f->setObjectName(QStringLiteral("panel_bordered"));
  f->setFrameShape(QFrame::NoFrame);
  f->setStyleSheet(QStringLiteral("QFrame#panel_bordered { background: %1; border: 1px solid %2; }")
                       .arg(background, border));
  return f;
}

QFrame* rule(QWidget* parent, const QString& colour) {
  auto* r = new QFrame(parent);
  r->setFrameShape(QFrame::NoFrame);
  r->setFixedHeight(1);
  paint_background(r, colour);
  return r;
}

int chars_wide(const QFont& font, int n) {
  return n * QFontMetrics(font).averageCharWidth();
}

namespace {

constexpr const char* PLACES_TIMER = "panel_places_timer";
constexpr int PLACES_COALESCE_MS = 150;

bool diagnostics_on() {
  return core::logging::_env_flag("VELLOQ_DEBUG");
}

QAbstractScrollArea* scroller_of(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) return area;
  return nullptr;
}

// Starts the panel's places timer on the events that move what is in sight.
class PlacesWatch final : public QObject {
 public:
  PlacesWatch(QWidget* panel, QTimer* timer) : QObject(panel), timer_(timer) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (timer_ && (t == QEvent::Show || t == QEvent::Resize || t == QEvent::Move))
      timer_->start(PLACES_COALESCE_MS);
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QTimer> timer_;
};

void print_places(QWidget* panel, const std::string& name, const NamedWidgets& targets) {
  QWidget* window = panel->window();
  QList<QWidget*> all = window->findChildren<QWidget*>();
  all.prepend(window);
  for (QWidget* x : all)
    if (QLayout* l = x->layout()) l->activate();
  // In sight: inside every scrolled area around the panel (its host and the section canvas).
  QRect sight = window->rect();
  for (QAbstractScrollArea* area = scroller_of(panel); area; area = scroller_of(area))
    sight &= QRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
  std::string line = "[DEBUG] addon panel " + name + ":";
  if (QAbstractScrollArea* area = scroller_of(panel)) {
    const QRect view(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
    line += " scrolled=" + std::to_string(area->verticalScrollBar()->value()) + "/" +
            std::to_string(area->verticalScrollBar()->maximum()) +
            " view=" + std::to_string(view.x()) + "," + std::to_string(view.y()) + "," +
            std::to_string(view.width()) + "," + std::to_string(view.height());
  }
  for (const auto& [key, w] : targets) {
    if (!w || !w->isVisibleTo(window)) continue;
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    if (!sight.contains(r)) continue;
    line += " " + key + "=" + std::to_string(r.x()) + "," + std::to_string(r.y()) + "," +
            std::to_string(r.width()) + "," + std::to_string(r.height());
  }
  core::logging::print_line(line);
}

}  // namespace

void debug_places(QWidget* panel, const std::string& name, std::function<NamedWidgets()> targets) {
  if (!panel || !diagnostics_on()) return;
  auto* timer = new QTimer(panel);
  timer->setObjectName(PLACES_TIMER);
  timer->setSingleShot(true);
  const QPointer<QWidget> own(panel);
  QObject::connect(timer, &QTimer::timeout, panel, [own, name, targets] {
    if (!own || !own->isVisible()) return;
    core::guarded("panel places", [&] { print_places(own, name, targets()); });
  });
  auto* watch = new PlacesWatch(panel, timer);
  panel->installEventFilter(watch);
  for (QAbstractScrollArea* area = scroller_of(panel); area; area = scroller_of(area)) {
    QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, timer,
                     [timer] { timer->start(PLACES_COALESCE_MS); });
    area->viewport()->installEventFilter(watch);
  }
  timer->start(PLACES_COALESCE_MS);
}

void places_changed(QWidget* panel) {
  if (!panel) return;
  if (auto* timer = panel->findChild<QTimer*>(PLACES_TIMER, Qt::FindDirectChildrenOnly))
    timer->start(PLACES_COALESCE_MS);
}

void debug_status(const std::string& name, const std::string& text) {
  if (diagnostics_on())
    core::logging::print_line("[DEBUG] addon panel " + name + " status: " + text);
}

}  // namespace addons::panel_kit
