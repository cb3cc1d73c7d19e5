#pragma once
// Test double for platform::Accessibility: a tree the test builds (elements with a parent,
// a role, a text, the focused one per process), looked at on the caller's thread. The module
// can be made to have no bus or to run out of time, and it counts the looks.

#include <atomic>
#include <map>
#include <mutex>

#include "platform/accessibility.h"
#include "velloq/utils.h"

namespace platform {

class FakeAccessibility final : public Accessibility {
 public:
  struct Element {
    AccessibleNode parent = 0;  // 0: none
    bool root = false;          // the root level above every window
    bool edit = false;
    std::optional<std::string> text;
    bool password = false;      // a password field, which is no edit field to the tree
    std::optional<long> caret;  // in characters
  };

  // Adds an element and returns its node (1, 2, ...).
  AccessibleNode add(Element e) {
    std::lock_guard lock(mutex_);
    const AccessibleNode node = static_cast<AccessibleNode>(elements_.size() + 1);
    elements_.emplace(node, e);
    order_.push_back(node);
    return node;
  }
  void set_focused(long pid, AccessibleNode node) {
    std::lock_guard lock(mutex_);
    focused_[pid] = node;
  }
  // The one text field the process shows (while nothing reports the focus).
  void set_sole_shown_edit(long pid, AccessibleNode node) {
    std::lock_guard lock(mutex_);
    sole_edit_[pid] = node;
  }

  // No accessibility bus: every look fails at once without running.
  std::atomic<bool> no_bus{false};
  // Every look runs, then counts as out of time.
  std::atomic<bool> times_out{false};
  std::atomic<int> looks{0};
  std::atomic<int> warm_ups{0};

  void warm_up() override { ++warm_ups; }
  bool run(AccessibleLook look, std::chrono::milliseconds) override {
    ++looks;
    if (no_bus) return false;
    Tree tree(*this);
    look(tree);
    return !times_out;
  }

 private:
  class Tree final : public AccessibleTree {
   public:
    explicit Tree(FakeAccessibility& owner) : o_(owner) {}
    AccessibleNode focused(long pid) override {
      std::lock_guard lock(o_.mutex_);
      auto it = o_.focused_.find(pid);
      return it == o_.focused_.end() ? 0 : it->second;
    }
    AccessibleNode sole_shown_edit(long pid) override {
      std::lock_guard lock(o_.mutex_);
      auto it = o_.sole_edit_.find(pid);
      return it == o_.sole_edit_.end() ? 0 : it->second;
    }
    AccessibleNode parent(AccessibleNode node) override {
      std::lock_guard lock(o_.mutex_);
      auto it = o_.elements_.find(node);
      return it == o_.elements_.end() ? 0 : it->second.parent;
    }
    bool is_root(AccessibleNode node) override {
      std::lock_guard lock(o_.mutex_);
      auto it = o_.elements_.find(node);
      return it != o_.elements_.end() && it->second.root;
    }
    std::vector<AccessibleNode> children(AccessibleNode node) override {
      std::lock_guard lock(o_.mutex_);
      std::vector<AccessibleNode> out;
      if (node == 0) return out;
      for (AccessibleNode n : o_.order_)
        if (o_.elements_.at(n).parent == node) out.push_back(n);
      return out;
    }
    bool is_edit(AccessibleNode node) override {
      std::lock_guard lock(o_.mutex_);
      auto it = o_.elements_.find(node);
      return it != o_.elements_.end() && it->second.edit && !it->second.password;
    }
    std::optional<std::string> text(AccessibleNode node) override {
      std::lock_guard lock(o_.mutex_);
      auto it = o_.elements_.find(node);
      return it == o_.elements_.end() ? std::nullopt : it->second.text;
    }
    std::optional<long> caret(AccessibleNode node) override {
      std::lock_guard lock(o_.mutex_);
      auto it = o_.elements_.find(node);
      return it == o_.elements_.end() ? std::nullopt : it->second.caret;
    }
    std::optional<std::string> line_at(AccessibleNode node, long at, long max_chars) override {
      std::optional<std::string> text;
      {
        std::lock_guard lock(o_.mutex_);
        auto it = o_.elements_.find(node);
        if (it == o_.elements_.end()) return std::nullopt;
        text = it->second.text;
      }
      if (!text) return std::nullopt;
      const std::u32string t = velloq::utils::decode_utf8_lossy(*text);
      if (at < 0 || at > static_cast<long>(t.size())) return std::nullopt;
      std::size_t start = at == 0 ? std::u32string::npos : t.rfind(U'\n', at - 1);
      start = start == std::u32string::npos ? 0 : start + 1;
      std::size_t end = t.find(U'\n', at);
      if (end == std::u32string::npos) end = t.size();
      if (static_cast<long>(end - start) > max_chars) return std::nullopt;
      return velloq::utils::encode_utf8(t.substr(start, end - start));
    }

   private:
    FakeAccessibility& o_;
  };

  std::mutex mutex_;
  std::map<AccessibleNode, Element> elements_;
  std::vector<AccessibleNode> order_;
  std::map<long, AccessibleNode> focused_;
  std::map<long, AccessibleNode> sole_edit_;
};

}  // namespace platform
