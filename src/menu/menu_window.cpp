#include "menu/menu_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <utility>

#include "core/app.h"
#include "core/guarded.h"

namespace menu {

namespace {
constexpr int BORDER_PX = 1;
}

QRect container_rect(QSize size) {
  return QRect(BORDER_PX, BORDER_PX, std::max(0, size.width() - 2 * BORDER_PX),
               std::max(0, size.height() - 2 * BORDER_PX));
}

MenuWindow::MenuWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  setProperty("_disable_auto_fade", true);
}

MenuWindow::~MenuWindow() {
  // A window destroyed by someone else (a rejected session deletes every child of the root
  // window) still ends its outside-click watch.
  if (auto unhook = std::exchange(_outside_click_unhook, nullptr))
    core::guarded("_outside_click_unhook", unhook);
  // Pending glide steps would find their canvases gone; they are dropped instead.
  if (_scroll_anim_state) {
    if (core::App* app = core::current())
      for (const auto& [canvas, glide] : *_scroll_anim_state)
        if (glide.step) app->cancel(glide.step);
    _scroll_anim_state->clear();
  }
  if (core::App* app = core::current()) {
    if (_usage_poll_job) app->cancel(_usage_poll_job);
    if (_usage_open_rebuild_job) app->cancel(_usage_open_rebuild_job);
  }
  // The window's own event filters read its attributes while its widgets go: the widgets go
  // now, while the attributes still stand.
  const QObjectList widgets = children();
  for (QObject* child : widgets)
    if (child->isWidgetType()) delete child;
  const QObjectList rest = children();
  qDeleteAll(rest);
}

int MenuWindow::bind_press(std::function<void(QMouseEvent*)> handler) {
  const int id = ++press_binding_seq_;
  press_bindings_.emplace_back(id, std::move(handler));
  return id;
}

void MenuWindow::unbind_press(int id) {
  std::erase_if(press_bindings_, [id](const auto& b) { return b.first == id; });
}

void MenuWindow::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // A binding may remove itself (or others) while it runs.
  const auto bindings = press_bindings_;
  for (const auto& [id, handler] : bindings) {
    const bool still = std::any_of(press_bindings_.begin(), press_bindings_.end(),
                                   [id = id](const auto& b) { return b.first == id; });
    if (still && handler) core::guarded("menu window press", [&] { handler(event); });
  }
}

void MenuWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The placed container follows the window; a buffered one waits, unplaced, for its swap.
  if (_hamburger_container && _hamburger_container->isVisibleTo(this))
    _hamburger_container->setGeometry(container_rect(event->size()));
}

void MenuWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), _menu_chrome_colour.isValid() ? _menu_chrome_colour : palette().window());
  if (_menu_border_colour.isValid()) {
    p.setPen(QPen(_menu_border_colour, BORDER_PX));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

}  // namespace menu
