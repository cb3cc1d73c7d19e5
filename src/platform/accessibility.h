#pragma once
// The desktop's accessibility tree: what other programs tell assistive technologies about
// their windows (the focused element, its text, its role, its place in the window). On X11 it
// is read through AT-SPI on the session's accessibility bus.
//
// Every look at the tree runs on the one thread of this module, so the accessibility library
// is only ever used from there, and each look is bounded in time: a program that does not
// answer makes the look give up, never its caller wait. One interface, the AT-SPI
// implementation the program uses and a fake for tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One element of the tree, valid only inside the look that handed it out; 0 is none.
using AccessibleNode = std::uint32_t;

// What a look may ask of the tree. Every call answers "none" (0, false, empty, nothing) once
// the look has run out of time.
class AccessibleTree {
 public:
  virtual ~AccessibleTree() = default;
  // The element that has the keyboard focus in the process `pid`, or 0.
  virtual AccessibleNode focused(long pid) = 0;
  // The one editable text field process `pid` shows, when it shows exactly one; 0 otherwise.
  // While another client holds the keyboard (a grab), programs may report no element as
  // focused, and the field the user types in is then found this way.
  virtual AccessibleNode sole_shown_edit(long pid) = 0;
  // The element's parent, or 0 when it has none.
  virtual AccessibleNode parent(AccessibleNode node) = 0;
  // Whether the element is the root of the desktop's tree, above every window (the desktop
  // itself or a program's application object).
  virtual bool is_root(AccessibleNode node) = 0;
  // The element's direct children, in order.
  virtual std::vector<AccessibleNode> children(AccessibleNode node) = 0;
  // Whether the element is an editable text field (an entry, or editable text); a password
  // field is none.
  virtual bool is_edit(AccessibleNode node) = 0;
  // The element's text (a field's contents), or nothing when it offers none.
  virtual std::optional<std::string> text(AccessibleNode node) = 0;
  // Where the caret of a text element stands, in characters from the start: the end of the
  // selection when text is selected. Nothing when the element offers no text.
  virtual std::optional<long> caret(AccessibleNode node) = 0;
  // The whole line of a text element that holds the character offset `at` (without its line
  // break), read at most `max_chars` characters to either side; nothing when the element
  // offers no text or the line runs on beyond that.
  virtual std::optional<std::string> line_at(AccessibleNode node, long at, long max_chars) = 0;
};

using AccessibleLook = std::function<void(AccessibleTree& tree)>;

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Starts the module's thread and its connection to the accessibility bus, if not done yet,
  // without waiting for either.
  virtual void warm_up() = 0;
  // Runs `look` on the module's thread and waits at most `limit` for it. True when the look
  // ran to its end in time; false when there is no accessibility bus, or time ran out (the
  // look is then abandoned: it must keep what it finds in state it shares ownership of, and
  // its caller must not read that state).
  virtual bool run(AccessibleLook look, std::chrono::milliseconds limit) = 0;
};

// The longest line current_line() gives, in characters.
inline constexpr long CURRENT_LINE_MAX_CHARS = 10000;

// The line at the caret of the one text field process `pid` shows (else of the element that
// has its keyboard focus), when it is an editable text field (never a password field):
// "" when there is none, when the line is empty or longer than CURRENT_LINE_MAX_CHARS, or when
// the look ran out of `limit`.
std::string current_line(long pid, std::chrono::milliseconds limit);

// The implementation in use: AT-SPI unless a test installed another.
Accessibility& accessibility();
// Installs `impl` (nullptr restores AT-SPI). Tests only.
void set_accessibility(std::unique_ptr<Accessibility> impl);

std::unique_ptr<Accessibility> make_atspi_accessibility();

}  // namespace platform
