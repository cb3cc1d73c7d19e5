// The "Large Selection" confirmation on the offscreen platform: the real dialog's keys, buttons
// and answer, its look and place; a precheck made on a worker thread, which hands the dialog
// to the user-interface thread and waits (a short wait here); and the enhancement driver while
// the dialog waits in its modal loop: a second enhancement is refused, and a cancelled request
// gives back the guardrail's unit.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "accounts/account_cache.h"
#include "accounts/terms.h"
#include "addons/budget_guardrail/budget_guardrail.h"
#include "addons/enhance_precheck.h"
#include "addons/registry.h"
#include "addons/smart_word_guard/dialog.h"
#include "addons/smart_word_guard/smart_word_guard.h"
#include "core/app.h"
#include "pipeline/driver.h"
#include "platform/clipboard.h"
#include "platform/fake_clipboard.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"
#include "velloq/ui/toasts.h"

namespace {

namespace swg = addons::smart_word_guard;
namespace bg = addons::budget_guardrail;
namespace drv = pipeline::driver;
using json = nlohmann::ordered_json;

std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " " : "") + std::string("word");
  return text;
}

QDialog* open_dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "large_selection_dialog" && w->isVisible())
      return qobject_cast<QDialog*>(w);
  return nullptr;
}

std::vector<std::string> toast_texts() {
  std::vector<std::string> out;
  for (QWidget* w : velloq::ui::toasts::ACTIVE_TOASTS())
    if (auto* l = w->findChild<QLabel*>()) out.push_back(l->text().toStdString());
  return out;
}

// Runs `action` on the dialog once its modal loop shows it.
void when_shown(std::function<void(QDialog*)> action) {
  QTimer::singleShot(0, [action] {
    QDialog* d = open_dialog();
    ASSERT_NE(d, nullptr) << "the dialog is not on screen";
    action(d);
  });
}

// A key as the user types it: to the dialog's focused widget.
void key(QDialog* d, Qt::Key k) {
  QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, k);
}

class LargeSelectionDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app);
    app.set_root_window(&root);
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "large_selection_dialog") delete w;
    app.set_root_window(nullptr);
    core::set_current(nullptr);
  }
  core::App app{std::make_unique<core::FakeScheduler>()};
  QWidget root;
};

TEST_F(LargeSelectionDialog, KeysAndButtonsAnswer) {
  struct Case {
    const char* what;
    std::function<void(QDialog*)> act;
    bool confirmed;
  };
  const auto click = [](const char* name) {
    return [name](QDialog* d) { d->findChild<QPushButton*>(name)->click(); };
  };
  const std::vector<Case> cases = {
      {"Return", [](QDialog* d) { key(d, Qt::Key_Return); }, true},
      {"Enter on the keypad", [](QDialog* d) { key(d, Qt::Key_Enter); }, true},
      {"Escape", [](QDialog* d) { key(d, Qt::Key_Escape); }, false},
      {"Enhance", click("large_selection_enhance"), true},
      {"Cancel", click("large_selection_cancel"), false},
      {"the close mark", click("large_selection_close"), false},
      {"closing the window", [](QDialog* d) { d->close(); }, false},
      {"Return with Cancel focused",
       [](QDialog* d) {
         auto* cancel = d->findChild<QPushButton*>("large_selection_cancel");
         cancel->setFocus();
         QTest::keyClick(cancel, Qt::Key_Return);
       },
       true},
  };
  for (const Case& c : cases) {
    bool seen = false;
    when_shown([&](QDialog* d) {
      seen = true;
      c.act(d);
    });
    EXPECT_EQ(swg::_show_dialog_sync(&root, "You are about to enhance 300 words."), c.confirmed)
        << c.what;
    EXPECT_TRUE(seen) << c.what;
    EXPECT_EQ(open_dialog(), nullptr) << c.what << ": the dialog stays on screen";
  }
}

TEST_F(LargeSelectionDialog, LookAndPlace) {
  const std::string message = swg::dialog_message(1234, {2, "Cloud", ""});
  QDialog* d = swg::make_large_selection_dialog(&root, message);
  d->show();
  EXPECT_EQ(d->windowTitle(), "Large Selection");
  EXPECT_EQ(d->parentWidget(), &root) << "owned by the root window";
  EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(d->minimumSize(), d->maximumSize()) << "not resizable";
  EXPECT_GE(d->width(), swg::DIALOG_MIN_WIDTH);
  EXPECT_GE(d->height(), swg::DIALOG_MIN_HEIGHT);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(d->x(),
            std::max(screen.left() + 20, screen.left() + (screen.width() - d->width()) / 2));
  EXPECT_EQ(d->y(),
            std::max(screen.top() + 20, screen.top() + (screen.height() - d->height()) / 2));

  auto* text = d->findChild<QLabel*>("large_selection_message");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text().toStdString(), message);
  EXPECT_TRUE(text->text().startsWith("You are about to enhance 1,234 words."));
  EXPECT_EQ(text->width(), 430);
  EXPECT_EQ(d->findChild<QWidget*>("large_selection_title_bar")->height(), swg::TITLE_BAR_HEIGHT);
  EXPECT_EQ(d->findChild<QPushButton*>("large_selection_close")->text(), QString::fromUtf8("✕"));
  EXPECT_EQ(d->focusWidget(), d->findChild<QPushButton*>("large_selection_enhance"));

  // Dragging the title bar moves the window by the pointer's way.
  QWidget* bar = d->findChild<QWidget*>("large_selection_title_bar");
  const QPoint start = d->pos();
  const QPoint grab = bar->mapToGlobal(QPoint(40, 10));
  auto send = [bar](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent e(type, bar->mapFromGlobal(global), global,
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(bar, &e);
  };
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
  send(QEvent::MouseMove, grab + QPoint(30, 25), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, grab + QPoint(30, 25), Qt::NoButton);
  EXPECT_EQ(d->pos(), start + QPoint(30, 25));
  delete d;

  // A message with a note needs more room than the minimum: the window grows with it.
  std::string long_message = message;
  for (int i = 0; i < 12; ++i) long_message += "\n\nA note of several words that wraps a line.";
  QDialog* tall = swg::make_large_selection_dialog(&root, long_message);
  EXPECT_GT(tall->height(), swg::DIALOG_MIN_HEIGHT);
  EXPECT_GE(tall->y(), screen.top() + 20);
  delete tall;
}

// A precheck on a worker: the dialog comes up on the user-interface thread (the test's), whose
// posted work the fake scheduler runs.
class WorkerPrecheck : public LargeSelectionDialog {
 protected:
  void SetUp() override {
    LargeSelectionDialog::SetUp();
    swg::set_dialog_wait_ms(400);
  }
  void TearDown() override {
    if (worker.joinable()) worker.join();
    swg::set_dialog_wait_ms(swg::DIALOG_WAIT_SECS * 1000);
    LargeSelectionDialog::TearDown();
  }
  void start() {
    done = false;
    worker = std::thread([this] {
      addons::PrecheckRuntime r;
      r.settings = addons::SettingsRef::of_map(std::make_shared<json>(json::object()));
      r.text = words(300);
      r.mode = "fast";
      r.warn_toast = [this](const std::string& m) {
        toasts.push_back(m);
        toast_threads.push_back(std::this_thread::get_id());
      };
      answer = addon->precheck_enhance(r, true);
      done = true;
    });
  }
  // Runs the posted work until `until` holds (5 s at most).
  bool pump(const std::function<bool()>& until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!until()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      scheduler().run_due();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    scheduler().run_due();
    return true;
  }
  core::FakeScheduler& scheduler() { return static_cast<core::FakeScheduler&>(app.scheduler()); }

  std::shared_ptr<addons::Addon> addon = swg::load_addon();
  std::thread worker;
  std::atomic<bool> done{false};
  std::atomic<bool> answer{false};
  std::vector<std::string> toasts;  // user-interface thread only
  std::vector<std::thread::id> toast_threads;
};

TEST_F(WorkerPrecheck, TheAnswerReachesTheWaitingWorker) {
  struct Case {
    Qt::Key k;
    bool allowed;
    std::vector<std::string> toasts;
  };
  for (const Case& c :
       {Case{Qt::Key_Return, true, {}}, Case{Qt::Key_Escape, false, {swg::CANCELED_WARNING}}}) {
    toasts.clear();
    toast_threads.clear();
    start();
    ASSERT_TRUE(pump([] { return open_dialog() != nullptr; })) << "no dialog for the worker";
    key(open_dialog(), c.k);
    ASSERT_TRUE(pump([this] { return done.load(); }));
    worker.join();
    EXPECT_EQ(answer.load(), c.allowed);
    EXPECT_EQ(toasts, c.toasts);
    for (auto id : toast_threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST_F(WorkerPrecheck, NoAnswerInTimeAllowsWithAWarningAndTheLaterAnswerIsIgnored) {
  start();
  ASSERT_TRUE(pump([] { return open_dialog() != nullptr; }));
  const auto asked_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump([this] { return done.load(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - asked_at, std::chrono::milliseconds(300));
  worker.join();
  EXPECT_TRUE(answer.load());
  EXPECT_EQ(toasts, std::vector<std::string>{swg::TIMED_OUT_WARNING});
  ASSERT_EQ(toast_threads.size(), 1u);
  EXPECT_EQ(toast_threads[0], std::this_thread::get_id()) << "shown on the user-interface thread";

  ASSERT_NE(open_dialog(), nullptr) << "the dialog stays open";
  key(open_dialog(), Qt::Key_Escape);
  scheduler().run_due();
  EXPECT_EQ(open_dialog(), nullptr);
  EXPECT_EQ(toasts, std::vector<std::string>{swg::TIMED_OUT_WARNING});
}

TEST_F(WorkerPrecheck, ADialogThatCannotBeShownAllowsAtOnce) {
  swg::set_dialogs({}, [](QWidget*, const std::string&, std::function<void(bool)>) {
    throw std::runtime_error("no window");
  });
  swg::set_dialog_wait_ms(60000);
  start();
  ASSERT_TRUE(pump([this] { return done.load(); }));
  worker.join();
  swg::set_dialogs({}, {});
  EXPECT_TRUE(answer.load());
  EXPECT_TRUE(toasts.empty());
}

// The driver with both guards on: the guardrail reserves its unit, then the confirmation waits
// in its modal loop while the rest of the interface stays live.
class DriverWithGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app);
    app.set_root_window(&root);
    app.replace_settings(json{{"addons", {{"budget_guardrail", true}, {"smart_word_guard", true}}},
                              {"budget_daily", 5},
                              {"user_token", "tok-guards-0001"},
                              {"backend_url", "http://127.0.0.1:9"}});
    auto cb = std::make_unique<platform::FakeClipboard>();
    platform::set_clipboard(std::move(cb));
    accounts::terms::testing::reset();
    accounts::cache::testing::reset();
    drv::testing::reset();
    velloq::ui::toasts::testing::reset();
    addons::PrecheckSources sources;
    sources.mode_type = [] { return std::string("fast"); };
    sources.cached_usage = [] { return json::array(); };
    sources.usage_cache_valid = [] { return true; };
    sources.usage_cache_last_day_key = [] { return bg::local_day_key(std::time(nullptr)); };
    sources.warn_toast = [](const std::string& m) { velloq::ui::toasts::warn_toast(m); };
    addons::set_precheck_sources(std::move(sources));
    drv::testing::set_enhancer([this](const std::string& text, auto&, auto&) {
      ++enhanced;
      return velloq::ai_core::EnhanceOutcome{text + " (better)", std::nullopt,
                                             json{{"provider", "cloud"}}, json(400)};
    });
  }
  void TearDown() override {
    finish();
    drv::testing::set_enhancer({});
    addons::set_precheck_sources({});
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    app.workers().stop_and_wait(std::chrono::seconds(5));
    scheduler().run_due();
    accounts::cache::testing::reset();
    platform::set_clipboard(std::make_unique<platform::FakeClipboard>());
    app.set_root_window(nullptr);
    core::set_current(nullptr);
  }
  core::FakeScheduler& scheduler() { return static_cast<core::FakeScheduler&>(app.scheduler()); }
  void finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
      scheduler().run_due();
      if (!drv::ENHANCE_IN_PROGRESS()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    scheduler().run_due();
  }
  long long pending_today() {
    return app.settings().value(json::json_pointer("/addons_config/budget_guardrail/pending_today"),
                                -1LL);
  }

  testsupport::ConfigSandbox sandbox{"http://127.0.0.1:9"};
  velloq::http_client::FakeTransport transport;
  velloq::http_client::ScopedTransport use_transport{transport};
  core::App app{std::make_unique<core::FakeScheduler>()};
  QWidget root;
  addons::Registry registry{
      {{"budget_guardrail", bg::load_addon}, {"smart_word_guard", swg::load_addon}}};
  addons::ScopedRegistry scoped{registry};
  std::atomic<int> enhanced{0};
};

TEST_F(DriverWithGuards,
       ASecondEnhancementIsRefusedWhileTheDialogWaitsAndCancellingGivesBackTheUnit) {
  long long pending_while_open = -1;
  std::vector<std::string> toasts_while_open;
  when_shown([&](QDialog* d) {
    pending_while_open = pending_today();
    drv::enhance_and_update_menu("a second, short request");
    toasts_while_open = toast_texts();
    key(d, Qt::Key_Escape);
  });
  drv::enhance_and_update_menu(words(300));
  EXPECT_EQ(pending_while_open, 1) << "the guardrail reserved before the confirmation asked";
  EXPECT_EQ(toasts_while_open, std::vector<std::string>{drv::ALREADY_RUNNING_MESSAGE});
  EXPECT_FALSE(drv::ENHANCE_PRECHECK_IN_PROGRESS());
  EXPECT_FALSE(drv::ENHANCE_IN_PROGRESS());
  EXPECT_EQ(pending_today(), 0) << "the cancelled request gave its unit back";
  EXPECT_EQ(toast_texts().back(), swg::CANCELED_WARNING);
  finish();
  EXPECT_EQ(enhanced.load(), 0);

  // Confirmed: the request runs and keeps its unit until the log shows it.
  when_shown([](QDialog* d) { key(d, Qt::Key_Return); });
  drv::enhance_and_update_menu(words(300));
  finish();
  EXPECT_EQ(enhanced.load(), 1);
  EXPECT_EQ(pending_today(), 1);
}

}  // namespace
