#include "menu/sections/section_parts.h"

#include <QEvent>
#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <QScrollBar>

#include "core/app.h"

namespace menu::sections::parts {

AfterShow::AfterShow(QObject* owner, int delay_ms, std::function<void()> fn)
    : QObject(owner), delay_ms_(delay_ms), fn_(std::move(fn)) {}

bool AfterShow::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::Show) return false;
  if (core::App* a = core::current()) a->after(delay_ms_, fn_);
  return false;
}

void after_scrolling(QObject* context, QScrollArea* canvas, int delay_ms,
                     std::function<void()> fn) {
  if (!context || !canvas) return;
  auto pending = std::make_shared<bool>(false);
  QObject::connect(canvas->verticalScrollBar(), &QScrollBar::valueChanged, context,
                   [pending, delay_ms, fn = std::move(fn)] {
                     core::App* a = core::current();
                     if (!a || *pending) return;
                     *pending = true;
                     a->after(delay_ms, [pending, fn] {
                       *pending = false;
                       fn();
                     });
                   });
}

std::string geometry_text(const QWidget* w, const MenuWindow* win) {
  if (!w || !win || !w->isVisibleTo(win)) return "";
  if (const QScrollArea* canvas = win->_menu_section_canvas) {
    const QWidget* view = canvas->viewport();
    const QRect in_view(w->mapTo(view, QPoint(0, 0)), w->size());
    if (!view->rect().contains(in_view)) return "";
  }
  const QPoint p = w->mapTo(win, QPoint(0, 0));
  return std::to_string(p.x()) + "," + std::to_string(p.y()) + "," + std::to_string(w->width()) +
         "," + std::to_string(w->height());
}

bool start_worker(const char* name, std::function<void()> body) {
  core::App* a = core::current();
  return a && a->workers().start(name, std::move(body));
}

void on_ui(std::function<void()> fn) {
  if (core::App* a = core::current()) a->ui_post(std::move(fn));
}

}  // namespace menu::sections::parts
