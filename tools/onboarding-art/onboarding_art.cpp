// Draws the guide's step images: one 900 x 120 picture per step, simple shapes on a blue band
// that stand for what the step is about (the toolbar, a document, switches, modes, the menu's
// sections, a check mark); and one 900 x 220 thumbnail per demonstration video, a play mark
// between a small drawing of the subject and its name, all kept in the middle band that the
// video cards' cover-crop leaves visible at every card width. Written as JPEG files into the
// folder given, which is src/velloq/ui/onboarding; the images are committed.
//
//   quorlan-onboarding-art OUT_DIR
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

// ---- the videos' thumbnails ----

constexpr int TW = 900;
constexpr int TH = 220;

void thumb_band(QPainter& p, const QColor& from, const QColor& to) {
  QLinearGradient g(0, 0, TW, TH);
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  p.fillRect(0, 0, TW, TH, g);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 12));
  for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(90 + i * 190, 40 + (i % 2) * 140), 70, 70);
}

// The play mark in the middle.
void play_mark(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(17, 24, 39, 200));
  p.drawEllipse(QPointF(450, 110), 34, 34);
  QPainterPath tri;
  tri.moveTo(440, 92);
  tri.lineTo(440, 128);
  tri.lineTo(470, 110);
  tri.closeSubpath();
  p.fillPath(tri, INK);
}

void caption(QPainter& p, const char* text) {
  QFont f("DejaVu Sans");
  f.setPixelSize(24);
  f.setBold(true);
  p.setFont(f);
  p.setPen(INK);
  p.drawText(QRectF(505, 80, 230, 60), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
}

// The subject drawings, each inside x 230..400, y 70..150.
void toolbar_motif(QPainter& p) {
  rounded(p, QRectF(236, 92, 160, 36), QColor(20, 24, 32), 18);
  for (int i = 0; i < 5; ++i) {
    p.setBrush(i == 1 ? ACCENT : SOFT);
    p.drawEllipse(QPointF(258 + i * 29, 110), 9, 9);
  }
}
void keys_motif(QPainter& p) {
  for (int i = 0; i < 3; ++i) {
    rounded(p, QRectF(240 + i * 54, 86, 46, 46), QColor(247, 248, 250), 8);
    rounded(p, QRectF(246 + i * 54, 92, 34, 28), i == 2 ? ACCENT : QColor(203, 211, 223), 5);
  }
}
void theme_motif(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 204, 21));
  p.drawEllipse(QPointF(280, 110), 28, 28);
  p.setBrush(QColor(17, 24, 39));
  p.drawEllipse(QPointF(356, 110), 28, 28);
  p.setBrush(SOFT);
  p.drawEllipse(QPointF(368, 100), 22, 22);
  p.setBrush(QColor(17, 24, 39));
  p.drawEllipse(QPointF(376, 94), 20, 20);
}
void switches_motif(QPainter& p) {
  for (int i = 0; i < 3; ++i) {
    const bool on = i != 1;
    rounded(p, QRectF(244, 78 + i * 24, 56, 18), on ? ACCENT : QColor(90, 100, 116), 9);
    p.setBrush(INK);
    p.drawEllipse(QPointF(on ? 291 : 253, 87 + i * 24), 7, 7);
    rounded(p, QRectF(312, 82 + i * 24, 80, 10), SOFT, 5);
  }
}
void document_motif(QPainter& p, int highlight) {
  rounded(p, QRectF(250, 72, 130, 76), QColor(247, 248, 250), 6);
  for (int i = 0; i < 4; ++i)
    rounded(p, QRectF(262, 84 + i * 14, i == 3 ? 60 : 106, 7),
            i == highlight ? ACCENT : QColor(203, 211, 223), 3);
}
void cursor_motif(QPainter& p) {
  toolbar_motif(p);
  QPainterPath arrow;
  arrow.moveTo(300, 104);
  arrow.lineTo(300, 140);
  arrow.lineTo(309, 131);
  arrow.lineTo(317, 147);
  arrow.lineTo(323, 144);
  arrow.lineTo(315, 128);
  arrow.lineTo(327, 128);
  arrow.closeSubpath();
  p.fillPath(arrow, INK);
}
void bars_motif(QPainter& p) {
  const int heights[] = {30, 52, 40, 66};
  for (int i = 0; i < 4; ++i)
    rounded(p, QRectF(250 + i * 34, 148 - heights[i], 24, heights[i]), i == 3 ? GREEN : SOFT, 4);
}
void person_motif(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(SOFT);
  p.drawEllipse(QPointF(316, 94), 18, 18);
  rounded(p, QRectF(282, 118, 68, 32), SOFT, 16);
}
void mark_motif(QPainter& p, const char* mark) {
  p.setPen(Qt::NoPen);
  p.setBrush(ACCENT);
  p.drawEllipse(QPointF(316, 110), 36, 36);
  QFont f("DejaVu Sans");
  f.setPixelSize(40);
  f.setBold(true);
  p.setFont(f);
  p.setPen(INK);
  p.drawText(QRectF(280, 74, 72, 72), Qt::AlignCenter, mark);
}

struct Thumb {
  const char* file;
  const char* text;
  QColor from, to;
  std::function<void(QPainter&)> motif;
};

std::vector<Thumb> thumbs() {
  const QColor blue1(28, 44, 72), blue2(46, 72, 112);
  const QColor teal1(18, 52, 59), teal2(30, 88, 96);
  const QColor plum1(46, 30, 66), plum2(78, 52, 110);
  return {
      {"onboarding_video_core_shortcuts_thumb.jpg", "Core Shortcuts", blue1, blue2, keys_motif},
      {"onboarding_video_shortcuts_thumb.jpg", "Shortcut Map", blue1, blue2, keys_motif},
      {"onboarding_video_appearance_thumb.jpg", "Appearance", blue1, blue2, theme_motif},
      {"onboarding_video_toolbar_thumb.jpg", "Toolbar", blue1, blue2, toolbar_motif},
      {"onboarding_video_features_thumb.jpg", "Features", blue1, blue2, switches_motif},
      {"onboarding_video_mode_fast_thumb.jpg", "Fast Mode", teal1, teal2,
       [](QPainter& p) { document_motif(p, 0); }},
      {"onboarding_video_mode_smart_thumb.jpg", "Smart Mode", teal1, teal2,
       [](QPainter& p) { document_motif(p, 1); }},
      {"onboarding_video_mode_manual_thumb.jpg", "Manual Mode", teal1, teal2,
       [](QPainter& p) { document_motif(p, 2); }},
      {"onboarding_video_mode_click_thumb.jpg", "Click Trigger", teal1, teal2, cursor_motif},
      {"onboarding_video_mode_inline_thumb.jpg", "Inline Trigger", teal1, teal2,
       [](QPainter& p) { document_motif(p, 3); }},
      {"onboarding_video_area_my_plan_thumb.jpg", "My Plan", plum1, plum2, bars_motif},
      {"onboarding_video_area_activity_thumb.jpg", "Activity", plum1, plum2,
       [](QPainter& p) { document_motif(p, -1); }},
      {"onboarding_video_area_account_thumb.jpg", "Account", plum1, plum2, person_motif},
      {"onboarding_video_area_help_thumb.jpg", "Help", plum1, plum2,
       [](QPainter& p) { mark_motif(p, "?"); }},
      {"onboarding_video_area_about_thumb.jpg", "About", plum1, plum2,
       [](QPainter& p) { mark_motif(p, "i"); }},
  };
}

bool save(const QImage& img, const std::string& path) {
  if (!img.save(QString::fromStdString(path), "JPG", 90)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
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
    if (!save(img, out + "/" + name)) return 1;
  }
  for (const Thumb& t : thumbs()) {
    QImage img(TW, TH, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    thumb_band(p, t.from, t.to);
    t.motif(p);
    play_mark(p);
    caption(p, t.text);
    p.end();
    if (!save(img, out + "/" + t.file)) return 1;
  }
  return 0;
}
