#include "onboarding/video.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "onboarding/guide.h"
#include "onboarding/media.h"
#include "onboarding/step_kit.h"
#include "onboarding/video_media.h"
#include "platform/media_player.h"
#include "platform/system.h"
#include "velloq/fonts.h"
#include "velloq/imaging.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

namespace fs = std::filesystem;
namespace toasts = velloq::ui::toasts;
using json = nlohmann::ordered_json;

// ---- the card's sizes and colours ----
constexpr int THUMB_AREA_MIN_H = 90;
constexpr int CARD_BELOW = 8;
constexpr int CARD_TEXT_MARGIN = 8;
constexpr int CARD_TEXT_MIN_WRAP = 120;
constexpr int MIN_MEASURED_WIDTH = 10;
constexpr const char* CARD_TITLE_FG = "#E5E7EB";
constexpr const char* CARD_LINE_FG = "#C7D2FE";
constexpr int DEBUG_PLACE_AFTER_MS = 400;

// ---- the preview's sizes ----
constexpr int PREVIEW_GUIDE_FALLBACK_W = 1000;
constexpr int PREVIEW_GUIDE_FALLBACK_H = 700;
constexpr int PREVIEW_TITLE_BAR_H = 38;
constexpr int PREVIEW_TEXT_WRAP = 860;

// ---- the player's colours ----
constexpr const char* SURFACE_BG = "#111827";

core::App* app() {
  return core::current();
}

void label_look(QLabel* l, int points, bool bold, const std::string& fg) {
  l->setFont(velloq::fonts::window_font(points, bold));
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(q(fg)));
}

std::string thumb_name_for(const std::string& file_name) {
  std::string name = velloq::utils::trim(file_name);
  if (name.empty()) name = "video.mp4";
  return fs::path(name).stem().string() + "_thumb.jpg";
}

// Scales `image` to cover width x height and trims the overflow equally on both sides.
QImage cover_crop(const QImage& image, int width, int height) {
  const double scale = std::max(static_cast<double>(width) / image.width(),
                                static_cast<double>(height) / image.height());
  const int sw = std::max(width, static_cast<int>(std::ceil(image.width() * scale)));
  const int sh = std::max(height, static_cast<int>(std::ceil(image.height() * scale)));
  const QImage scaled = velloq::imaging::resize_lanczos(image, sw, sh);
  return scaled.copy((sw - width) / 2, (sh - height) / 2, width, height);
}

// ---- the card ----

// A click anywhere on the card opens the preview and goes no further.
class CardClick final : public QObject {
 public:
  CardClick(QWidget* card, GuideWindow& guide, std::string title, std::string file_name)
      : QObject(card), guide_(&guide), title_(std::move(title)), file_name_(std::move(file_name)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) return true;
    if (event->type() != QEvent::MouseButtonRelease) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    bool opened = false;
    core::guarded("video preview", [&] {
      if (guide_) opened = _open_video_preview(*guide_, title_, file_name_);
    });
    if (!opened) toasts::warn_toast(std::string(PREVIEW_FAILED_TOAST) + " " + file_name_);
    return true;
  }

 private:
  QPointer<GuideWindow> guide_;
  std::string title_;
  std::string file_name_;
};

// The thumbnail area: its text until a thumbnail loads at the width layout gives it.
class ThumbArea final : public QFrame {
 public:
  ThumbArea(GuideWindow& guide, QWidget* parent, std::string file_name, int height)
      : QFrame(parent), guide_(&guide), file_name_(std::move(file_name)) {
    setObjectName("onboarding_video_thumb");
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column_layout(this);
  }

  void set_text(QWidget* text) {
    text_ = text;
    layout()->addWidget(text);
  }
  bool loaded() const { return loaded_; }

  // Loads the thumbnail once a width of at least 10 px is known; true when it shows.
  bool try_load() {
    if (loaded_ || !guide_) return loaded_;
    int w = isVisible() ? width() : 0;
    if (w < MIN_MEASURED_WIDTH && parentWidget() && parentWidget()->isVisible())
      w = parentWidget()->width();
    if (w < MIN_MEASURED_WIDTH) return false;
    const std::optional<QImage> thumb =
        _load_onboarding_thumb_photo(*guide_, file_name_, w, height());
    if (!thumb) return false;
    auto* picture = new QLabel(this);
    picture->setObjectName("onboarding_video_picture");
    picture->setPixmap(QPixmap::fromImage(*thumb));
    picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (text_) {
      text_->hide();
      layout()->removeWidget(text_);
      text_->deleteLater();
    }
    layout()->addWidget(picture);
    loaded_ = true;
    return true;
  }

 protected:
  bool event(QEvent* e) override {
    const QEvent::Type t = e->type();
    const bool r = QFrame::event(e);
    if ((t == QEvent::Resize || t == QEvent::Show) && !loaded_)
      core::guarded("video thumbnail", [this] { try_load(); });
    return r;
  }

 private:
  QPointer<GuideWindow> guide_;
  std::string file_name_;
  QPointer<QWidget> text_;
  bool loaded_ = false;
};

// ---- the preview window ----

class PreviewWindow;

// A press on the title bar drags the window.
class PreviewDrag final : public QObject {
 public:
  explicit PreviewDrag(QWidget* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove && t != QEvent::MouseButtonRelease)
      return false;
    if (!window_) return false;
    auto* e = static_cast<QMouseEvent*>(event);
    const QPoint global = e->globalPosition().toPoint();
    if (t == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) {
      offset_ = global - window_->pos();
      dragging_ = true;
      return true;
    }
    if (t == QEvent::MouseMove && dragging_) {
      window_->move(global - offset_);
      return true;
    }
    if (t == QEvent::MouseButtonRelease && dragging_) {
      dragging_ = false;
      return true;
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
  QPoint offset_;
  bool dragging_ = false;
};

class PreviewWindow final : public QWidget {
 public:
  PreviewWindow(GuideWindow& guide, std::string title, PreviewInputs inputs)
      : QWidget(&guide, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
        guide_(&guide),
        caches_(guide.video_caches),
        colors_(guide.colors),
        inputs_(std::move(inputs)) {
    setObjectName("onboarding_video_preview");
    setWindowTitle(q(title + PREVIEW_TITLE_SUFFIX));
    setAttribute(Qt::WA_DeleteOnClose, true);
    setFixedSize(PREVIEW_WIDTH, PREVIEW_HEIGHT);
    const std::string bg = colour_of(colors_, "bg", "#2E2E2E");
    const std::string fg = colour_of(colors_, "fg", "#EAEAEA");
    const std::string sbg = colour_of(colors_, "secondary_bg", "#3C3C3C");
    const std::string menu_bg = colour_of(colors_, "menu_bg", bg.c_str());
    setStyleSheet(QString("#onboarding_video_preview { background: %1; border: 1px solid %2; }")
                      .arg(q(bg), q(colour_of(colors_, "border", "#4A4A4A"))));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* col = column_layout(this, 1, 1, 1, 1);
    auto* bar = new QFrame(this);
    bar->setObjectName("onboarding_video_preview_bar");
    bar->setFixedHeight(PREVIEW_TITLE_BAR_H);
    bar->setStyleSheet(QString("#onboarding_video_preview_bar { background: %1; }").arg(q(sbg)));
    auto* br = row_layout(bar, 12, 0, 10, 0);
    auto* heading = new QLabel(q(title + PREVIEW_TITLE_SUFFIX), bar);
    heading->setObjectName("onboarding_video_preview_title");
    label_look(heading, 11, true, fg);
    br->addWidget(heading);
    br->addStretch(1);
    auto* close =
        flat_button(bar, "Close", menu_bg, fg, menu_bg, fg, 10, 4, velloq::fonts::window_font(10));
    close->setObjectName("onboarding_video_preview_close");
    QObject::connect(close, &QPushButton::clicked, this, [this] { close_preview(); });
    br->addWidget(close);
    col->addWidget(bar);
    auto* drag = new PreviewDrag(this);
    bar->installEventFilter(drag);
    heading->installEventFilter(drag);
    body_ = new QWidget(this);
    body_->setObjectName("onboarding_video_preview_body");
    column_layout(body_);
    col->addWidget(body_, 1);
  }

  void place_over(const QWidget& guide) {
    const QRect g = guide.geometry();
    const int gw = g.width() > 0 ? g.width() : PREVIEW_GUIDE_FALLBACK_W;
    const int gh = g.height() > 0 ? g.height() : PREVIEW_GUIDE_FALLBACK_H;
    move(g.x() + (gw - PREVIEW_WIDTH) / 2, g.y() + (gh - PREVIEW_HEIGHT) / 2);
  }

  void close_preview() {
    hide();
    deleteLater();
  }

  // Shows the loading view and prepares the media on a worker.
  void start_preparation(const char* message, bool refetch) {
    show_view(loading_view(message));
    inputs_.refetch_manifest = refetch;
    const std::uint64_t generation = ++generation_;
    const QPointer<PreviewWindow> self(this);
    const std::shared_ptr<VideoCaches> caches = caches_;
    const PreviewInputs inputs = inputs_;
    core::App* a = app();
    const bool started =
        a && a->workers().start("onboarding-preview", [a, self, caches, inputs, generation] {
          PreviewOutcome outcome;
          bool failed = false;
          try {
            outcome = _prepare_onboarding_preview(*caches, inputs);
          } catch (...) {
            failed = true;
          }
          if (failed) {
            outcome = {};
            outcome.cloud_only = !manifest_allows_fallback(inputs.manifest);
            if (!outcome.cloud_only && inputs.shipped)
              outcome.media_source = inputs.shipped->string();
          }
          a->ui_post([self, outcome, generation] {
            // The window may have gone meanwhile: then the outcome is dropped.
            if (!self || self->generation_ != generation) return;
            core::guarded("video preview outcome", [&] { self->apply(outcome); });
          });
        });
    if (!started) show_view(error_view(WORKER_FAILED, ""));
  }

 private:
  void apply(const PreviewOutcome& outcome) {
    if (!outcome.media_source.empty() && guide_) {
      QWidget* player = _build_onboarding_video_player(
          *guide_, body_, inputs_.file_name, outcome.media_source,
          std::min(PREVIEW_PLAYER_W, inner_width()), PREVIEW_PLAYER_H);
      show_view(player);
      return;
    }
    show_view(
        error_view(outcome.cloud_only ? CLOUD_ONLY_FAILED : CLOUD_FAILED, outcome.stream_url));
  }

  // The body's width inside the window's border.
  int inner_width() const { return PREVIEW_WIDTH - 2; }

  void show_view(QWidget* fresh) {
    if (view_) {
      view_->hide();
      body_->layout()->removeWidget(view_);
      view_->deleteLater();
    }
    view_ = fresh;
    body_->layout()->addWidget(fresh);
    fresh->show();
  }

  QLabel* message(QWidget* parent, const char* text, int points) {
    auto* l = new QLabel(text, parent);
    l->setObjectName("onboarding_video_preview_message");
    label_look(l, points, false, colour_of(colors_, "secondary_fg", "#B0B0B0"));
    l->setWordWrap(true);
    l->setMaximumWidth(PREVIEW_TEXT_WRAP);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
  }

  QWidget* loading_view(const char* text) {
    auto* v = new QWidget(body_);
    v->setObjectName("onboarding_video_loading");
    auto* c = column_layout(v, 12, 14, 12, 12);
    c->addWidget(message(v, text, 11));
    c->addSpacing(8);
    auto* bar = new QProgressBar(v);
    bar->setObjectName("onboarding_video_loading_bar");
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    c->addWidget(bar);
    c->addStretch(1);
    return v;
  }

  QWidget* error_view(const char* text, const std::string& browser_url) {
    auto* v = new QWidget(body_);
    v->setObjectName("onboarding_video_error");
    auto* c = column_layout(v, 12, 12, 12, 0);
    c->addWidget(message(v, text, 10));
    c->addSpacing(8);
    auto* buttons = new QWidget(v);
    auto* r = row_layout(buttons);
    const std::string fg = colour_of(colors_, "fg", "#EAEAEA");
    const std::string menu_bg = colour_of(colors_, "menu_bg", "#2b2b2b");
    const QFont font = velloq::fonts::window_font(10);
    auto* retry = flat_button(buttons, "Retry", menu_bg, fg, menu_bg, fg, 10, 6, font);
    retry->setObjectName("onboarding_video_retry");
    QObject::connect(retry, &QPushButton::clicked, this, [this] {
      core::guarded("video preview retry", [this] {
        if (caches_) caches_->drop_manifest(inputs_.file_name);
        start_preparation(RETRYING_TEXT, true);
      });
    });
    r->addWidget(retry);
    if (!browser_url.empty()) {
      r->addSpacing(8);
      auto* open = flat_button(buttons, "Open in browser", menu_bg, fg, menu_bg, fg, 10, 6, font);
      open->setObjectName("onboarding_video_open_browser");
      QObject::connect(open, &QPushButton::clicked, open, [browser_url] {
        core::guarded("video open browser", [&] { platform::system().open_url(browser_url); });
      });
      r->addWidget(open);
    }
    r->addStretch(1);
    c->addWidget(buttons);
    c->addStretch(1);
    return v;
  }

  QPointer<GuideWindow> guide_;
  std::shared_ptr<VideoCaches> caches_;
  velloq::theme::ColorMap colors_;
  PreviewInputs inputs_;
  QWidget* body_ = nullptr;
  QPointer<QWidget> view_;
  std::uint64_t generation_ = 0;
};

// Opens the window once the record (and a cloud-only video's file) is known.
bool show_preview_window(GuideWindow& guide, const std::string& title, PreviewInputs inputs) {
  PreviewWindow* win = nullptr;
  try {
    win = new PreviewWindow(guide, title, std::move(inputs));
    win->place_over(guide);
    win->show();
    win->raise();
    win->start_preparation(LOADING_TEXT, false);
    return true;
  } catch (...) {
    if (win) win->deleteLater();
    return false;
  }
}

// ---- the player ----

// The inline player: the surface with the control bar below it. Its destructor is the player's
// clean-up, run before its children (the surface among them) go.
class PlayerFrame final : public QFrame {
 public:
  PlayerFrame(QWidget* parent, const velloq::theme::ColorMap& colors, int max_w, int max_h)
      : QFrame(parent), colors_(colors), max_w_(max_w), max_h_(max_h) {
    setObjectName("onboarding_video_player");
    player_ = platform::make_media_player();
    col_ = column_layout(this);
    surface_ = player_->create_surface(this);
    surface_->setObjectName("onboarding_video_surface");
    surface_->setFixedSize(max_w, max_h);
    surface_->setStyleSheet(QString("background: %1;").arg(SURFACE_BG));
    surface_->setAttribute(Qt::WA_StyledBackground, true);
    surface_->setCursor(Qt::PointingHandCursor);
    surface_->installEventFilter(this);
    col_->addWidget(surface_, 1);
    bar_ = new QFrame(this);
    bar_->setObjectName("onboarding_video_controls");
    bar_->setStyleSheet(QString("#onboarding_video_controls { background: %1; }")
                            .arg(q(colour_of(colors_, "secondary_bg", "#3C3C3C"))));
    bar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row_layout(bar_);
    col_->addWidget(bar_);
    col_->addStretch(1);
  }

  ~PlayerFrame() override {
    if (core::App* a = app(); a && timer_ != 0) a->cancel(timer_);
    timer_ = 0;
    if (open_ && player_) {
      player_->stop();
      player_->close();
    }
    open_ = false;
  }

  void open(const fs::path& file) {
    const QPointer<PlayerFrame> self(this);
    player_->open(file, surface_, [self](bool ok) {
      if (self) core::guarded("video player open", [&] { self->opened(ok); });
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (t == QEvent::Resize && watched == surface_) {
      if (open_) core::guarded("video fit", [this] { fit(); });
      return false;
    }
    if (t == QEvent::MouseButtonRelease && watched == surface_) {
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && open_)
        core::guarded("video surface click", [this] { toggle_pause(); });
      return true;
    }
    return false;
  }

 private:
  void opened(bool ok) {
    if (!ok) {
      auto* l = new QLabel(PLAYER_UNAVAILABLE, this);
      l->setObjectName("onboarding_video_player_message");
      label_look(l, 10, false, colour_of(colors_, "secondary_fg", "#B0B0B0"));
      l->setWordWrap(true);
      l->setMaximumWidth(max_w_);
      // Below the surface and the empty control bar.
      col_->insertWidget(col_->count() - 1, l);
      return;
    }
    open_ = true;
    length_ = std::max<std::int64_t>(0, player_->length_ms());
    fit();
    player_->play_repeating();
    build_controls();
    schedule_progress();
  }

  void fit() {
    int w = surface_->width(), h = surface_->height();
    if (w <= 0 || h <= 0) {
      w = max_w_;
      h = max_h_;
    }
    player_->fit(w, h);
  }

  void build_controls() {
    const std::string fg = colour_of(colors_, "fg", "#EAEAEA");
    const std::string menu_bg = colour_of(colors_, "menu_bg", "#2b2b2b");
    const QFont font = velloq::fonts::window_font(10);
    auto* r = static_cast<QHBoxLayout*>(bar_->layout());
    pause_ = flat_button(bar_, "Pause", menu_bg, fg, menu_bg, fg, 12, 6, font);
    pause_->setObjectName("onboarding_video_pause");
    QObject::connect(pause_, &QPushButton::clicked, this,
                     [this] { core::guarded("video pause", [this] { toggle_pause(); }); });
    stop_ = flat_button(bar_, "Stop", menu_bg, fg, menu_bg, fg, 12, 6, font);
    stop_->setObjectName("onboarding_video_stop");
    QObject::connect(stop_, &QPushButton::clicked, this,
                     [this] { core::guarded("video stop", [this] { stop(); }); });
    slider_ = new QSlider(Qt::Horizontal, bar_);
    slider_->setObjectName("onboarding_video_slider");
    slider_->setRange(0, PLAYER_SLIDER_MAX);
    QObject::connect(slider_, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
    QObject::connect(slider_, &QSlider::valueChanged, this, [this](int v) {
      if (dragging_) core::guarded("video seek", [&] { seek_fraction(v / 1000.0); });
    });
    QObject::connect(slider_, &QSlider::sliderReleased, this, [this] {
      dragging_ = false;
      core::guarded("video seek", [this] { seek_fraction(slider_->value() / 1000.0); });
    });
    time_ = new QLabel(bar_);
    time_->setObjectName("onboarding_video_time");
    label_look(time_, 9, false, colour_of(colors_, "secondary_fg", "#B0B0B0"));
    r->addSpacing(10);
    r->addWidget(pause_);
    r->addSpacing(8);
    r->addWidget(stop_);
    r->addSpacing(8);
    r->addWidget(slider_, 1);
    r->addSpacing(10);
    r->addWidget(time_);
    r->addSpacing(10);
    r->setContentsMargins(0, 8, 0, 8);
    show_time(0);
  }

  void show_time(std::int64_t position) {
    if (!time_) return;
    const QString text = q(format_video_time(position) + " / " + format_video_time(length_));
    if (text == time_->text()) return;
    time_->setText(text);
    // For the end-to-end tests: what the time label reads, at each change.
    if (core::logging::_env_flag("VELLOQ_DEBUG"))
      core::logging::print_line("[DEBUG] video player time: " + text.toStdString());
  }

  void toggle_pause() {
    if (!open_) return;
    if (paused_) {
      player_->resume();
      paused_ = false;
    } else {
      player_->pause();
      paused_ = true;
    }
    if (pause_) pause_->setText(paused_ ? "Play" : "Pause");
  }

  void stop() {
    if (!open_) return;
    player_->stop();
    player_->seek_to_start();
    paused_ = true;
    if (pause_) pause_->setText("Play");
    if (slider_) {
      const bool was = dragging_;
      dragging_ = false;
      slider_->setValue(0);
      dragging_ = was;
    }
    show_time(0);
  }

  void seek_fraction(double f) {
    if (!open_ || length_ <= 0) return;
    const std::int64_t t =
        std::clamp<std::int64_t>(std::llround(f * static_cast<double>(length_)), 0, length_);
    player_->seek(t);
    if (!paused_) player_->play_from(t);
  }

  void schedule_progress() {
    core::App* a = app();
    if (!a) return;
    const QPointer<PlayerFrame> self(this);
    timer_ = a->after(PLAYER_PROGRESS_MS, [self] {
      if (!self) return;
      self->timer_ = 0;
      core::guarded("video progress", [&] { self->progress(); });
      if (self && self->open_) self->schedule_progress();
    });
  }

  void progress() {
    if (!open_) return;
    const std::int64_t position = std::max<std::int64_t>(0, player_->position_ms());
    // Some media tell their length only once playing has begun.
    if (length_ <= 0) length_ = std::max<std::int64_t>(0, player_->length_ms());
    if (!dragging_ && length_ > 0 && slider_) {
      const double share = static_cast<double>(position) / static_cast<double>(length_);
      slider_->setValue(
          std::clamp(static_cast<int>(share * PLAYER_SLIDER_MAX), 0, PLAYER_SLIDER_MAX));
    }
    show_time(position);
  }

  velloq::theme::ColorMap colors_;
  int max_w_;
  int max_h_;
  std::unique_ptr<platform::MediaPlayer> player_;
  QVBoxLayout* col_ = nullptr;
  QWidget* surface_ = nullptr;
  QFrame* bar_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* stop_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* time_ = nullptr;
  core::TaskId timer_ = 0;
  std::int64_t length_ = 0;
  bool open_ = false;
  bool paused_ = false;
  bool dragging_ = false;
};

QWidget* player_message(QWidget* parent, const velloq::theme::ColorMap& colors, const char* text,
                        int max_w) {
  auto* l = new QLabel(text, parent);
  l->setObjectName("onboarding_video_player_message");
  label_look(l, 10, false, colour_of(colors, "secondary_fg", "#B0B0B0"));
  l->setWordWrap(true);
  l->setMaximumWidth(max_w);
  return l;
}

}  // namespace

// ---- thumbnails ----

std::optional<QImage> _load_onboarding_thumb_photo(GuideWindow& guide, const std::string& file_name,
                                                   int max_w, int max_h) {
  try {
    const std::optional<fs::path> path =
        _resolve_onboarding_media_file(guide.media, thumb_name_for(file_name));
    if (!path) return std::nullopt;
    const int w = std::max(1, max_w), h = std::max(1, max_h);
    const auto key = std::make_tuple(path->string(), w, h);
    if (const auto it = guide.thumbnails.find(key); it != guide.thumbnails.end()) return it->second;
    const std::optional<QImage> image = velloq::imaging::decode_file(*path);
    if (!image || image->isNull()) return std::nullopt;
    const QImage rgb = image->convertToFormat(QImage::Format_RGB32);
    const QImage cut = cover_crop(rgb, w, h);
    if (cut.isNull()) return std::nullopt;
    guide.thumbnails[key] = cut;
    return cut;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- the card ----

QWidget* _video_slot(GuideWindow& guide, QWidget* parent, const std::string& title,
                     const std::string& file_name, int height, int text_wrap) {
  auto* card = new QFrame(parent);
  card->setObjectName("onboarding_video_card");
  card->setProperty("qz_video_file", q(file_name));
  card->setStyleSheet(QString("#onboarding_video_card { background: %1; }")
                          .arg(q(colour_of(guide.colors, "menu_bg", "#2b2b2b"))));
  card->setCursor(Qt::PointingHandCursor);
  auto* col = column_layout(card, 0, 0, 0, CARD_BELOW);
  auto* area = new ThumbArea(guide, card, file_name, std::max(THUMB_AREA_MIN_H, height));
  area->setAttribute(Qt::WA_TransparentForMouseEvents);
  col->addWidget(area);

  const bool video_shipped = _resolve_onboarding_media_file(guide.media, file_name).has_value();
  const std::string thumb = thumb_name_for(file_name);
  const bool thumb_shipped = _resolve_onboarding_media_file(guide.media, thumb).has_value();
  const auto tag = [](bool ok) { return std::string(ok ? "[OK]" : "[MISSING]"); };
  const int wrap = std::max(CARD_TEXT_MIN_WRAP, text_wrap);
  auto* text = new QWidget(area);
  text->setObjectName("onboarding_video_text");
  auto* tc =
      column_layout(text, CARD_TEXT_MARGIN, CARD_TEXT_MARGIN, CARD_TEXT_MARGIN, CARD_TEXT_MARGIN);
  tc->addStretch(1);
  auto* heading = new QLabel(q(title + " " + tag(video_shipped)), text);
  heading->setObjectName("onboarding_video_title");
  label_look(heading, 10, true, CARD_TITLE_FG);
  heading->setWordWrap(true);
  heading->setMaximumWidth(wrap);
  heading->setAlignment(Qt::AlignCenter);
  tc->addWidget(heading, 0, Qt::AlignHCenter);
  const std::string folder(MEDIA_FOLDER_LABEL);
  auto* lines = new QLabel(q("Video " + tag(video_shipped) + ": " + folder + "/" + file_name +
                             "\nThumb " + tag(thumb_shipped) + ": " + folder + "/" + thumb),
                           text);
  lines->setObjectName("onboarding_video_lines");
  label_look(lines, 9, false, CARD_LINE_FG);
  lines->setWordWrap(true);
  lines->setMaximumWidth(wrap);
  lines->setAlignment(Qt::AlignCenter);
  tc->addWidget(lines, 0, Qt::AlignHCenter);
  tc->addStretch(1);
  area->set_text(text);

  card->installEventFilter(new CardClick(card, guide, title, file_name));
  // For the end-to-end tests: where the card is once it shows, and again after the body has
  // been scrolled.
  if (core::logging::_env_flag("VELLOQ_DEBUG"))
    if (core::App* a = app()) {
      const QPointer<QWidget> shown(card);
      const auto print_place = [shown, file_name] {
        if (!shown || !shown->isVisible()) return;
        const QPoint at = shown->mapToGlobal(QPoint(0, 0));
        core::logging::print_line("[DEBUG] video card " + file_name + ": " +
                                  std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
                                  std::to_string(shown->width()) + "," +
                                  std::to_string(shown->height()));
      };
      a->after(DEBUG_PLACE_AFTER_MS, print_place);
      if (guide.canvas)
        QObject::connect(guide.canvas->verticalScrollBar(), &QScrollBar::valueChanged, card,
                         [print_place] {
                           if (core::App* now = app())
                             now->after(DEBUG_PLACE_AFTER_MS, print_place);
                         });
    }
  // Once pending layout is done the area is measured; until it has a width, its resize does it.
  if (core::App* a = app()) {
    const QPointer<ThumbArea> ref(area);
    a->scheduler().idle([ref] {
      if (ref) core::guarded("video thumbnail", [&] { ref->try_load(); });
    });
  }
  return card;
}

// ---- the preview ----

std::string manifest_stream_url(const json& manifest) {
  if (!manifest.is_object()) return "";
  const auto it = manifest.find("stream_url");
  return it != manifest.end() && it->is_string() ? velloq::utils::trim(it->get<std::string>()) : "";
}

bool manifest_allows_fallback(const json& manifest) {
  if (!manifest.is_object()) return true;
  const auto it = manifest.find("allow_local_fallback");
  if (it == manifest.end() || it->is_null()) return true;
  return velloq::utils::truthy(*it);
}

PreviewOutcome _prepare_onboarding_preview(VideoCaches& caches, const PreviewInputs& inputs) {
  json manifest = inputs.manifest;
  if (inputs.refetch_manifest)
    manifest = _fetch_onboarding_cloud_media(caches, inputs.file_name).value_or(json::object());
  PreviewOutcome out;
  out.stream_url = manifest_stream_url(manifest);
  const bool allowed = manifest_allows_fallback(manifest);
  out.cloud_only = !allowed;
  try {
    std::optional<fs::path> local = inputs.predownloaded;
    if (!local && is_http_address(out.stream_url))
      local = _materialize_onboarding_remote_video(caches, out.stream_url, inputs.file_name);
    if (local)
      out.media_source = local->string();
    else if (allowed && inputs.shipped)
      out.media_source = inputs.shipped->string();
    else
      out.media_source = out.stream_url;
  } catch (...) {
    out.media_source = allowed && inputs.shipped ? inputs.shipped->string() : "";
  }
  return out;
}

bool _open_video_preview(GuideWindow& guide, const std::string& title,
                         const std::string& file_name) {
  core::App* a = app();
  if (!a) return false;
  PreviewInputs inputs;
  inputs.file_name = file_name;
  inputs.shipped = _resolve_onboarding_media_file(guide.media, file_name);
  const QPointer<GuideWindow> ref(&guide);
  const std::shared_ptr<VideoCaches> caches = guide.video_caches;
  // The record, and a cloud-only video's file, are fetched off the user-interface thread; the
  // window opens only after them.
  return a->workers().start("onboarding-preview-open", [a, ref, caches, title, inputs]() mutable {
    inputs.manifest =
        _fetch_onboarding_cloud_media(*caches, inputs.file_name).value_or(json::object());
    const std::string stream = manifest_stream_url(inputs.manifest);
    const bool cloud_only = !manifest_allows_fallback(inputs.manifest);
    if (cloud_only && is_http_address(stream))
      inputs.predownloaded =
          _materialize_onboarding_remote_video(*caches, stream, inputs.file_name);
    a->ui_post([ref, title, inputs, cloud_only] {
      if (!ref) return;
      bool opened = false;
      core::guarded("video preview window", [&] {
        if (cloud_only && !inputs.predownloaded) {
          toasts::error_toast(CLOUD_ONLY_OFFLINE);
          return;
        }
        opened = show_preview_window(*ref, title, inputs);
      });
      if (!opened) toasts::warn_toast(std::string(PREVIEW_FAILED_TOAST) + " " + inputs.file_name);
    });
  });
}

// ---- the player ----

QWidget* _build_onboarding_video_player(GuideWindow& guide, QWidget* parent,
                                        const std::string& file_name,
                                        const std::string& media_source, int max_w, int max_h) {
  std::string source = velloq::utils::trim(media_source);
  if (source.empty())
    if (const auto shipped = _resolve_onboarding_media_file(guide.media, file_name))
      source = shipped->string();
  if (source.empty()) return player_message(parent, guide.colors, PLAYER_NO_FILE, max_w);
  if (is_http_address(source)) {
    auto* box = new QWidget(parent);
    box->setObjectName("onboarding_video_cloud");
    auto* c = column_layout(box);
    c->addWidget(player_message(box, guide.colors, PLAYER_CLOUD_INLINE, max_w));
    c->addSpacing(8);
    const std::string fg = colour_of(guide.colors, "fg", "#EAEAEA");
    const std::string menu_bg = colour_of(guide.colors, "menu_bg", "#2b2b2b");
    auto* open = flat_button(box, "Open in browser", menu_bg, fg, menu_bg, fg, 10, 6,
                             velloq::fonts::window_font(10));
    open->setObjectName("onboarding_video_open_browser");
    QObject::connect(open, &QPushButton::clicked, open, [source] {
      core::guarded("video open browser", [&] { platform::system().open_url(source); });
    });
    c->addWidget(open, 0, Qt::AlignLeft);
    c->addStretch(1);
    return box;
  }
  std::error_code ec;
  if (!fs::is_regular_file(source, ec))
    return player_message(parent, guide.colors, PLAYER_UNAVAILABLE, max_w);
  auto* frame = new PlayerFrame(parent, guide.colors, max_w, max_h);
  frame->open(source);
  return frame;
}

std::string format_video_time(std::int64_t ms) {
  const std::int64_t s = std::max<std::int64_t>(0, ms) / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  return buf;
}

}  // namespace onboarding
