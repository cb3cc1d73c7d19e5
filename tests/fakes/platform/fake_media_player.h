#pragma once
// Test double for platform::MediaPlayer: records every operation by name, in order, in a log
// the test keeps (shared by every player the factory made), and answers with what the test
// set. Its open answers when the test says so (answer_open), as the real backend answers
// later; with `open_answers_at_once` it answers inside open.
//
//   auto log = std::make_shared<platform::FakeMediaLog>();
//   platform::ScopedFakeMediaPlayers players(log);
//   ... the player opens ...
//   log->answer_open(true);
//   EXPECT_EQ(log->names(), (std::vector<std::string>{"open", "length", "fit", ...}));

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media_player.h"

namespace platform {

struct FakeMediaLog {
  std::vector<std::string> calls;  // "open <path>", "length", "fit 960 540", "seek 1200", ...
  std::int64_t length = 0;
  std::int64_t position = 0;
  bool open_answers_at_once = false;
  bool open_result = true;
  std::function<void(bool)> pending_open;

  // The operation names alone, without their arguments.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const std::string& c : calls) out.push_back(c.substr(0, c.find(' ')));
    return out;
  }
  void answer_open(bool ok) {
    auto done = std::move(pending_open);
    pending_open = nullptr;
    if (done) done(ok);
  }
};

class FakeMediaPlayer final : public MediaPlayer {
 public:
  explicit FakeMediaPlayer(std::shared_ptr<FakeMediaLog> log) : log_(std::move(log)) {}
  QWidget* create_surface(QWidget* parent) override { return new QWidget(parent); }
  void open(const std::filesystem::path& file, QWidget*, std::function<void(bool)> done) override {
    log_->calls.push_back("open " + file.string());
    if (log_->open_answers_at_once)
      done(log_->open_result);
    else
      log_->pending_open = std::move(done);
  }
  std::int64_t length_ms() override {
    log_->calls.push_back("length");
    return log_->length;
  }
  void fit(int w, int h) override {
    log_->calls.push_back("fit " + std::to_string(w) + " " + std::to_string(h));
  }
  void play_repeating() override { log_->calls.push_back("play_repeating"); }
  void pause() override { log_->calls.push_back("pause"); }
  void resume() override { log_->calls.push_back("resume"); }
  void stop() override { log_->calls.push_back("stop"); }
  void seek_to_start() override { log_->calls.push_back("seek_to_start"); }
  void seek(std::int64_t ms) override { log_->calls.push_back("seek " + std::to_string(ms)); }
  void play_from(std::int64_t ms) override {
    log_->calls.push_back("play_from " + std::to_string(ms));
  }
  std::int64_t position_ms() override {
    log_->calls.push_back("position");
    return log_->position;
  }
  void close() override { log_->calls.push_back("close"); }

 private:
  std::shared_ptr<FakeMediaLog> log_;
};

// Makes every new player a fake writing to `log`, for one scope.
class ScopedFakeMediaPlayers {
 public:
  explicit ScopedFakeMediaPlayers(std::shared_ptr<FakeMediaLog> log) {
    set_media_player_factory([log] { return std::make_unique<FakeMediaPlayer>(log); });
  }
  ~ScopedFakeMediaPlayers() { set_media_player_factory(nullptr); }
  ScopedFakeMediaPlayers(const ScopedFakeMediaPlayers&) = delete;
  ScopedFakeMediaPlayers& operator=(const ScopedFakeMediaPlayers&) = delete;
};

}  // namespace platform
