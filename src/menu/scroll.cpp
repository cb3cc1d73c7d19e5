#include "menu/scroll.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/app.h"
#include "core/guarded.h"
#include "velloq/utils.h"

namespace menu {

namespace {

constexpr double AT_START = 0.0001;
constexpr double AT_END = 0.9999;
constexpr double GLIDE_END_BELOW = 0.5;
constexpr int HOST_PAD_X = 55;
constexpr int HOST_PAD_TOP = 16;
constexpr int HOST_PAD_BOTTOM = 34;

// An entry field: a line edit, a spin box or the line edit inside one.
bool is_entry_field(const QWidget* w) {
  if (!w) return false;
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) return true;
  return w->parentWidget() && qobject_cast<const QAbstractSpinBox*>(w->parentWidget());
}

// A text box, or the viewport it draws its text in.
bool is_text_widget(const QWidget* w) {
  if (!w) return false;
  const auto text = [](const QWidget* x) {
    return qobject_cast<const QTextEdit*>(x) || qobject_cast<const QPlainTextEdit*>(x);
  };
  return text(w) || (w->parentWidget() && text(w->parentWidget()));
}

// Scrolls the canvas by whole units of its own (its scroll bar's single step). False when
// the canvas is gone.
bool scroll_units(QAbstractScrollArea* canvas, int units) {
  if (!canvas) return false;
  QScrollBar* bar = canvas->verticalScrollBar();
  if (!bar) return false;
  bar->setValue(bar->value() + units * std::max(1, bar->singleStep()));
  return true;
}

void glide_step(const std::weak_ptr<ScrollAnimState>& weak, const QAbstractScrollArea* key) {
  auto state = weak.lock();
  if (!state) return;
  auto it = state->find(key);
  if (it == state->end()) return;
  Glide& g = it->second;
  g.step = 0;
  if (!g.canvas || std::fabs(g.remaining) < GLIDE_END_BELOW) {
    state->erase(it);
    return;
  }
  int move = static_cast<int>(std::trunc(g.remaining * GLIDE_SHARE));
  if (move == 0) move = g.remaining > 0 ? 1 : -1;
  if (!scroll_units(g.canvas, move)) {
    state->erase(it);
    return;
  }
  g.remaining -= move;
  core::App* app = core::current();
  if (!app) {
    state->erase(it);
    return;
  }
  g.step = app->after(GLIDE_STEP_MS, [weak, key] {
    core::guarded("menu wheel glide", [&] { glide_step(weak, key); });
  });
}

// The application-wide routing of one window's wheel turns.
class WheelRouter final : public QObject {
 public:
  explicit WheelRouter(MenuWindow* win) : QObject(win), win_(win) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType() || !win_) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    const bool inside = widget->window() == win_.data();
    if (inside && is_text_widget(widget)) return false;
    // Qt hands a turn that a widget left unanswered on to its parents, and a scroll area hands
    // it on to its scroll bar: the turn is routed once, when it reaches the widget under the
    // pointer, and what a text box does with it afterwards is left to the text box.
    const QPoint global = wheel->globalPosition().toPoint();
    if (widget != QApplication::widgetAt(global)) return false;
    const WheelTurn turn{wheel->angleDelta().y(), global, widget};
    if (win_->_mw_handler) {
      const auto handler = win_->_mw_handler;
      core::guarded("menu wheel", [&] { handler(turn); });
    }
    return inside;
  }

 private:
  QPointer<MenuWindow> win_;
};

// The section area's size bindings.
class SectionBindings final : public QObject {
 public:
  SectionBindings(MenuWindow* win) : QObject(win), win_(win) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event type first: a watched frame being destroyed still receives events (its
    // children's removal) after its own class's part is gone, and reading a guarded pointer
    // to it then casts a half-destroyed object. Resizes and layout requests never reach one.
    const auto t = event->type();
    if (t != QEvent::Resize && t != QEvent::LayoutRequest) return false;
    if (win_.isNull()) return false;
    if (t == QEvent::Resize && watched == win_->_menu_section_host.data()) {
      core::guarded("_section_sync", [&] { _section_sync(win_); });
    } else if (t == QEvent::LayoutRequest && watched == win_->_menu_section_host_outer.data()) {
      core::guarded("_section_sync", [&] { _section_sync(win_); });
    } else if (t == QEvent::Resize && win_->_menu_section_canvas &&
               watched == win_->_menu_section_canvas->viewport()) {
      core::guarded("_section_width", [&] { _section_width(win_); });
    }
    return false;
  }

 private:
  QPointer<MenuWindow> win_;
};

void fill(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  w->setPalette(p);
}

}  // namespace

QScrollArea* _build_section_canvas(MenuWindow* win, QWidget* wrap, const QColor& background) {
  if (!win || !wrap) return nullptr;
  auto* canvas = new QScrollArea(wrap);
  canvas->setFrameShape(QFrame::NoFrame);
  canvas->setWidgetResizable(false);
  canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->verticalScrollBar()->setSingleStep(1);
  // The viewport shows below a short section: the section colour there too. The style sheet's
  // polish gives a scroll area's viewport its scroll area's palette back, so the colour goes on
  // both.
  {
    QPalette p = canvas->palette();
    p.setColor(QPalette::Window, background);
    canvas->setPalette(p);
  }
  canvas->viewport()->setBackgroundRole(QPalette::Window);
  fill(canvas->viewport(), background);
  if (!wrap->layout()) {
    auto* l = new QVBoxLayout(wrap);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
  }
  wrap->layout()->addWidget(canvas);

  auto* surface = new QWidget;
  fill(surface, background);
  canvas->setWidget(surface);
  auto* outer = new QFrame(surface);
  outer->setFrameShape(QFrame::NoFrame);
  outer->move(0, 0);
  auto* column = new QVBoxLayout(outer);
  column->setContentsMargins(HOST_PAD_X, HOST_PAD_TOP, HOST_PAD_X, HOST_PAD_BOTTOM);
  column->setSpacing(0);
  auto* host = new QFrame(outer);
  host->setFrameShape(QFrame::NoFrame);
  column->addWidget(host);

  win->_menu_section_canvas = canvas;
  win->_menu_section_surface = surface;
  win->_menu_section_host_outer = outer;
  win->_menu_section_host = host;

  auto* bindings = new SectionBindings(win);
  host->installEventFilter(bindings);
  outer->installEventFilter(bindings);
  canvas->viewport()->installEventFilter(bindings);
  _bind_canvas_mousewheel(win, canvas);
  return canvas;
}

void _bind_canvas_mousewheel(MenuWindow* win, QAbstractScrollArea* canvas) {
  if (!win) return;
  auto& list = win->_mw_canvases;
  const bool known =
      std::any_of(list.begin(), list.end(),
                  [&](const QPointer<QAbstractScrollArea>& c) { return c == canvas; });
  if (canvas && !known) list.emplace_back(canvas);

  auto state = std::make_shared<ScrollAnimState>();
  win->_scroll_anim_state = state;
  // The handlers are the window's own members: they never outlive it.
  win->_mw_handler = [win, state](const WheelTurn& turn) { _on_mousewheel(*win, state, turn); };
  win->_mw_linux_up_handler = [win](const QPoint& global) { _on_linux_button(*win, global, true); };
  win->_mw_linux_down_handler = [win](const QPoint& global) {
    _on_linux_button(*win, global, false);
  };

  if (!win->_mw_global_bound && qApp) {
    qApp->installEventFilter(new WheelRouter(win));
    win->_mw_global_bound = true;
  }
}

void _section_sync(MenuWindow* win) {
  if (!win || win->_section_sync_suspended || win->_section_sync_active) return;
  win->_section_sync_active = true;
  struct Done {
    MenuWindow* w;
    ~Done() { w->_section_sync_active = false; }
  } done{win};

  QScrollArea* canvas = win->_menu_section_canvas;
  QWidget* surface = win->_menu_section_surface;
  QFrame* outer = win->_menu_section_host_outer;
  if (!canvas || !surface || !outer) return;

  // The bounding box of the canvas's items: the widgets placed on its surface.
  QRect bbox;
  for (QWidget* item : surface->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!item->isHidden()) bbox = bbox.united(item->geometry());
  if (bbox.isNull()) return;

  int req_h = outer->sizeHint().height();
  if (QLayout* l = outer->layout(); l && l->hasHeightForWidth())
    req_h = l->totalHeightForWidth(outer->width());
  const int req_w = outer->sizeHint().width();
  const int canvas_w = canvas->viewport()->width();

  const int item_h = req_h > 0 ? req_h : bbox.y() + bbox.height();
  outer->resize(outer->width(), item_h);

  const int right = std::max({req_w, canvas_w, bbox.x() + bbox.width()});
  const int bottom = std::max(1, item_h);
  const std::pair<int, int> region{right, bottom};
  if (win->_section_sync_last == region) return;
  win->_section_sync_last = region;
  surface->resize(right, bottom);
}

void _section_width(MenuWindow* win) {
  if (!win || !win->_menu_section_canvas || !win->_menu_section_host_outer) return;
  QFrame* outer = win->_menu_section_host_outer;
  outer->resize(win->_menu_section_canvas->viewport()->width(), outer->height());
}

void _section_title(QWidget*, const QString&) {}

Fractions _visible_fractions(const QAbstractScrollArea* canvas) {
  if (!canvas || !canvas->verticalScrollBar()) return {};
  const QScrollBar* bar = canvas->verticalScrollBar();
  const double total = static_cast<double>(bar->maximum() - bar->minimum()) + bar->pageStep();
  if (total <= 0) return {};
  const double top = bar->value() - bar->minimum();
  return {top / total, std::min(1.0, (top + bar->pageStep()) / total)};
}

QAbstractScrollArea* _find_target_canvas(const MenuWindow& win, QPoint global) {
  for (auto it = win._mw_canvases.rbegin(); it != win._mw_canvases.rend(); ++it) {
    QAbstractScrollArea* canvas = *it;
    if (!canvas || canvas->width() <= 1 || canvas->height() <= 1 || !canvas->isVisible()) continue;
    const QPoint origin = canvas->mapToGlobal(QPoint(0, 0));
    if (global.x() >= origin.x() && global.x() < origin.x() + canvas->width() &&
        global.y() >= origin.y() && global.y() < origin.y() + canvas->height())
      return canvas;
  }
  return nullptr;
}

void _on_mousewheel(MenuWindow& win, const std::shared_ptr<ScrollAnimState>& state,
                    const WheelTurn& turn) {
  QAbstractScrollArea* section = win._menu_section_canvas;
  QAbstractScrollArea* target = _find_target_canvas(win, turn.global);
  if (!target) {
    if (win._addon_modal_open) return;
    target = section;
  }
  if (!target) return;
  if (is_entry_field(turn.widget) || is_text_widget(turn.widget)) return;
  if (turn.delta == 0) return;
  const double units = velloq::utils::round_half_even(-static_cast<double>(turn.delta) /
                                                      WHEEL_NOTCH_DELTA * WHEEL_NOTCH_UNITS);
  if (units == 0) return;
  if (target != section) {
    const Fractions f = _visible_fractions(target);
    if ((units < 0 && f.first <= AT_START) || (units > 0 && f.last >= AT_END)) {
      if (win._addon_modal_open) return;
      target = section;
      if (!target) return;
    }
  }
  if (units < 0 && _visible_fractions(target).first <= AT_START) return;
  _smooth_scroll(state, target, units);
}

void _on_linux_button(MenuWindow& win, QPoint global, bool up) {
  QAbstractScrollArea* section = win._menu_section_canvas;
  QAbstractScrollArea* target = _find_target_canvas(win, global);
  if (!target) {
    if (win._addon_modal_open) return;
    target = section;
  }
  if (!target) return;
  if (target != section) {
    const Fractions f = _visible_fractions(target);
    if ((up && f.first <= AT_START) || (!up && f.last >= AT_END)) target = section;
    if (!target) return;
  }
  if (up && _visible_fractions(target).first <= AT_START) return;
  scroll_units(target, up ? -1 : 1);
}

void _smooth_scroll(const std::shared_ptr<ScrollAnimState>& state, QAbstractScrollArea* canvas,
                    double units) {
  if (!state || !canvas) return;
  auto it = state->find(canvas);
  if (it != state->end() && it->second.canvas == canvas) {
    it->second.remaining += units;
    if (it->second.step)
      if (core::App* app = core::current()) app->cancel(it->second.step);
    it->second.step = 0;
  } else {
    (*state)[canvas] = Glide{QPointer<QAbstractScrollArea>(canvas), units, 0};
  }
  glide_step(state, canvas);
}

}  // namespace menu
