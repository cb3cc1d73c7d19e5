#include "pipeline/shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/app.h"
#include "core/scheduler.h"
#include "pipeline/trigger.h"
#include "platform/fake_keyboard.h"

namespace {

namespace sc = pipeline::shortcuts;
using json = nlohmann::ordered_json;
using platform::FakeKeyboard;

// ---- the shortcut value ----

TEST(ShortcutValue, NormalisesTextsListsAndOtherValues) {
  const struct {
    json in;
    sc::Keys out;
  } cases[] = {
      {"ctrl+c+c", {"ctrl", "c", "c"}},
      {" Ctrl + Shift +K ", {"ctrl", "shift", "k"}},
      {"c, c", {"c", ",", "c"}},  // the comma survives as a key of its own
      {"ctrl+,", {"ctrl", ","}},
      {"ctrl++]", {"ctrl", "]"}},
      {"  + + ", {}},
      {"", {}},
      {json::array({"Ctrl", "C"}), {"ctrl", "c"}},
      {json::array({"F12", 1, true}), {"f12", "1", "true"}},  // items become text
      {nullptr, {}},
      {5, {}},
      {json::object({{"k", "ctrl"}}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sc::_normalize_shortcut_keys(c.in), c.out) << c.in.dump();
}

TEST(ShortcutValue, LabelsCapitaliseByTheLabelRule) {
  const struct {
    sc::Keys keys;
    const char* label;
  } cases[] = {
      {{"ctrl", "c", "c"}, "CTRL + C + C"},
      {{"ctrl", "shift", "k"}, "CTRL + SHIFT + K"},
      {{" Alt ", "page up"}, "ALT + Page Up"},
      {{"ctrl", "f12"}, "CTRL + F12"},
      {{"esc", "", "tab"}, "ESC + TAB"},        // empty tokens skipped
      {{"win", "num lock"}, "Win + Num Lock"},  // win is not among the capitalised names
      {{"cmd", "]"}, "CMD + ]"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sc::shortcut_label(c.keys), c.label);
  EXPECT_EQ(sc::_default_fabric_shortcut_label(), "CTRL + C + C");
}

TEST(ShortcutValue, DefaultSequenceIsAFreshCopy) {
  auto keys = sc::_default_fabric_shortcut_sequence();
  keys.push_back("x");
  EXPECT_EQ(sc::_default_fabric_shortcut_sequence(), (sc::Keys{"ctrl", "c", "c"}));
}

TEST(ShortcutValue, ClassifiesSequencesAndSymbolKeys) {
  const struct {
    sc::Keys keys;
    bool sequence, symbol;
  } cases[] = {
      {{"ctrl", "c", "c"}, true, false},
      {{"c", ",", "c"}, true, true},
      {{"ctrl", ","}, true, true},  // a key holding a comma makes a sequence
      {{"ctrl", "]"}, false, true},
      {{"ctrl", "shift", "k"}, false, false},
      {{"control", "super", "ctrl", "k"}, false, false},  // repeated modifiers are no sequence
      {{"ctrl", "f12"}, false, false},
      {{"alt", "page up"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sc::is_sequence_shortcut(c.keys), c.sequence) << sc::shortcut_label(c.keys);
    EXPECT_EQ(sc::has_symbol_key(c.keys), c.symbol) << sc::shortcut_label(c.keys);
  }
}

// ---- listeners and binding, on a fake keyboard and a virtual clock ----

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto kb = std::make_unique<FakeKeyboard>();
    kb_ = kb.get();
    platform::set_keyboard(std::move(kb));
    auto sched = std::make_unique<core::FakeScheduler>();
    sched_ = sched.get();
    app_ = std::make_unique<core::App>(std::move(sched));
    core::set_current(app_.get());
    sc::testing::set_clock([this] { return now_; });
    sc::testing::reset_debounce();
    sc::set_actions({
        [this] { calls_.push_back("trigger:" + pipeline::LAST_INVOKE_SOURCE()); },
        [this](const std::string& m) { calls_.push_back("mode:" + m); },
        [this](const std::string& s) { calls_.push_back("menu:" + s); },
    });
    pipeline::set_last_invoke_source("unknown");
  }
  void TearDown() override {
    sc::unregister_all_shortcuts();
    sc::set_actions({});
    sc::testing::set_clock(nullptr);
    core::set_current(nullptr);
    platform::set_keyboard(std::make_unique<FakeKeyboard>());
  }

  void settings(json s) { app_->replace_settings(std::move(s)); }
  // Runs what the callbacks posted to the user-interface thread.
  std::vector<std::string> ui_calls() {
    sched_->run_due();
    return calls_;
  }
  void at(double t) { now_ = t; }

  FakeKeyboard* kb_ = nullptr;
  core::FakeScheduler* sched_ = nullptr;
  std::unique_ptr<core::App> app_;
  double now_ = 100.0;
  std::vector<std::string> calls_;
};

enum class Kind { none, sequential, native, composite };

Kind kind_of(const sc::Listener& l) {
  if (std::holds_alternative<std::shared_ptr<sc::SequentialShortcutListener>>(l))
    return Kind::sequential;
  if (std::holds_alternative<std::shared_ptr<sc::NativeHotkeyListener>>(l)) return Kind::native;
  if (std::holds_alternative<std::shared_ptr<sc::CompositeShortcutListener>>(l))
    return Kind::composite;
  return Kind::none;
}

TEST_F(Shortcuts, EnhanceListenerKindFollowsTheChoiceRulesAndFallbacks) {
  const struct {
    json shortcut;
    bool refuse_native, refuse_hooks;
    Kind kind;
    bool throws;
  } cases[] = {
      {"ctrl+c+c", false, false, Kind::sequential, false},
      {"ctrl+]", false, false, Kind::composite, false},
      {"ctrl+shift+k", false, false, Kind::native, false},
      {"ctrl+shift+k", true, false, Kind::sequential, false},  // taken by another client
      // Nothing could arm it: the slot stays empty and the caller hears of it.
      {"ctrl+shift+k", true, true, Kind::none, true},
      {"ctrl+c+c", false, true, Kind::none, true},  // a sequence's failure reaches the caller
      {"ctrl+]", true, true, Kind::none, true},
      {json::array({"Ctrl", "Alt", "P"}), false, false, Kind::native, false},
      {nullptr, false, false, Kind::none, false},
  };
  for (const auto& c : cases) {
    sc::unregister_all_shortcuts();
    kb_->refused_hotkeys.clear();
    if (c.refuse_native)
      kb_->refused_hotkeys.insert("ctrl+shift+k"), kb_->refused_hotkeys.insert("ctrl+]");
    kb_->refuse_hooks = c.refuse_hooks;
    settings({{"shortcut", c.shortcut}});
    if (c.throws) {
      EXPECT_THROW(sc::rebind_global_shortcut(), platform::KeyboardError) << c.shortcut.dump();
    } else {
      EXPECT_NO_THROW(sc::rebind_global_shortcut()) << c.shortcut.dump();
    }
    EXPECT_EQ(kind_of(sc::listener_slots().GLOBAL_SHORTCUT_LISTENER), c.kind) << c.shortcut.dump();
  }
  kb_->refuse_hooks = false;
}

TEST_F(Shortcuts, CompositeKeepsWhicheverListenerCouldBeCreated) {
  kb_->refused_hotkeys = {"ctrl+]"};
  settings({{"shortcut", "ctrl+]"}});
  sc::rebind_global_shortcut();
  auto comp = std::get<std::shared_ptr<sc::CompositeShortcutListener>>(
      sc::listener_slots().GLOBAL_SHORTCUT_LISTENER);
  EXPECT_EQ(comp->native, nullptr);
  EXPECT_NE(comp->sequential, nullptr);
}

TEST_F(Shortcuts, DisabledOrEmptyShortcutsRemoveTheirListeners) {
  settings(
      {{"shortcut", "ctrl+c+c"}, {"shortcut_fast", "ctrl+alt+f"}, {"shortcut_fast_enabled", true}});
  sc::rebind_global_shortcut();
  sc::rebind_mode_shortcuts();
  EXPECT_EQ(kb_->hook_count(), 2u);

  settings({{"shortcut", "ctrl+c+c"},
            {"shortcut_enabled", false},
            {"shortcut_fast", ""},
            {"shortcut_fast_enabled", true}});
  sc::rebind_global_shortcut();
  sc::rebind_mode_shortcuts();
  EXPECT_EQ(kind_of(sc::listener_slots().GLOBAL_SHORTCUT_LISTENER), Kind::none);
  EXPECT_EQ(kind_of(sc::listener_slots().FAST_SHORTCUT_LISTENER), Kind::none);
  EXPECT_EQ(kb_->hook_count(), 0u);
}

TEST_F(Shortcuts, ModeAndMenuShortcutsAreAlwaysSequentialAndOffByDefault) {
  settings({{"shortcut_fast", "ctrl+alt+f"},
            {"shortcut_fast_enabled", true},
            {"shortcut_smart", "ctrl+alt+s"},  // not enabled: missing counts as off
            {"shortcut_open_menu", json::array({"ctrl", "alt", "m"})},
            {"shortcut_open_menu_enabled", true}});
  sc::rebind_mode_shortcuts();
  sc::rebind_other_shortcuts();
  const auto slots = sc::listener_slots();
  EXPECT_EQ(kind_of(slots.FAST_SHORTCUT_LISTENER), Kind::sequential);
  EXPECT_EQ(kind_of(slots.SMART_SHORTCUT_LISTENER), Kind::none);
  EXPECT_EQ(kind_of(slots.MANUAL_SHORTCUT_LISTENER), Kind::none);
  EXPECT_EQ(kind_of(slots.OPEN_MENU_SHORTCUT_LISTENER), Kind::sequential);
  EXPECT_TRUE(std::none_of(kb_->actions.begin(), kb_->actions.end(),
                           [](const std::string& a) { return a.rfind("hotkey:", 0) == 0; }));
}

TEST_F(Shortcuts, FirstModeFailureReachesTheCallerAndLaterModesStayAsTheyWere) {
  settings({{"shortcut_manual", "ctrl+alt+m"}, {"shortcut_manual_enabled", true}});
  sc::rebind_mode_shortcuts();
  const auto manual_before = sc::listener_slots().MANUAL_SHORTCUT_LISTENER;

  settings({{"shortcut_fast", "ctrl+alt+f"},
            {"shortcut_fast_enabled", true},
            {"shortcut_smart", "ctrl+alt+s"},
            {"shortcut_smart_enabled", true},
            {"shortcut_manual_enabled", false}});
  kb_->refuse_hooks = true;
  EXPECT_THROW(sc::rebind_mode_shortcuts(), platform::KeyboardError);
  kb_->refuse_hooks = false;
  const auto slots = sc::listener_slots();
  EXPECT_EQ(kind_of(slots.FAST_SHORTCUT_LISTENER), Kind::none);
  EXPECT_EQ(kind_of(slots.SMART_SHORTCUT_LISTENER), Kind::none);
  EXPECT_EQ(slots.MANUAL_SHORTCUT_LISTENER, manual_before);  // untouched, still armed
}

TEST_F(Shortcuts, RebindingUnchangedKeysKeepsTheListenerAndItsProgress) {
  settings({{"shortcut", "ctrl+c+c"}});
  sc::rebind_global_shortcut();
  const auto before = sc::listener_slots().GLOBAL_SHORTCUT_LISTENER;
  kb_->down("ctrl");
  kb_->tap("c");
  sc::rebind_global_shortcut(json::array({"CTRL", "C", "C"}));  // same keys, other spelling
  EXPECT_EQ(sc::listener_slots().GLOBAL_SHORTCUT_LISTENER, before);
  kb_->tap("c");
  EXPECT_EQ(ui_calls(), (std::vector<std::string>{"trigger:shortcut"}));

  sc::rebind_global_shortcut("ctrl+x+x");  // the argument wins over the setting
  EXPECT_NE(sc::listener_slots().GLOBAL_SHORTCUT_LISTENER, before);
  EXPECT_EQ(*sc::listener_keys(sc::listener_slots().GLOBAL_SHORTCUT_LISTENER),
            (sc::Keys{"ctrl", "x", "x"}));
}

// One scripted key stream against a sequential listener; the result is how often it fired.
struct Step {
  double t;
  const char* op;  // "down", "up", "tap"
  const char* key;
  int scan = 0;
};

TEST_F(Shortcuts, SequentialMatcherHonoursOrderGapAndHeldModifiers) {
  const struct {
    const char* what;
    sc::Keys shortcut;
    std::vector<Step> steps;
    int fired;
  } cases[] = {
      {"ctrl+c+c within the gap",
       {"ctrl", "c", "c"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "c"}, {0.9, "tap", "c"}},
       1},
      {"a gap over 1.2 s restarts",
       {"ctrl", "c", "c"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "c"}, {1.4, "tap", "c"}},
       0},
      {"restarted sequence completes",
       {"ctrl", "c", "c"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "c"}, {1.4, "tap", "c"}, {1.5, "tap", "c"}},
       1},
      {"a press while ctrl is up clears",
       {"ctrl", "c", "c"},
       {{0.0, "down", "ctrl"},
        {0.1, "tap", "c"},
        {0.2, "up", "ctrl"},
        {0.3, "tap", "c"},
        {0.4, "down", "ctrl"},
        {0.5, "tap", "c"}},
       0},
      {"three presses fire once",
       {"ctrl", "c", "c"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "c"}, {0.2, "tap", "c"}, {0.3, "tap", "c"}},
       1},
      {"another key between breaks it",
       {"ctrl", "c", "c"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "c"}, {0.2, "tap", "v"}, {0.3, "tap", "c"}},
       0},
      {"comma between two c",
       {"c", ",", "c"},
       {{0.0, "tap", "c"}, {0.1, "tap", ","}, {0.2, "tap", "c"}},
       1},
      {"two c without the comma", {"c", ",", "c"}, {{0.0, "tap", "c"}, {0.1, "tap", "c"}}, 0},
      {"backslash stands for ]",
       {"ctrl", "]"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "backslash"}},
       1},
      {"apostrophe stands for ;",
       {"ctrl", ";"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "apostrophe"}},
       1},
      {"/ stands for -", {"ctrl", "-"}, {{0.0, "down", "ctrl"}, {0.1, "tap", "/"}}, 1},
      {"scan code of another layout group",
       {"ctrl", "c", "c"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "\xd1\x81", 54}, {0.2, "tap", "\xd1\x81", 54}},
       1},
      {"other scan code does not count",
       {"ctrl", "c", "c"},
       {{0.0, "down", "ctrl"}, {0.1, "tap", "\xd1\x81", 55}, {0.2, "tap", "\xd1\x81", 55}},
       0},
  };
  kb_->scan_codes["c"] = {54};
  for (const auto& c : cases) {
    int fired = 0;
    {
      sc::SequentialShortcutListener l(c.shortcut, [&] { ++fired; });
      for (const auto& s : c.steps) {
        at(200.0 + s.t);
        const std::string op = s.op;
        if (op == "down")
          kb_->down(s.key, s.scan);
        else if (op == "up")
          kb_->up(s.key, s.scan);
        else
          kb_->tap(s.key, s.scan);
      }
    }
    for (const char* m : {"ctrl", "shift", "alt", "win"}) kb_->up(m);
    EXPECT_EQ(fired, c.fired) << c.what;
  }
}

TEST_F(Shortcuts, CompletedSequenceBlocksItsLastKeyForAMoment) {
  sc::SequentialShortcutListener l({"ctrl", "c", "c"}, [] {});
  kb_->down("ctrl");
  kb_->tap("c");
  kb_->tap("c");
  EXPECT_EQ(kb_->actions, (std::vector<std::string>{"block:c"}));
  sched_->advance(199);
  EXPECT_EQ(kb_->actions.size(), 1u);
  sched_->advance(1);
  EXPECT_EQ(kb_->actions, (std::vector<std::string>{"block:c", "unblock:c"}));
}

TEST_F(Shortcuts, RefusedBlockStillFiresTheCallback) {
  int fired = 0;
  sc::SequentialShortcutListener l({"ctrl", "c", "c"}, [&] { ++fired; });
  kb_->refuse_blocks = true;
  kb_->down("ctrl");
  kb_->tap("c");
  kb_->tap("c");
  EXPECT_EQ(fired, 1);
}

TEST_F(Shortcuts, UnregisteredListenerIsDeafAndUnregisterTwiceIsHarmless) {
  int fired = 0;
  sc::SequentialShortcutListener l({"ctrl", "c", "c"}, [&] { ++fired; });
  l.unregister();
  l.unregister();
  kb_->down("ctrl");
  kb_->tap("c");
  kb_->tap("c");
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(kb_->hook_count(), 0u);
}

TEST_F(Shortcuts, EnhanceCallbackIsDebouncedAndPostsTheTrigger) {
  at(10.0);
  sc::_hotkey_trigger_callback();
  EXPECT_TRUE(calls_.empty());  // nothing runs on the keyboard's thread
  at(10.3);
  sc::_hotkey_trigger_callback();  // within 0.45 s: dropped
  at(10.46);
  sc::_hotkey_trigger_callback();
  EXPECT_EQ(ui_calls(), (std::vector<std::string>{"trigger:shortcut", "trigger:shortcut"}));
}

TEST_F(Shortcuts, CompositeShortcutReachesTheTriggerOncePerPress) {
  settings({{"shortcut", "ctrl+]"}});
  sc::rebind_global_shortcut();
  kb_->down("ctrl");
  kb_->tap("]");  // both the native and the sequential listener see it
  EXPECT_EQ(ui_calls(), (std::vector<std::string>{"trigger:shortcut"}));
}

TEST_F(Shortcuts, ModeAndMenuCallbacksSwitchThenActWithoutDebounce) {
  sc::_mode_hotkey_trigger("smart");
  sc::_mode_hotkey_trigger("smart");
  sc::_open_menu_hotkey_trigger();
  EXPECT_EQ(ui_calls(), (std::vector<std::string>{"mode:smart", "trigger:shortcut", "mode:smart",
                                                  "trigger:shortcut", "menu:overview"}));
}

TEST_F(Shortcuts, FailingModeSetterStillTriggers) {
  sc::set_actions({[this] { calls_.push_back("trigger"); },
                   [](const std::string&) { throw std::runtime_error("no toolbar"); },
                   {}});
  sc::_mode_hotkey_trigger("fast");
  EXPECT_EQ(ui_calls(), (std::vector<std::string>{"trigger"}));
}

TEST_F(Shortcuts, PressWithoutApplicationObjectIsDropped) {
  core::set_current(nullptr);
  EXPECT_NO_THROW(sc::_hotkey_trigger_callback());
  EXPECT_NO_THROW(sc::_open_menu_hotkey_trigger());
  core::set_current(app_.get());
  EXPECT_TRUE(ui_calls().empty());
}

}  // namespace
