#pragma once
// Video playback into a widget: the operations the guide's inline player needs (open a file on
// a surface, its length, fit the picture, play repeating, pause and resume, stop, seek to the
// start or to a position, play from a position, read the position, close). One interface, the
// Qt Multimedia implementation the program uses and a fake for tests.
//
// User-interface thread only. Opening is asynchronous: `open` returns at once and its `done` is
// called exactly once, on the user-interface thread, with true when the file can be played and
// false when it cannot (the media backend's status and error signals decide; nothing waits in a
// nested event loop). A player that was never opened, or whose open failed, ignores the other
// operations and reads 0 for its length and position.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

class QWidget;

namespace platform {

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  // The widget the picture is drawn into, a child of `parent`, made by this player.
  virtual QWidget* create_surface(QWidget* parent) = 0;
  // Opens `file` on `surface` (made by create_surface); `done` tells whether it opened.
  virtual void open(const std::filesystem::path& file, QWidget* surface,
                    std::function<void(bool)> done) = 0;
  // The length in milliseconds; 0 while it is not known.
  virtual std::int64_t length_ms() = 0;
  // Fits the picture to width x height pixels of the surface.
  virtual void fit(int width, int height) = 0;
  // Plays from the current position, starting over at the end without end.
  virtual void play_repeating() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void stop() = 0;
  virtual void seek_to_start() = 0;
  virtual void seek(std::int64_t ms) = 0;
  // Plays from `ms`, repeating.
  virtual void play_from(std::int64_t ms) = 0;
  // The position in milliseconds.
  virtual std::int64_t position_ms() = 0;
  // Releases the file; later operations do nothing.
  virtual void close() = 0;
};

// A new player from the installed factory: the Qt Multimedia one unless a test installed
// another.
std::unique_ptr<MediaPlayer> make_media_player();
// Installs how players are made (an empty function restores the Qt Multimedia one). Tests only.
void set_media_player_factory(std::function<std::unique_ptr<MediaPlayer>()> factory);

std::unique_ptr<MediaPlayer> make_qt_media_player();

}  // namespace platform
