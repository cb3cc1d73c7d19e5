#include "menu/kit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "velloq/ui/click_sound.h"
#include "velloq/ui/drawing.h"
#include "velloq/ui/layouts.h"
#include "velloq/utils.h"

namespace menu {

namespace {

using velloq::ui::row_layout;

constexpr const char* CLICK_BINDING_NAME = "qz_click_binding";
constexpr int HOVER_LEAVE_CHECK_MS = 1;
constexpr const char* MUTED_FG = "#99A1AF";

// Menu row layout.
constexpr int ROW_PAD_Y = 10;
constexpr int ICON_PAD_BEFORE = 2;
constexpr int ICON_PAD_AFTER = 10;
constexpr int HELPER_INDENT = 34;
constexpr int HELPER_PAD_TOP = 2;
constexpr int ROW_HELPER_WRAP = 520;
// Two-option row layout.
constexpr int TOGGLE_PAD_Y = 4;
constexpr int TOGGLE_PILL_GAP = 6;
constexpr int TOGGLE_HELPER_WRAP = 300;
constexpr int TOGGLE_HELPER_RIGHT = 2;
constexpr int MIN_HELPER_POINTS = 8;
// Pill geometry and the measuring fallback.
constexpr int PILL_PAD_COMPACT = 8;
constexpr int PILL_PAD = 12;
constexpr int PILL_MIN_HEIGHT = 26;
constexpr int PILL_MIN_WIDTH = 36;
constexpr int PILL_LINE_EXTRA = 10;
constexpr int FALLBACK_CHAR_WIDTH = 7;
constexpr int FALLBACK_LINE_HEIGHT = 12;

const core::logging::Logger& log() {
  return core::logging::get_logger("menu");
}

QColor qcolour(const std::string& hex) {
  return QColor(QString::fromStdString(hex));
}

void set_background(QWidget* w, const std::string& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, qcolour(colour));
  w->setPalette(p);
}

void set_foreground(QWidget* w, const std::string& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, qcolour(colour));
  w->setPalette(p);
}

// The colour the widget shows behind its children: that of the nearest widget that paints its
// background, else `fallback`.
QColor painted_background(QWidget* w, const QColor& fallback) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (p->autoFillBackground()) return p->palette().color(p->backgroundRole());
  return fallback;
}

// The parent's vertical box layout (made when the parent has no layout yet), or nullptr when
// the parent is laid out otherwise.
QBoxLayout* column_of(QWidget* parent) {
  if (!parent) return nullptr;
  if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) return box;
  if (parent->layout()) return nullptr;
  auto* box = new QVBoxLayout(parent);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  return box;
}

void add_across(QWidget* parent, QWidget* child, int above, int below) {
  QBoxLayout* box = column_of(parent);
  if (!box) return;
  if (above > 0) box->addSpacing(above);
  box->addWidget(child);
  if (below > 0) box->addSpacing(below);
}

// The text broken into lines no wider than `wrap_px` at blanks (a single word wider than that
// keeps its own line), as a label with a wrap length lays it out.
QString wrap_text(const QString& text, const QFont& font, int wrap_px) {
  const QFontMetrics fm(font);
  QStringList out;
  for (const QString& para : text.split('\n')) {
    QString line;
    for (const QString& word : para.split(' ', Qt::SkipEmptyParts)) {
      const QString candidate = line.isEmpty() ? word : line + ' ' + word;
      if (!line.isEmpty() && fm.horizontalAdvance(candidate) > wrap_px) {
        out << line;
        line = word;
      } else {
        line = candidate;
      }
    }
    out << line;
  }
  return out.join('\n');
}

QLabel* helper_label(QWidget* parent, const QString& text, const QFont& font,
                     const std::string& colour, int wrap_px) {
  auto* label = new QLabel(wrap_text(text, font, wrap_px), parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  set_foreground(label, colour);
  return label;
}

QLabel* icon_label(QWidget* parent, const QPixmap& pix) {
  auto* label = new QLabel(parent);
  label->setPixmap(pix);
  label->setFixedSize(pix.deviceIndependentSize().toSize());
  return label;
}

// A row across the parent: the outer frame (the row, then any helper text under it) and the row
// itself, starting with the kit's icon for the key when there is one.
struct IconRow {
  QFrame* outer = nullptr;
  QVBoxLayout* column = nullptr;
  QFrame* row = nullptr;
  QHBoxLayout* line = nullptr;
  QPointer<QLabel> icon;
  QPixmap normal;
  QPixmap hover;
};

IconRow icon_row(const KitContext& kit, QWidget* parent, const std::string& icon_key, int pad_y,
                 const char* icon_step) {
  IconRow r;
  r.outer = new QFrame(parent);
  r.outer->setFrameShape(QFrame::NoFrame);
  set_background(r.outer, kit.colour("secondary_bg", "#3C3C3C"));
  r.column = new QVBoxLayout(r.outer);
  r.column->setContentsMargins(0, 0, 0, 0);
  r.column->setSpacing(0);
  add_across(parent, r.outer, pad_y, pad_y);

  r.row = new QFrame(r.outer);
  r.row->setFrameShape(QFrame::NoFrame);
  r.line = row_layout(r.row);
  r.column->addWidget(r.row);

  core::guarded(icon_step, [&] {
    if (kit._icon) r.normal = kit._icon(icon_key, false);
    if (!r.normal.isNull() && kit._icon) r.hover = kit._icon(icon_key, true);
  });
  if (!r.normal.isNull()) {
    r.line->addSpacing(ICON_PAD_BEFORE);
    r.icon = icon_label(r.row, r.normal);
    r.line->addWidget(r.icon);
    r.line->addSpacing(ICON_PAD_AFTER);
  }
  return r;
}

// The hover binding of one group: one filter for all of its widgets.
class HoverBinding final : public QObject {
 public:
  HoverBinding(QWidget* group, std::function<void()> on_enter, std::function<void()> on_leave)
      : QObject(group),
        group_(group),
        on_enter_(std::move(on_enter)),
        on_leave_(std::move(on_leave)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Enter) {
      core::guarded("hover enter", [&] {
        if (on_enter_) on_enter_();
      });
    } else if (event->type() == QEvent::Leave) {
      schedule_leave_check();
    }
    return false;
  }

 private:
  void schedule_leave_check() {
    QPointer<HoverBinding> self(this);
    const auto check = [self] {
      if (!self) return;
      core::guarded("hover leave", [&] { self->leave_if_outside(); });
    };
    core::App* app = core::current();
    if (!app) return check();
    app->after(HOVER_LEAVE_CHECK_MS, check);
  }

  void leave_if_outside() {
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under && group_ && _is_descendant(group_, under)) return;
    if (on_leave_) on_leave_();
  }

  QPointer<QWidget> group_;
  std::function<void()> on_enter_;
  std::function<void()> on_leave_;
};

// The press binding of one widget; a later binding of the same widget replaces its handler.
class ClickBinding final : public QObject {
 public:
  explicit ClickBinding(QWidget* widget) : QObject(widget) {
    setObjectName(CLICK_BINDING_NAME);
    widget->installEventFilter(this);
  }
  std::function<void(QMouseEvent*)> handler;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
      return false;
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton) return false;
    // Qt hands a press that a child left unanswered on to its parent. A child without a
    // binding of its own was added after the group was bound: its presses are not the group's.
    auto* widget = static_cast<QWidget*>(watched);
    if (QWidget* child = widget->childAt(press->position().toPoint()); child && child != widget)
      return true;
    velloq::ui::_emit_click_sound_immediate();
    const auto run = handler;  // the handler may rebind or destroy this widget
    core::guarded("menu click handler", [&] {
      if (run) run(press);
    });
    return true;
  }
};

void bind_click_one(QWidget* w, const std::function<void(QMouseEvent*)>& handler) {
  core::guarded("click binding", [&] {
    auto* binding = w->findChild<ClickBinding*>(CLICK_BINDING_NAME, Qt::FindDirectChildrenOnly);
    if (!binding) binding = new ClickBinding(w);
    binding->handler = handler;
  });
  core::guarded("click cursor", [&] { w->setCursor(Qt::PointingHandCursor); });
}

std::string first_of(const ColorMap& colors, std::initializer_list<std::string_view> keys,
                     std::string_view fallback) {
  for (std::string_view k : keys)
    if (auto it = colors.find(k); it != colors.end()) return it->second;
  return std::string(fallback);
}

}  // namespace

std::string KitContext::colour(std::string_view key, std::string_view fallback) const {
  auto it = colors.find(key);
  return it != colors.end() ? it->second : std::string(fallback);
}

QPixmap _icon(const toolbar::MenuIcons& icons, const std::string& key, bool hover) {
  if (hover) {
    if (auto it = icons.find(key + "_hover"); it != icons.end() && !it->second.isNull())
      return it->second;
  }
  auto it = icons.find(key);
  return it != icons.end() ? it->second : QPixmap();
}

// ---- colours ----

std::optional<std::array<int, 3>> _hex_to_rgb(std::string_view colour) {
  const std::string s = velloq::utils::trim(colour);
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  std::array<int, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = s[1 + i * 2 + j];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return std::nullopt;
      v = v * 16 + d;
    }
    rgb[i] = v;
  }
  return rgb;
}

std::string _blend_hex(std::string_view a, std::string_view b, double t) {
  const auto ra = _hex_to_rgb(a);
  const auto rb = _hex_to_rgb(b);
  if (!ra || !rb) return std::string(a);
  const double w = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
  char out[8];
  int ch[3];
  for (int i = 0; i < 3; ++i) {
    const double v = (*ra)[i] * (1.0 - w) + (*rb)[i] * w;
    ch[i] = std::clamp(static_cast<int>(velloq::utils::round_half_even(v)), 0, 255);
  }
  std::snprintf(out, sizeof out, "#%02x%02x%02x", ch[0], ch[1], ch[2]);
  return out;
}

// ---- groups ----

void _bind_click_recursive(QWidget* widget, std::function<void(QMouseEvent*)> handler) {
  if (!widget) return;
  bind_click_one(widget, handler);
  for (QWidget* child : widget->findChildren<QWidget*>()) bind_click_one(child, handler);
}

void _bind_click_recursive(QWidget* widget, std::function<void()> handler) {
  _bind_click_recursive(widget, std::function<void(QMouseEvent*)>([handler](QMouseEvent*) {
                          if (handler) handler();
                        }));
}

bool _is_descendant(const QWidget* group, const QWidget* candidate) {
  if (!group || !candidate) return false;
  for (const QWidget* w = candidate; w; w = w->parentWidget())
    if (w == group) return true;
  return false;
}

void _bind_hover_recursive(QWidget* widget, std::function<void()> on_enter,
                           std::function<void()> on_leave) {
  if (!widget) return;
  core::guarded("hover binding", [&] {
    auto* binding = new HoverBinding(widget, std::move(on_enter), std::move(on_leave));
    widget->installEventFilter(binding);
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(binding);
  });
}

// ---- the menu row ----

namespace {

// The row's icon takes its hover look while the pointer is over `area`.
void bind_icon_hover(QWidget* area, const IconRow& r) {
  if (!r.icon || r.hover.isNull()) return;
  const QPointer<QLabel> icon = r.icon;
  _bind_hover_recursive(
      area,
      [icon, hover = r.hover] {
        if (icon) icon->setPixmap(hover);
      },
      [icon, normal = r.normal] {
        if (icon) icon->setPixmap(normal);
      });
}

}  // namespace

QFrame* _menu_item(const KitContext& kit, QWidget* parent, const QString& text,
                   const std::string& icon_key, std::function<void()> command,
                   const MenuItemOptions& options) {
  IconRow r = icon_row(kit, parent, icon_key, ROW_PAD_Y, "menu row icon");
  auto* label = new QLabel(text, r.row);
  label->setFont(kit._menu_label_font);
  set_foreground(label, kit.colour("fg", "#EAEAEA"));
  r.line->addWidget(label);
  r.line->addStretch(1);

  if (!options.helper_text.isEmpty()) {
    core::guarded("menu row helper", [&] {
      auto* helper = helper_label(r.outer, options.helper_text,
                                  options.helper_font.value_or(kit._menu_helper_font),
                                  kit.colour("secondary_fg", MUTED_FG), ROW_HELPER_WRAP);
      r.column->addSpacing(HELPER_PAD_TOP);
      auto* indent = new QHBoxLayout;
      indent->setContentsMargins(HELPER_INDENT, 0, 0, 0);
      indent->addWidget(helper, 0, Qt::AlignLeft);
      indent->addStretch(1);
      r.column->addLayout(indent);
    });
  }

  const bool close_after = options.close_after;
  const auto close = kit._close_hamburger_popup;
  _bind_click_recursive(r.outer, [command = std::move(command), close_after, close] {
    core::guarded("menu row command", [&] {
      if (command) command();
    });
    if (close_after && close) core::guarded("_close_hamburger_popup", [&] { close(); });
  });

  bind_icon_hover(r.outer, r);
  return r.outer;
}

// ---- the pill ----

PillGeometry _pill_geometry(int text_width, int line_height, bool compact) {
  const int pad = compact ? PILL_PAD_COMPACT : PILL_PAD;
  PillGeometry g;
  g.height = std::max(PILL_MIN_HEIGHT, line_height + PILL_LINE_EXTRA);
  g.width = std::max(PILL_MIN_WIDTH, text_width + 2 * pad);
  g.radius = g.height / 2;
  return g;
}

PillColours _pill_colours(const ColorMap& c, const std::string& variant, bool active,
                          bool enabled) {
  PillColours out;
  // Last resorts for a table that lacks every key of a cell: the dark theme's values.
  if (!enabled) {
    out.fill = first_of(c, {"switch_bg", "secondary_bg"}, "#5A5A5A");
    out.text = first_of(c, {"secondary_fg"}, MUTED_FG);
  } else if (variant == "primary") {
    out.fill = first_of(c, {"accent", "switch_on_bg", "fg"}, "#51A2FF");
    out.text = first_of(c, {"accent_fg", "switch_on_fg", "secondary_bg"}, "#FFFFFF");
  } else if (variant == "neutral" || variant == "secondary") {
    out.fill = first_of(c, {"switch_bg", "secondary_bg"}, "#5A5A5A");
    out.text = first_of(c, {"switch_fg", "fg"}, "#CCCCCC");
  } else if (variant == "outline") {
    out.fill.reset();
    out.text = first_of(c, {"fg"}, "#EAEAEA");
  } else if (active) {
    out.fill = first_of(c, {"switch_on_bg", "accent"}, "#51A2FF");
    out.text = first_of(c, {"switch_on_fg", "accent_fg"}, "#FFFFFF");
  } else {
    out.fill = first_of(c, {"switch_bg", "secondary_bg"}, "#5A5A5A");
    out.text = first_of(c, {"switch_fg", "fg"}, "#CCCCCC");
  }
  if (variant == "outline")
    out.outline = first_of(c, {"switch_fg", "secondary_fg"}, "#CCCCCC");
  else if (enabled && active)
    out.outline = first_of(c, {"switch_on_bg", "accent", "border"}, "#51A2FF");
  else
    out.outline = first_of(c, {"border"}, "#4A4A4A");
  return out;
}

Pill::Pill(QWidget* parent, QString text, bool active, std::function<void()> on_click,
           std::string variant, PillColours colours, PillGeometry geometry, QFont font,
           QColor background, bool enabled)
    : QWidget(parent),
      text_(std::move(text)),
      active_(active),
      on_click_(std::move(on_click)),
      variant_(std::move(variant)),
      colours_(std::move(colours)),
      geometry_(geometry),
      font_(std::move(font)),
      background_(std::move(background)),
      enabled_(enabled) {
  setFixedSize(geometry_.width, geometry_.height);
  core::guarded("pill cursor",
                [&] { setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor); });
}

void Pill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  const QBrush fill = colours_.fill ? QBrush(qcolour(*colours_.fill)) : QBrush(Qt::NoBrush);
  velloq::ui::create_rounded_rectangle(p, 1, 1, geometry_.width - 1, geometry_.height - 1,
                                       geometry_.radius, fill, QPen(qcolour(colours_.outline), 1));
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.setFont(font_);
  p.setPen(qcolour(colours_.text));
  const double cx = geometry_.width / 2;
  const double cy = geometry_.height / 2;
  p.drawText(QRectF(cx - geometry_.width, cy - geometry_.height, 2.0 * geometry_.width,
                    2.0 * geometry_.height),
             Qt::AlignCenter, text_);
}

void Pill::mousePressEvent(QMouseEvent* event) {
  press(event);
}

void Pill::mouseDoubleClickEvent(QMouseEvent* event) {
  press(event);
}

void Pill::press(QMouseEvent* event) {
  // A disabled pill has no binding, but its presses do not reach the widgets around it either.
  event->accept();
  if (!enabled_ || event->button() != Qt::LeftButton) return;
  velloq::ui::_emit_click_sound_immediate();
  const auto action = on_click_;  // the action may destroy this pill
  const std::string label = text_.toStdString();
  try {
    if (action) action();
  } catch (const std::exception& e) {
    log().log_with_trace(core::logging::Level::ERROR, "Pill click failed: " + label, e.what());
  } catch (...) {
    log().error("Pill click failed: " + label);
  }
}

Pill* _pill(const KitContext& kit, QWidget* parent, const QString& text, bool active,
            std::function<void()> on_click, const std::string& variant,
            const PillOptions& options) {
  const QFont font = options.font_override.value_or(kit._menu_value_bold_font);
  int text_width = 0;
  int line_height = 0;
  const bool measured = core::guarded("pill measure", [&] {
    const QFontMetrics fm(font);
    text_width = fm.horizontalAdvance(text);
    line_height = fm.height();
  });
  if (!measured || line_height <= 0) {
    text_width = FALLBACK_CHAR_WIDTH * static_cast<int>(text.toUcs4().size());
    line_height = FALLBACK_LINE_HEIGHT;
  }
  const PillGeometry geometry = _pill_geometry(text_width, line_height, options.compact);
  const PillColours colours = _pill_colours(kit.colors, variant, active, options.enabled);
  const QColor background =
      painted_background(parent, qcolour(kit.colour("secondary_bg", "#3C3C3C")));
  return new Pill(parent, text, active, std::move(on_click), variant, colours, geometry, font,
                  background, options.enabled);
}

// ---- the two-option row ----

namespace {

struct ToggleRow {
  bool left = true;
  QPointer<QFrame> holder;
  KitContext kit;
  QString left_text, right_text;
  std::function<void(bool)> choose;
  bool enabled = true;
};

void render_toggle(const std::shared_ptr<ToggleRow>& row);

constexpr const char* TOGGLE_STATE_NAME = "qz_toggle_state";

// The row frame's handle on its state, for the side to be set from outside.
class ToggleRowState final : public QObject {
 public:
  ToggleRowState(QObject* row, const std::shared_ptr<ToggleRow>& state)
      : QObject(row), state_(state) {
    setObjectName(TOGGLE_STATE_NAME);
  }
  std::shared_ptr<ToggleRow> state() const { return state_.lock(); }

 private:
  std::weak_ptr<ToggleRow> state_;
};

std::shared_ptr<ToggleRow> toggle_state_of(const QFrame* row) {
  if (!row) return nullptr;
  const auto* handle =
      row->findChild<ToggleRowState*>(TOGGLE_STATE_NAME, Qt::FindDirectChildrenOnly);
  return handle ? handle->state() : nullptr;
}

void choose_side(const std::shared_ptr<ToggleRow>& row, bool left) {
  row->left = left;
  const std::weak_ptr<ToggleRow> weak = row;
  const auto again = [weak] {
    if (auto r = weak.lock()) core::guarded("two-option row", [&] { render_toggle(r); });
  };
  if (core::App* app = core::current())
    app->scheduler().idle(again);
  else
    again();
  if (row->choose) row->choose(left);
}

void render_toggle(const std::shared_ptr<ToggleRow>& row) {
  QFrame* holder = row->holder;
  if (!holder) return;
  auto* line = qobject_cast<QHBoxLayout*>(holder->layout());
  if (!line) return;
  // The old pills may be the ones whose press led here: they go once the event has ended.
  while (QLayoutItem* item = line->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  PillOptions opts;
  opts.enabled = row->enabled;
  opts.font_override = row->kit._menu_label_font;
  opts.compact = true;
  // The row owns the pills' actions through the holder: a pill outliving its row does nothing.
  const std::weak_ptr<ToggleRow> weak = row;
  auto* left = _pill(
      row->kit, holder, row->left_text, row->left,
      [weak] {
        if (auto r = weak.lock()) choose_side(r, true);
      },
      "toggle", opts);
  line->addWidget(left);
  line->addSpacing(TOGGLE_PILL_GAP);
  auto* right = _pill(
      row->kit, holder, row->right_text, !row->left,
      [weak] {
        if (auto r = weak.lock()) choose_side(r, false);
      },
      "toggle", opts);
  line->addWidget(right);
  left->show();
  right->show();
}

}  // namespace

QFrame* _make_two_option_toggle_row(const KitContext& kit, QWidget* parent, const QString& label,
                                    const std::string& icon_key, const QString& left_text,
                                    const QString& right_text, std::function<bool()> is_left,
                                    std::function<void(bool)> choose,
                                    const ToggleRowOptions& options) {
  IconRow r = icon_row(kit, parent, icon_key, TOGGLE_PAD_Y, "two-option row icon");
  auto* text = new QLabel(label, r.row);
  text->setFont(kit._menu_label_font);
  set_foreground(text, kit.colour("fg", "#EAEAEA"));
  text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (options.label_fixed_width > 0)
    text->setFixedWidth(options.label_fixed_width *
                        QFontMetrics(kit._menu_label_font).averageCharWidth());
  r.line->addWidget(text);
  r.line->addStretch(1);

  auto state = std::make_shared<ToggleRow>();
  new ToggleRowState(r.row, state);
  state->kit = kit;
  state->left_text = left_text;
  state->right_text = right_text;
  state->choose = std::move(choose);
  state->enabled = options.enabled;
  core::guarded("two-option row query", [&] { state->left = is_left ? is_left() : true; });
  auto* holder = new QFrame(r.row);
  holder->setFrameShape(QFrame::NoFrame);
  row_layout(holder);
  state->holder = holder;
  r.line->addWidget(holder, 0, Qt::AlignRight | Qt::AlignVCenter);
  // The row's state lives as long as its holder: the connection keeps it until then.
  QObject::connect(holder, &QObject::destroyed, [state] {});
  render_toggle(state);

  if (options.enable_icon_hover) bind_icon_hover(r.row, r);

  const QString helper = options.helper_text.trimmed();
  if (!helper.isEmpty()) {
    core::guarded("two-option row helper", [&] {
      QFont font = options.helper_font.value_or(kit._menu_label_font);
      if (!options.helper_font) {
        const double size = kit._menu_label_font.pointSizeF();
        font.setPointSizeF(std::max<double>(MIN_HELPER_POINTS, size - 1));
      }
      auto* label_w = helper_label(r.outer, helper, font, kit.colour("secondary_fg", MUTED_FG),
                                   TOGGLE_HELPER_WRAP);
      r.column->addSpacing(HELPER_PAD_TOP);
      auto* indent = new QHBoxLayout;
      indent->setContentsMargins(HELPER_INDENT, 0, TOGGLE_HELPER_RIGHT, 0);
      indent->addWidget(label_w, 1);
      r.column->addLayout(indent);
    });
  }
  return r.row;
}

void _set_two_option_toggle_side(QFrame* row, bool left) {
  const auto state = toggle_state_of(row);
  if (!state) return;
  state->left = left;
  render_toggle(state);
}

std::optional<bool> _two_option_toggle_side(const QFrame* row) {
  const auto state = toggle_state_of(row);
  if (!state) return std::nullopt;
  return state->left;
}

}  // namespace menu
