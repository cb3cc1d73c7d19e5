// Draws the guide's step images: one 900 x 120 picture per step, simple shapes on a blue band
// that stand for what the step is about (the toolbar, a document, switches, modes, the menu's
// sections, a check mark). Written as JPEG files into the folder given, which is
// src/velloq/ui/onboarding; the images are committed.
//
//   quorlan-onboarding-art OUT_DIR
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr int W = 900;
constexpr int H = 120;
const QColor INK(229, 231, 235);
const QColor ACCENT(74, 158, 255);
const QColor SOFT(199, 210, 254);
const QColor GREEN(16, 185, 129);

void band(QPainter& p) {
  QLinearGradient g(0, 0, W, H);
  g.setColorAt(0, QColor(28, 44, 72));
  g.setColorAt(1, QColor(46, 72, 112));
  p.fillRect(0, 0, W, H, g);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 14));
  for (int i = 0; i < 6; ++i) p.drawEllipse(QPointF(80 + i * 160, 100 - (i % 2) * 70), 60, 60);
}

void rounded(QPainter& p, QRectF r, const QColor& fill, double radius = 10) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
}

// A row of toolbar buttons.
void welcome(QPainter& p) {
  rounded(p, QRectF(270, 36, 360, 48), QColor(20, 24, 32), 24);
  for (int i = 0; i < 7; ++i) {
    const QColor c = i == 1 ? ACCENT : SOFT;
    p.setBrush(c);
    p.drawEllipse(QPointF(300 + i * 50, 60), 12, 12);
  }
}

// A document with a check box.
void privacy(QPainter& p) {
  rounded(p, QRectF(380, 14, 140, 92), QColor(247, 248, 250), 6);
  p.setBrush(QColor(203, 211, 223));
  for (int i = 0; i < 5; ++i) p.drawRect(QRectF(396, 28 + i * 12, i == 4 ? 60 : 108, 5));
  p.setPen(QPen(ACCENT, 3));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(396, 88, 10, 10));
}

// Three switches, two on.
void setup(QPainter& p) {
  for (int i = 0; i < 3; ++i) {
    const bool on = i != 1;
    rounded(p, QRectF(330 + i * 90, 46, 60, 28), on ? ACCENT : QColor(90, 100, 116), 14);
    p.setBrush(INK);
    p.drawEllipse(QPointF(on ? 376 + i * 90 : 344 + i * 90, 60), 10, 10);
  }
}

// Three mode tiles with a play mark each.
void playground(QPainter& p) {
  for (int i = 0; i < 3; ++i) {
    rounded(p, QRectF(300 + i * 110, 30, 90, 60), QColor(17, 24, 39), 8);
    QPainterPath tri;
    tri.moveTo(337 + i * 110, 46);
    tri.lineTo(337 + i * 110, 74);
    tri.lineTo(360 + i * 110, 60);
    tri.closeSubpath();
    p.fillPath(tri, i == 0 ? ACCENT : SOFT);
  }
}

// A menu with its sidebar.
void areas(QPainter& p) {
  rounded(p, QRectF(330, 16, 240, 88), QColor(20, 24, 32), 8);
  for (int i = 0; i < 5; ++i)
    rounded(p, QRectF(342, 26 + i * 15, 50, 8), i == 1 ? ACCENT : SOFT, 4);
  for (int i = 0; i < 3; ++i) rounded(p, QRectF(406, 28 + i * 24, 150, 16), QColor(58, 66, 80), 4);
}

// A check mark in a circle.
void ready(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(GREEN);
  p.drawEllipse(QPointF(450, 60), 40, 40);
  p.setPen(QPen(INK, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath mark;
  mark.moveTo(430, 60);
  mark.lineTo(445, 75);
  mark.lineTo(472, 46);
  p.setBrush(Qt::NoBrush);
  p.drawPath(mark);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorlan-onboarding-art OUT_DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::pair<const char*, std::function<void(QPainter&)>> images[] = {
      {"onboarding_step1_welcome.jpg", welcome}, {"onboarding_step2_privacy.jpg", privacy},
      {"onboarding_step3_setup.jpg", setup},     {"onboarding_step4_playground.jpg", playground},
      {"onboarding_step5_areas.jpg", areas},     {"onboarding_step6_ready.jpg", ready},
  };
  for (const auto& [name, draw] : images) {
    QImage img(W, H, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    band(p);
    draw(p);
    p.end();
    const std::string path = out + "/" + name;
    if (!img.save(QString::fromStdString(path), "JPG", 90)) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
