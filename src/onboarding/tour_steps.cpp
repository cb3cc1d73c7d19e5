#include "onboarding/tour_steps.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>

#include "accounts/legal.h"
#include "core/guarded.h"
#include "onboarding/guide.h"
#include "onboarding/media.h"
#include "onboarding/step_kit.h"
#include "onboarding/video.h"
#include "platform/system.h"
#include "velloq/fonts.h"

namespace onboarding {

namespace {

constexpr int GRID_GAP = 4;
constexpr int PER_ROW = 3;
constexpr int VIDEO_WRAP = 150;
constexpr int MODE_TEXT_WRAP = 190;
constexpr int AREA_TEXT_WRAP = 200;
constexpr int LINK_TEXT_WRAP = 130;

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

QFrame* card(QWidget* parent, const GuideWindow& g, QVBoxLayout** column) {
  return step_card(parent, "onboarding_tour_card", colour_of(g.colors, "secondary_bg", "#3C3C3C"),
                   colour_of(g.colors, "border", "#4A4A4A"), column);
}

// A grid of equal columns, its cards 4 px apart, in `column` with space above and below.
QGridLayout* card_grid(QWidget* page, QVBoxLayout* column, int columns, int above, int below) {
  auto* holder = new QWidget(page);
  auto* grid = new QGridLayout(holder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(GRID_GAP);
  grid->setVerticalSpacing(GRID_GAP);
  for (int i = 0; i < columns; ++i) grid->setColumnStretch(i, 1);
  column->addSpacing(above);
  column->addWidget(holder);
  column->addSpacing(below);
  return grid;
}

void add_video(GuideWindow& g, QFrame* c, QVBoxLayout* col, const std::string& title,
               const std::string& file, int side, int top) {
  auto* holder = new QWidget(c);
  auto* l = new QVBoxLayout(holder);
  l->setContentsMargins(side, top, side, 8);
  l->setSpacing(0);
  l->addWidget(_video_slot(g, holder, title, file, ONBOARDING_VIDEO_HEIGHT, VIDEO_WRAP));
  col->addWidget(holder);
}

void step_image(GuideWindow& g, QWidget* page, QVBoxLayout* col, const char* file) {
  if (QWidget* image = _placeholder(page, file, g.media, g.colors)) {
    col->addWidget(image);
    col->addSpacing(STEP_IMAGE_BOX_BELOW);
  }
}

}  // namespace

std::string ready_link_url(const std::string& path) {
  return accounts::legal::product_site_url() + path;
}

void render_playground_step(GuideWindow& g, QWidget* page, QVBoxLayout* col) {
  g._set_step_intro("Playground", "Watch mode demos and try each one when you are ready.");
  step_image(g, page, col, "onboarding_step4_playground.jpg");
  const std::string fg = colour_of(g.colors, "fg", "#EAEAEA");
  const std::string sfg = colour_of(g.colors, "secondary_fg", "#B0B0B0");
  QGridLayout* grid = card_grid(page, col, PER_ROW, 0, 0);
  int index = 0;
  for (const TourCard& mode : PLAYGROUND_MODES) {
    QVBoxLayout* cc = nullptr;
    QFrame* c = card(grid->parentWidget(), g, &cc);
    auto* title = step_label(c, mode.title, 10, true, fg);
    title->setContentsMargins(10, 8, 10, 8);
    cc->addWidget(title);
    auto* text = step_label(c, mode.description, 9, false, sfg, MODE_TEXT_WRAP);
    text->setContentsMargins(10, 0, 10, 6);
    cc->addWidget(text);
    cc->addStretch(1);
    add_video(g, c, cc, std::string(mode.title) + " Mode",
              std::string("onboarding_video_mode_") + mode.key + ".mp4", 10, 0);
    grid->addWidget(c, index / PER_ROW, index % PER_ROW);
    ++index;
  }
  col->addStretch(1);
}

void render_areas_step(GuideWindow& g, QWidget* page, QVBoxLayout* col) {
  g._set_step_intro("Where to find everything",
                    "These sections are always available in your menu.");
  step_image(g, page, col, "onboarding_step5_areas.jpg");
  const std::string fg = colour_of(g.colors, "fg", "#EAEAEA");
  const std::string sfg = colour_of(g.colors, "secondary_fg", "#B0B0B0");
  QGridLayout* grid = card_grid(page, col, PER_ROW, 0, 0);
  int index = 0;
  for (const TourCard& area : APP_AREAS) {
    QVBoxLayout* cc = nullptr;
    QFrame* c = card(grid->parentWidget(), g, &cc);
    auto* title = step_label(c, area.title, 11, true, fg);
    title->setContentsMargins(10, 8, 10, 8);
    cc->addWidget(title);
    auto* text = step_label(c, area.description, 10, false, sfg, AREA_TEXT_WRAP);
    text->setContentsMargins(10, 0, 10, 0);
    cc->addWidget(text);
    cc->addStretch(1);
    add_video(g, c, cc, std::string(area.title) + " Walkthrough",
              std::string("onboarding_video_area_") + area.key + ".mp4", 8, 6);
    grid->addWidget(c, index / PER_ROW, index % PER_ROW);
    ++index;
  }
  col->addStretch(1);
}

void render_ready_step(GuideWindow& g, QWidget* page, QVBoxLayout* col) {
  g._set_step_intro("You are all set",
                    "Great job. Your setup is complete and you can start enhancing right away.");
  step_image(g, page, col, "onboarding_step6_ready.jpg");
  const std::string fg = colour_of(g.colors, "fg", "#EAEAEA");
  const std::string sfg = colour_of(g.colors, "secondary_fg", "#B0B0B0");
  const std::string accent = colour_of(g.colors, "accent", "#4A9EFF");
  constexpr int columns = static_cast<int>(std::size(READY_LINKS));
  QGridLayout* grid = card_grid(page, col, columns, 2, 8);
  int index = 0;
  for (const TourCard& link : READY_LINKS) {
    QVBoxLayout* cc = nullptr;
    QFrame* c = card(grid->parentWidget(), g, &cc);
    auto* title = step_label(c, link.title, 10, true, fg);
    title->setContentsMargins(10, 8, 10, 2);
    cc->addWidget(title);
    auto* text = step_label(c, link.description, 9, false, sfg, LINK_TEXT_WRAP);
    text->setContentsMargins(10, 0, 10, 8);
    cc->addWidget(text);
    auto* open = new QPushButton("Open", c);
    open->setObjectName(QString("onboarding_link_%1").arg(index));
    QFont f = velloq::fonts::window_font(9);
    f.setUnderline(true);
    open->setFont(f);
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    open->setFocusPolicy(Qt::NoFocus);
    open->setStyleSheet(QString("QPushButton { background: transparent; color: %1; border: none; "
                                "padding: 0; text-align: left; }")
                            .arg(q(accent)));
    const std::string path = link.key;
    QObject::connect(open, &QPushButton::clicked, open, [path] {
      core::guarded("guide link", [&] { platform::system().open_url(ready_link_url(path)); });
    });
    auto* holder = new QWidget(c);
    auto* hl = new QVBoxLayout(holder);
    hl->setContentsMargins(10, 0, 10, 10);
    hl->addWidget(open, 0, Qt::AlignLeft);
    cc->addWidget(holder);
    cc->addStretch(1);
    grid->addWidget(c, 0, index++);
  }
  auto* closing = step_label(page, READY_CLOSING_LINE, 10, false, sfg);
  closing->setObjectName("onboarding_ready_closing");
  closing->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  closing->setContentsMargins(0, 8, 0, 2);
  col->addWidget(closing);
  col->addStretch(1);
}

}  // namespace onboarding
