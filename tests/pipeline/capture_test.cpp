#include "pipeline/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/clipboard.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_windows.h"

namespace {

namespace cap = pipeline::capture;
using platform::FakeClipboard;
using platform::FakeKeyboard;
using platform::FakeWindows;

// Virtual time: sleeping moves the clock and runs what was scheduled for the time passed.
class VirtualClock final : public cap::Clock {
 public:
  double now() override { return now_; }
  void sleep(double s) override {
    if (s <= 0) return;
    const double until = now_ + s;
    while (!events_.empty() && events_.begin()->first <= until) {
      auto it = events_.begin();
      now_ = std::max(now_, it->first);
      auto fn = std::move(it->second);
      events_.erase(it);
      fn();
    }
    now_ = until;
  }
  void at(double t, std::function<void()> fn) { events_.emplace(t, std::move(fn)); }
  double now_ = 0.0;

 private:
  std::multimap<double, std::function<void()>> events_;
};

class Capture : public ::testing::Test {
 protected:
  // Also called between the rows of a table, for a fresh start.
  void SetUp() override {
    clock_ = VirtualClock();
    send_times_.clear();
    app_answer_.reset();
    auto kb = std::make_unique<FakeKeyboard>();
    kb_ = kb.get();
    platform::set_keyboard(std::move(kb));
    auto cb = std::make_unique<FakeClipboard>();
    cb_ = cb.get();
    platform::set_clipboard(std::move(cb));
    auto w = std::make_unique<FakeWindows>();
    win_ = w.get();
    platform::set_windows(std::move(w));
    cap::testing::set_clock(&clock_);
    cap::set_last_external_active_window(std::nullopt);
    // Each Ctrl+C is noted with its time; the scripted application answers the first one.
    kb_->on_send = [this](const std::string& chord) {
      if (chord != "ctrl+c") return;
      send_times_.push_back(clock_.now());
      if (send_times_.size() == 1 && app_answer_) {
        clock_.at(clock_.now() + app_answer_->first,
                  [this] { cb_->put_text(app_answer_->second); });
      }
    };
  }
  void TearDown() override {
    cap::testing::set_clock(nullptr);
    cap::set_last_external_active_window(std::nullopt);
    platform::set_keyboard(std::make_unique<FakeKeyboard>());
    platform::set_clipboard(std::make_unique<FakeClipboard>());
    platform::set_windows(std::make_unique<FakeWindows>());
  }
  // The focused application copies `text` this long after the first Ctrl+C.
  void app_copies_after(double delay, std::string text) { app_answer_ = {delay, std::move(text)}; }

  FakeKeyboard* kb_ = nullptr;
  FakeClipboard* cb_ = nullptr;
  FakeWindows* win_ = nullptr;
  VirtualClock clock_;
  std::optional<std::pair<double, std::string>> app_answer_;
  std::vector<double> send_times_;
};

TEST_F(Capture, ModeTimingsDecideHowLongASlowApplicationIsWaitedFor) {
  const struct {
    const char* mode;
    double app_delay;
    bool found;
  } cases[] = {
      {"fast", 0.0, true},                          // answers within the first attempt
      {"fast", 0.3, true},                          // found by polling
      {"smart", 0.6, true},  {"fast", 1.0, false},  // gives up after 0.65 s of polling
      {"manual", 1.0, true}, {"manual", 2.5, false},
      {"other", 1.0, true},  // any other mode waits like manual
  };
  for (const auto& c : cases) {
    SetUp();
    cb_->put_text("before");
    app_copies_after(c.app_delay, "selected words");
    const auto t = cap::copy_timings_for_mode(c.mode);
    const std::string got = cap::smart_select_clipboard(t.timeout, t.pre_copy_delay,
                                                        t.copy_attempts, t.post_copy_delay, false);
    EXPECT_EQ(got, c.found ? "selected words" : "") << c.mode << " " << c.app_delay;
    EXPECT_EQ(cb_->formats().front().second, c.found ? "selected words" : "before") << c.mode;
    TearDown();
  }
}

TEST_F(Capture, QuickModesTryThreeCopiesBeforePolling) {
  const auto t = cap::copy_timings_for_mode("fast");
  cap::smart_select_clipboard(t.timeout, t.pre_copy_delay, t.copy_attempts, t.post_copy_delay,
                              false);
  ASSERT_EQ(send_times_.size(), 3u);
  EXPECT_NEAR(send_times_[0], 0.08, 1e-9);
  EXPECT_NEAR(send_times_[1], 0.12, 1e-9);
  EXPECT_NEAR(send_times_[2], 0.16, 1e-9);
  EXPECT_NEAR(clock_.now(), 0.20 + 0.65,
              0.051);  // polling ends within one interval of the time-out
}

TEST_F(Capture, DelaysAndAttemptsAreSanitised) {
  const struct {
    double pre;
    int attempts;
    double post;
    double first_send;
    std::size_t sends;
    double second_gap;
  } cases[] = {
      {NAN, 2, NAN, 0.08, 2, 0.04},
      {-1.0, 0, -1.0, 0.0, 1, 0.0},
      {0.5, 2, 0.1, 0.5, 2, 0.1},
  };
  for (const auto& c : cases) {
    SetUp();
    cap::smart_select_clipboard(0.0, c.pre, c.attempts, c.post, false);
    ASSERT_EQ(send_times_.size(), c.sends);
    EXPECT_NEAR(send_times_[0], c.first_send, 1e-9);
    if (c.sends > 1) {
      EXPECT_NEAR(send_times_[1] - send_times_[0], c.second_gap, 1e-9);
    }
    TearDown();
  }
}

TEST_F(Capture, NothingSelectedPutsEveryPreviousFormatBack) {
  const std::vector<std::pair<std::string, std::string>> image = {
      {"image/png", std::string("\x89PNG\r\n", 6)}};
  cb_->put(image);
  EXPECT_EQ(cap::smart_select_clipboard(0.2, 0.0, 1, 0.0, false), "");
  EXPECT_EQ(cb_->formats(), image);
}

TEST_F(Capture, SameTextAsBeforeIsStillFoundBecauseTheClipboardIsEmptiedFirst) {
  cb_->put_text("same");
  app_copies_after(0.0, "same");
  EXPECT_EQ(cap::smart_select_clipboard(), "same");
  const auto ops = cb_->ops();
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[0], "snapshot");
  EXPECT_EQ(ops[1], "write:");
}

TEST_F(Capture, CopiedTextIsTrimmedAndWhiteSpaceOnlyCountsAsNothingButStays) {
  app_copies_after(0.0, "  \n hello world \t\n");
  EXPECT_EQ(cap::smart_select_clipboard(), "hello world");

  TearDown();
  SetUp();
  cb_->put_text("before");
  app_copies_after(0.0, " \n ");
  EXPECT_EQ(cap::smart_select_clipboard(), "");
  EXPECT_EQ(cb_->formats().front().second, " \n ");  // not put back: something was copied
}

TEST_F(Capture, ClipboardFailures) {
  cb_->failing_reads = 1;  // the snapshot at the start
  EXPECT_THROW(cap::smart_select_clipboard(), platform::ClipboardError);
  EXPECT_TRUE(send_times_.empty());

  cb_->failing_reads = 0;
  app_copies_after(0.3, "late");
  // Reads fail during the attempts and early polls; polling goes on.
  kb_->on_send = [this, inner = kb_->on_send](const std::string& chord) {
    inner(chord);
    if (send_times_.size() == 1) cb_->failing_reads = 4;
  };
  EXPECT_EQ(cap::smart_select_clipboard(0.65, 0.08, 3, 0.04, false), "late");
}

TEST_F(Capture, RootWindowIsLoweredDuringTheCopyOnlyWhenAsked) {
  std::vector<bool> changes;
  bool on_top = true;
  cap::set_root_window_hooks(
      {[&] { return on_top; }, [&](bool v) { on_top = v, changes.push_back(v); }});
  cap::smart_select_clipboard(0.0, 0.0, 1, 0.0, false);
  EXPECT_TRUE(changes.empty());
  cap::smart_select_clipboard(0.0, 0.0, 1, 0.0, true);
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
  cap::set_root_window_hooks({});
}

TEST_F(Capture, TriggerCaptureHandsFocusBackAndRetriesOnce) {
  win_->add(7, "Notes - Mousepad");
  win_->add(9, "Quorlan");
  win_->set_foreground(9);
  cap::set_last_external_active_window(win_->window(7));

  // Our window is in front: hand back first, wait 0.15 s, copy.
  app_copies_after(0.0, "text");
  auto r = cap::_capture_selected_text_for_trigger("fast", true);
  EXPECT_EQ(r.text, "text");
  EXPECT_EQ(win_->activations(), (std::vector<platform::WindowHandle>{7}));
  ASSERT_TRUE(r.window);
  EXPECT_EQ(r.window->handle, 7u);
  EXPECT_NEAR(send_times_.at(0), 0.15 + 0.08, 1e-9);
}

TEST_F(Capture, TriggerCaptureRetryDependsOnTheHandBack) {
  const struct {
    bool refuse;
    std::size_t sends;
  } cases[] = {{false, 6}, {true, 3}};
  for (const auto& c : cases) {
    SetUp();
    win_->add(7, "Notes - Mousepad");
    win_->set_foreground(7);
    cap::set_last_external_active_window(win_->window(7));
    if (c.refuse) win_->refuse_activation.insert(7);
    auto r = cap::_capture_selected_text_for_trigger("smart", false);
    EXPECT_FALSE(r.text);
    EXPECT_EQ(send_times_.size(), c.sends) << c.refuse;
    EXPECT_EQ(r.window.has_value(), !c.refuse);
    TearDown();
  }
}

TEST_F(Capture, TrackerKeepsTheLastOutsideWindow) {
  win_->add(7, "Notes - Mousepad");
  win_->add(8, "quorlan menu");
  win_->add(9, "Result", /*own=*/true);  // ours by process, whatever its title
  win_->add(10, "   ");
  win_->add(11, "Tk");
  const struct {
    platform::WindowHandle fg;
    platform::WindowHandle kept;
  } steps[] = {{7, 7}, {8, 7}, {9, 7}, {10, 7}, {11, 7}, {0, 7}};
  for (const auto& s : steps) {
    win_->set_foreground(s.fg);
    cap::track_foreground_once();
    ASSERT_TRUE(cap::LAST_EXTERNAL_ACTIVE_WINDOW());
    EXPECT_EQ(cap::LAST_EXTERNAL_ACTIVE_WINDOW()->handle, s.kept) << s.fg;
  }
}

TEST(OwnWindow, TitleRuleAndProcess) {
  const struct {
    const char* title;
    bool own;
  } cases[] = {{"Quorlan", true},  {"  quorlan - menu ", true}, {"tk", true}, {" TK ", true},
               {"tkinter", false}, {"My Quorlan notes", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::is_own_window_title(c.title), c.own) << c.title;
  EXPECT_TRUE(platform::is_own_window({1, "Editor", true}));
  EXPECT_FALSE(platform::is_own_window({1, "Editor", false}));
}

}  // namespace
