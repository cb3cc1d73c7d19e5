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

namespace {

// How one grid step of demonstration cards looks: the title's and the text's sizes, where the
// text wraps and how far it stands from the video, the video's title and file, and its margins.
struct DemoCardLook {
  int title_points;
  int text_points;
  int text_wrap;
  int text_below;
  const char* video_suffix;
  const char* video_prefix;
  int video_side;
  int video_top;
};

void render_demo_grid_step(GuideWindow& g, QWidget* page, QVBoxLayout* col, const char* image,
                           const DemoCardLook& look, const TourCard* cards, std::size_t count) {
  step_image(g, page, col, image);
  const std::string fg = colour_of(g.colors, "fg", "#EAEAEA");
  const std::string sfg = colour_of(g.colors, "secondary_fg", "#B0B0B0");
  QGridLayout* grid = card_grid(page, col, PER_ROW, 0, 0);
  for (std::size_t index = 0; index < count; ++index) {
    const TourCard& shown = cards[index];
    QVBoxLayout* cc = nullptr;
    QFrame* c = card(grid->parentWidget(), g, &cc);
    auto* title = step_label(c, shown.title, look.title_points, true, fg);
    title->setContentsMargins(10, 8, 10, 8);
    cc->addWidget(title);
    auto* text = step_label(c, shown.description, look.text_points, false, sfg, look.text_wrap);
    text->setContentsMargins(10, 0, 10, look.text_below);
    cc->addWidget(text);
    cc->addStretch(1);
    add_video(g, c, cc, std::string(shown.title) + look.video_suffix,
              std::string(look.video_prefix) + shown.key + ".mp4", look.video_side, look.video_top);
    const int at = static_cast<int>(index);
    grid->addWidget(c, at / PER_ROW, at % PER_ROW);
  }
  col->addStretch(1);
}

}  // namespace

void render_playground_step(GuideWindow& g, QWidget* page, QVBoxLayout* col) {
  g._set_step_intro("Playground", "Watch mode demos and try each one when you are ready.");
  const DemoCardLook look{10, 9, MODE_TEXT_WRAP, 6, " Mode", "onboarding_video_mode_", 10, 0};
  render_demo_grid_step(g, page, col, "onboarding_step4_playground.jpg", look,
                        std::data(PLAYGROUND_MODES), std::size(PLAYGROUND_MODES));
}

void render_areas_step(GuideWindow& g, QWidget* page, QVBoxLayout* col) {
  g._set_step_intro("Where to find everything",
                    "These sections are always available in your menu.");
  const DemoCardLook look{11, 10, AREA_TEXT_WRAP, 0, " Walkthrough", "onboarding_video_area_",
                          8,  6};
  render_demo_grid_step(g, page, col, "onboarding_step5_areas.jpg", look, std::data(APP_AREAS),
                        std::size(APP_AREAS));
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
