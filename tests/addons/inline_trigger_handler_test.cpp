// The typing trigger's key handler, driven by scripted key events on the fake keyboard with the
// hook installed as the add-on installs it: what each Enter becomes (swallowed or passed),
// which Backspaces the handler sends, and which hand-off it makes with which count. Beside it
// the option readers and the sentence extraction as tables.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addons/inline_trigger/handler.h"
#include "addons/inline_trigger/inline_trigger.h"
#include "core/app.h"
#include "platform/accessibility.h"
#include "platform/fake_accessibility.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_windows.h"
#include "platform/keyboard.h"
#include "platform/windows.h"
#include "velloq/utils.h"

namespace {

namespace it = addons::inline_trigger;
using json = nlohmann::ordered_json;
using platform::KeyDecision;

constexpr platform::WindowHandle EDITOR = 11;
constexpr platform::WindowHandle OWN = 12;
constexpr long EDITOR_PID = 4242;

class TypingTrigger : public ::testing::Test {
 public:
  void SetUp() override {
    core::set_current(&app);
    app.replace_settings(json{{"addons", {{"inline_trigger", true}}}});
    auto k = std::make_unique<platform::FakeKeyboard>();
    kb = k.get();
    platform::set_keyboard(std::move(k));
    auto w = std::make_unique<platform::FakeWindows>();
    windows = w.get();
    windows->add(EDITOR, "notes.txt - Mousepad", false, EDITOR_PID);
    windows->add(OWN, "Quorlan Menu", true, 1);
    windows->set_foreground(EDITOR);
    platform::set_windows(std::move(w));
    auto a = std::make_unique<platform::FakeAccessibility>();
    a11y = a.get();
    platform::set_accessibility(std::move(a));
    it::testing::set_clock([this] { return clock_s; });
    it::HandOffs h;
    h.fire_enhance = [this](const std::string& s, int count, const std::string& mode,
                            const addons::SettingsRef&) {
      hand_offs.push_back("enhance|" + s + "|" + std::to_string(count) + "|" + mode);
    };
    h.fire_grab_win32 = [this](const std::string& s, int count, const std::string& mode,
                               const addons::SettingsRef&) {
      hand_offs.push_back("line|" + s + "|" + std::to_string(count) + "|" + mode);
    };
    h.fire_grab_enhance = [this](int count, const std::string& mode, const addons::SettingsRef&,
                                 const std::string& seq) {
      hand_offs.push_back("grab|" + std::to_string(count) + "|" + mode + "|" + seq);
    };
    it::testing::set_hand_offs(h);
    it::_register_hook(addons::SettingsRef::of_app(app));
    ASSERT_TRUE(it::hook_installed());
  }
  void TearDown() override {
    it::_unregister_hook();
    it::testing::set_hand_offs({});
    it::testing::set_clock({});
    platform::set_keyboard(nullptr);
    platform::set_windows(nullptr);
    platform::set_accessibility(nullptr);
    core::set_current(nullptr);
  }
  void options(const json& cfg) {
    app.with_settings([&](json& s) { s["addons_config"]["inline_trigger"] = cfg; });
  }
  // The focused field of the editor, holding `text` with the caret at its end.
  void field(const std::string& text) {
    platform::FakeAccessibility::Element e;
    e.edit = true;
    e.text = text;
    e.caret = static_cast<long>(velloq::utils::code_point_length(text));
    a11y->set_focused(EDITOR_PID, a11y->add(e));
  }
  int backspaces() const {
    const auto sent = kb->sent();
    return static_cast<int>(std::count(sent.begin(), sent.end(), "backspace"));
  }

  core::App app{std::make_unique<core::FakeScheduler>()};
  platform::FakeKeyboard* kb = nullptr;
  platform::FakeWindows* windows = nullptr;
  platform::FakeAccessibility* a11y = nullptr;
  double clock_s = 100.0;
  std::vector<std::string> hand_offs;
};

struct Script {
  const char* name;
  std::function<void(TypingTrigger&)> before;  // options, field, earlier keys
  const char* typed;
  KeyDecision decision;
  int backspaces;
  std::vector<std::string> hand_offs;
};

TEST_F(TypingTrigger, EnterAfterTypedTextByScript) {
  const std::vector<Script> scripts = {
      {"the buffer's sentence",
       {},
       "Hello world .a",
       KeyDecision::swallow,
       3,
       {"enhance|Hello world|11|active"}},
      {"the line read is longer and replaces it",
       [](TypingTrigger& t) { t.field("Intro. Hello world .a"); },
       "Hello world .a",
       KeyDecision::swallow,
       3,
       {"enhance|Intro. Hello world|18|active"}},
      {"a line that does not end with the sequence takes the line grab",
       [](TypingTrigger& t) { t.field("Intro. Hello world ."); },
       "Hello world .a",
       KeyDecision::swallow,
       0,
       {"grab|3|active|.a"}},
      {"the sequence at the start of a line: nothing read, the grab deletes it",
       [](TypingTrigger& t) {
         t.kb->type("x");
         t.kb->enter();
       },
       ".a",
       KeyDecision::swallow,
       0,
       {"grab|2|active|.a"}},
      {"the sequence at the start of a line: the line read gives the text",
       [](TypingTrigger& t) {
         t.kb->type("x");
         t.kb->enter();
         t.field("Earlier words .f");
       },
       ".f",
       KeyDecision::swallow,
       0,
       {"line|Earlier words|2|fast"}},
      {"after a caret key only the sequence is deleted, the grab finds the text",
       [](TypingTrigger& t) { t.kb->tap("left"); },
       "Hi .a",
       KeyDecision::swallow,
       3,
       {"grab|0|active|.a"}},
      {"after Ctrl+V the same",
       [](TypingTrigger& t) {
         t.kb->down("ctrl");
         t.kb->tap("v");
         t.kb->up("ctrl");
       },
       "Hi .s",
       KeyDecision::swallow,
       3,
       {"grab|0|smart|.s"}},
      {"a dead key makes the buffer untrustworthy",
       [](TypingTrigger& t) {
         t.kb->type("caf");
         t.kb->send_key(platform::KeyEventKind::down, "dead_acute", 0, "", true);
       },
       "e .f",
       KeyDecision::swallow,
       3,
       {"grab|0|fast|.f"}},
      {"case matters", {}, "Hello .A", KeyDecision::pass, 0, {}},
      {"the manual default is off", {}, "Hello .m", KeyDecision::pass, 0, {}},
      {"an empty stored list is the defaults",
       [](TypingTrigger& t) {
         t.options({{"combos", json::array()}});
       },
       "Hello .f",
       KeyDecision::swallow,
       3,
       {"enhance|Hello|5|fast"}},
      {"a stored record fires in its own mode",
       [](TypingTrigger& t) {
         t.options({{"combos", json::array({{{"sequence", " ;; "}, {"mode", "Manual"}}})}});
       },
       "Hello ;;",
       KeyDecision::swallow,
       3,
       {"enhance|Hello|5|manual"}},
      {"no space needed after a sentence end",
       {},
       "Call at 3.5 now .f",
       KeyDecision::swallow,
       3,
       {"enhance|5 now|5|fast"}},
      {"the add-on switched off",
       [](TypingTrigger& t) {
         t.app.with_settings([](json& s) { s["addons"]["inline_trigger"] = false; });
       },
       "Hello .a",
       KeyDecision::pass,
       0,
       {}},
      {"typing in the program's own window",
       [](TypingTrigger& t) { t.windows->set_foreground(OWN); },
       "Hello .a",
       KeyDecision::pass,
       0,
       {}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    TearDown();
    SetUp();
    if (s.before) s.before(*this);
    kb->actions.clear();
    hand_offs.clear();
    kb->type(s.typed);
    EXPECT_EQ(kb->enter(), s.decision);
    EXPECT_EQ(backspaces(), s.backspaces);
    EXPECT_EQ(hand_offs, s.hand_offs);
  }
}

TEST_F(TypingTrigger, BackspaceInTheMiddleStillFires) {
  kb->type("Helo");
  kb->tap("backspace");
  kb->type("lo there .f");
  EXPECT_EQ(kb->enter(), KeyDecision::swallow);
  EXPECT_EQ(hand_offs, (std::vector<std::string>{"enhance|Hello there|11|fast"}));
}

TEST_F(TypingTrigger, ShiftDecidesTheTriggerWithinItsWindow) {
  options({{"combos", json::array({{{"sequence", ".a"}, {"trigger", "shift+enter"}},
                                   {{"sequence", ".b"}, {"trigger", "enter"}}})}});
  // Shift pressed just before Enter: only shift+enter records.
  kb->type("Hi .b");
  kb->down("shift");
  clock_s += 0.5;
  EXPECT_EQ(kb->enter(), KeyDecision::pass);
  kb->up("shift");
  kb->type("Hi .a");
  kb->down("shift");
  clock_s += 0.85;
  EXPECT_EQ(kb->enter(), KeyDecision::swallow);
  kb->up("shift");
  // Held for longer than the window: plain Enter again.
  kb->type("Hi .b");
  kb->down("shift");
  clock_s += 0.95;
  EXPECT_EQ(kb->enter(), KeyDecision::swallow);
  kb->up("shift");
  EXPECT_EQ(hand_offs, (std::vector<std::string>{"enhance|Hi|2|active", "enhance|Hi|2|active"}));
}

TEST_F(TypingTrigger, TooFewWordsWarnsAndPassesWithALineBreak) {
  options({{"min_words", 3}});
  kb->type("Hi there .a");
  EXPECT_EQ(kb->enter(), KeyDecision::pass);
  EXPECT_TRUE(hand_offs.empty());
  EXPECT_EQ(it::testing::buffer(), "Hi there .a\n");
  EXPECT_EQ(backspaces(), 0);
}

TEST_F(TypingTrigger, StateFollowsTheTable) {
  kb->type("abc");
  kb->down("ctrl");
  kb->tap("c");
  kb->up("ctrl");
  EXPECT_EQ(it::testing::buffer(), "");
  EXPECT_FALSE(it::testing::buffer_valid());
  kb->type("xy");
  windows->set_foreground(OWN);
  kb->type("z");
  EXPECT_EQ(it::testing::buffer(), "") << "own window empties";
  EXPECT_FALSE(it::testing::buffer_valid()) << "validity unchanged";
  windows->set_foreground(EDITOR);
  options({{"buffer_max_chars", 500}});
  kb->type(std::string(600, 'w'));
  EXPECT_EQ(it::testing::buffer().size(), 500u);
  it::_unregister_hook();
  EXPECT_EQ(it::testing::buffer(), "");
  EXPECT_TRUE(it::testing::buffer_valid());
  EXPECT_EQ(kb->suppressing_count(), 0u);
}

TEST_F(TypingTrigger, SettingsWrittenMeanwhileTakeEffectAtTheNextKey) {
  kb->type("Hello ");
  options({{"combos", json::array({{{"sequence", ".x"}}})}});
  kb->type(".a");
  EXPECT_EQ(kb->enter(), KeyDecision::pass);
  kb->type("Hello .x");
  EXPECT_EQ(kb->enter(), KeyDecision::swallow);
}

TEST(TypingTriggerText, FindLastSentence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"Hello world", "Hello world"},
      {"First one. Second one", "Second one"},
      {"Call at 3.5 now", "5 now"},
      {"It ends here.", "It ends here."},
      {"Really?! Yes", "Yes"},
      {"Wait\u2026 then go", "then go"},
      {"old line\nnew line  ", "new line"},
      {"two  spaces split it", "spaces split it"},
      {"a; b: c", "c"},
  };
  for (const auto& [text, sentence] : cases)
    EXPECT_EQ(it::_find_last_sentence(text), sentence) << text;
}

TEST(TypingTriggerText, ExtractSentenceCountsWhatToDelete) {
  EXPECT_EQ(it::_extract_sentence("Hello world .a", ".a"),
            (std::pair<std::string, int>{"Hello world", 14}));
  EXPECT_EQ(it::_extract_sentence("Grüße  \t.f", ".f"), (std::pair<std::string, int>{"Grüße", 10}));
  EXPECT_EQ(it::_extract_sentence("no sequence", ".a"),
            (std::pair<std::string, int>{"no sequence", 13}));
}

TEST(TypingTriggerOptions, ReadersClampAndDefault) {
  auto with = [](const json& cfg) { return json{{"addons_config", {{"inline_trigger", cfg}}}}; };
  const std::vector<std::pair<json, int>> min_words = {
      {json::object(), 1},      {{{"min_words", 0}}, 1},   {{{"min_words", "3"}}, 3},
      {{{"min_words", -2}}, 1}, {{{"min_words", "x"}}, 1}, {{{"min_words", 4.7}}, 4}};
  for (const auto& [cfg, v] : min_words) EXPECT_EQ(it::_get_min_words(with(cfg)), v) << cfg;
  const std::vector<std::pair<json, int>> buffer = {{json::object(), 10000},
                                                    {{{"buffer_max_chars", 0}}, 10000},
                                                    {{{"buffer_max_chars", 100}}, 500},
                                                    {{{"buffer_max_chars", 2000}}, 2000},
                                                    {{{"buffer_max_chars", "abc"}}, 10000}};
  for (const auto& [cfg, v] : buffer) EXPECT_EQ(it::_get_buffer_max(with(cfg)), v) << cfg;
  for (const json& combos : {json(), json::array(), json("x")})
    EXPECT_EQ(it::_get_combos(with({{"combos", combos}})), addons::default_combo_records());
  EXPECT_EQ(it::_get_cfg(json{{"addons_config", {{"inline_trigger", "x"}}}}), json::object());
}

}  // namespace
