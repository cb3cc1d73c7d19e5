#pragma once
// What the menu's larger sections share besides widgets: the object that keeps a section alive
// as long as its frame, the lookup of the section a window's frame holds, the diagnostic dump a
// little after the section is shown, where a control sits for those dumps, and the way work
// leaves for a worker thread and comes back to the user-interface thread.

#include <QObject>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "menu/menu_window.h"

namespace menu::sections::parts {

// The section of a build, owned by its frame: it goes with the frame.
template <class S>
class SectionHolder final : public QObject {
 public:
  SectionHolder(QObject* owner, std::shared_ptr<S> section, const char* name)
      : QObject(owner), section_(std::move(section)) {
    setObjectName(name);
  }
  S* section() const { return section_.get(); }

 private:
  std::shared_ptr<S> section_;
};

// The section of type S that the window's frame under `key` holds (its holder is named `name`).
template <class S>
S* held_section(const MenuWindow* win, const std::string& key, const char* name) {
  if (!win || !win->_menu_sections) return nullptr;
  auto it = win->_menu_sections->find(key);
  if (it == win->_menu_sections->end() || !it->second) return nullptr;
  auto* holder = dynamic_cast<SectionHolder<S>*>(
      it->second->findChild<QObject*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly));
  return holder ? holder->section() : nullptr;
}

// Runs `fn` `delay_ms` after each time the watched object is shown.
class AfterShow final : public QObject {
 public:
  AfterShow(QObject* owner, int delay_ms, std::function<void()> fn);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int delay_ms_;
  std::function<void()> fn_;
};

// With diagnostics on: the section's controls written out a little after its frame is shown.
template <class S>
void print_debug_on_show(QWidget* frame, std::weak_ptr<S> section, int delay_ms) {
  frame->installEventFilter(new AfterShow(frame, delay_ms, [section = std::move(section)] {
    if (auto s = section.lock()) s->print_debug_items();
  }));
}

// `fn` `delay_ms` after the canvas scrolls, at most one pending however fast it scrolls; the
// connection goes with `context`.
void after_scrolling(QObject* context, QScrollArea* canvas, int delay_ms, std::function<void()> fn);

// Where a control sits in the window ("x,y,w,h"), when the whole of it can be seen in the
// section canvas; empty otherwise.
std::string geometry_text(const QWidget* w, const MenuWindow* win);

// `body` on a worker thread of the application; false when none could be started.
bool start_worker(const char* name, std::function<void()> body);
// `fn` on the user-interface thread, at the next turn of the scheduler.
void on_ui(std::function<void()> fn);

}  // namespace menu::sections::parts
