#include "pipeline/result_window.h"

#include <QApplication>
#include <QChar>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include "accounts/account_cache.h"
#include "accounts/terms.h"
#include "addons/addon.h"
#include "addons/enhance_precheck.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "pipeline/loader.h"
#include "pipeline/metrics.h"
#include "pipeline/trigger.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/ui/tooltip.h"
#include "velloq/utils.h"

namespace pipeline::result_window {

namespace {

namespace mb = pipeline::metrics_bar;
namespace toasts = velloq::ui::toasts;
namespace fade = velloq::ui::fade;
using velloq::geometry::Rect;

// Timings (ms).
constexpr int EDIT_REFRESH_MS = 400;
constexpr int PILL_DELAY_MS = 400;
constexpr int PASTE_CALLBACK_DELAY_MS = 80;
constexpr int PASTE_DELAY_MS = 220;
constexpr int PILL_FIRST_FOLLOW_MS = 300;
constexpr int PILL_FOLLOW_MS = 150;
constexpr int PILL_LIFETIME_MS = 12000;
constexpr int REOPEN_DELAY_MS = 50;

// Size and place.
constexpr double WIDTH_SHARE = 0.60;
constexpr int MIN_WIDTH = 720;
constexpr int MAX_WIDTH = 880;
constexpr double HEIGHT_SHARE = 0.65;
constexpr int MIN_HEIGHT = 520;
constexpr int MAX_HEIGHT = 680;
constexpr Rect FALLBACK_MONITOR{0, 0, 1920, 1080};
constexpr int PILL_GAP = 6;
constexpr int PILL_FALLBACK_XY = 100;
constexpr int ACTIONS_WIDTH = 110;

constexpr double WINDOW_ALPHA = 0.98;
constexpr double PILL_ALPHA = 0.95;

// Colours.
constexpr const char* ACTION_BLUE = "#4C8BF5";
constexpr const char* DISCARD_RED = "#E05A5A";
constexpr const char* BASELINE_BG = "#3A6FE0";
constexpr const char* BASELINE_FG = "#FFFFFF";
constexpr const char* CLOSE_MARK = "#FF6B6B";
constexpr const char* CLOSE_HOVER = "#C42B1C";
constexpr const char* PILL_BG = "#1E2A3A";
constexpr const char* PILL_FG = "#FFFFFF";
constexpr const char* PILL_DISMISS_FG = "#AAAAAA";

constexpr const char* UI = "Segoe UI";
constexpr const char* MONO = "Consolas";

std::optional<SmartResult> g_last_result;
std::mutex g_refine_mutex;
RefineEnhanceFn g_refine_enhance;

velloq::ai_core::EnhanceOutcome refine_enhance(const std::string& input) {
  RefineEnhanceFn fn;
  {
    std::lock_guard lock(g_refine_mutex);
    fn = g_refine_enhance;
  }
  // Refine shows its own failure toast, and sends no writing-context key.
  if (fn) return fn(input, false, std::string("refine"), std::string("button"));
  return velloq::ai_core::enhance_text_with_ai(input, false, std::string("refine"),
                                               std::string("button"));
}
QPointer<QWidget> g_pill;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}
std::string ss(const QString& s) {
  return s.toStdString();
}

int floor_half(int v) {
  return static_cast<int>(std::floor(v / 2.0));
}

void paint_background(QWidget* w, const std::string& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QColor(qs(colour)));
  w->setPalette(p);
}

QLabel* text_label(const QString& text, const QFont& font, const std::string& fg, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, QColor(qs(fg)));
  l->setPalette(p);
  return l;
}

void set_fg(QLabel* l, const std::string& fg) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, QColor(qs(fg)));
  l->setPalette(p);
}

// The toolbar's screen rectangle, or nothing without a root window.
std::optional<Rect> toolbar_rect() {
  QWidget* root = core::root_window();
  if (!root) return std::nullopt;
  const QRect g = root->geometry();  // borderless: the client area is the whole window
  return Rect{g.x(), g.y(), g.width(), g.height()};
}

void schedule(int ms, std::function<void()> fn) {
  if (core::App* a = core::current()) {
    a->after(ms, std::move(fn));
  } else {
    fn();  // nothing to schedule with: at once
  }
}

void destroy_window(QWidget* w) {
  if (!w) return;
  QPointer<QWidget> guard(w);
  bool started = core::guarded("Fading out a window", [&] {
    fade::fade_out(w, [guard] {
      if (guard) guard->deleteLater();
    });
  });
  if (!started && guard) guard->deleteLater();
}

// The pill: Reopen, dismiss, follow the toolbar, time out.
class ReopenPill final : public QWidget {
 public:
  ReopenPill()
      : QWidget(core::root_window(),
                Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("quorlan_reopen_pill");
    setWindowTitle("Quorlan");
    setAttribute(Qt::WA_ShowWithoutActivating);
    paint_background(this, PILL_BG);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(0);
    row->addWidget(text_label(QString::fromUtf8("\u21a9  Smart Mode result available"),
                              mb::window_font(UI, 9, false), PILL_FG, this));
    row->addSpacing(10);
    reopen_ = text_label("  Reopen  ", mb::window_font(UI, 9, true), PILL_FG, this);
    reopen_->setObjectName("pill_reopen");
    reopen_->setAutoFillBackground(true);
    QPalette p = reopen_->palette();
    p.setColor(QPalette::Window, QColor(ACTION_BLUE));
    reopen_->setPalette(p);
    reopen_->setContentsMargins(6, 2, 6, 2);
    reopen_->setCursor(Qt::PointingHandCursor);
    reopen_->installEventFilter(this);
    row->addWidget(reopen_);
    row->addSpacing(4);
    dismiss_ = text_label(QString::fromUtf8("\u2715"), mb::window_font(UI, 9, false),
                          PILL_DISMISS_FG, this);
    dismiss_->setObjectName("pill_dismiss");
    dismiss_->setContentsMargins(4, 4, 4, 4);
    dismiss_->setCursor(Qt::PointingHandCursor);
    dismiss_->installEventFilter(this);
    row->addWidget(dismiss_);
  }

  void place() {
    // Its natural size, with fonts and layout settled, so the first placement already holds.
    ensurePolished();
    for (QWidget* child : findChildren<QWidget*>()) child->ensurePolished();
    layout()->activate();
    resize(sizeHint());
    const auto [x, y] = place_pill(toolbar_rect(), width(), height());
    move(x, y);
  }

  void reopen() {
    deleteLater();
    schedule(REOPEN_DELAY_MS, [] {
      core::guarded("Reopening the result window", [] {
        if (auto pair = LAST_SMART_RESULT()) show_popup(pair->first, pair->second);
      });
    });
  }

  void dismiss() {
    set_last_smart_result(std::nullopt);
    deleteLater();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonRelease) return false;
    core::guarded("Reopen pill", [&] {
      if (watched == reopen_)
        reopen();
      else if (watched == dismiss_)
        dismiss();
    });
    return true;
  }

 private:
  QLabel* reopen_;
  QLabel* dismiss_;
};

// Runs one action; a failure the action does not report itself becomes "Action failed: ".
void run_reported(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    toasts::error_toast(std::string("Action failed: ") + e.what());
  } catch (...) {
    toasts::error_toast("Action failed: unknown error");
  }
}

struct ActionLook {
  std::string bg, fg, hover_bg, hover_fg;
};

// One action button: the whole button lights up while the pointer is over any part of it, and
// a click on any part runs the action. Watches the frame and each of its children.
class ActionButtonFilter final : public QObject {
 public:
  ActionButtonFilter(QFrame* frame, QLabel* name, ActionLook look, std::function<void()> action)
      : QObject(frame),
        frame_(frame),
        name_(name),
        look_(std::move(look)),
        action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
      const bool in = e->type() == QEvent::Enter;
      paint_background(frame_, in ? look_.hover_bg : look_.bg);
      set_fg(name_, in ? look_.hover_fg : look_.fg);
      return false;
    }
    if (e->type() != QEvent::MouseButtonRelease) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    const QPoint at = frame_->mapFromGlobal(me->globalPosition().toPoint());
    if (me->button() == Qt::LeftButton && frame_->rect().contains(at)) run_reported(action_);
    return true;
  }

 private:
  QFrame* frame_;
  QLabel* name_;
  ActionLook look_;
  std::function<void()> action_;
};

void follow_toolbar(QPointer<ReopenPill> pill) {
  if (!pill) return;
  core::guarded("Moving the reopen pill", [&] { pill->place(); });
  schedule(PILL_FOLLOW_MS, [pill] { follow_toolbar(pill); });
}

}  // namespace

void set_refine_enhance(RefineEnhanceFn fn) {
  std::lock_guard lock(g_refine_mutex);
  g_refine_enhance = std::move(fn);
}

std::optional<SmartResult> LAST_SMART_RESULT() {
  return g_last_result;
}
void set_last_smart_result(std::optional<SmartResult> pair) {
  g_last_result = std::move(pair);
}

Rect place_window(int toolbar_x, int toolbar_width, const Rect& monitor) {
  const Rect& mon = monitor.width > 0 && monitor.height > 0 ? monitor : FALLBACK_MONITOR;
  int w = std::clamp(static_cast<int>(std::trunc(mon.width * WIDTH_SHARE)), MIN_WIDTH, MAX_WIDTH);
  int h =
      std::clamp(static_cast<int>(std::trunc(mon.height * HEIGHT_SHARE)), MIN_HEIGHT, MAX_HEIGHT);
  w = std::min(w, mon.width);
  h = std::min(h, mon.height);
  int x = toolbar_x + floor_half(toolbar_width - w);
  int y = mon.y + floor_half(mon.height - h);
  if (x + w > mon.right()) x = mon.right() - w;
  if (x < mon.x) x = mon.x;
  if (y + h > mon.bottom()) y = mon.bottom() - h;
  if (y < mon.y) y = mon.y;
  return {x, y, w, h};
}

std::pair<int, int> place_pill(std::optional<Rect> toolbar, int pill_w, int pill_h) {
  if (!toolbar) return {PILL_FALLBACK_XY, PILL_FALLBACK_XY};
  return {toolbar->x + floor_half(toolbar->width) - floor_half(pill_w),
          toolbar->y - pill_h - PILL_GAP};
}

std::string count_text(const std::string& text) {
  // Words are the stretches between runs of white space, Unicode spaces included.
  std::size_t words = 0;
  bool in_word = false;
  for (uint c : QString::fromStdString(text).toUcs4()) {
    const bool space = QChar::isSpace(static_cast<char32_t>(c));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return std::to_string(words) + " words  \u2022  " +
         std::to_string(velloq::utils::code_point_length(text)) + " characters";
}

// ---------------------------------------------------------------------------------------------

ResultWindow::ResultWindow(const std::string& original_text, const std::string& improved_text,
                           PasteCallback on_paste_callback, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      initial_text_(original_text),
      alt_texts_{improved_text},
      baseline_text_(original_text),
      on_paste_(std::move(on_paste_callback)) {
  setObjectName("quorlan_result_window");
  setWindowTitle("Quorlan");  // no title of its own: counts as one of the program's windows
  colors_ = velloq::theme::get_colors();
  bg_ = mb::theme_color(colors_, "bg", "#2C2C2C");
  secondary_bg_ = mb::theme_color(colors_, "secondary_bg", "#3A3A3A");
  fg_ = mb::theme_color(colors_, "fg", "#FFFFFF");
  secondary_fg_ = mb::theme_color(colors_, "secondary_fg", "#AAAAAA");
  border_ = mb::theme_color(colors_, "border", "#555555");
  actions_bg_ = mb::_hex_blend(secondary_bg_, "#000000", 0.25);
  fade::set_window_alpha(this, 0.0);
  paint_background(this, bg_);
  build();
}

ResultWindow::~ResultWindow() {
  if (core::App* a = core::current(); a && _edit_update_job) a->cancel(_edit_update_job);
}

void ResultWindow::build() {
  bar_ = new mb::MetricsBar(colors_, mb::_read_user_vocabulary(), this);
  bar_->_build_metrics_bar_initial();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(build_header());
  column->addWidget(bar_);
  for (int i = 0; i < 2; ++i) {
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    paint_background(line, border_);
    column->addWidget(line);
  }
  auto* content = new QHBoxLayout;
  content->setSpacing(0);
  content->addWidget(build_panel("BEFORE", false), 1);
  auto* mid = new QWidget(this);
  mid->setFixedWidth(1);
  paint_background(mid, border_);
  content->addWidget(mid);
  content->addWidget(build_panel("AFTER", true), 1);
  auto* side = new QWidget(this);
  side->setFixedWidth(1);
  paint_background(side, border_);
  content->addWidget(side);
  content->addWidget(build_actions());
  column->addLayout(content, 1);

  before_->setPlainText(qs(baseline_text_));
  before_count_->setText(qs(count_text(baseline_text_)));
  after_->setPlainText(qs(alt_texts_[0]));
  after_count_->setText(qs(count_text(alt_texts_[0])));
  version_->setText("1/1");

  const auto m = metrics::_compute_smart_metrics(baseline_text_, alt_texts_[0]);
  bar_->_build_metrics_bar(m, 100, mb::_bjsim(alt_texts_[0], initial_text_),
                           bar_->_voice_score(baseline_text_), bar_->_voice_score(alt_texts_[0]));

  // Copy, Paste and Escape are caught before the text areas see them: a text area would copy
  // only its selection.
  installEventFilter(this);
  before_->installEventFilter(this);
  after_->installEventFilter(this);
}

QWidget* ResultWindow::build_header() {
  header_ = new QWidget(this);
  header_->setObjectName("result_header");
  paint_background(header_, secondary_bg_);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(16, 14, 14, 14);
  row->setSpacing(0);
  row->addWidget(text_label("Smart mode", mb::window_font(UI, 12, true), fg_, header_), 0,
                 Qt::AlignBottom);
  row->addSpacing(4);
  row->addWidget(
      text_label(" Text Enhancement", mb::window_font(UI, 9, false), secondary_fg_, header_), 0,
      Qt::AlignBottom);
  row->addStretch(1);
  close_btn_ = new QLabel(header_);
  close_btn_->setObjectName("result_close");
  if (auto icon = mb::_load_icon("menu_close_x.png", 2)) {
    close_btn_->setPixmap(*icon);
  } else {
    close_btn_->setText(QString::fromUtf8("\u2715"));
    close_btn_->setFont(mb::window_font(UI, 12, true));
    set_fg(close_btn_, CLOSE_MARK);
  }
  close_btn_->setContentsMargins(8, 8, 8, 8);
  close_btn_->setCursor(Qt::PointingHandCursor);
  close_btn_->setAutoFillBackground(true);
  QPalette p = close_btn_->palette();
  p.setColor(QPalette::Window, QColor(qs(secondary_bg_)));
  close_btn_->setPalette(p);
  close_btn_->installEventFilter(this);
  row->addWidget(close_btn_);
  header_->installEventFilter(this);
  return header_;
}

QWidget* ResultWindow::build_panel(const QString& title, bool is_after) {
  auto* panel = new QWidget(this);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* head = new QWidget(panel);
  paint_background(head, secondary_bg_);
  auto* head_row = new QHBoxLayout(head);
  head_row->setContentsMargins(14, 8, 8, 8);
  head_row->setSpacing(0);
  head_row->addWidget(text_label(title, mb::window_font(UI, 8, false), secondary_fg_, head));
  head_row->addStretch(1);
  if (is_after) {
    baseline_btn_ = text_label(QString::fromUtf8("\u21ba  Use as Baseline"),
                               mb::window_font(UI, 8, false), BASELINE_FG, head);
    baseline_btn_->setObjectName("use_as_baseline");
    baseline_btn_->setAutoFillBackground(true);
    QPalette p = baseline_btn_->palette();
    p.setColor(QPalette::Window, QColor(BASELINE_BG));
    baseline_btn_->setPalette(p);
    baseline_btn_->setContentsMargins(10, 4, 10, 4);
    baseline_btn_->setCursor(Qt::PointingHandCursor);
    baseline_btn_->installEventFilter(this);
    head_row->addWidget(baseline_btn_);
    head_row->addSpacing(6);
    back_ =
        text_label(QString::fromUtf8("\u2190"), mb::window_font(UI, 9, true), secondary_fg_, head);
    back_->setObjectName("arrow_back");
    back_->setContentsMargins(4, 4, 4, 4);
    back_->setCursor(Qt::PointingHandCursor);
    back_->installEventFilter(this);
    head_row->addWidget(back_);
    version_ = text_label("1/1", mb::window_font(UI, 8, false), secondary_fg_, head);
    version_->setContentsMargins(2, 2, 2, 2);
    head_row->addWidget(version_);
    forward_ =
        text_label(QString::fromUtf8("\u2192"), mb::window_font(UI, 9, true), secondary_fg_, head);
    forward_->setObjectName("arrow_forward");
    forward_->setContentsMargins(4, 4, 4, 4);
    forward_->setCursor(Qt::PointingHandCursor);
    forward_->installEventFilter(this);
    head_row->addWidget(forward_);
  }
  col->addWidget(head);

  auto* area = new QPlainTextEdit(panel);
  area->setReadOnly(true);
  area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  area->setFrameShape(QFrame::NoFrame);
  area->setFont(mb::window_font(MONO, 10, false));
  area->setStyleSheet(
      QString("QPlainTextEdit { background: %1; color: %2; border: none; padding: 10px 12px; }")
          .arg(qs(bg_), qs(fg_)));
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  velloq::theme::set_widget_style(area->verticalScrollBar(), "Menu.Vertical.TScrollbar");
  col->addWidget(area, 1);

  auto* foot = new QWidget(panel);
  paint_background(foot, secondary_bg_);
  auto* foot_row = new QHBoxLayout(foot);
  foot_row->setContentsMargins(12, 10, 12, 10);
  auto* count = text_label("", mb::window_font(UI, 8, false), secondary_fg_, foot);
  foot_row->addWidget(count);
  foot_row->addStretch(1);
  col->addWidget(foot);

  if (is_after) {
    after_ = area;
    after_count_ = count;
    area->setObjectName("after_text");
    hint_ = new QLabel("  Click to Edit  ", area);
    hint_->setObjectName("edit_hint");
    hint_->setFont(mb::window_font(UI, 8, false));
    hint_->setAutoFillBackground(true);
    QPalette p = hint_->palette();
    p.setColor(QPalette::Window, QColor(qs(mb::_hex_blend(bg_, "#000000", 0.35))));
    p.setColor(QPalette::WindowText, QColor(qs(secondary_fg_)));
    hint_->setPalette(p);
    hint_->setContentsMargins(8, 4, 8, 4);
    hint_->setCursor(Qt::PointingHandCursor);
    hint_->installEventFilter(this);
    area->viewport()->installEventFilter(this);
  } else {
    before_ = area;
    before_count_ = count;
    area->setObjectName("before_text");
  }
  return panel;
}

QFrame* ResultWindow::build_action(const std::string& name, const char* icon, const char* mark,
                                   std::function<void()> action) {
  const std::string colour = name == "Discard" ? DISCARD_RED : ACTION_BLUE;
  auto* frame = new QFrame(this);
  frame->setObjectName(qs("action_" + name));
  paint_background(frame, actions_bg_);
  frame->setCursor(Qt::PointingHandCursor);
  auto* col = new QVBoxLayout(frame);
  col->addStretch(1);
  QLabel* glyph;
  if (auto pm = mb::_load_icon(icon, 3, 2)) {
    glyph = new QLabel(frame);
    glyph->setPixmap(*pm);
  } else {
    glyph = text_label(QString::fromUtf8(mark), mb::window_font(UI, 9, false), colour, frame);
  }
  glyph->setAlignment(Qt::AlignCenter);
  col->addWidget(glyph, 0, Qt::AlignHCenter);
  col->addSpacing(3);
  auto* label = text_label(qs(name), mb::window_font(UI, 8, false), colour, frame);
  label->setObjectName("action_name");
  col->addWidget(label, 0, Qt::AlignHCenter);
  col->addStretch(1);

  const std::string hover_bg = mb::_hex_blend(actions_bg_, "#FFFFFF", 0.1);
  const std::string hover_fg = mb::_hex_blend(colour, "#FFFFFF", 0.35);
  auto* filter = new ActionButtonFilter(frame, label, {actions_bg_, colour, hover_bg, hover_fg},
                                        std::move(action));
  frame->installEventFilter(filter);
  for (QObject* child : frame->children())
    if (auto* w = qobject_cast<QWidget*>(child)) w->installEventFilter(filter);
  actions_[name] = frame;
  return frame;
}

QWidget* ResultWindow::build_actions() {
  auto* panel = new QWidget(this);
  panel->setFixedWidth(ACTIONS_WIDTH);
  paint_background(panel, actions_bg_);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 10, 0, 0);
  col->setSpacing(0);
  auto* title = text_label("ACTIONS", mb::window_font(UI, 8, false), secondary_fg_, panel);
  title->setAlignment(Qt::AlignHCenter);
  col->addWidget(title);
  col->addSpacing(10);
  col->addWidget(build_action("Copy", "smart_menu_copy.png", "\u2398", [this] { do_copy(); }), 1);
  col->addWidget(build_action("Refine", "smart_menu_refine.png", "\u270f", [this] { do_refine(); }),
                 1);
  col->addWidget(build_action("Paste", "smart_menu_paste.png", "\u2399", [this] { do_paste(); }),
                 1);
  col->addWidget(
      build_action("Discard", "smart_menu_discard.png", "\u232b", [this] { do_discard(); }), 1);
  return panel;
}

void ResultWindow::size_and_place() {
  Rect mon = FALLBACK_MONITOR;
  int tx = 0, ty = 0, tw = 0;
  if (auto tb = toolbar_rect()) {
    tx = tb->x;
    ty = tb->y;
    tw = tb->width;
    if (auto m = core::guarded("Finding the toolbar's monitor", [&] {
          return velloq::geometry::_monitor_bounds_for_point(tx + tw / 2.0, ty);
        }))
      mon = *m;
  } else {
    // Without a toolbar the window is centred on the monitor at the origin.
    if (auto m = core::guarded("Finding the monitor",
                               [] { return velloq::geometry::_monitor_bounds_for_point(0, 0); }))
      mon = *m;
    tx = mon.x;
    ty = mon.y;
    tw = mon.width;
  }
  const Rect r = place_window(tx, tw, mon);
  setGeometry(r.x, r.y, r.width, r.height);
}

void ResultWindow::fill_for(const std::string& shown) {
  const auto m = metrics::_compute_smart_metrics(baseline_text_, shown);
  bar_->_build_metrics_bar(m, mb::_bjsim(baseline_text_, initial_text_),
                           mb::_bjsim(shown, initial_text_), bar_->_voice_score(baseline_text_),
                           bar_->_voice_score(shown));
}

void ResultWindow::show_version(int idx) {
  if (idx < 0 || idx >= static_cast<int>(alt_texts_.size())) return;
  current_idx_ = idx;
  const std::string& text = alt_texts_[idx];
  after_->setReadOnly(true);
  after_->setPlainText(qs(text));
  after_count_->setText(qs(count_text(text)));
  version_->setText(QString("%1/%2").arg(idx + 1).arg(alt_texts_.size()));
  fill_for(text);
}

void ResultWindow::step_back() {
  if (current_idx_ > 0) show_version(current_idx_ - 1);
}

void ResultWindow::step_forward() {
  if (current_idx_ + 1 < static_cast<int>(alt_texts_.size())) show_version(current_idx_ + 1);
}

std::string ResultWindow::after_text() const {
  if (!after_) return alt_texts_[current_idx_];
  return ss(after_->toPlainText());
}

void ResultWindow::use_as_baseline() {
  const std::string current = after_text();
  alt_texts_[current_idx_] = current;
  baseline_text_ = current;
  const auto m = metrics::_compute_smart_metrics(current, current);
  const auto voice = bar_->_voice_score(current);
  bar_->_build_metrics_bar(m, 100, 100, voice, voice);
  before_->setPlainText(qs(current));
  before_count_->setText(qs(count_text(current)));
  toasts::info_toast("Baseline updated.");
}

void ResultWindow::begin_edit() {
  after_->setReadOnly(false);
  hint_->hide();
  after_->setFocus(Qt::MouseFocusReason);
}

void ResultWindow::schedule_edit_refresh() {
  core::App* a = core::current();
  if (!a) return refresh_after_edit();
  if (_edit_update_job) a->cancel(_edit_update_job);
  QPointer<ResultWindow> self(this);
  _edit_update_job = a->after(EDIT_REFRESH_MS, [self] {
    if (!self) return;
    self->_edit_update_job = 0;
    core::guarded("Refreshing the metrics", [&] { self->refresh_after_edit(); });
  });
}

void ResultWindow::refresh_after_edit() {
  const std::string text = after_text();
  after_count_->setText(qs(count_text(text)));
  fill_for(text);
}

void ResultWindow::end_edit() {
  if (core::App* a = core::current(); a && _edit_update_job) a->cancel(_edit_update_job);
  _edit_update_job = 0;
  refresh_after_edit();
  after_->setReadOnly(true);
  hint_->show();
  place_hint();
}

void ResultWindow::place_hint() {
  if (!hint_ || !after_) return;
  hint_->adjustSize();
  hint_->move(10, after_->height() - hint_->height() - 10);
  hint_->raise();
}

bool ResultWindow::handle_key(QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
  auto* ke = static_cast<QKeyEvent*>(event);
  const bool ctrl = ke->modifiers() & Qt::ControlModifier;
  const int key = ke->key();
  const bool is_copy = ctrl && key == Qt::Key_C;
  const bool is_paste = ctrl && (key == Qt::Key_Return || key == Qt::Key_Enter);
  const bool is_escape = key == Qt::Key_Escape && !ctrl;
  if (!is_copy && !is_paste && !is_escape) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();  // keeps the key for the key press below
    return true;
  }
  if (is_copy)
    run_action([this] { do_copy(); });
  else if (is_paste)
    run_action([this] { do_paste(); });
  else
    run_action([this] { close_window(true); });
  return true;
}

void ResultWindow::run_action(const std::function<void()>& action) {
  run_reported(action);
}

bool ResultWindow::eventFilter(QObject* watched, QEvent* event) {
  if (closing_) return false;
  if (handle_key(event)) return true;
  const auto type = event->type();
  bool consumed = false;
  core::guarded("Result window event", [&] {
    if (watched == close_btn_) {
      if (type == QEvent::Enter) {
        QPalette p = close_btn_->palette();
        p.setColor(QPalette::Window, QColor(CLOSE_HOVER));
        close_btn_->setPalette(p);
      } else if (type == QEvent::Leave) {
        QPalette p = close_btn_->palette();
        p.setColor(QPalette::Window, QColor(qs(secondary_bg_)));
        close_btn_->setPalette(p);
      } else if (type == QEvent::MouseButtonRelease) {
        close_window(true);
        consumed = true;
      }
      return;
    }
    if (type == QEvent::MouseButtonRelease) {
      if (watched == back_) {
        step_back();
        consumed = true;
      } else if (watched == forward_) {
        step_forward();
        consumed = true;
      } else if (watched == baseline_btn_) {
        run_action([this] { use_as_baseline(); });
        consumed = true;
      } else if (watched == hint_) {
        begin_edit();
        consumed = true;
      }
      return;
    }
    if (after_ && watched == after_->viewport() && type == QEvent::MouseButtonPress &&
        after_->isReadOnly()) {
      begin_edit();
      return;
    }
    if (after_ && watched == after_) {
      if (type == QEvent::KeyRelease && !after_->isReadOnly())
        schedule_edit_refresh();
      else if (type == QEvent::FocusOut && !after_->isReadOnly())
        end_edit();
      else if (type == QEvent::Resize)
        place_hint();
      return;
    }
    if (watched == header_) {
      // Only mouse events are QMouseEvents: every other event reaches here too.
      if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
          type != QEvent::MouseButtonRelease)
        return;
      auto* me = static_cast<QMouseEvent*>(event);
      if (type == QEvent::MouseButtonPress &&
          header_->childAt(me->position().toPoint()) == nullptr) {
        velloq::ui::tooltip::hide_all_tooltips();
        drag_offset_ = me->globalPosition().toPoint() - frameGeometry().topLeft();
        consumed = true;
      } else if (type == QEvent::MouseMove && drag_offset_) {
        velloq::ui::tooltip::hide_all_tooltips();
        move(me->globalPosition().toPoint() - *drag_offset_);
        consumed = true;
      } else if (type == QEvent::MouseButtonRelease) {
        drag_offset_.reset();
      }
    }
  });
  return consumed;
}

QWidget* ResultWindow::action_button(const std::string& name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

QString ResultWindow::version_label() const {
  return version_->text();
}
QString ResultWindow::before_count() const {
  return before_count_->text();
}
QString ResultWindow::after_count() const {
  return after_count_->text();
}

// ---- actions ----

void ResultWindow::do_copy() {
  try {
    platform::clipboard().set_text(after_text());
  } catch (const std::exception& e) {
    toasts::error_toast(std::string("Copy failed: ") + e.what());
    return;
  }
  toasts::success_toast("Copied to clipboard.");
}

void ResultWindow::do_paste() {
  try {
    const std::string text = after_text();
    if (on_paste_) {
      PasteCallback cb = on_paste_;
      close_window(false);
      core::App* a = core::current();
      auto deliver = [cb, text] { core::guarded("Handing the result over", [&] { cb(text); }); };
      if (a)
        a->after(PASTE_CALLBACK_DELAY_MS, deliver);
      else
        deliver();
      return;
    }
    platform::clipboard().set_text(text);
    close_window(false);
    const auto target = pipeline::original_active_window();
    schedule(PASTE_DELAY_MS, [target] {
      try {
        if (target) {
          try {
            platform::windows().activate(target->handle);
          } catch (...) {
            // The paste goes wherever the focus is.
          }
        }
        platform::keyboard().send("ctrl+v");
        toasts::success_toast("Pasted enhanced text.");
      } catch (const std::exception& e) {
        toasts::error_toast(std::string("Paste failed: ") + e.what());
      }
    });
  } catch (const std::exception& e) {
    toasts::error_toast(std::string("Paste failed: ") + e.what());
  }
}

void ResultWindow::do_refine() {
  const std::string input = baseline_text_;
  QPointer<ResultWindow> self(this);
  if (accounts::terms::_gate_action_on_tos(
          "refine_resume",
          [self] {
            if (self) self->run_action([&] { self->do_refine(); });
          },
          "refine"))
    return;
  const bool allowed = core::guarded("Refine precheck", [&] {
                         return addons::_budget_guardrail_precheck_and_reserve(input, true);
                       }).value_or(true);
  if (!allowed) return;
  core::App* a = core::current();
  if (!a) throw std::runtime_error("no application object");

  // Everything the completion touches stays on this thread: the worker carries only texts and
  // hands this record back untouched.
  struct Pending {
    QPointer<ResultWindow> window;
    QPointer<pipeline::loader::Loader> loader;
  };
  auto pending = std::make_shared<Pending>();
  pending->window = self;
  pending->loader = core::guarded("Showing the loader", [] {
                      return pipeline::loader::show_loader();
                    }).value_or(nullptr);

  auto complete = [](std::shared_ptr<Pending> p, velloq::ai_core::EnhanceOutcome outcome) {
    if (p->loader) core::guarded("Closing the loader", [&] { p->loader->safe_destroy(); });
    if (!outcome.text) {
      core::guarded("Refine failure hook", [] {
        core::App* owner = core::current();
        addons::FailedRuntime runtime;
        if (owner) {
          runtime.settings = addons::SettingsRef::of_app(*owner);
          runtime.save_settings = [owner] { owner->save_settings(); };
        }
        addons::registry().on_enhance_failed(runtime);
      });
      toasts::error_toast(outcome.error && !outcome.error->empty()
                              ? "Refine failed: " + *outcome.error
                              : std::string("Refine failed."));
      return;
    }
    // Closed meanwhile (even while still fading out): the new version has nowhere to go.
    if (!p->window || p->window->closing_) return;
    ResultWindow* w = p->window;
    w->alt_texts_.push_back(*outcome.text);
    w->show_version(static_cast<int>(w->alt_texts_.size()) - 1);
    accounts::cache::refresh_user_info_cache_async({}, true);
  };

  auto holder = std::make_shared<std::shared_ptr<Pending>>(pending);
  const bool started = a->workers().start("refine", [a, input, holder, complete] {
    velloq::ai_core::EnhanceOutcome outcome;
    core::guarded("Refine request", [&] { outcome = refine_enhance(input); });
    // The record goes back whole; this thread keeps no reference to it.
    std::shared_ptr<Pending> p = std::move(*holder);
    a->ui_post([p, outcome, complete]() mutable {
      core::guarded("Refine completion", [&] { complete(std::move(p), std::move(outcome)); });
    });
  });
  if (!started) {
    complete(pending, velloq::ai_core::EnhanceOutcome{});
  }
}

void ResultWindow::do_discard() {
  set_last_smart_result(std::nullopt);
  close_window(false);
}

void ResultWindow::close_window(bool with_pill) {
  if (closing_) return;
  closing_ = true;
  if (core::App* a = core::current(); a && _edit_update_job) a->cancel(_edit_update_job);
  _edit_update_job = 0;
  velloq::ui::tooltip::hide_all_tooltips();
  destroy_window(this);
  if (with_pill) {
    schedule(PILL_DELAY_MS,
             [] { core::guarded("Showing the reopen pill", [] { _show_reopen_pill(); }); });
  }
}

// ---------------------------------------------------------------------------------------------

ResultWindow* show_popup(const std::string& original_text, const std::string& improved_text,
                         PasteCallback on_paste_callback) {
  set_last_smart_result(SmartResult{original_text, improved_text});
  auto* w = new ResultWindow(original_text, improved_text, std::move(on_paste_callback),
                             core::root_window());
  try {
    w->size_and_place();
    w->show();
    fade::fade_in(w, WINDOW_ALPHA);
  } catch (...) {
    delete w;
    throw;
  }
  return w;
}

QWidget* _show_reopen_pill() {
  if (!LAST_SMART_RESULT()) return nullptr;
  QPointer<ReopenPill> pill;
  try {
    pill = new ReopenPill;
    fade::set_window_alpha(pill, 0.0);
    pill->place();
    pill->show();
    fade::fade_in(pill, PILL_ALPHA);
  } catch (...) {
    delete pill.data();
    return nullptr;
  }
  g_pill = pill.data();
  schedule(PILL_FIRST_FOLLOW_MS, [pill] { follow_toolbar(pill); });
  schedule(PILL_LIFETIME_MS, [pill] {
    if (pill) pill->dismiss();
  });
  return pill;
}

QWidget* REOPEN_PILL() {
  return g_pill.data();
}

}  // namespace pipeline::result_window
