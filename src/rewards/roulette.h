#pragma once
// The Spin to Win strip: ten prize slots side by side, drawn at a pixel offset along the strip,
// with fading ends and two pointers at its centre; the won slot can be outlined while it
// flashes. A painted widget; the drawing itself is a function of a painter, so a benchmark and
// the tests draw it into an image.
//
// User-interface thread.

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace rewards {

struct RouletteColours {
  QColor bg;      // the theme's `bg`
  QColor border;  // the theme's `border`
  QColor accent;  // the theme's `accent`
};

// Draws the strip at `offset` onto a 530 x 104 area at the painter's origin.
void _draw_roulette(QPainter& p, int offset, const RouletteColours& colours, bool outlined);

class Roulette : public QWidget {
 public:
  Roulette(QWidget* parent, RouletteColours colours);
  int offset() const { return offset_; }
  bool outlined() const { return outlined_; }
  // Draws the strip at this offset (the next paint shows it).
  void set_offset(int offset);
  void set_outlined(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  RouletteColours colours_;
  int offset_ = 0;
  bool outlined_ = false;
};

}  // namespace rewards
