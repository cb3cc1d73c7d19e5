#include "menu/menu_window.h"

#include "core/app.h"

namespace menu {

MenuWindow::MenuWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

MenuWindow::~MenuWindow() {
  // Pending glide steps would find their canvases gone; they are dropped instead.
  if (_scroll_anim_state) {
    if (core::App* app = core::current())
      for (const auto& [canvas, glide] : *_scroll_anim_state)
        if (glide.step) app->cancel(glide.step);
    _scroll_anim_state->clear();
  }
  // The window's own event filters read its attributes while its widgets go: the widgets go
  // now, while the attributes still stand.
  const QObjectList widgets = children();
  for (QObject* child : widgets)
    if (child->isWidgetType()) delete child;
  const QObjectList rest = children();
  qDeleteAll(rest);
}

}  // namespace menu
