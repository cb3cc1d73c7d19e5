#include "velloq/ui/drawing.h"

#include <QPainter>

namespace velloq::ui {

QPainterPath create_rounded_rectangle(QPainter& painter, double left, double top, double right,
                                      double bottom, double radius, const QBrush& fill,
                                      const QPen& outline) {
  // Pixel centres: the canvas coordinate x names the pixel column [x, x + 1).
  const double x1 = left + 0.5, y1 = top + 0.5, x2 = right + 0.5, y2 = bottom + 0.5;
  const double r = radius;
  QPainterPath path;
  path.moveTo(x1 + r, y1);
  path.lineTo(x2 - r, y1);
  path.quadTo(x2, y1, x2, y1 + r);
  path.lineTo(x2, y2 - r);
  path.quadTo(x2, y2, x2 - r, y2);
  path.lineTo(x1 + r, y2);
  path.quadTo(x1, y2, x1, y2 - r);
  path.lineTo(x1, y1 + r);
  path.quadTo(x1, y1, x1 + r, y1);
  path.closeSubpath();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(fill);
  painter.setPen(outline);
  painter.drawPath(path);
  painter.restore();
  return path;
}

}  // namespace velloq::ui
