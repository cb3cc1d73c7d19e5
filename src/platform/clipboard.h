#pragma once
// The system clipboard: text read and write from any thread (the work is marshalled to the
// user-interface thread), emptying, and a snapshot of everything the user had on it so that it
// can be put back. One interface, the Qt implementation the program uses and a fake.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class ClipboardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the clipboard held: every format it offered with its bytes, or only its text when the
// formats were too large or too slow to read.
struct ClipboardSnapshot {
  std::vector<std::pair<std::string, std::string>> formats;  // (mime type, bytes), in order
  std::optional<std::string> text;
  bool text_only = false;
};

struct SnapshotLimits {
  std::chrono::milliseconds time{150};
  std::size_t bytes = 32u * 1024u * 1024u;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; "" when it holds none. Throws ClipboardError when it cannot be read.
  virtual std::string text() = 0;
  // Throws ClipboardError.
  virtual void set_text(const std::string& text) = 0;
  // Leaves the clipboard without content. Throws ClipboardError.
  virtual void clear() = 0;
  // Throws ClipboardError.
  virtual ClipboardSnapshot snapshot(const SnapshotLimits& limits) = 0;
  // Puts a snapshot back (its formats, else its text). Throws ClipboardError.
  virtual void restore(const ClipboardSnapshot& snap) = 0;
};

Clipboard& clipboard();
void set_clipboard(std::unique_ptr<Clipboard> impl);
// Works on the QApplication's clipboard; calls from other threads wait for the user-interface
// thread (at most `timeout`, then ClipboardError).
std::unique_ptr<Clipboard> make_qt_clipboard(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

}  // namespace platform
