#pragma once
// Small widget helpers the menu's sections share: flat and outlined frames and labels painted
// through their palette, margin-only layouts, and the clearing of a pill holder.

#include <QBoxLayout>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>

#include "menu/kit.h"
#include "velloq/ui/layouts.h"

namespace menu::sections::widgets {

QColor qcolour(const std::string& hex);
void paint(QWidget* w, const std::string& colour);
void set_fg(QWidget* w, const std::string& colour);
QFrame* plain_frame(QWidget* parent, const std::string& colour);
using velloq::ui::column_layout;
using velloq::ui::row_layout;
// A plain-text label (a stored value never shows as markup).
QLabel* text_label(QWidget* parent, const QString& text, const QFont& font,
                   const std::string& colour);
// The holder's widgets out of sight; they go at the next turn of the event loop (a pill may be
// the one whose press is being handled).
void clear_holder(QWidget* holder);

// One pill of a pair: its text, whether it shows as chosen, what a press does, its object name.
struct PairPill {
  QString text;
  bool active = false;
  std::function<void()> on_press;
  const char* name = "";
};

// Two compact pills of one look side by side in the holder's row, `gap` apart, in the label
// font; greyed out and inert when `enabled` is false. The holder's earlier pills are cleared.
std::pair<Pill*, Pill*> pill_pair(const KitContext& kit, QFrame* holder, const QFont& font,
                                  bool enabled, const std::string& variant, int gap, PairPill first,
                                  PairPill second);

// A widget filled with its colour, with a 1 px outline drawn over its edge.
template <class Base = QFrame>
class Outlined final : public Base {
 public:
  Outlined(QWidget* parent, const std::string& fill, const std::string& outline)
      : Base(parent), outline_(qcolour(outline)) {
    this->setFrameShape(QFrame::NoFrame);
    paint(this, fill);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    Base::paintEvent(event);
    QPainter p(this);
    p.setPen(outline_);
    p.drawRect(this->rect().adjusted(0, 0, -1, -1));
  }

 private:
  QColor outline_;
};

}  // namespace menu::sections::widgets
