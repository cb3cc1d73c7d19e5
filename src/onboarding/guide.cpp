#include "onboarding/guide.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "accounts/legal.h"
#include "accounts/terms.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/shell.h"
#include "onboarding/progress.h"
#include "onboarding/state.h"
#include "onboarding/step_kit.h"
#include "onboarding/wheel.h"
#include "platform/pointer_watch.h"
#include "toolbar/shortcuts_map.h"
#include "velloq/fonts.h"
#include "velloq/geometry.h"
#include "velloq/ui/toasts.h"
#include "velloq/ui/tooltip.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

using json = nlohmann::ordered_json;
namespace toasts = velloq::ui::toasts;

constexpr int PROGRESS_ABOVE = 12;
constexpr int PROGRESS_BELOW = 6;
constexpr int CHIP_GAP = 4;
constexpr int INTRO_BELOW = 2;
constexpr int BODY_ABOVE = 2;
constexpr int BODY_BELOW = 8;
constexpr int FOOTER_BELOW = 14;
constexpr int TITLE_SIDE = 14;
constexpr int BODY_SCROLLBAR_WIDTH = 10;
constexpr int SUBTITLE_WRAP = 860;
constexpr int SKIP_HEADER_HEIGHT = 36;

bool& skip_dialog_fails() {
  static bool fails = false;
  return fails;
}

core::App* app() {
  return core::current();
}

void paint(QWidget* w, const std::string& bg) {
  QPalette p = w->palette();
  // Both roles: a scroll area's viewport fills with the base colour.
  p.setColor(QPalette::Window, QColor(q(bg)));
  p.setColor(QPalette::Base, QColor(q(bg)));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

void set_fg(QLabel* l, const std::string& fg, const std::string& bg = "") {
  l->setStyleSheet(QString("color: %1; background: %2;")
                       .arg(q(fg), bg.empty() ? QString("transparent") : q(bg)));
}

// Replaces the only child `old` in `layout` with `fresh`; the old one goes at the next turn of
// the event loop, since a click on one of its widgets may be what asked for the change.
void swap_child(QLayout* layout, QPointer<QWidget>& slot, QWidget* fresh) {
  if (slot) {
    slot->hide();
    layout->removeWidget(slot);
    slot->deleteLater();
  }
  slot = fresh;
  layout->addWidget(fresh);
}

// Puts `fresh` in the host's layout in place of the host's earlier child of the same name.
void replace_named_child(QWidget* host, QWidget* fresh) {
  QPointer<QWidget> old;
  for (QWidget* c : host->findChildren<QWidget*>(fresh->objectName(), Qt::FindDirectChildrenOnly))
    if (c != fresh) {
      old = c;
      break;
    }
  swap_child(host->layout(), old, fresh);
}

// A widget under `guide` that scrolls by itself (the legal reader) keeps its wheel.
bool owns_wheel(QObject* o, QObject* guide) {
  for (QObject* w = o; w && w != guide; w = w->parent())
    if (w->property("qz_own_wheel").toBool()) return true;
  return false;
}

// The wheel over every widget of the guide scrolls the body by the guide's rule.
class BodyWheel final : public QObject {
 public:
  explicit BodyWheel(GuideWindow* guide) : QObject(guide), guide_(guide) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    if (!guide_) return false;
    if (owns_wheel(watched, guide_)) return false;
    bool handled = false;
    core::guarded("guide wheel", [&] {
      auto* e = static_cast<QWheelEvent*>(event);
      const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
      guide_->scroll_body_units(wheel_scroll_units(delta, BODY_NOTCH_UNITS));
      handled = true;
    });
    return handled;
  }

 private:
  QPointer<GuideWindow> guide_;
};

// Resizes of the body and the canvas keep the scroll region in step.
class ScrollSync final : public QObject {
 public:
  explicit ScrollSync(GuideWindow* guide) : QObject(guide), guide_(guide) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Resize && event->type() != QEvent::LayoutRequest) return false;
    if (!guide_ || busy_) return false;
    busy_ = true;
    core::guarded("guide scroll sync", [&] { guide_->sync_scroll(); });
    busy_ = false;
    return false;
  }

 private:
  QPointer<GuideWindow> guide_;
  bool busy_ = false;
};

// A press on the title bar's free area drags the window.
class TitleDrag final : public QObject {
 public:
  explicit TitleDrag(GuideWindow* guide) : QObject(guide), guide_(guide) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove && t != QEvent::MouseButtonRelease)
      return false;
    if (!guide_) return false;
    auto* e = static_cast<QMouseEvent*>(event);
    const QPoint global = e->globalPosition().toPoint();
    core::guarded("guide drag", [&] {
      if (t == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) {
        offset_ = global - guide_->pos();
        dragging_ = true;
        velloq::ui::tooltip::hide_all_tooltips(guide_);
      } else if (t == QEvent::MouseMove && dragging_) {
        guide_->move(global - offset_);
        velloq::ui::tooltip::hide_all_tooltips(guide_);
      } else if (t == QEvent::MouseButtonRelease && dragging_) {
        dragging_ = false;
        const QPointer<GuideWindow> g = guide_;
        if (core::App* a = app())
          a->after(TOOLTIP_RESUME_MS, [g] {
            if (g) velloq::ui::tooltip::resume_tooltips(g);
          });
      }
    });
    return t == QEvent::MouseButtonPress || dragging_;
  }

 private:
  QPointer<GuideWindow> guide_;
  QPoint offset_;
  bool dragging_ = false;
};

// A click on a label runs its action.
class ClickAction final : public QObject {
 public:
  ClickAction(QWidget* target, std::function<void()> action)
      : QObject(target), action_(std::move(action)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    const std::function<void()> run = action_;
    core::guarded("guide click", [&] {
      if (run) run();
    });
    return true;
  }

 private:
  std::function<void()> action_;
};

std::string current_theme() {
  std::string t = velloq::theme::CURRENT_THEME();
  if (t.empty()) {
    if (core::App* a = app()) {
      const json v = a->setting("theme", "dark");
      if (v.is_string()) t = velloq::utils::lower_trimmed(v.get<std::string>());
    }
  }
  return t.empty() ? "dark" : t;
}

// The guide that published the shortcut map's refresh slot, by address only.
const void*& refresh_owner() {
  static const void* owner = nullptr;
  return owner;
}

// What the destroy handler does once the window has gone.
void on_popup_destroyed(const void* self) {
  core::guarded("onboarding.popup.destroy", [&] {
    core::logging::_memory_log("onboarding.popup.destroy");
    if (refresh_owner() == self) {
      toolbar::ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC() = nullptr;
      refresh_owner() = nullptr;
    }
    core::App* a = app();
    if (a && velloq::utils::truthy(a->setting("shortcuts_map_enabled", false))) {
      a->after(MAP_REBUILD_AFTER_MS, [] {
        core::guarded("map rebuild", [] { toolbar::_rebuild_shortcuts_map_overlay(); });
      });
      a->after(MAP_SYNC_AFTER_MS,
               [] { core::guarded("map sync", [] { toolbar::_sync_shortcuts_map_overlay(); }); });
    }
    GuideState& st = guide_state();
    if (!st.ONBOARDING_WINDOW || st.ONBOARDING_WINDOW.data() == self)
      st.ONBOARDING_WINDOW = nullptr;
  });
}

// The start step of an opening.
int start_step(bool from_help, bool resume) {
  const OnboardingStatus s = _onboarding_status();
  if (from_help && s.completed) return FIRST_STEP;
  if (resume && s.in_progress) return s.last_step;
  return FIRST_STEP;
}

}  // namespace

GuideState& guide_state() {
  static GuideState s;
  return s;
}

std::string colour_of(const velloq::theme::ColorMap& colors, const char* key,
                      const char* fallback) {
  const auto it = colors.find(key);
  return it != colors.end() && !it->second.empty() ? it->second : fallback;
}

QPushButton* flat_button(QWidget* parent, const QString& text, const std::string& bg,
                         const std::string& fg, const std::string& pressed_bg,
                         const std::string& pressed_fg, int pad_x, int pad_y, const QFont& font) {
  auto* b = new QPushButton(text, parent);
  b->setFlat(true);
  b->setFont(font);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; padding: %3px "
                           "%4px; } QPushButton:pressed { background: %5; color: %6; }")
                       .arg(q(bg), q(fg))
                       .arg(pad_y)
                       .arg(pad_x)
                       .arg(q(pressed_bg), q(pressed_fg)));
  return b;
}

// ---- placement ----

QPoint centred_position(std::optional<QRect> root, std::optional<QPoint> pointer,
                        std::optional<QSize> screen, int width, int height) {
  QPoint anchor;
  if (root && root->width() >= ANCHOR_MIN_W && root->height() >= ANCHOR_MIN_H &&
      (root->x() > 0 || root->y() > 0)) {
    anchor = QPoint(root->x() + root->width() / 2, root->y() + root->height() / 2);
  } else if (pointer && (pointer->x() > 0 || pointer->y() > 0)) {
    anchor = *pointer;
  } else {
    const QSize s =
        screen && !screen->isEmpty() ? *screen : QSize(SCREEN_FALLBACK_W, SCREEN_FALLBACK_H);
    anchor = QPoint(s.width() / 2, s.height() / 2);
  }
  velloq::geometry::Rect mon{0, 0, SCREEN_FALLBACK_W, SCREEN_FALLBACK_H};
  try {
    mon = velloq::geometry::_monitor_bounds_for_point(anchor.x(), anchor.y());
  } catch (...) {
    if (screen && !screen->isEmpty()) mon = {0, 0, screen->width(), screen->height()};
  }
  return QPoint(mon.x + std::max(0, (mon.width - width) / 2),
                mon.y + std::max(0, (mon.height - height) / 2));
}

bool _place_onboarding_centered(QWidget* window, int width, int height) {
  if (!window) return false;
  try {
    std::optional<QRect> root_rect;
    if (QWidget* root = core::root_window()) {
      // The root's pending geometry first, so a toolbar just placed counts where it is.
      if (root->layout()) root->layout()->activate();
      root_rect = root->frameGeometry();
    }
    std::optional<QPoint> pointer;
    core::guarded("guide pointer", [&] {
      if (const auto p = platform::pointer().position()) pointer = QPoint(p->x, p->y);
    });
    std::optional<QSize> screen;
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->size();
    const QPoint at = centred_position(root_rect, pointer, screen, width, height);
    window->setGeometry(at.x(), at.y(), width, height);
    window->move(at);
    return true;
  } catch (...) {
    return false;
  }
}

// ---- the window ----

GuideWindow::GuideWindow(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("onboarding_window");
  setWindowTitle(GUIDE_TITLE);
  setProperty("_is_onboarding_window", true);
  setAttribute(Qt::WA_DeleteOnClose, false);
  colors = velloq::theme::get_colors();
  tos_accepted = velloq::utils::truthy(_onboarding_state_get("onboarding_tos_accepted", false));
  // Every way out runs the destroy handler; it reads nothing of this object but its address.
  const void* self = this;
  QObject::connect(this, &QObject::destroyed, qApp, [self] { on_popup_destroyed(self); });
  build_chrome();
}

GuideWindow::~GuideWindow() = default;

std::string GuideWindow::inactive_bg() const {
  return current_theme() == "light" ? "#5B6474" : "#3A4250";
}

std::string GuideWindow::inactive_fg() const {
  return current_theme() == "light" ? "#F8FAFC" : colour_of(colors, "fg", "#EAEAEA");
}

void GuideWindow::build_chrome() {
  const std::string bg = colour_of(colors, "bg", "#2E2E2E");
  const std::string fg = colour_of(colors, "fg", "#EAEAEA");
  const std::string secondary_bg = colour_of(colors, "secondary_bg", "#3C3C3C");
  const std::string secondary_fg = colour_of(colors, "secondary_fg", "#B0B0B0");
  paint(this, colour_of(colors, "border", "#4A4A4A"));
  auto* outer = column_layout(this, 1, 1, 1, 1);
  shell = new QFrame(this);
  shell->setObjectName("onboarding_shell");
  paint(shell, bg);
  outer->addWidget(shell);
  auto* col = column_layout(shell);

  title_bar = new QFrame(shell);
  title_bar->setObjectName("onboarding_title_bar");
  title_bar->setFixedHeight(TITLE_BAR_HEIGHT);
  paint(title_bar, secondary_bg);
  auto* bar = row_layout(title_bar, TITLE_SIDE, 0, TITLE_SIDE, 0);
  title_label = new QLabel(GUIDE_TITLE, title_bar);
  title_label->setFont(velloq::fonts::window_font(12, true));
  set_fg(title_label, fg, secondary_bg);
  bar->addWidget(title_label);
  bar->addStretch(1);
  close_mark = new QLabel("x", title_bar);
  close_mark->setObjectName("onboarding_close");
  close_mark->setFont(velloq::fonts::window_font(13, true));
  set_fg(close_mark, secondary_fg, secondary_bg);
  close_mark->setCursor(Qt::PointingHandCursor);
  bar->addWidget(close_mark);
  col->addWidget(title_bar);
  auto* drag = new TitleDrag(this);
  title_bar->installEventFilter(drag);
  title_label->installEventFilter(drag);
  const QPointer<GuideWindow> self(this);
  new ClickAction(close_mark, [self] {
    if (self) self->_close_with_confirm();
  });

  auto* progress_wrap = new QWidget(shell);
  progress_wrap->setObjectName("onboarding_progress_wrap");
  auto* pw = column_layout(progress_wrap, SIDE_MARGIN, PROGRESS_ABOVE, SIDE_MARGIN, PROGRESS_BELOW);
  progress_row = new QWidget(progress_wrap);
  progress_row->setObjectName("onboarding_progress");
  column_layout(progress_row);
  pw->addWidget(progress_row);
  col->addWidget(progress_wrap);

  auto* intro_wrap = new QWidget(shell);
  auto* iw = column_layout(intro_wrap, SIDE_MARGIN, 0, SIDE_MARGIN, INTRO_BELOW);
  intro = new QWidget(intro_wrap);
  intro->setObjectName("onboarding_intro");
  column_layout(intro);
  iw->addWidget(intro);
  col->addWidget(intro_wrap);

  body_host = new QWidget(shell);
  body_host->setObjectName("onboarding_body_host");
  auto* bh = column_layout(body_host, SIDE_MARGIN, BODY_ABOVE, SIDE_MARGIN, BODY_BELOW);
  canvas = new QScrollArea(body_host);
  canvas->setObjectName("onboarding_canvas");
  canvas->setFrameShape(QFrame::NoFrame);
  canvas->setWidgetResizable(false);
  canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The strip beside the body (2 px without the scrollbar) in the window's colour; the rule
  // names the viewport alone so that nothing inside it inherits it.
  canvas->viewport()->setObjectName("onboarding_viewport");
  canvas->setStyleSheet(
      QString("#onboarding_canvas, #onboarding_viewport { background: %1; border: none; }")
          .arg(q(bg)));
  paint(canvas->viewport(), bg);
  core::guarded("guide scroll bar style", [&] {
    QScrollBar* sb = canvas->verticalScrollBar();
    velloq::theme::set_widget_style(sb, "Menu.Vertical.TScrollbar");
    sb->setStyleSheet(menu::menu_scrollbar_style(menu::menu_scrollbar_colours(colors)));
    sb->setFixedWidth(BODY_SCROLLBAR_WIDTH);
  });
  body = new QWidget();
  body->setObjectName("onboarding_body");
  paint(body, bg);
  column_layout(body);
  canvas->setWidget(body);
  bh->addWidget(canvas, 1);
  col->addWidget(body_host, 1);

  auto* footer_wrap = new QWidget(shell);
  auto* fw = column_layout(footer_wrap, SIDE_MARGIN, 0, SIDE_MARGIN, FOOTER_BELOW);
  footer = new QWidget(footer_wrap);
  footer->setObjectName("onboarding_footer");
  column_layout(footer);
  fw->addWidget(footer);
  col->addWidget(footer_wrap);

  auto* sync = new ScrollSync(this);
  body->installEventFilter(sync);
  canvas->installEventFilter(sync);
  canvas->viewport()->installEventFilter(sync);
}

void GuideWindow::closeEvent(QCloseEvent* event) {
  // The application's own close of every window as it quits goes through; only the window
  // manager's close request asks first, as the close mark does.
  if (!event->spontaneous()) {
    event->accept();
    return;
  }
  event->ignore();
  core::guarded("guide close request", [this] { _close_with_confirm(); });
}

bool GuideWindow::scrollbar_shown() const {
  return canvas && canvas->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

int GuideWindow::body_unit_px() const {
  const int visible = canvas ? canvas->viewport()->height() : 0;
  return std::max(1, visible / 10);
}

void GuideWindow::sync_scroll() {
  if (!canvas || !body) return;
  const int canvas_w = canvas->width();
  const int visible_h = canvas->height();
  const auto content_height = [this](int w) {
    QLayout* l = body->layout();
    if (l) l->activate();
    const int hfw = l && l->hasHeightForWidth() ? l->totalHeightForWidth(w) : -1;
    return std::max(hfw, body->sizeHint().height());
  };
  int h = content_height(std::max(BODY_MIN_WIDTH, canvas_w - BODY_INSET_WITHOUT_BAR));
  const bool needs = h - visible_h > SCROLL_OVERFLOW_PX;
  const int w =
      std::max(BODY_MIN_WIDTH, canvas_w - (needs ? BODY_INSET_WITH_BAR : BODY_INSET_WITHOUT_BAR));
  if (needs) h = content_height(w);
  canvas->setVerticalScrollBarPolicy(needs ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const QSize wanted(w, needs ? h : std::max(h, visible_h));
  if (body->size() != wanted) body->resize(wanted);
  canvas->verticalScrollBar()->setSingleStep(body_unit_px());
}

double GuideWindow::view_top_fraction() const {
  if (!canvas || !body || body->height() <= 0) return 0.0;
  return static_cast<double>(canvas->verticalScrollBar()->value()) / body->height();
}

void GuideWindow::move_view_to(double fraction) {
  if (!canvas || !body) return;
  sync_scroll();
  const double f = std::clamp(fraction, 0.0, 1.0);
  QScrollBar* sb = canvas->verticalScrollBar();
  sb->setValue(std::clamp(static_cast<int>(std::lround(f * body->height())), 0, sb->maximum()));
}

void GuideWindow::scroll_body_units(int units) {
  if (!canvas || units == 0 || !scrollbar_shown()) return;
  QScrollBar* sb = canvas->verticalScrollBar();
  sb->setValue(std::clamp(sb->value() + units * body_unit_px(), 0, sb->maximum()));
}

void GuideWindow::bind_wheel() {
  if (!body_wheel_) body_wheel_ = new BodyWheel(this);
  QObject* filter = body_wheel_;
  installEventFilter(filter);
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(filter);
}

void GuideWindow::_set_step_intro(const std::string& title, const std::string& subtitle) {
  auto* fresh = new QWidget(intro);
  fresh->setObjectName("onboarding_intro_content");
  auto* col = column_layout(fresh);
  auto* t = new QLabel(q(title), fresh);
  t->setObjectName("onboarding_intro_title");
  t->setFont(velloq::fonts::window_font(22, true));
  set_fg(t, colour_of(colors, "fg", "#EAEAEA"));
  t->setContentsMargins(0, 2, 0, 2);
  col->addWidget(t);
  auto* s = new QLabel(q(subtitle), fresh);
  s->setObjectName("onboarding_intro_subtitle");
  s->setFont(velloq::fonts::window_font(12));
  set_fg(s, colour_of(colors, "secondary_fg", "#B0B0B0"));
  s->setWordWrap(true);
  s->setMaximumWidth(SUBTITLE_WRAP);
  s->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  s->setContentsMargins(0, 0, 0, 6);
  col->addWidget(s);
  replace_named_child(intro, fresh);
}

void GuideWindow::render_progress() {
  auto* fresh = new QWidget(progress_row);
  fresh->setObjectName("onboarding_chips");
  auto* r = row_layout(fresh);
  r->setSpacing(CHIP_GAP);
  const std::string border = colour_of(colors, "border", "#4A4A4A");
  const std::string accent = colour_of(colors, "accent", "#4A9EFF");
  const QPointer<GuideWindow> self(this);
  for (int n = FIRST_STEP; n <= LAST_STEP; ++n) {
    const bool reached = n <= step;
    auto* chip = new QLabel(QString("%1. %2").arg(n).arg(STEP_NAMES[n - 1]), fresh);
    chip->setObjectName(QString("onboarding_chip_%1").arg(n));
    chip->setFont(velloq::fonts::window_font(9, true));
    chip->setAlignment(Qt::AlignCenter);
    chip->setStyleSheet(
        QString("QLabel { background: %1; color: %2; border: 1px solid %3; "
                "padding: 6px 8px; }")
            .arg(q(reached ? accent : colour_of(colors, "secondary_bg", "#3C3C3C")),
                 q(reached ? ON_ACCENT_FG : colour_of(colors, "secondary_fg", "#B0B0B0")),
                 q(border)));
    chip->setProperty("qz_reached", reached);
    if (reached) {
      chip->setCursor(Qt::PointingHandCursor);
      new ClickAction(chip, [self, n] {
        if (!self) return;
        self->step = n;
        self->_rerender_preserve_scroll();
      });
    }
    r->addWidget(chip, 1);
  }
  replace_named_child(progress_row, fresh);
}

void GuideWindow::render_footer() {
  auto* fresh = new QWidget(footer);
  fresh->setObjectName("onboarding_footer_row");
  auto* r = row_layout(fresh);
  const QFont font = velloq::fonts::window_font(10, true);
  const std::string accent = colour_of(colors, "accent", "#4A9EFF");
  const std::string hover = colour_of(colors, "button_hover_bg", accent.c_str());
  const QPointer<GuideWindow> self(this);
  const auto secondary = [&](const char* text, const char* name, std::function<void()> fn) {
    auto* b = flat_button(fresh, text, inactive_bg(), inactive_fg(), inactive_bg(), inactive_fg(),
                          12, 8, font);
    b->setObjectName(name);
    QObject::connect(b, &QPushButton::clicked, b, [fn] { core::guarded("guide footer", fn); });
    return b;
  };
  const auto primary = [&](const char* text, const char* name, std::function<void()> fn) {
    auto* b = flat_button(fresh, text, accent, ON_ACCENT_FG, hover, ON_ACCENT_FG, 14, 8, font);
    b->setObjectName(name);
    QObject::connect(b, &QPushButton::clicked, b, [fn] { core::guarded("guide footer", fn); });
    return b;
  };
  const auto skip = [self] {
    if (self) self->_close_with_confirm();
  };
  const auto back = [self] {
    if (self) self->_prev_step();
  };
  const auto next = [self] {
    if (self) self->_next_step();
  };
  if (step == FIRST_STEP) {
    r->addStretch(1);
    r->addWidget(secondary("Skip for now", "onboarding_skip", skip));
  } else if (step < LAST_STEP) {
    r->addWidget(secondary("Back", "onboarding_back", back));
    r->addStretch(1);
    r->addWidget(secondary("Skip for now", "onboarding_skip", skip));
    r->addSpacing(8);
    r->addWidget(primary("Next", "onboarding_next", next));
  } else {
    r->addWidget(secondary("Back", "onboarding_back", back));
    r->addStretch(1);
    r->addWidget(primary("Finish", "onboarding_finish", next));
  }
  replace_named_child(footer, fresh);
}

void GuideWindow::_render_step(std::optional<double> scroll_to) {
  step = std::clamp(step, FIRST_STEP, LAST_STEP);
  core::guarded("guide mark step", [this] { _onboarding_mark_step(step); });
  render_progress();
  auto* fresh = new QWidget(body);
  fresh->setObjectName(QString("onboarding_page_%1").arg(step));
  auto* col = column_layout(fresh);
  legal_notice_row = nullptr;
  legal_notice = nullptr;
  legal_reader = nullptr;
  legal_status = nullptr;
  legal_box = nullptr;
  legal_terms_button = nullptr;
  legal_privacy_button = nullptr;
  core_shortcut_field = nullptr;
  core::guarded("guide step content", [&] { render_step_content(*this, fresh, col, step); });
  swap_child(body->layout(), page, fresh);
  render_footer();
  bind_wheel();
  sync_scroll();
  move_view_to(scroll_to.value_or(0.0));
}

void GuideWindow::_rerender_preserve_scroll() {
  const double top = view_top_fraction();
  _render_step(top);
  core::App* a = app();
  if (!a) return;
  const QPointer<GuideWindow> self(this);
  const auto restore = [self, top] {
    if (self) core::guarded("guide scroll restore", [&] { self->move_view_to(top); });
  };
  a->scheduler().idle(restore);
  a->after(RERENDER_SETTLE_MS, restore);
}

void GuideWindow::go_to_step(int n) {
  step = std::clamp(n, FIRST_STEP, LAST_STEP);
  _render_step();
}

void GuideWindow::_prev_step() {
  go_to_step(std::max(FIRST_STEP, step - 1));
}

void GuideWindow::_next_step() {
  if (step == 2) {
    if (legal.loaded.size() < 2) {
      toasts::warn_toast(WAIT_FOR_LEGAL);
      return;
    }
    if (legal.reconfirmation_required) {
      toasts::warn_toast(RECONFIRM_WARNING);
      return;
    }
    if (!tos_accepted) {
      toasts::warn_toast(ACCEPT_WARNING);
      return;
    }
    if (tos_accept_in_flight) return;
    tos_accept_in_flight = true;
    const QPointer<GuideWindow> self(this);
    // What was accepted is recorded even when the guide has gone by the time the service says so.
    const std::map<std::string, LoadedDocument> accepted = legal.loaded;
    accounts::terms::_accept_tos_async(
        std::nullopt,
        [self, accepted](const json&) {
          if (self) self->tos_accept_in_flight = false;
          for (const auto& [doc, d] : accepted)
            core::guarded("record legal acceptance", [&] {
              accounts::legal::_record_onboarding_legal_acceptance(doc, d.source, d.version);
            });
          core::guarded("guide terms accepted", [] {
            _onboarding_state_set("onboarding_tos_accepted", true);
            if (core::App* a = app()) a->save_settings();
          });
          if (self) self->go_to_step(3);
        },
        [self](const std::string& message) {
          if (self) self->tos_accept_in_flight = false;
          toasts::warn_toast(velloq::utils::trim(message).empty() ? ACCEPT_FAILED : message);
        });
    return;
  }
  if (step == LAST_STEP) {
    finish();
    return;
  }
  go_to_step(std::min(LAST_STEP, step + 1));
}

void GuideWindow::finish() {
  const bool stored =
      velloq::utils::truthy(_onboarding_state_get("onboarding_tos_accepted", false));
  if (!tos_accepted && !stored) {
    toasts::warn_toast(FINISH_NEEDS_TERMS);
    go_to_step(2);
    return;
  }
  _onboarding_mark_completed();
  GuideState& st = guide_state();
  if (st.ONBOARDING_WINDOW == this) st.ONBOARDING_WINDOW = nullptr;
  hide();
  deleteLater();
  toasts::success_toast(FINISHED_TOAST);
}

void GuideWindow::_close_with_confirm() {
  if (skip_dialog_) {
    skip_dialog_->raise();
    return;
  }
  const QPointer<GuideWindow> self(this);
  // "Yes": the terms still owed are noted for the terms prompt, the guide counts as seen at this
  // step, and it goes.
  const auto skip = [self] {
    if (!self) return;
    core::App* a = app();
    if (!a) return;
    try {
      if (!self->tos_accepted) {
        a->with_settings([](json& s) {
          const json cur = s.value("tos_current_version", json(nullptr));
          std::string v = cur.is_string() ? velloq::utils::trim(cur.get<std::string>()) : "";
          if (v.empty()) v = std::string(accounts::terms::DEFAULT_TOS_VERSION);
          s["tos_current_version"] = v;
          s["tos_pending_version"] = v;
          s["tos_update_required"] = true;
        });
        _onboarding_state_set("onboarding_tos_accepted", false);
      }
      _onboarding_state_set("onboarding_seen_version", std::string(ONBOARDING_VERSION));
      _onboarding_state_set("onboarding_last_step", self->step);
      a->save_settings();
    } catch (...) {
    }
    GuideState& st = guide_state();
    if (st.ONBOARDING_WINDOW == self) st.ONBOARDING_WINDOW = nullptr;
    self->hide();
    self->deleteLater();
  };
  QWidget* dialog = nullptr;
  try {
    if (skip_dialog_fails()) throw std::runtime_error("skip confirmation unavailable");
    const std::string bg = colour_of(colors, "bg", "#2E2E2E");
    const std::string fg = colour_of(colors, "fg", "#EAEAEA");
    const std::string sbg = colour_of(colors, "secondary_bg", "#3C3C3C");
    dialog = new QWidget(this, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    dialog->setObjectName("onboarding_skip_dialog");
    dialog->setWindowTitle(SKIP_TITLE);
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setFixedSize(SKIP_WIDTH, SKIP_HEIGHT);
    paint(dialog, colour_of(colors, "border", "#4A4A4A"));
    auto* outer = column_layout(dialog, 1, 1, 1, 1);
    auto* inner = new QFrame(dialog);
    paint(inner, bg);
    outer->addWidget(inner);
    auto* col = column_layout(inner);
    auto* header = new QFrame(inner);
    header->setFixedHeight(SKIP_HEADER_HEIGHT);
    paint(header, sbg);
    auto* hr = row_layout(header, 12, 0, 12, 0);
    auto* title = new QLabel(SKIP_TITLE, header);
    title->setFont(velloq::fonts::window_font(11, true));
    set_fg(title, fg, sbg);
    hr->addWidget(title);
    hr->addStretch(1);
    col->addWidget(header);
    auto* content = new QWidget(inner);
    auto* cc = column_layout(content, 14, 12, 14, 12);
    auto* text = new QLabel(SKIP_TEXT, content);
    text->setFont(velloq::fonts::window_font(10));
    text->setWordWrap(true);
    set_fg(text, colour_of(colors, "secondary_fg", "#B0B0B0"));
    cc->addWidget(text);
    auto* question = new QLabel(SKIP_QUESTION, content);
    question->setFont(velloq::fonts::window_font(10, true));
    set_fg(question, fg);
    question->setContentsMargins(0, 8, 0, 8);
    cc->addWidget(question);
    cc->addStretch(1);
    auto* buttons = new QWidget(content);
    auto* br = row_layout(buttons);
    br->addStretch(1);
    const QFont bf = velloq::fonts::window_font(10, true);
    const std::string accent = colour_of(colors, "accent", "#4A9EFF");
    auto* yes =
        flat_button(buttons, "Yes", accent, ON_ACCENT_FG,
                    colour_of(colors, "button_hover_bg", accent.c_str()), ON_ACCENT_FG, 14, 7, bf);
    yes->setObjectName("onboarding_skip_yes");
    const std::string menu_bg = colour_of(colors, "menu_bg", bg.c_str());
    auto* no = flat_button(buttons, "No", menu_bg, fg,
                           colour_of(colors, "hover_bg", menu_bg.c_str()), fg, 14, 7, bf);
    no->setObjectName("onboarding_skip_no");
    br->addWidget(yes);
    br->addSpacing(8);
    br->addWidget(no);
    cc->addWidget(buttons);
    col->addWidget(content, 1);
    const QPointer<QWidget> d(dialog);
    QObject::connect(no, &QPushButton::clicked, dialog, [d] {
      if (d) d->close();
    });
    QObject::connect(yes, &QPushButton::clicked, dialog, [d, skip] {
      if (d) d->close();
      core::guarded("guide skip", skip);
    });
    const QRect g = geometry();
    dialog->move(g.x() + (g.width() - SKIP_WIDTH) / 2, g.y() + (g.height() - SKIP_HEIGHT) / 2);
    // Modal: the guide takes no input until it is answered; its buttons' callbacks go on.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    skip_dialog_ = dialog;
  } catch (const std::exception& e) {
    core::log_guard_failure("skip confirmation", e.what());
    if (dialog) dialog->deleteLater();
    core::guarded("guide skip", skip);
  }
}

// ---- opening and teardown ----

bool _open_onboarding(bool from_help, bool resume) {
  core::logging::_memory_log("onboarding.open.begin",
                             {{"from_help", from_help}, {"resume", resume}});
  GuideState& st = guide_state();
  if (GuideWindow* open = st.ONBOARDING_WINDOW.data()) {
    open->show();
    open->raise();
    open->activateWindow();
    if (!_place_onboarding_centered(open))
      open->setGeometry(GUIDE_FALLBACK_X, GUIDE_FALLBACK_Y, GUIDE_WIDTH, GUIDE_HEIGHT);
    return true;
  }
  const int first = start_step(from_help, resume);
  _onboarding_mark_seen_started(first);
  auto* win = new GuideWindow(core::root_window());
  st.ONBOARDING_WINDOW = win;
  try {
    win->resize(GUIDE_WIDTH, GUIDE_HEIGHT);
    if (!_place_onboarding_centered(win))
      win->setGeometry(GUIDE_FALLBACK_X, GUIDE_FALLBACK_Y, GUIDE_WIDTH, GUIDE_HEIGHT);
    const QPointer<GuideWindow> ref(win);
    if (core::App* a = app())
      a->after(RECENTRE_AFTER_MS, [ref] {
        if (!ref) return;
        if (ref->x() <= RECENTRE_CORNER_PX && ref->y() <= RECENTRE_CORNER_PX)
          _place_onboarding_centered(ref);
      });
    toolbar::ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC() = [ref] {
      if (ref) ref->_rerender_preserve_scroll();
    };
    refresh_owner() = win;
    win->step = first;
    win->show();
    win->_render_step();
    win->raise();
    win->activateWindow();
    win->setFocus(Qt::OtherFocusReason);
  } catch (...) {
    if (st.ONBOARDING_WINDOW == win) st.ONBOARDING_WINDOW = nullptr;
    win->hide();
    win->deleteLater();
    throw;
  }
  return true;
}

void _destroy_onboarding_window() {
  GuideState& st = guide_state();
  st.ONBOARDING_AUTO_OPEN_PENDING = false;
  if (st.ONBOARDING_AUTO_JOB != 0) {
    if (core::App* a = app()) a->cancel(st.ONBOARDING_AUTO_JOB);
    st.ONBOARDING_AUTO_JOB = 0;
  }
  QPointer<GuideWindow> win = st.ONBOARDING_WINDOW;
  st.ONBOARDING_WINDOW = nullptr;
  if (!win) return;
  try {
    win->hide();
    win->deleteLater();
  } catch (...) {
    if (win) win->hide();
  }
}

// ---- the menu's live refresh ----

namespace {

// Discards a hidden menu so its next opening builds it from the current settings.
void discard_menu() {
  core::guarded("discard hidden menu", [] { menu::destroy_menu_window(); });
}

void queue_show(const std::string& section) {
  core::App* a = app();
  if (!a) return;
  a->ui_post([section] {
    core::guarded("guide menu refresh", [&] { menu::_show_menu(false, section, true, false); });
  });
}

}  // namespace

void _refresh_shortcuts_menu_live() {
  menu::MenuWindow* win = menu::current_menu_window();
  if (!win) return;
  std::optional<bool> visible;
  core::guarded("menu visibility", [&] { visible = menu::_popup_is_visible(win); });
  if (!visible) return;
  if (!*visible) {
    discard_menu();
    return;
  }
  queue_show("shortcuts");
}

void _refresh_menu_section_live(const std::string& preferred) {
  menu::MenuWindow* win = menu::current_menu_window();
  if (!win) return;
  bool visible = false;
  core::guarded("menu visibility", [&] { visible = menu::_popup_is_visible(win); });
  if (!visible) {
    discard_menu();
    return;
  }
  std::string section = velloq::utils::lower_trimmed(win->_active_section);
  if (section.empty()) section = velloq::utils::trim(preferred);
  if (section.empty()) section = "overview";
  queue_show(section);
}

void _refresh_addons_menu_live() {
  menu::MenuWindow* win = menu::current_menu_window();
  if (!win) return;
  bool visible = false;
  core::guarded("menu visibility", [&] { visible = menu::_popup_is_visible(win); });
  if (!visible) {
    discard_menu();
    return;
  }
  queue_show("addons");
}

namespace testing {
void set_skip_dialog_fails(bool fails) {
  skip_dialog_fails() = fails;
}
}  // namespace testing

}  // namespace onboarding
