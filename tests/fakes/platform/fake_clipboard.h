#pragma once
// Test double for platform::Clipboard: holds formats in memory, records every operation and
// can be told to fail reads or writes.

#include <mutex>

#include "platform/clipboard.h"

namespace platform {

class FakeClipboard final : public Clipboard {
 public:
  int failing_reads = 0;  // the next n reads throw
  bool fail_writes = false;

  // What another program put there: formats and, when it offers text, the text.
  void put(std::vector<std::pair<std::string, std::string>> formats) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
  }
  void put_text(const std::string& text) { put({{"text/plain", text}}); }
  std::vector<std::pair<std::string, std::string>> formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
  }
  std::vector<std::string> ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }

  std::string text() override {
    std::lock_guard lock(mutex_);
    ops_.push_back("read");
    if (failing_reads > 0) {
      --failing_reads;
      throw ClipboardError("clipboard busy");
    }
    return text_locked();
  }
  void set_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    ops_.push_back("write:" + text);
    if (fail_writes) throw ClipboardError("clipboard busy");
    formats_ = {{"text/plain", text}};
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    ops_.push_back("clear");
    if (fail_writes) throw ClipboardError("clipboard busy");
    formats_.clear();
  }
  ClipboardSnapshot snapshot(const SnapshotLimits&) override {
    std::lock_guard lock(mutex_);
    ops_.push_back("snapshot");
    if (failing_reads > 0) {
      --failing_reads;
      throw ClipboardError("clipboard busy");
    }
    ClipboardSnapshot s;
    s.formats = formats_;
    s.text = text_locked();
    return s;
  }
  void restore(const ClipboardSnapshot& snap) override {
    std::lock_guard lock(mutex_);
    ops_.push_back("restore");
    if (fail_writes) throw ClipboardError("clipboard busy");
    if (!snap.text_only && !snap.formats.empty())
      formats_ = snap.formats;
    else
      formats_ = {{"text/plain", snap.text.value_or("")}};
  }

 private:
  std::string text_locked() const {
    for (const auto& [type, bytes] : formats_)
      if (type == "text/plain") return bytes;
    return "";
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> formats_;
  std::vector<std::string> ops_;
};

}  // namespace platform
