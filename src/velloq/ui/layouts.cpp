#include "velloq/ui/layouts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velloq::ui {

QVBoxLayout* column_layout(QWidget* w, int left, int top, int right, int bottom) {
  auto* c = new QVBoxLayout(w);
  c->setContentsMargins(left, top, right, bottom);
  c->setSpacing(0);
  return c;
}

QHBoxLayout* row_layout(QWidget* w, int left, int top, int right, int bottom) {
  auto* c = new QHBoxLayout(w);
  c->setContentsMargins(left, top, right, bottom);
  c->setSpacing(0);
  return c;
}

}  // namespace velloq::ui
