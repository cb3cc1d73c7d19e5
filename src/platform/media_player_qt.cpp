// The Qt Multimedia player: a QMediaPlayer looping without end, drawing into a QVideoWidget.
// Its open is decided by the player's media status (loaded: it opened; invalid media or an
// error: it did not) or, when the backend says nothing, by a time limit.

#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>
#include <mutex>

#include "platform/media_player.h"

namespace platform {

namespace {

// How long an open may take before it counts as failed.
constexpr int OPEN_LIMIT_MS = 15000;

class QtMediaPlayer final : public MediaPlayer {
 public:
  ~QtMediaPlayer() override { close(); }

  QWidget* create_surface(QWidget* parent) override {
    auto* w = new QVideoWidget(parent);
    w->setAspectRatioMode(Qt::KeepAspectRatio);
    return w;
  }

  void open(const std::filesystem::path& file, QWidget* surface,
            std::function<void(bool)> done) override {
    close();
    auto* video = qobject_cast<QVideoWidget*>(surface);
    auto finished = std::make_shared<bool>(false);
    auto answer = [finished, done](bool ok) {
      if (*finished) return;
      *finished = true;
      if (done) done(ok);
    };
    if (!video) {
      QTimer::singleShot(0, [answer] { answer(false); });
      return;
    }
    player_ = std::make_unique<QMediaPlayer>();
    surface_ = video;
    QMediaPlayer* p = player_.get();
    p->setLoops(QMediaPlayer::Infinite);
    p->setVideoOutput(video);
    QObject::connect(
        p, &QMediaPlayer::mediaStatusChanged, p, [this, answer](QMediaPlayer::MediaStatus status) {
          if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
            opened_ = true;
            answer(true);
          } else if (status == QMediaPlayer::InvalidMedia) {
            answer(false);
          }
        });
    QObject::connect(p, &QMediaPlayer::errorOccurred, p,
                     [answer](QMediaPlayer::Error error, const QString&) {
                       if (error != QMediaPlayer::NoError) answer(false);
                     });
    QTimer::singleShot(OPEN_LIMIT_MS, p, [answer] { answer(false); });
    p->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  }

  std::int64_t length_ms() override { return opened_ ? player_->duration() : 0; }
  void fit(int width, int height) override {
    if (opened_ && surface_ && width > 0 && height > 0) surface_->resize(width, height);
  }
  void play_repeating() override {
    if (!opened_) return;
    player_->setLoops(QMediaPlayer::Infinite);
    player_->play();
  }
  void pause() override {
    if (opened_) player_->pause();
  }
  void resume() override {
    if (opened_) player_->play();
  }
  void stop() override {
    if (opened_) player_->stop();
  }
  void seek_to_start() override {
    if (opened_) player_->setPosition(0);
  }
  void seek(std::int64_t ms) override {
    if (opened_) player_->setPosition(ms);
  }
  void play_from(std::int64_t ms) override {
    if (!opened_) return;
    player_->setPosition(ms);
    play_repeating();
  }
  std::int64_t position_ms() override { return opened_ ? player_->position() : 0; }
  void close() override {
    opened_ = false;
    if (!player_) return;
    player_->disconnect();
    player_->stop();
    player_->setVideoOutput(static_cast<QObject*>(nullptr));
    player_->setSource(QUrl());
    player_.reset();
    surface_ = nullptr;
  }

 private:
  std::unique_ptr<QMediaPlayer> player_;
  QPointer<QVideoWidget> surface_;
  bool opened_ = false;
};

std::mutex& factory_mutex() {
  static std::mutex m;
  return m;
}

std::function<std::unique_ptr<MediaPlayer>()>& factory() {
  static std::function<std::unique_ptr<MediaPlayer>()> f;
  return f;
}

}  // namespace

std::unique_ptr<MediaPlayer> make_qt_media_player() {
  return std::make_unique<QtMediaPlayer>();
}

std::unique_ptr<MediaPlayer> make_media_player() {
  std::function<std::unique_ptr<MediaPlayer>()> f;
  {
    std::lock_guard lock(factory_mutex());
    f = factory();
  }
  return f ? f() : make_qt_media_player();
}

void set_media_player_factory(std::function<std::unique_ptr<MediaPlayer>()> f) {
  std::lock_guard lock(factory_mutex());
  factory() = std::move(f);
}

}  // namespace platform
