#pragma once
// Shapes the hand-drawn widgets share.

#include <QBrush>
#include <QPainterPath>
#include <QPen>

class QPainter;

namespace velloq::ui {

// Draws a rounded rectangle as one closed, smoothed outline through the corner points of the
// rectangle inset by `radius` (each corner a curve whose control point is the corner itself),
// filled with `fill` and stroked with `outline` (Qt::NoBrush or Qt::NoPen leave either out).
// Coordinates are pixel positions as on a canvas: an edge at x lies on pixel column x, so a
// 1 px outline stays crisp. Returns the outline drawn.
QPainterPath create_rounded_rectangle(QPainter& painter, double left, double top, double right,
                                      double bottom, double radius, const QBrush& fill,
                                      const QPen& outline);

}  // namespace velloq::ui
