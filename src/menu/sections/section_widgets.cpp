#include "menu/sections/section_widgets.h"

#include <QLayout>
#include <QLayoutItem>
#include <QPalette>

namespace menu::sections::widgets {

QColor qcolour(const std::string& hex) {
  return QColor(QString::fromStdString(hex));
}

void paint(QWidget* w, const std::string& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, qcolour(colour));
  w->setPalette(p);
}

void set_fg(QWidget* w, const std::string& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, qcolour(colour));
  w->setPalette(p);
}

QFrame* plain_frame(QWidget* parent, const std::string& colour) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::NoFrame);
  paint(f, colour);
  return f;
}

QLabel* text_label(QWidget* parent, const QString& text, const QFont& font,
                   const std::string& colour) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  set_fg(l, colour);
  return l;
}

void clear_holder(QWidget* holder) {
  if (!holder || !holder->layout()) return;
  QLayout* l = holder->layout();
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

std::pair<Pill*, Pill*> pill_pair(const KitContext& kit, QFrame* holder, const QFont& font,
                                  bool enabled, const std::string& variant, int gap, PairPill first,
                                  PairPill second) {
  clear_holder(holder);
  auto* line = qobject_cast<QHBoxLayout*>(holder->layout());
  PillOptions opts;
  opts.font_override = font;
  opts.compact = true;
  opts.enabled = enabled;
  Pill* a = _pill(kit, holder, first.text, first.active, std::move(first.on_press), variant, opts);
  a->setObjectName(first.name);
  line->addWidget(a);
  line->addSpacing(gap);
  Pill* b =
      _pill(kit, holder, second.text, second.active, std::move(second.on_press), variant, opts);
  b->setObjectName(second.name);
  line->addWidget(b);
  a->show();
  b->show();
  return {a, b};
}

}  // namespace menu::sections::widgets
