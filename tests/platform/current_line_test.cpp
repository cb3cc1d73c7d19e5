// The current-line read of the accessibility module on the fake tree: the line at the caret of
// the focused text field (or of the one field a program shows while nothing reports the focus),
// and the empty text for a password field, a line that is too long, no field, and a look that
// ran out of time.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/accessibility.h"
#include "platform/fake_accessibility.h"

namespace {

using platform::FakeAccessibility;

constexpr long PID = 31;

struct Case {
  const char* name;
  FakeAccessibility::Element field;
  bool focused;  // else only the one field shown
  bool times_out;
  std::string line;
};

TEST(CurrentLine, ReadsTheLineAtTheCaret) {
  auto edit = [](std::string text, long caret) {
    FakeAccessibility::Element e;
    e.edit = true;
    e.text = std::move(text);
    e.caret = caret;
    return e;
  };
  FakeAccessibility::Element password = edit("secret words", 6);
  password.password = true;
  const std::string long_line(platform::CURRENT_LINE_MAX_CHARS + 1, 'x');
  const std::vector<Case> cases = {
      {"the line the caret stands in", edit("first\nIntro. hello .a\nlast", 19), true, false,
       "Intro. hello .a"},
      {"the caret at a line's start", edit("one\ntwo", 4), true, false, "two"},
      {"code points, not bytes", edit("Grüße .a", 8), true, false, "Grüße .a"},
      {"the one field shown while nothing has the focus", edit("abc", 3), false, false, "abc"},
      {"a password field", password, true, false, ""},
      {"an empty line", edit("a\n\nb", 2), true, false, ""},
      {"a line too long", edit(long_line, 5), true, false, ""},
      {"the look ran out of time", edit("abc", 3), true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_unique<FakeAccessibility>();
    FakeAccessibility* a = fake.get();
    const auto node = a->add(c.field);
    if (c.focused)
      a->set_focused(PID, node);
    else
      a->set_sole_shown_edit(PID, node);
    a->times_out = c.times_out;
    platform::set_accessibility(std::move(fake));
    EXPECT_EQ(platform::current_line(PID, std::chrono::milliseconds(50)), c.line);
  }
  platform::set_accessibility(nullptr);
}

}  // namespace
