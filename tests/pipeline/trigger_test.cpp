#include "pipeline/trigger.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>
#include <chrono>
#include <mutex>
#include <thread>

#include "accounts/account_cache.h"
#include "addons/registry.h"
#include "app/startup.h"
#include "core/app.h"
#include "pipeline/capture.h"
#include "pipeline/driver.h"
#include "pipeline/result_window.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_windows.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"
#include "velloq/ui/toasts.h"

namespace {

// An add-on whose precheck runs what the test gives it (a question the user answers) and
// allows.
struct AskingAddon : addons::Addon {
  std::function<void()> on_precheck;
  std::string key() const override { return "asking"; }
  nlohmann::ordered_json meta() const override { return {{"title", "asking"}}; }
  bool has_hook(addons::Hook h) const override { return h == addons::Hook::precheck_enhance; }
  bool precheck_enhance(const addons::PrecheckRuntime&, bool) override {
    if (on_precheck) on_precheck();
    return true;
  }
};

namespace cap = pipeline::capture;
namespace drv = pipeline::driver;
using json = nlohmann::ordered_json;
using velloq::ai_core::EnhanceOutcome;

constexpr const char* TOKEN = "tok-trigger-0001";
constexpr platform::WindowHandle kEditor = 10;
constexpr platform::WindowHandle kOwn = 20;

// The copy's waits pass at once; only its worker uses it.
class InstantClock final : public cap::Clock {
 public:
  double now() override {
    std::lock_guard lock(m_);
    return t_;
  }
  void sleep(double s) override {
    std::lock_guard lock(m_);
    if (s > 0) t_ += s;
  }

 private:
  std::mutex m_;
  double t_ = 0;
};

class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    // A signed-in account with its whole allowance left, whose refreshes after an enhancement
    // find the service unreachable and change nothing.
    app_.replace_settings(
        json{{"shortcut", "ctrl+c+c"}, {"user_token", TOKEN}, {"max_credits", 100}});
    transport_.set_default(
        velloq::http_client::FakeTransport::failure(velloq::http_client::ErrorKind::ConnectFailed));
    accounts::cache::testing::reset();
    accounts::cache::with_account_cache([](accounts::cache::AccountDataCache& c) {
      c.USER_INFO_CACHE_TOKEN = TOKEN;
      c.USER_INFO_CACHE_VALID = true;
      c.cached_credits = 100;
    });
    auto kb = std::make_unique<platform::FakeKeyboard>();
    kb_ = kb.get();
    platform::set_keyboard(std::move(kb));
    auto cb = std::make_unique<platform::FakeClipboard>();
    clip_ = cb.get();
    platform::set_clipboard(std::move(cb));
    auto w = std::make_unique<platform::FakeWindows>();
    win_ = w.get();
    platform::set_windows(std::move(w));
    win_->add(kEditor, "doc.txt - Mousepad");
    win_->add(kOwn, "Quorlan Menu");
    win_->set_foreground(kEditor);
    clip_->put_text("previous");
    cap::testing::set_clock(&clock_);
    cap::set_last_external_active_window(std::nullopt);
    app::startup::testing::reset();
    app::startup::_ensure_root_created();
    pipeline::testing::reset();
    pipeline::set_last_invoke_source("shortcut");
    drv::testing::reset();
    velloq::ui::toasts::testing::reset();
    cap::set_root_window_hooks({[this] { return on_top_; },
                                [this](bool on) {
                                  on_top_ = on;
                                  on_top_changes_.push_back(on);
                                }});
    // The editor copies its selection when it has the focus and is sent Ctrl+C.
    kb_->on_send = [this](const std::string& chord) {
      if (chord == "ctrl+c" && on_copy_) on_copy_();
      if (chord == "ctrl+c" && !selection_.empty() && (copy_anywhere_ || foreground() == kEditor))
        clip_->put_text(selection_);
    };
    drv::testing::set_enhancer(
        [this](const std::string& text, const std::string& source, const std::string&) {
          std::lock_guard lock(mutex_);
          asked_.push_back(text + "|" + source);
          return EnhanceOutcome{"IMPROVED(" + text + ")", std::nullopt, json{{"provider", "cloud"}},
                                std::nullopt};
        });
  }
  void TearDown() override {
    drive();
    drv::testing::set_enhancer({});
    cap::testing::set_clock(nullptr);
    cap::set_root_window_hooks({});
    cap::set_last_external_active_window(std::nullopt);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != core::root_window()) w->hide();
    sched_->advance(1000);
    settle_events();
    app::startup::testing::reset();
    accounts::cache::testing::reset();
    pipeline::testing::reset();
    platform::set_keyboard(std::make_unique<platform::FakeKeyboard>());
    platform::set_clipboard(std::make_unique<platform::FakeClipboard>());
    platform::set_windows(std::make_unique<platform::FakeWindows>());
    core::set_current(nullptr);
  }

  platform::WindowHandle foreground() {
    auto w = win_->foreground();
    return w ? w->handle : 0;
  }
  // Runs the user-interface side, without moving the virtual clock, until the capture and the
  // enhancement have both come back.
  void drive() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      sched_->run_due();
      if (!pipeline::ENHANCE_SELECTION_IN_PROGRESS() && !drv::ENHANCE_IN_PROGRESS()) {
        sched_->run_due();
        if (!pipeline::ENHANCE_SELECTION_IN_PROGRESS() && !drv::ENHANCE_IN_PROGRESS()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the trigger did not come back";
  }
  void trigger() {
    pipeline::trigger_ai_assistant();
    drive();
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (QWidget* w : velloq::ui::toasts::ACTIVE_TOASTS())
      if (auto* l = w->findChild<QLabel*>()) out.push_back(l->text().toStdString());
    return out;
  }
  bool sent(const std::string& chord) {
    const auto s = kb_->sent();
    return std::find(s.begin(), s.end(), chord) != s.end();
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Waits until every event sent so far has reached the transport.
  void settle_events() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (app_.workers().running() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The events sent to the service, oldest first.
  std::vector<json> events() {
    settle_events();
    std::vector<json> out;
    for (const auto& call : transport_.calls())
      if (call.request.url.find("/log-session") != std::string::npos &&
          call.request.options.json_body)
        out.push_back(*call.request.options.json_body);
    return out;
  }
  json event(const std::string& type) {
    for (const auto& e : events())
      if (e["event_type"] == type) return e["event_data"];
    return nullptr;
  }

  // Nothing leaves the process: the service address is a closed port and every call is
  // answered by the fake transport.
  testsupport::ConfigSandbox sandbox_{"http://127.0.0.1:9"};
  velloq::http_client::FakeTransport transport_;
  velloq::http_client::ScopedTransport use_transport_{transport_};
  core::FakeScheduler* sched_ = new core::FakeScheduler();
  core::App app_{std::unique_ptr<core::Scheduler>(sched_)};
  platform::FakeKeyboard* kb_ = nullptr;
  platform::FakeClipboard* clip_ = nullptr;
  platform::FakeWindows* win_ = nullptr;
  InstantClock clock_;
  bool on_top_ = true;
  std::vector<bool> on_top_changes_;
  std::string selection_;
  bool copy_anywhere_ = false;
  std::function<void()> on_copy_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

TEST_F(TriggerTest, FastModeCopiesFromTheFrontWindowAndPastesBackOverIt) {
  selection_ = "hello world";
  trigger();
  EXPECT_EQ(asked(), std::vector<std::string>{"hello world|shortcut"});
  EXPECT_EQ(clip_->text(), "IMPROVED(hello world)");
  EXPECT_EQ(on_top_changes_, (std::vector<bool>{false, true}))
      << "lowered for the capture, then put back";
  EXPECT_EQ(event("enhance_trigger"), (json{{"source", "shortcut"}, {"mode", "fast"}}));
  EXPECT_EQ(event("enhance_selection_captured"), (json{{"source", "shortcut"},
                                                       {"mode", "fast"},
                                                       {"input_source", "selection"},
                                                       {"text_len", 11}}));
  EXPECT_EQ(win_->activations(), std::vector<platform::WindowHandle>{kEditor})
      << "activated for the paste";
  EXPECT_FALSE(pipeline::original_active_window()) << "a fast paste clears the target";

  sched_->advance(179);
  EXPECT_FALSE(sent("ctrl+v"));
  sched_->advance(1);
  EXPECT_TRUE(sent("ctrl+v"));
  sched_->advance(39);
  EXPECT_TRUE(toasts().empty());
  sched_->advance(1);
  EXPECT_EQ(toasts(), std::vector<std::string>{"Enhanced text pasted (Fast mode)."});
}

// A reply that comes late must not replace what the user wrote meanwhile: once they have typed
// or clicked since the capture, the result stays on the clipboard with manual mode's toast.
TEST_F(TriggerTest, FastModeLeavesTheResultOnTheClipboardWhenTheUserWorkedOnMeanwhile) {
  struct Case {
    const char* what;
    std::function<void()> during_capture;  // while the copy runs (counts as before it)
    std::function<void()> during_reply;    // while the reply is on its way
    std::function<void()> before_paste;    // between the window's activation and Ctrl+V
    bool pasted;
    std::function<void()> during_precheck = {};  // answering a precheck's question
  };
  auto asking = std::make_shared<AskingAddon>();
  addons::Registry registry({{"asking", [asking] { return asking; }}});
  addons::ScopedRegistry scoped(registry);
  app_.with_settings([](json& s) { s["addons"]["asking"] = true; });
  const std::vector<Case> cases = {
      {"nothing pressed", {}, {}, {}, true},
      {"keys still arriving while the copy ran", [this] { kb_->tap("c"); }, {}, {}, true},
      {"Return and a click that answered a precheck's question",
       {},
       {},
       {},
       true,
       [this] {
         kb_->click();
         kb_->tap("return");
       }},
      {"the question answered, then a word typed while the reply was on its way",
       {},
       [this] { kb_->tap("x"); },
       {},
       false,
       [this] { kb_->tap("return"); }},
      {"a word typed while the reply was on its way",
       {},
       [this] {
         for (const char* k : {"w", "o", "r", "d"}) kb_->tap(k);
       },
       {},
       false},
      {"a click in the window while the reply was on its way",
       {},
       [this] { kb_->click(); },
       {},
       false},
      {"a key in the moment before the paste", {}, {}, [this] { kb_->tap("a"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kb_->actions.clear();
    velloq::ui::toasts::dismiss_all_toasts();
    velloq::ui::toasts::testing::reset();
    on_copy_ = c.during_capture;
    asking->on_precheck = c.during_precheck;
    drv::testing::set_enhancer(
        [&c](const std::string& text, const std::string&, const std::string&) {
          if (c.during_reply) c.during_reply();
          return EnhanceOutcome{"IMPROVED(" + text + ")", std::nullopt, json{{"provider", "cloud"}},
                                std::nullopt};
        });
    selection_ = "hello world";
    trigger();
    if (c.before_paste) c.before_paste();
    sched_->advance(400);
    EXPECT_EQ(sent("ctrl+v"), c.pasted);
    EXPECT_EQ(clip_->text(), "IMPROVED(hello world)") << "the result is on the clipboard";
    EXPECT_EQ(toasts(), std::vector<std::string>{c.pasted ? "Enhanced text pasted (Fast mode)."
                                                          : "Enhanced text copied to clipboard."});
    EXPECT_FALSE(pipeline::original_active_window());
    sched_->advance(5000);
  }
  on_copy_ = nullptr;
}

TEST_F(TriggerTest, WithOurOwnWindowInFrontTheTextComesFromTheLastOutsideWindow) {
  cap::set_last_external_active_window(win_->window(kEditor));
  win_->set_foreground(kOwn);
  selection_ = "from the editor";
  trigger();
  EXPECT_EQ(asked(), std::vector<std::string>{"from the editor|shortcut"});
  EXPECT_EQ(win_->activations(), (std::vector<platform::WindowHandle>{kEditor, kEditor}))
      << "handed back before the copy, and activated again for the paste";
  sched_->advance(180);
  EXPECT_TRUE(sent("ctrl+v"));
  EXPECT_EQ(foreground(), kEditor);
}

TEST_F(TriggerTest, WithoutATargetThePasteIsSentBlindWithAWarning) {
  win_->set_foreground(0);
  selection_ = "text";
  copy_anywhere_ = true;
  trigger();
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_TRUE(win_->activations().empty());
  sched_->advance(139);
  EXPECT_FALSE(sent("ctrl+v"));
  sched_->advance(1);
  EXPECT_TRUE(sent("ctrl+v"));
  sched_->advance(70);
  EXPECT_EQ(toasts(), std::vector<std::string>{"Pasted (focus may be lost)"});
}

TEST_F(TriggerTest, TheModeAtResumeDecidesTheDispatch) {
  selection_ = "switch";
  on_copy_ = [this] { app_.state().set_mode({{"type", "manual"}, {"smart_select", true}}); };
  trigger();
  EXPECT_EQ(clip_->text(), "IMPROVED(switch)");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Enhanced text copied to clipboard."});
  sched_->advance(500);
  EXPECT_FALSE(sent("ctrl+v"));
  EXPECT_EQ(event("enhance_trigger")["mode"], "fast");
  EXPECT_EQ(event("enhance_selection_captured")["mode"], "manual");
}

TEST_F(TriggerTest, SmartModeOpensTheResultWindow) {
  app_.state().set_mode({{"type", "smart"}, {"smart_select", true}});
  selection_ = "smart text";
  trigger();
  pipeline::result_window::ResultWindow* shown = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* r = dynamic_cast<pipeline::result_window::ResultWindow*>(w)) shown = r;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->after_area()->toPlainText().toStdString(), "IMPROVED(smart text)");
  const auto last = pipeline::result_window::LAST_SMART_RESULT();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->first, "smart text");
  EXPECT_EQ(clip_->text(), "smart text") << "the clipboard keeps the copied selection";
  EXPECT_TRUE(toasts().empty());
  delete shown;
}

TEST_F(TriggerTest, NothingSelectedWarnsByModeSourceAndShortcut) {
  struct Case {
    const char* mode;
    const char* source;
    json shortcut;
    const char* toast;
  };
  const char* none = "No selection detected. Select text and try again.";
  const char* run = "No text selected. Select some text first, then click Run AI.";
  const char* conflict =
      "This shortcut may be blocked by your browser or OS. Try a different shortcut with only "
      "letters/numbers.";
  const Case cases[] = {
      {"manual", "shortcut", "ctrl+shift+c", none},
      {"manual", "run_button", "ctrl+c+c", none},
      {"fast", "run_button", "ctrl+shift+c", run},
      {"smart", "shortcut", "ctrl+shift+c", conflict},
      {"fast", "shortcut", "ctrl+]", conflict},
      {"fast", "shortcut", json::array({"ctrl", "shift", "j"}), conflict},
      {"fast", "shortcut", "ctrl+shift+k", none},
      {"fast", "shortcut", "ctrl+c+c", none},
  };
  for (const auto& c : cases) {
    velloq::ui::toasts::testing::reset();
    velloq::ui::toasts::dismiss_all_toasts();
    settle_events();
    transport_.clear();
    app_.state().set_mode({{"type", c.mode}, {"smart_select", true}});
    pipeline::set_last_invoke_source(c.source);
    app_.with_settings([&](json& s) { s["shortcut"] = c.shortcut; });
    trigger();
    EXPECT_EQ(toasts(), std::vector<std::string>{c.toast})
        << c.mode << " " << c.source << " " << c.shortcut;
    EXPECT_EQ(event("enhance_no_selection"), (json{{"source", c.source}, {"mode", c.mode}}));
    EXPECT_EQ(clip_->text(), "previous") << "the user's clipboard is put back";
  }
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(on_top_, true);
}

TEST_F(TriggerTest, AFailingCopyCountsAsNothingAndClearsTheCapture) {
  selection_ = "unreachable";
  clip_->failing_reads = 100;
  trigger();
  EXPECT_TRUE(asked().empty());
  EXPECT_FALSE(pipeline::ENHANCE_SELECTION_IN_PROGRESS());
  EXPECT_EQ(on_top_changes_, (std::vector<bool>{false, true}));
  EXPECT_EQ(toasts(),
            std::vector<std::string>{"No selection detected. Select text and try again."});

  clip_->failing_reads = 0;
  sched_->advance(1000);
  trigger();
  EXPECT_EQ(asked(), std::vector<std::string>{"unreachable|shortcut"});
}

TEST_F(TriggerTest, RefusesWhileACaptureRunsAndWithoutARootWindow) {
  selection_ = "once";
  pipeline::trigger_ai_assistant();
  pipeline::trigger_ai_assistant();
  drive();
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_EQ(toasts().front(), "Enhancement already running. Please wait.");

  app::startup::testing::reset();
  ::testing::internal::CaptureStdout();
  pipeline::trigger_ai_assistant();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Hotkey ignored: App is not ready.\n");
  EXPECT_FALSE(pipeline::ENHANCE_SELECTION_IN_PROGRESS());
  EXPECT_EQ(events().size(), 2u) << "no event for the ignored trigger";
}

}  // namespace
