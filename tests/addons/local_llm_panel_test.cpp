// The local engine's settings panel offscreen on the virtual clock, driven by the setup state
// set by the test: the status area for each state (the bar as drawn, Cancel only while
// downloading, the tips, the error with Retry, the add-on switched off), the disk section, the
// toasts' scheduler, Cancel download and Retry starting the setup again, the wrap width, and
// both outcomes of deleting the files (the removal on a worker, its result for a panel that is
// gone dropped).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "addons/local_llm/billing.h"
#include "addons/local_llm/local_llm.h"
#include "addons/local_llm/panel.h"
#include "addons/local_llm/server.h"
#include "addons/local_llm/setup.h"
#include "addons/undeletable.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/theme.h"

namespace {

namespace fs = std::filesystem;
namespace llm = addons::local_llm;
using json = nlohmann::ordered_json;
using ::testing::StartsWith;

constexpr const char* ACCENT = "#4F8EF7";  // the fallback accent: the test's theme has none

class LocalPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", dir_.path().string());
    app_ = std::make_unique<core::App>(std::make_unique<core::FakeScheduler>());
    core::set_current(app_.get());
    // The setup's hosts are loopback ones the download rule refuses: a setup fails at once.
    app_->with_settings([](json& s) {
      s[llm::RELEASE_HOST_KEY] = "127.0.0.1:9";
      s[llm::RELEASE_API_HOST_KEY] = "127.0.0.1:9";
      s[llm::MODEL_HOST_KEY] = "127.0.0.1:9";
    });
    llm::testing::reset();
    llm::testing::set_sleep([](std::chrono::milliseconds) {});
    llm::testing::set_state_observer([this](const llm::SetupState& s) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(s.status);
    });
  }
  void TearDown() override {
    parent_.reset();
    llm::_cancel_requested() = true;
    EXPECT_TRUE(llm::testing::wait_for_worker(30000));
    app_->workers().stop_and_wait(std::chrono::seconds(20));
    llm::testing::set_delete_question({});
    llm::testing::set_state_observer({});
    llm::testing::set_toast_presenter({});
    llm::testing::set_sleep({});
    llm::testing::reset();
    core::set_current(nullptr);
    app_.reset();
    local_.reset();
  }

  core::FakeScheduler& clock() { return static_cast<core::FakeScheduler&>(app_->scheduler()); }

  void set(const std::string& status, double progress = 0.0, const std::string& message = "",
           const std::string& error = "") {
    llm::_set_state(
        {.status = status, .pull_progress = progress, .message = message, .error_msg = error});
  }

  // The panel in a shown 500 px host, the add-on switched by `on_`.
  void render() {
    parent_ = std::make_unique<QWidget>();
    parent_->resize(500, 600);
    addons::PanelUi ui;
    for (const auto& [k, v] : velloq::theme::THEMES().at("dark"))
      if (std::string(k) != "accent") ui.colors[k] = v;
    ui.card_bg = "#3C3C3C";
    ui.is_addon_enabled = [this](const std::string& key) { return key == "local_llm" && on_; };
    llm::render_local_llm_panel(parent_.get(), ui);
    parent_->show();
    parent_->layout()->activate();
  }
  template <class W>
  W* find(const char* name) const {
    W* w = parent_->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  bool shown(const char* name) const { return find<QWidget>(name)->isVisibleTo(parent_.get()); }
  QString text_of(const char* name) const { return find<QLabel>(name)->text(); }
  QString colour_of(const char* name) const {
    return find<QWidget>(name)->palette().color(QPalette::WindowText).name();
  }
  void click(const char* name) { find<QPushButton>(name)->click(); }

  // The accent pixels across the middle of the drawn bar, as a share of its width.
  double drawn_fill() {
    parent_->layout()->activate();
    QWidget* bar = find<QWidget>("local_llm_bar");
    const QImage image = bar->grab().toImage();
    int filled = 0;
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, image.height() / 2) == QColor(ACCENT)) ++filled;
    return image.width() ? static_cast<double>(filled) / image.width() : 0.0;
  }

  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  bool setup_ran() {
    EXPECT_TRUE(llm::testing::wait_for_worker(30000));
    const auto s = statuses();
    return std::find(s.begin(), s.end(), llm::STATUS_CHECKING) != s.end();
  }
  void clear_statuses() {
    std::lock_guard lock(mutex_);
    statuses_.clear();
  }

  // Runs posted work until `done` holds (the removal's result comes from a worker).
  bool run_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      clock().run_due();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedEnv> local_;
  std::unique_ptr<core::App> app_;
  std::unique_ptr<QWidget> parent_;
  bool on_ = true;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
};

TEST_F(LocalPanel, AReadySetupShowsReadyAndTheDiskSectionAtOnceAndTheToastsShowFromThen) {
  std::vector<std::string> toasts;
  llm::testing::set_toast_presenter([&](const std::string& kind, const std::string& text) {
    toasts.push_back(kind + ": " + text);
  });
  llm::_fire_toast("before the panel", "info");
  clock().run_due();

  set("ready", 1.0, "Local AI is ready");
  render();
  EXPECT_TRUE(shown("local_llm_disk"));
  clock().advance(100);
  EXPECT_EQ(text_of("local_llm_status"), "Local AI is ready");
  EXPECT_EQ(colour_of("local_llm_status"), "#22c55e");
  for (const char* hidden : {"local_llm_bar", "local_llm_keep_open", "local_llm_tip",
                             "local_llm_cancel", "local_llm_retry"})
    EXPECT_FALSE(shown(hidden)) << hidden;
  EXPECT_EQ(clock().pending(), 0u) << "the poll stops at ready";
  EXPECT_FALSE(setup_ran());

  llm::_fire_toast("Local AI is ready.", "success");
  clock().run_due();
  EXPECT_EQ(toasts, std::vector<std::string>{"success: Local AI is ready."});
}

TEST_F(LocalPanel, OpeningThePanelStartsAnIdleSetupOnlyWhileTheAddonIsOn) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    on_ = on;
    set("idle");
    clear_statuses();
    render();
    EXPECT_EQ(setup_ran(), on);
  }
}

TEST_F(LocalPanel, TheBarFollowsTheDownloadAndCancelShowsOnlyWhileDownloading) {
  set("downloading_model", 0.42, "Downloading AI model (~3.5 GB, keep app open)...");
  render();
  EXPECT_FALSE(shown("local_llm_disk"));
  clock().advance(100);
  EXPECT_EQ(text_of("local_llm_status"), "Downloading AI model (~3.5 GB, keep app open)...");
  EXPECT_TRUE(shown("local_llm_bar"));
  EXPECT_EQ(find<QWidget>("local_llm_bar")->height(), 6);
  EXPECT_NEAR(drawn_fill(), 0.42, 0.01);
  EXPECT_TRUE(shown("local_llm_keep_open"));
  EXPECT_EQ(text_of("local_llm_keep_open"), "Keep Quorlan open until setup is complete.");
  EXPECT_TRUE(shown("local_llm_cancel"));
  EXPECT_FALSE(shown("local_llm_retry"));

  set("downloading_model", 0.92);
  clock().advance(500);
  EXPECT_EQ(text_of("local_llm_status"), "Setting up...");
  EXPECT_NEAR(drawn_fill(), 0.92, 0.01);

  struct Step {
    const char* status;
    bool cancel;
  };
  for (const Step& s : {Step{"downloading_engine", true}, Step{"installing_engine", false},
                        Step{"starting", false}, Step{"checking", false}}) {
    set(s.status, 0.93);
    clock().advance(500);
    EXPECT_EQ(shown("local_llm_cancel"), s.cancel) << s.status;
    EXPECT_TRUE(shown("local_llm_keep_open")) << s.status;
  }
}

TEST_F(LocalPanel, TipsStartFromTheSecondAndChangeEveryEightPolls) {
  set("downloading_model", 0.5);
  render();
  const auto& tips = llm::DOWNLOAD_TIPS();
  clock().advance(100);  // poll 1
  EXPECT_TRUE(shown("local_llm_tip"));
  EXPECT_EQ(text_of("local_llm_tip").toStdString(), tips[1]);
  for (int poll = 2; poll <= 73; ++poll) {
    clock().advance(500);
    const std::size_t expected = (1 + (poll - 1) / 8) % tips.size();
    ASSERT_EQ(text_of("local_llm_tip").toStdString(), tips[expected]) << "poll " << poll;
  }
  EXPECT_EQ(text_of("local_llm_tip").toStdString(), tips[0]) << "wraps after the tenth";
}

TEST_F(LocalPanel, AnErrorShowsItsMessageInRedWithRetryWhichStartsTheSetupAgain) {
  const std::string multi_line =
      "Local AI did not respond in time.\nThe first load can take up to 2 minutes on slow "
      "hardware. Turn Local AI off and back on to retry.";
  struct Case {
    std::string message, error_msg, shown;
  };
  const std::vector<Case> cases = {
      {multi_line, "ignored", multi_line},
      {"", "HTTP 404", "HTTP 404"},
      {"", "", "Setup failed. Turn it off and back on to try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    set("error", 0.93, c.message, c.error_msg);
    render();
    EXPECT_TRUE(shown("local_llm_disk"));
    clock().advance(100);
    EXPECT_EQ(text_of("local_llm_status").toStdString(), c.shown);
    EXPECT_EQ(colour_of("local_llm_status"), "#ef4444");
    EXPECT_TRUE(shown("local_llm_retry"));
    EXPECT_FALSE(shown("local_llm_cancel"));
    EXPECT_FALSE(shown("local_llm_bar"));
    EXPECT_EQ(clock().pending(), 0u);
  }

  clear_statuses();
  click("local_llm_retry");
  EXPECT_FALSE(shown("local_llm_retry"));
  EXPECT_TRUE(setup_ran());
  EXPECT_EQ(statuses().front(), "idle") << "the state is reset first";
}

TEST_F(LocalPanel, SwitchingTheAddonOffShowsTheOffTextAndKeepsTheStateIdle) {
  set("downloading_model", 0.6, "Downloading AI model (~3.5 GB, keep app open)...");
  render();
  clock().advance(100);
  ASSERT_TRUE(shown("local_llm_bar"));
  on_ = false;
  for (int round = 0; round < 2; ++round) {
    clock().advance(500);
    EXPECT_EQ(text_of("local_llm_status"), "Local AI is off. Turn it on to download/setup.");
    for (const char* hidden : {"local_llm_bar", "local_llm_keep_open", "local_llm_tip",
                               "local_llm_cancel", "local_llm_retry"})
      EXPECT_FALSE(shown(hidden)) << hidden;
    EXPECT_EQ(llm::_get_state(), (llm::SetupState{"idle", 0.0, "", ""}));
    set("downloading_model", 0.6, "again");  // the next poll resets it once more
  }
  EXPECT_GT(clock().pending(), 0u) << "the poll goes on while the add-on is off";
}

TEST_F(LocalPanel, TheDiskSectionOfAPanelOpenedDuringADownloadShowsAtTheEnd) {
  for (const char* end : {"ready", "error"}) {
    SCOPED_TRACE(end);
    set("downloading_model", 0.5);
    render();
    clock().advance(2000);
    EXPECT_FALSE(shown("local_llm_disk"));
    set(end, 1.0);
    clock().advance(2000);
    EXPECT_TRUE(shown("local_llm_disk"));
  }
}

TEST_F(LocalPanel, CancelDownloadWaitsForTheSetupToLetGoThenStartsItOver) {
  set("downloading_model", 0.5);
  render();
  clock().advance(100);
  click("local_llm_cancel");
  EXPECT_TRUE(llm::_cancel_requested().load());
  clock().advance(500);
  clock().advance(250);
  EXPECT_TRUE(llm::_cancel_requested().load()) << "still downloading";
  clear_statuses();
  set("idle");
  clock().advance(250);
  EXPECT_TRUE(setup_ran()) << "the download starts over";
  // The poll runs again from 100 ms on, as one chain: over 16 polls the tip moves on twice (a
  // second chain would move it four times).
  set("downloading_model", 0.5);
  clock().advance(100);
  QString tip = text_of("local_llm_tip");
  int changes = 0;
  for (int i = 0; i < 16; ++i) {
    clock().advance(500);
    if (text_of("local_llm_tip") != tip) ++changes;
    tip = text_of("local_llm_tip");
  }
  EXPECT_EQ(changes, 2);
}

TEST_F(LocalPanel, TextsWrapAtTheHostsWidthLessTwentyFour) {
  set("ready", 1.0);
  render();
  auto* note = find<QLabel>("local_llm_note");
  EXPECT_EQ(note->maximumWidth(), 476);
  parent_->resize(800, 600);
  EXPECT_EQ(note->maximumWidth(), 776);
  parent_->resize(150, 600);
  EXPECT_EQ(note->maximumWidth(), 220);
  EXPECT_EQ(find<QLabel>("local_llm_disk_text")->maximumWidth(), 220);
}

// ---- deleting the files ----

void install_files() {
  testsupport::write_file(llm::_server_exe(), "#!engine");
  testsupport::write_file(llm::_model_path(), "model");
  testsupport::write_file(llm::_credit_cache_path(), "{}");
}

TEST_F(LocalPanel, DeletingTheFilesAsksThenRemovesThemOnAWorker) {
  struct Case {
    std::string name;
    std::function<void(std::function<void(bool)>)> question;
    bool deletes;
  };
  const std::vector<Case> cases = {
      {"yes", [](std::function<void(bool)> answer) { answer(true); }, true},
      {"a dialog that cannot be shown",
       [](std::function<void(bool)>) { throw std::runtime_error("no display"); }, true},
      {"no", [](std::function<void(bool)> answer) { answer(false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_files();
    set("ready", 1.0);
    render();
    std::vector<std::string> asked;
    llm::testing::set_delete_question([&](QWidget*, const QString& title, const QString& message,
                                          std::function<void(bool)> answer) {
      asked.push_back(title.toStdString());
      EXPECT_EQ(message.toStdString(),
                "This removes the downloaded local model and engine files (~2 GB).\n\nVidurera "
                "Ridir Aroziz backups are managed in PSM settings.\n\nContinue?");
      c.question(std::move(answer));
    });
    click("local_llm_delete");
    EXPECT_EQ(asked, std::vector<std::string>{"Delete local AI files?"});
    auto* button = find<QPushButton>("local_llm_delete");
    if (!c.deletes) {
      EXPECT_EQ(button->text(), "Delete local AI files");
      EXPECT_TRUE(button->isEnabled());
      EXPECT_TRUE(fs::exists(llm::_engine_dir()));
      continue;
    }
    EXPECT_EQ(button->text(), "Deleting...");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(text_of("local_llm_delete_result"), "");
    ASSERT_TRUE(run_until([&] { return button->text() != "Deleting..."; }));
    EXPECT_EQ(button->text(), "Deleted");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_THAT(button->styleSheet().toStdString(), ::testing::HasSubstr("#14532d"));
    EXPECT_EQ(text_of("local_llm_delete_result"),
              "Local AI files removed. Turn the addon off and on again to redownload.");
    EXPECT_EQ(colour_of("local_llm_delete_result"), "#86efac");
    EXPECT_FALSE(fs::exists(llm::_engine_dir()));
    EXPECT_FALSE(fs::exists(llm::_model_dir()));
    EXPECT_TRUE(fs::exists(llm::_credit_cache_path()));
    EXPECT_EQ(llm::_get_state().status, "idle");
  }
}

TEST_F(LocalPanel, AFailedRemovalNamesTheFolderAndEnablesTheButtonAgain) {
  install_files();
  testsupport::Undeletable stuck(llm::_model_dir() / "keep" / "stuck.bin");
  if (!stuck.works()) GTEST_SKIP() << "this file system cannot make a file undeletable";
  set("ready", 1.0);
  render();
  llm::testing::set_delete_question([](QWidget*, const QString&, const QString&,
                                       std::function<void(bool)> answer) { answer(true); });
  click("local_llm_delete");
  auto* button = find<QPushButton>("local_llm_delete");
  ASSERT_TRUE(run_until([&] { return button->text() != "Deleting..."; }));
  EXPECT_EQ(button->text(), "Delete local AI files");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_THAT(button->styleSheet().toStdString(), ::testing::HasSubstr("#7f1d1d"));
  EXPECT_THAT(text_of("local_llm_delete_result").toStdString(),
              StartsWith("Could not delete all files: " + llm::_model_dir().string() + ": "));
  EXPECT_EQ(colour_of("local_llm_delete_result"), "#ef4444");
}

TEST_F(LocalPanel, ARemovalResultForAPanelThatIsGoneIsDropped) {
  install_files();
  set("ready", 1.0);
  render();
  llm::testing::set_delete_question([](QWidget*, const QString&, const QString&,
                                       std::function<void(bool)> answer) { answer(true); });
  click("local_llm_delete");
  parent_.reset();
  // The removal still runs to its end; its result finds no panel.
  ASSERT_TRUE(run_until([] { return !fs::exists(llm::_engine_dir()); }));
  app_->workers().stop_and_wait(std::chrono::seconds(20));
  clock().run_due();
}

}  // namespace
