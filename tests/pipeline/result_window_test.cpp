// The smart-mode result window on the offscreen platform, with the platform fakes and the
// application's virtual clock: versions and arrows, Use as Baseline, editing with its delayed
// refresh, Copy, Paste with and without a callback, Refine, Discard and the reopen pill.

// clang-format off
#include "platform/fake_keyboard.h"
// clang-format on
#include "pipeline/result_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "accounts/terms.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "pipeline/trigger.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_windows.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"
#include "velloq/geometry.h"
#include "velloq/ui/toasts.h"

namespace {

namespace rw = pipeline::result_window;
namespace ts = velloq::ui::toasts;
namespace geo = velloq::geometry;
namespace ai = velloq::ai_core;
namespace http = velloq::http_client;
using geo::Rect;

constexpr Rect kMonitor{0, 0, 1920, 1080};

class OneMonitor final : public geo::MonitorList {
 public:
  std::vector<Rect> monitors() const override { return {kMonitor}; }
};

bool toast_shown(const std::string& kind, const std::string& text) {
  return ts::_last_toast_shown_at(kind, text).has_value();
}

class ResultWindowTest : public ::testing::Test {
 protected:
  ResultWindowTest() {
    accounts::terms::testing::reset();
    auto s = std::make_unique<core::FakeScheduler>();
    clock_ = s.get();
    app_ = std::make_unique<core::App>(std::move(s));
    core::set_current(app_.get());
    geo::set_monitor_list(std::make_unique<OneMonitor>());
    ts::testing::reset();
    auto cb = std::make_unique<platform::FakeClipboard>();
    clipboard_ = cb.get();
    platform::set_clipboard(std::move(cb));
    auto kb = std::make_unique<platform::FakeKeyboard>();
    keyboard_ = kb.get();
    platform::set_keyboard(std::move(kb));
    auto wins = std::make_unique<platform::FakeWindows>();
    windows_ = wins.get();
    platform::set_windows(std::move(wins));
    root_.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);  // like the toolbar
    root_.setGeometry(900, 1000, 120, 40);
    app_->set_root_window(&root_);
    // The account data refresh the window asks for reaches the service through the transport.
    app_->replace_settings(
        {{"user_token", "tok-result-window"}, {"backend_url", "http://127.0.0.1:9"}});
    http::testing::set_transport(&transport_);
    rw::set_refine_enhance([this](const std::string& text, bool show_loading_indicator,
                                  const std::optional<std::string>& mode,
                                  const std::optional<std::string>& source) {
      std::lock_guard lock(calls_mutex_);
      calls_.push_back({text, mode.value_or(""), source.value_or(""), show_loading_indicator});
      ai::EnhanceOutcome out;
      if (!replies_.empty()) {
        out = replies_.front();
        replies_.erase(replies_.begin());
      }
      return out;
    });
  }
  ~ResultWindowTest() override {
    rw::set_refine_enhance({});
    accounts::terms::testing::reset();
    app_->workers().stop_and_wait(std::chrono::seconds(5));
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != &root_) windows.emplace_back(w);
    for (auto& w : windows) delete w.data();
    rw::set_last_smart_result(std::nullopt);
    pipeline::set_original_active_window(std::nullopt);
    app_->set_root_window(nullptr);
    http::testing::set_transport(nullptr);
    ts::testing::reset();
    geo::set_monitor_list(nullptr);
    core::set_current(nullptr);
  }

  // The account data fetches the window's refresh requests made.
  std::size_t usage_fetches() const {
    std::size_t n = 0;
    for (const auto& c : transport_.calls())
      n += c.request.url.find("/user-usage") != std::string::npos;
    return n;
  }

  void reply(std::optional<std::string> text, std::optional<std::string> error = std::nullopt) {
    std::lock_guard lock(calls_mutex_);
    ai::EnhanceOutcome out;
    out.text = std::move(text);
    out.error = std::move(error);
    replies_.push_back(out);
  }
  // Runs posted work until `done` holds (the Refine worker posts its completion).
  template <class Pred>
  bool drain_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      clock_->run_due();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // A Refine that answers `text` and has been shown.
  void refine_to(rw::ResultWindow* w, const std::string& text) {
    reply(text);
    const auto before = w->alt_texts().size();
    w->do_refine();
    ASSERT_TRUE(drain_until([&] { return w->alt_texts().size() == before + 1; }));
  }
  static bool is_open(rw::ResultWindow* w) {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t == w) return true;
    return false;
  }
  // Lets fades and deferred deletes finish.
  void settle(int ms = 1000) {
    clock_->advance(ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  int result_windows() const {
    int n = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == "quorlan_result_window") ++n;
    return n;
  }

  struct Call {
    std::string text, mode, source;
    bool show_loading_indicator;
  };
  testsupport::ConfigSandbox sandbox_;  // the terms state is saved with the settings
  core::FakeScheduler* clock_ = nullptr;
  std::unique_ptr<core::App> app_;
  http::FakeTransport transport_;
  platform::FakeClipboard* clipboard_ = nullptr;
  platform::FakeKeyboard* keyboard_ = nullptr;
  platform::FakeWindows* windows_ = nullptr;
  QWidget root_;
  std::mutex calls_mutex_;
  std::vector<Call> calls_;
  std::vector<ai::EnhanceOutcome> replies_;
};

TEST_F(ResultWindowTest, OpensWithBothTextsCountsAndFirstVersion) {
  auto* w = rw::show_popup("teh cat sat", "The cat sat down.");
  EXPECT_EQ(w->before_area()->toPlainText(), "teh cat sat");
  EXPECT_EQ(w->after_area()->toPlainText(), "The cat sat down.");
  EXPECT_TRUE(w->after_area()->isReadOnly());
  EXPECT_EQ(w->version_label(), "1/1");
  EXPECT_EQ(w->before_count(), QString::fromUtf8("3 words  \u2022  11 characters"));
  EXPECT_EQ(w->after_count(), QString::fromUtf8("4 words  \u2022  17 characters"));
  EXPECT_EQ(w->bar()->value("sim_b"), "--");  // 100 - 100 at first display
  ASSERT_TRUE(rw::LAST_SMART_RESULT());
  EXPECT_EQ(*rw::LAST_SMART_RESULT(), rw::SmartResult("teh cat sat", "The cat sat down."));
  EXPECT_EQ(w->windowTitle(), "Quorlan");
  // Centred on the toolbar (900 + 60 - 440), vertically on the monitor.
  EXPECT_EQ(w->geometry(), QRect(520, 200, 880, 680));
}

TEST_F(ResultWindowTest, RefinedVersionsAreReachedByArrowsWithoutWrapAround) {
  auto* w = rw::show_popup("the cat sat", "The cat sat.");
  refine_to(w, "The cat was sitting.");
  refine_to(w, "A cat sat there.");
  EXPECT_EQ(w->version_label(), "3/3");
  EXPECT_EQ(w->after_area()->toPlainText(), "A cat sat there.");

  struct Step {
    void (rw::ResultWindow::*move)();
    const char* label;
    const char* text;
  };
  const Step steps[] = {
      {&rw::ResultWindow::step_forward, "3/3", "A cat sat there."},  // last: nothing
      {&rw::ResultWindow::step_back, "2/3", "The cat was sitting."},
      {&rw::ResultWindow::step_back, "1/3", "The cat sat."},
      {&rw::ResultWindow::step_back, "1/3", "The cat sat."},  // first: no wrap to the last
      {&rw::ResultWindow::step_forward, "2/3", "The cat was sitting."},
  };
  for (const Step& s : steps) {
    (w->*s.move)();
    EXPECT_EQ(w->version_label(), s.label);
    EXPECT_EQ(w->after_area()->toPlainText(), s.text);
  }
  // Each Refine improved the baseline, as a refine from a button, and asked for fresh data.
  ASSERT_EQ(calls_.size(), 2u);
  for (const Call& c : calls_) {
    EXPECT_EQ(c.text, "the cat sat");
    EXPECT_EQ(c.mode, "refine");
    EXPECT_EQ(c.source, "button");
    EXPECT_FALSE(c.show_loading_indicator);  // Refine toasts its own failures
  }
  app_->workers().stop_and_wait(std::chrono::seconds(5));
  EXPECT_EQ(usage_fetches(), 2u);
}

TEST_F(ResultWindowTest, UseAsBaselineKeepsTheEditAndTheNextRefineStartsFromIt) {
  auto* w = rw::show_popup("the cat sat", "The cat sat.");
  w->begin_edit();
  EXPECT_FALSE(w->after_area()->isReadOnly());
  EXPECT_TRUE(w->edit_hint()->isHidden());
  w->after_area()->setPlainText("The cat sat quietly.");
  w->use_as_baseline();
  EXPECT_EQ(w->alt_texts()[0], "The cat sat quietly.");
  EXPECT_EQ(w->baseline_text(), "The cat sat quietly.");
  EXPECT_EQ(w->before_area()->toPlainText(), "The cat sat quietly.");
  EXPECT_EQ(w->before_count(), QString::fromUtf8("4 words  \u2022  20 characters"));
  EXPECT_EQ(w->bar()->value("sim_b"), "--");
  EXPECT_EQ(w->bar()->value("sim_a"), "0%");
  EXPECT_TRUE(toast_shown("info", "Baseline updated."));

  refine_to(w, "Quietly, the cat sat.");
  EXPECT_EQ(calls_.back().text, "The cat sat quietly.");
  // The rewrite measure still compares with the text first shown.
  EXPECT_NE(w->bar()->value("sim_b"), "--");
}

TEST_F(ResultWindowTest, EditsRefreshTheMetrics400msAfterTheLastKey) {
  auto* w = rw::show_popup("one two", "one two three");
  const QString start = w->after_count();
  w->begin_edit();
  w->after_area()->setPlainText("one two three four five");
  auto release = [&] {
    QKeyEvent ev(QEvent::KeyRelease, Qt::Key_E, Qt::NoModifier, "e");
    QApplication::sendEvent(w->after_area(), &ev);
  };
  release();
  clock_->advance(399);
  release();  // restarts the wait
  clock_->advance(399);
  EXPECT_EQ(w->after_count(), start);
  clock_->advance(1);
  EXPECT_EQ(w->after_count(), QString::fromUtf8("5 words  \u2022  23 characters"));
  EXPECT_EQ(w->bar()->value("impr"), "+3w  +16c");

  // Leaving the text refreshes at once and locks it again; the hint comes back.
  w->after_area()->setPlainText("one");
  release();
  QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
  QApplication::sendEvent(w->after_area(), &out);
  EXPECT_EQ(w->after_count(), QString::fromUtf8("1 words  \u2022  3 characters"));
  EXPECT_TRUE(w->after_area()->isReadOnly());
  EXPECT_FALSE(w->edit_hint()->isHidden());
  EXPECT_EQ(w->bar()->value("impr"), "-1w  -4c");
  clock_->advance(1000);  // the cancelled refresh does not come back
  EXPECT_EQ(w->after_count(), QString::fromUtf8("1 words  \u2022  3 characters"));
}

TEST_F(ResultWindowTest, CtrlCCopiesTheWholeAfterTextEvenWithAPartSelected) {
  auto* w = rw::show_popup("draft", "The whole improved text.");
  w->begin_edit();
  QTextCursor c = w->after_area()->textCursor();
  c.setPosition(4);
  c.setPosition(9, QTextCursor::KeepAnchor);  // "whole"
  w->after_area()->setTextCursor(c);
  for (QWidget* target :
       {static_cast<QWidget*>(w->after_area()), static_cast<QWidget*>(w->before_area())}) {
    clipboard_->put_text("");
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard_->text(), "The whole improved text.");
  }
  EXPECT_TRUE(toast_shown("success", "Copied to clipboard."));

  clipboard_->fail_writes = true;
  w->do_copy();
  EXPECT_TRUE(toast_shown("error", "Copy failed: clipboard busy"));
}

TEST_F(ResultWindowTest, PasteWithoutCallbackPastesIntoTheTargetAfter220ms) {
  windows_->add(42, "Mousepad");
  pipeline::set_original_active_window(platform::WindowInfo{42, "Mousepad", false});
  auto* w = rw::show_popup("draft", "Final text.");
  w->do_paste();
  EXPECT_EQ(clipboard_->text(), "Final text.");
  clock_->advance(219);
  EXPECT_TRUE(keyboard_->actions.empty());
  clock_->advance(1);
  EXPECT_EQ(windows_->activations(), std::vector<platform::WindowHandle>{42});
  EXPECT_EQ(keyboard_->actions, std::vector<std::string>{"send:ctrl+v"});
  EXPECT_TRUE(toast_shown("success", "Pasted enhanced text."));
  settle(2000);
  EXPECT_EQ(result_windows(), 0);
  EXPECT_EQ(rw::REOPEN_PILL(), nullptr);  // Paste closes without the pill
}

TEST_F(ResultWindowTest, PasteWithCallbackHandsTheTextOverAndSendsNoKeys) {
  std::vector<std::string> got;
  auto* w = rw::show_popup("typed sentence", "Typed sentence.",
                           [&](const std::string& t) { got.push_back(t); });
  w->begin_edit();
  w->after_area()->setPlainText("Typed sentence, edited.");
  QTest::keyClick(w->after_area(), Qt::Key_Return, Qt::ControlModifier);  // Ctrl+Enter is Paste
  clock_->advance(79);
  EXPECT_TRUE(got.empty());
  clock_->advance(1);
  EXPECT_EQ(got, std::vector<std::string>{"Typed sentence, edited."});
  settle(2000);
  EXPECT_TRUE(keyboard_->actions.empty());
  EXPECT_EQ(clipboard_->formats().size(), 0u);
  EXPECT_EQ(rw::REOPEN_PILL(), nullptr);
}

TEST_F(ResultWindowTest, DiscardForgetsTheResultAndShowsNoPill) {
  auto* w = rw::show_popup("a", "b");
  w->do_discard();
  EXPECT_FALSE(rw::LAST_SMART_RESULT());
  settle(2000);
  EXPECT_EQ(result_windows(), 0);
  EXPECT_EQ(rw::REOPEN_PILL(), nullptr);
}

TEST_F(ResultWindowTest, ClosingShowsThePill400msLaterWhichExpiresAfter12Seconds) {
  auto* w = rw::show_popup("a", "b", [](const std::string&) {});
  QTest::keyClick(w, Qt::Key_Escape);
  clock_->advance(399);
  EXPECT_EQ(rw::REOPEN_PILL(), nullptr);
  clock_->advance(1);
  QWidget* pill = rw::REOPEN_PILL();
  ASSERT_NE(pill, nullptr);
  // Centred over the toolbar, 6 pixels above it.
  EXPECT_EQ(pill->x(), 900 + 60 - pill->width() / 2);
  EXPECT_EQ(pill->y(), 1000 - pill->height() - 6);
  // It follows the toolbar.
  root_.move(300, 900);
  clock_->advance(300);
  EXPECT_EQ(pill->y(), 900 - pill->height() - 6);

  clock_->advance(12000 - 300 - 1);
  EXPECT_TRUE(rw::LAST_SMART_RESULT());
  clock_->advance(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(rw::REOPEN_PILL(), nullptr);
  EXPECT_FALSE(rw::LAST_SMART_RESULT());  // nothing can be reopened now
}

TEST_F(ResultWindowTest, ReopenOpensTheStoredPairWithoutTheCallback) {
  auto* w = rw::show_popup("typed", "Typed.", [](const std::string&) {});
  QTest::mouseClick(w->close_button(), Qt::LeftButton);  // the close mark leaves the pill
  settle(400);
  ASSERT_EQ(result_windows(), 0);
  QWidget* pill = rw::REOPEN_PILL();
  ASSERT_NE(pill, nullptr);
  auto* reopen = pill->findChild<QLabel*>("pill_reopen");
  ASSERT_NE(reopen, nullptr);
  QTest::mouseClick(reopen, Qt::LeftButton);
  clock_->advance(50);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(rw::REOPEN_PILL(), nullptr);
  rw::ResultWindow* again = nullptr;
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* r = dynamic_cast<rw::ResultWindow*>(t)) again = r;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->after_text(), "Typed.");
  EXPECT_FALSE(again->has_paste_callback());
}

TEST_F(ResultWindowTest, RefineFailuresToastAndAClosedWindowDropsTheNewVersion) {
  auto* w = rw::show_popup("text", "Text.");
  struct Row {
    std::optional<std::string> text, error;
    const char* toast;
  };
  const Row rows[] = {{std::nullopt, "Service unavailable", "Refine failed: Service unavailable"},
                      {std::nullopt, std::nullopt, "Refine failed."}};
  for (const Row& r : rows) {
    reply(r.text, r.error);
    w->do_refine();
    ASSERT_TRUE(drain_until([&] { return toast_shown("error", r.toast); })) << r.toast;
  }
  EXPECT_EQ(w->alt_texts().size(), 1u);

  // The answer arrives after the window went: no version, no refresh, the loader removed.
  reply("Late text.");
  w->do_refine();
  w->close_window(false);
  settle(2000);
  auto loaders = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    for (QWidget* t : QApplication::topLevelWidgets()) n += t->objectName() == "quorlan_loader";
    return n;
  };
  ASSERT_TRUE(drain_until([&] {
    std::lock_guard lock(calls_mutex_);
    return calls_.size() == 3 && loaders() == 0;
  }));
  app_->workers().stop_and_wait(std::chrono::seconds(5));
  EXPECT_EQ(usage_fetches(), 0u);
  EXPECT_EQ(result_windows(), 0);
}

TEST_F(ResultWindowTest, RefineWaitsForTheTermsAndResumesOnceTheyAreAccepted) {
  namespace terms = accounts::terms;
  terms::_sync_tos_state_from_auth_response({{"user",
                                              {{"email", "ann@example.com"},
                                               {"tos_current_version", "2.0"},
                                               {"tos_accepted_version", "1.0"},
                                               {"tos_update_required", true}}}});
  auto* w = rw::show_popup("text", "Text.");
  w->do_refine();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(terms::TOS_PENDING_CONTINUATION_KEYS(), std::vector<std::string>{"refine_resume"});

  reply("Refined.");
  terms::_mark_tos_accepted_locally();
  terms::_tos_run_continuations();
  ASSERT_TRUE(drain_until([&] { return w->alt_texts().size() == 2; }));
  EXPECT_EQ(w->version_label(), "2/2");
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ResultWindowTest, ActionButtonsLightUpAndRunTheirActionFromAnyPart) {
  auto* w = rw::show_popup("draft", "Clicked text.");
  QWidget* copy = w->action_button("Copy");
  ASSERT_NE(copy, nullptr);
  const QColor rest = copy->palette().color(QPalette::Window);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(copy, &enter);
  EXPECT_NE(copy->palette().color(QPalette::Window), rest);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(copy, &leave);
  EXPECT_EQ(copy->palette().color(QPalette::Window), rest);

  auto* name = copy->findChild<QLabel*>("action_name");
  ASSERT_NE(name, nullptr);
  for (QWidget* part : {copy, static_cast<QWidget*>(name)}) {
    clipboard_->put_text("");
    QTest::mouseClick(part, Qt::LeftButton);
    EXPECT_EQ(clipboard_->text(), "Clicked text.");
  }
}

TEST_F(ResultWindowTest, DraggingTheHeaderBackgroundMovesTheWindowButItsTextsDoNot) {
  auto* w = rw::show_popup("a", "b");
  QWidget* header = w->header();
  const QPoint start = w->pos();
  auto send = [&](QWidget* target, QEvent::Type type, QPoint local) {
    const QPoint global = target->mapToGlobal(local);
    QMouseEvent e(type, QPointF(local), QPointF(global), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  };
  // On the title text: nothing moves.
  QLabel* title = nullptr;
  for (auto* l : header->findChildren<QLabel*>())
    if (l->text() == "Smart mode") title = l;
  ASSERT_NE(title, nullptr);
  send(header, QEvent::MouseButtonPress, title->geometry().center());
  send(header, QEvent::MouseMove, title->geometry().center() + QPoint(40, 25));
  send(header, QEvent::MouseButtonRelease, title->geometry().center() + QPoint(40, 25));
  EXPECT_EQ(w->pos(), start);
  // On the background between the texts and the close mark: the window follows the pointer.
  const QPoint grab(header->width() / 2, 3);
  send(header, QEvent::MouseButtonPress, grab);
  const QPoint global_grab = header->mapToGlobal(grab);
  QMouseEvent move(QEvent::MouseMove, QPointF(grab), QPointF(global_grab + QPoint(40, 25)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(header, &move);
  EXPECT_EQ(w->pos(), start + QPoint(40, 25));
}

TEST(ResultWindowPlacement, WindowSizeAndPlace) {
  struct Row {
    const char* name;
    int tx, tw;
    Rect monitor;
    Rect expected;
  };
  const Row rows[] = {
      {"large monitor: capped at 880 x 680", 900, 120, {0, 0, 1920, 1080}, {520, 200, 880, 680}},
      {"small monitor: floors 720 x 520", 100, 200, {0, 0, 1024, 768}, {0, 124, 720, 520}},
      {"monitor smaller than the floors", 0, 100, {0, 0, 640, 480}, {0, 0, 640, 480}},
      {"toolbar at the right edge", 1850, 60, {0, 0, 1920, 1080}, {1040, 200, 880, 680}},
      {"monitor left of the primary", -1000, 121, {-1920, 0, 1920, 1080}, {-1380, 200, 880, 680}},
      {"60 % cut toward zero", 500, 0, {0, 0, 1366, 1000}, {90, 175, 819, 650}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(rw::place_window(r.tx, r.tw, r.monitor), r.expected);
  }
}

TEST(ResultWindowPlacement, PillSitsCentredAboveTheToolbar) {
  EXPECT_EQ(rw::place_pill(Rect{900, 1000, 120, 40}, 201, 31),
            std::make_pair(900 + 60 - 100, 1000 - 31 - 6));
  EXPECT_EQ(rw::place_pill(Rect{0, 0, 121, 40}, 200, 30), std::make_pair(60 - 100, -36));
  EXPECT_EQ(rw::place_pill(std::nullopt, 200, 30), std::make_pair(100, 100));
}

TEST(ResultWindowCounts, WordsAndCharacters) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "0 words  \u2022  0 characters"},
      {"   \n\t ", "0 words  \u2022  6 characters"},
      {"  hello   world \n", "2 words  \u2022  17 characters"},
      {"na\u00efve caf\u00e9", "2 words  \u2022  10 characters"},
      {"one\u00a0two\u2003three",
       "3 words  \u2022  13 characters"},  // Unicode spaces separate words
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(rw::count_text(text), expected) << text;
}

}  // namespace
