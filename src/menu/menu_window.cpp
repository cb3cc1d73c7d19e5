#include "menu/menu_window.h"

#include "core/app.h"

namespace menu {

MenuWindow::MenuWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

MenuWindow::~MenuWindow() {
  // Pending glide steps would find their canvases gone; they are dropped instead.
  if (!_scroll_anim_state) return;
  if (core::App* app = core::current())
    for (const auto& [canvas, glide] : *_scroll_anim_state)
      if (glide.step) app->cancel(glide.step);
  _scroll_anim_state->clear();
}

}  // namespace menu
