// The typing trigger's delivery on the virtual clock: the keys it sends and when, what it leaves
// on the clipboard, and which toast ends each road, with the fake keyboard, windows and
// clipboard, and the enhancement driver replaced by a recorder whose callback the test runs.
// The smart road opens the real result window and takes its Paste.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addons/inline_trigger/delivery.h"
#include "core/app.h"
#include "pipeline/result_window.h"
#include "platform/clipboard.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_windows.h"
#include "toolbar/modes.h"
#include "velloq/ui/toasts.h"

namespace {

namespace it = addons::inline_trigger;
using json = nlohmann::ordered_json;

constexpr platform::WindowHandle EDITOR = 11;
constexpr platform::WindowHandle OWN = 12;
constexpr platform::WindowHandle OTHER = 13;

struct DriverCall {
  std::string text;
  std::function<void(const std::string&, const std::string&)> after;
  bool copy = false;
  bool toast = false;
  std::string source;
};

class Delivery : public ::testing::Test {
 public:
  void SetUp() override {
    core::set_current(&app);
    app.set_root_window(&root);
    auto k = std::make_unique<platform::FakeKeyboard>();
    kb = k.get();
    kb->on_send = [this](const std::string& chord) {
      keys.push_back(chord + "@" + std::to_string(scheduler().now_ms()));
    };
    platform::set_keyboard(std::move(k));
    auto w = std::make_unique<platform::FakeWindows>();
    windows = w.get();
    windows->add(EDITOR, "notes.txt - Mousepad", false, 300);
    windows->add(OWN, "Quorlan", true, 1);
    windows->add(OTHER, "Other", false, 301);
    windows->set_foreground(EDITOR);
    platform::set_windows(std::move(w));
    auto c = std::make_unique<platform::FakeClipboard>();
    clipboard = c.get();
    platform::set_clipboard(std::move(c));
    velloq::ui::toasts::testing::reset();
    toolbar::set_mode_var("fast");
    it::testing::set_driver([this](const std::string& text, auto after, bool copy, bool toast,
                                   const std::string& source) {
      calls.push_back({text, std::move(after), copy, toast, source});
    });
    watch = it::watch_caret();
  }
  void TearDown() override {
    it::testing::set_driver({});
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != &root) w->close();
    scheduler().advance(20000);
    platform::set_keyboard(nullptr);
    platform::set_windows(nullptr);
    platform::set_clipboard(nullptr);
    app.set_root_window(nullptr);
    core::set_current(nullptr);
  }
  core::FakeScheduler& scheduler() { return static_cast<core::FakeScheduler&>(app.scheduler()); }
  // The driver's success, with the result.
  void succeed(const std::string& result) {
    ASSERT_EQ(calls.size(), 1u);
    calls[0].after(calls[0].text, result);
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (QWidget* w : velloq::ui::toasts::ACTIVE_TOASTS())
      if (auto* l = w->findChild<QLabel*>()) out.push_back(l->text().toStdString());
    return out;
  }
  std::string clip() { return clipboard->text(); }
  int backspaces() const {
    int n = 0;
    for (const auto& k : keys) n += k.rfind("backspace@", 0) == 0;
    return n;
  }
  // "backspace@250 x11" style summary: each distinct chord with its first time and count.
  std::vector<std::string> key_runs() const {
    std::vector<std::string> out;
    std::string last;
    int n = 0;
    for (const auto& k : keys) {
      const std::string chord = k.substr(0, k.find('@'));
      if (chord == last) {
        ++n;
        out.back() = last_first + " x" + std::to_string(n);
        continue;
      }
      last = chord;
      last_first = k;
      n = 1;
      out.push_back(k);
    }
    return out;
  }

  core::App app{std::make_unique<core::FakeScheduler>()};
  QWidget root;
  platform::FakeKeyboard* kb = nullptr;
  platform::FakeWindows* windows = nullptr;
  platform::FakeClipboard* clipboard = nullptr;
  std::shared_ptr<it::CaretWatch> watch;
  std::vector<DriverCall> calls;
  std::vector<std::string> keys;
  mutable std::string last_first;
};

TEST_F(Delivery, FastReplacesTheSentenceInPlace) {
  it::_do_inline_enhance("Hello world", 11, "fast", {}, watch);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Hello world");
  EXPECT_TRUE(calls[0].copy);
  EXPECT_FALSE(calls[0].toast);
  EXPECT_EQ(calls[0].source, "inline_trigger");
  succeed("Hello world.");
  scheduler().advance(2000);
  // The trigger was gone already; the wait sees the deletion step at 200 ms, replaces 50 ms
  // later: eleven Backspaces 15 ms apart, then the paste 30 ms after the last.
  EXPECT_EQ(key_runs(), (std::vector<std::string>{"backspace@250 x11", "ctrl+v@430"}));
  EXPECT_EQ(clip(), "Hello world.");
  EXPECT_EQ(toasts(), (std::vector<std::string>{it::ENHANCED_COMPLETED}));
}

TEST_F(Delivery, FastDeletesTheTriggerLeftAt200ms) {
  it::_do_inline_enhance("Hi", 5, "fast", {}, watch);
  scheduler().advance(100);
  succeed("Hi!");
  scheduler().advance(2000);
  EXPECT_EQ(key_runs(), (std::vector<std::string>{"backspace@200 x5", "ctrl+v@295"}));
}

struct Fallback {
  const char* name;
  std::function<void(Delivery&)> before_result;
  std::function<void(Delivery&)> during;  // at 260 ms, after the first Backspace
  int backspaces;
  const char* toast;
};

TEST_F(Delivery, FastFallsBackToTheClipboard) {
  const std::vector<Fallback> cases = {
      {"the editor never comes back",
       [](Delivery& t) {
         t.windows->set_foreground(OTHER);
         t.windows->refuse_activation.insert(EDITOR);
       },
       {},
       0,
       it::FAST_NO_RETURN},
      {"the user typed in the editor meanwhile",
       [](Delivery& t) { t.watch->note(EDITOR); },
       {},
       0,
       it::FAST_NO_REPLACE},
      {"the user leaves the editor during the replacement",
       {},
       [](Delivery& t) { t.windows->set_foreground(OTHER); },
       1,
       it::FAST_NO_REPLACE},
  };
  for (const Fallback& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    calls.clear();
    keys.clear();
    SetUp();
    it::_do_inline_enhance("Hello world", 11, "fast", {}, watch);
    if (c.before_result) c.before_result(*this);
    const std::size_t restores = windows->activations().size();
    succeed("Hello world.");
    scheduler().advance(260);
    if (c.during) c.during(*this);
    scheduler().advance(3000);
    EXPECT_EQ(backspaces(), c.backspaces);
    EXPECT_EQ(clip(), "Hello world.");
    EXPECT_EQ(toasts(), (std::vector<std::string>{c.toast}));
    // Eight focus restores for the editor that never came back.
    if (std::string(c.toast) == it::FAST_NO_RETURN) {
      EXPECT_EQ(windows->activations().size() - restores, 8u);
    }
  }
}

TEST_F(Delivery, FastWithoutATargetLeavesTheResultOnTheClipboard) {
  windows->set_foreground(0);
  it::_do_inline_enhance("Hello world", 11, "fast", {}, watch);
  succeed("Hello world.");
  scheduler().advance(2000);
  EXPECT_EQ(backspaces(), 0);
  EXPECT_EQ(clip(), "Hello world.");
  EXPECT_EQ(toasts(), (std::vector<std::string>{it::FAST_NO_REPLACE}));
}

TEST_F(Delivery, SmartOpensTheResultWindowAndPastesFromIt) {
  toolbar::set_mode_var("smart");
  it::_do_inline_enhance("Hello world", 14, "active", {}, watch);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].copy);
  scheduler().advance(300);
  EXPECT_EQ(key_runs(), (std::vector<std::string>{"backspace@200 x3"}));
  keys.clear();
  succeed("Hello, world.");
  pipeline::result_window::ResultWindow* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* r = dynamic_cast<pipeline::result_window::ResultWindow*>(w); r && r->isVisible())
      window = r;
  ASSERT_NE(window, nullptr);
  // The user works in the result window, then pastes: the editor is asked back first.
  windows->set_foreground(OWN);
  const std::int64_t at = scheduler().now_ms();
  window->do_paste();
  scheduler().advance(80 + 90);
  EXPECT_EQ(windows->activations().back(), EDITOR);
  scheduler().advance(2000);
  EXPECT_EQ(key_runs(), (std::vector<std::string>{"backspace@" + std::to_string(at + 170) + " x11",
                                                  "ctrl+v@" + std::to_string(at + 170 + 180)}));
  EXPECT_EQ(clip(), "Hello, world.");
  EXPECT_EQ(toasts(), (std::vector<std::string>{it::ENHANCED_COMPLETED}));
}

TEST_F(Delivery, SmartEndings) {
  // The same text back: nothing to paste.
  it::_do_inline_enhance("Fine.", 5, "smart", {}, watch);
  succeed("Fine.");
  scheduler().advance(1000);
  EXPECT_EQ(toasts(), (std::vector<std::string>{it::ALREADY_GOOD}));
  EXPECT_EQ(backspaces(), 0);

  struct Ending {
    const char* name;
    std::function<void(Delivery&)> before_paste;
    const char* toast;
  };
  const std::vector<Ending> endings = {
      {"the editor does not come back",
       [](Delivery& t) {
         t.windows->set_foreground(OTHER);
         t.windows->refuse_activation.insert(EDITOR);
       },
       it::SMART_NO_RETURN},
      {"the user typed in the editor", [](Delivery& t) { t.watch->note(EDITOR); },
       it::SMART_NO_REPLACE},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    TearDown();
    calls.clear();
    keys.clear();
    SetUp();
    it::_do_inline_enhance("Hello world", 11, "smart", {}, watch);
    succeed("Hello, world.");
    pipeline::result_window::ResultWindow* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* r = dynamic_cast<pipeline::result_window::ResultWindow*>(w); r && r->isVisible())
        window = r;
    ASSERT_NE(window, nullptr);
    e.before_paste(*this);
    const std::size_t before = windows->activations().size();
    window->do_paste();
    scheduler().advance(3000);
    EXPECT_EQ(backspaces(), 0);
    EXPECT_EQ(clip(), "Hello, world.");
    EXPECT_EQ(toasts(), (std::vector<std::string>{e.toast}));
    if (std::string(e.toast) == it::SMART_NO_RETURN) {
      EXPECT_EQ(windows->activations().size() - before, 7u) << "the first and six more";
    }
  }
}

TEST_F(Delivery, ManualLeavesTheSentenceAndTheResultOnTheClipboard) {
  it::_do_inline_enhance("Hello world", 14, "manual", {}, watch);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].copy);
  const std::int64_t at = scheduler().now_ms();
  succeed("Hello world.");
  EXPECT_EQ(clip(), "Hello world.");
  scheduler().advance(1000);
  EXPECT_EQ(key_runs(),
            (std::vector<std::string>{"backspace@" + std::to_string(at + 200) + " x3"}));
  EXPECT_EQ(toasts(), (std::vector<std::string>{it::ENHANCED_COMPLETED}));
}

TEST_F(Delivery, LineGrabCopiesTheLineAndPutsTheClipboardBack) {
  clipboard->put_text("what the user had");
  // The editor copies the selected line when Ctrl+C goes out.
  kb->on_send = [this](const std::string& chord) {
    keys.push_back(chord + "@" + std::to_string(scheduler().now_ms()));
    if (chord == "ctrl+c") clipboard->put_text("  hello there  ");
  };
  it::_grab_and_invoke(2, "fast", {}, ".a", watch);
  scheduler().advance(1300);
  EXPECT_EQ(key_runs(), (std::vector<std::string>{"backspace@200 x2", "shift+home@500",
                                                  "ctrl+c@700", "right@1300"}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "hello there");
  EXPECT_EQ(clip(), "what the user had") << "put back before the request";
}

TEST_F(Delivery, LineGrabThatCopiesNothingSaysSo) {
  clipboard->put_text("kept");
  it::_grab_and_invoke(0, "active", {}, ".a", watch);
  scheduler().advance(5000);
  EXPECT_EQ(keys, (std::vector<std::string>{"shift+home@500", "ctrl+c@700", "ctrl+c@1300",
                                            "ctrl+c@2100", "end@2900"}));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(clip(), "kept");
  EXPECT_EQ(toasts(), (std::vector<std::string>{"No text found. Type the sentence you want to "
                                                "enhance, then press .a + Enter."}));
  EXPECT_EQ(it::no_text_found_message(""),
            "No text found. Type the sentence you want to enhance, then press your shortcut + "
            "Enter.");
}

TEST_F(Delivery, LineReadRoadDeletesTheTriggerThenDelivers) {
  it::_grab_and_invoke_win32("Earlier words", 3, "manual", {}, watch);
  scheduler().advance(150);
  EXPECT_TRUE(calls.empty());
  scheduler().advance(100);
  EXPECT_EQ(key_runs(), (std::vector<std::string>{"backspace@200 x3"}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Earlier words");
}

TEST(DeliveryModes, ResolveMode) {
  core::App app{std::make_unique<core::FakeScheduler>()};
  core::set_current(&app);
  toolbar::set_mode_var("smart");
  EXPECT_EQ(it::_resolve_mode("Active"), "smart");
  EXPECT_EQ(it::_resolve_mode("FAST"), "fast");
  EXPECT_EQ(it::_resolve_mode("weird"), "weird");
  toolbar::set_mode_var("");
  EXPECT_EQ(it::_resolve_mode("active"), "fast");
  core::set_current(nullptr);
  EXPECT_EQ(it::GRAB_SENTINEL().size(), 18u);
  EXPECT_EQ(it::GRAB_SENTINEL().front(), '\0');
}

}  // namespace
