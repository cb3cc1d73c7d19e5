#include "rewards/roulette.h"

#include <QBitmap>
#include <QFont>
#include <QPolygon>
#include <QString>
#include <array>
#include <vector>

#include "rewards/perks.h"

namespace rewards {

namespace {

constexpr int SLOT_TOP = 4;
constexpr int SLOT_BOTTOM = 84;
constexpr int SLOT_FILL_W = 74;
constexpr int ICON_Y = 26;
constexpr int LABEL_Y = 52;
constexpr int LABEL_Y_FIRST = 46;
constexpr int LABEL_Y_SECOND = 58;
constexpr int FADE_W = 48;
constexpr int TEXT_BOX = 40;  // half-height of the box a text is centred in
constexpr std::size_t SPLIT_LONGER_THAN = 8;
const QColor POINTER_COLOUR("#FACC15");
const QRect FLASH_RECT(QPoint(229, 6), QPoint(301, 82));
constexpr int FLASH_WIDTH = 3;

// A quarter of the pixels set, spread evenly: the fade bands let the strip show through.
QBrush stipple_brush(const QColor& colour) {
  static QBitmap pattern = [] {
    QBitmap b(4, 4);
    b.clear();
    QPainter p(&b);
    p.setPen(Qt::color1);
    for (const QPoint& pt : {QPoint(0, 0), QPoint(2, 1), QPoint(0, 2), QPoint(2, 3)})
      p.drawPoint(pt);
    p.end();
    return b;
  }();
  return QBrush(colour, pattern);
}

void centred_text(QPainter& p, int cx, int cy, const QString& text) {
  p.drawText(QRect(cx - SLOT_W, cy - TEXT_BOX, 2 * SLOT_W, 2 * TEXT_BOX), Qt::AlignCenter, text);
}

const QFont& font(int which) {
  static const std::array<QFont, 4> fonts = [] {
    QFont emoji("Segoe UI Emoji", 16);
    QFont courier11("Courier", 11, QFont::Bold);
    QFont courier9("Courier", 9, QFont::Bold);
    QFont arial9("Arial", 9);
    for (QFont* f : {&courier11, &courier9}) f->setStyleHint(QFont::TypeWriter);
    return std::array<QFont, 4>{emoji, courier11, courier9, arial9};
  }();
  return fonts[static_cast<std::size_t>(which)];
}

// One slot drawn once: its fill, icon and label on a transparent 76 x 104 tile, placed at the
// slot's left edge.
QImage slot_tile(const Prize& prize, const QColor& accent) {
  QImage tile(SLOT_W, ROULETTE_H, QImage::Format_ARGB32_Premultiplied);
  tile.fill(Qt::transparent);
  QPainter p(&tile);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QColor fill = QString(prize.fill) == "accent" ? accent : QColor(prize.fill);
  p.fillRect(QRect(QPoint(0, SLOT_TOP), QPoint(SLOT_FILL_W - 1, SLOT_BOTTOM - 1)), fill);
  p.setPen(QColor(prize.text));
  p.setFont(font(0));
  centred_text(p, SLOT_W / 2, ICON_Y, QString::fromUtf8(prize.icon));
  const QString label = QString::fromUtf8(prize.label);
  const bool missed = label == QStringLiteral("Missed");
  const int blank = label.indexOf(' ');
  if (static_cast<std::size_t>(label.size()) > SPLIT_LONGER_THAN && blank >= 0) {
    p.setFont(missed ? font(3) : font(1));
    centred_text(p, SLOT_W / 2, LABEL_Y_FIRST, label.left(blank));
    p.setFont(missed ? font(3) : font(2));
    centred_text(p, SLOT_W / 2, LABEL_Y_SECOND, label.mid(blank + 1));
  } else {
    p.setFont(missed ? font(3) : font(1));
    centred_text(p, SLOT_W / 2, LABEL_Y, label);
  }
  return tile;
}

// The fade band: the background's colour on a quarter of the pixels, the rest clear.
QImage band_tile(const QColor& bg) {
  QImage band(FADE_W, ROULETTE_H, QImage::Format_ARGB32_Premultiplied);
  band.fill(Qt::transparent);
  QPainter p(&band);
  p.setPen(Qt::NoPen);
  p.setBrush(stipple_brush(bg));
  p.drawRect(0, 0, FADE_W, ROULETTE_H);
  return band;
}

// The tiles of the latest colours: text and emoji are drawn once, not at every frame.
struct Tiles {
  QColor bg;
  QColor accent;
  std::vector<QImage> by_slot;
  QImage band;
};

const Tiles& tiles(const RouletteColours& colours) {
  static Tiles cache;
  if (cache.by_slot.empty() || cache.bg != colours.bg || cache.accent != colours.accent) {
    cache.bg = colours.bg;
    cache.accent = colours.accent;
    cache.by_slot.clear();
    for (const Prize& prize : ROULETTE_PRIZES())
      cache.by_slot.push_back(slot_tile(prize, colours.accent));
    cache.band = band_tile(colours.bg);
  }
  return cache;
}

}  // namespace

void _draw_roulette(QPainter& p, int offset, const RouletteColours& colours, bool outlined) {
  p.save();
  const Tiles& t = tiles(colours);
  p.fillRect(0, 0, ROULETTE_W, ROULETTE_H, colours.bg);
  const int first = offset / SLOT_W;
  const int shift = offset % SLOT_W;
  for (int k = -1; k <= 7; ++k) {
    const auto slot =
        static_cast<std::size_t>((((first + k) % SLOT_COUNT) + SLOT_COUNT) % SLOT_COUNT);
    p.drawImage(SLOT_W * k - shift, 0, t.by_slot[slot]);
  }
  p.drawImage(0, 0, t.band);
  p.drawImage(ROULETTE_W - FADE_W, 0, t.band);
  p.setPen(Qt::NoPen);
  p.setBrush(POINTER_COLOUR);
  p.drawPolygon(QPolygon({QPoint(256, 2), QPoint(274, 2), QPoint(265, 14)}));
  p.drawPolygon(QPolygon({QPoint(256, 102), QPoint(274, 102), QPoint(265, 90)}));
  if (outlined) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(POINTER_COLOUR, FLASH_WIDTH));
    p.drawRect(FLASH_RECT);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(colours.border);
  p.drawRect(0, 0, ROULETTE_W - 1, ROULETTE_H - 1);
  p.restore();
}

Roulette::Roulette(QWidget* parent, RouletteColours colours)
    : QWidget(parent), colours_(std::move(colours)) {
  setObjectName("rw_roulette");
  setFixedSize(ROULETTE_W, ROULETTE_H);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Roulette::set_offset(int offset) {
  offset_ = offset;
  update();
}

void Roulette::set_outlined(bool on) {
  outlined_ = on;
  update();
}

void Roulette::paintEvent(QPaintEvent*) {
  QPainter p(this);
  _draw_roulette(p, offset_, colours_, outlined_);
}

}  // namespace rewards
