#include "menu/sections/appearance.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "accounts/telemetry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "menu/kit.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/section_widgets.h"
#include "toolbar/menu_icons.h"
#include "toolbar/shortcuts_map.h"
#include "toolbar/toolbar.h"
#include "velloq/imaging.h"
#include "velloq/ui/click_sound.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/ui/tooltip.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using widgets::column_layout;
using widgets::paint;
using widgets::qcolour;
using widgets::row_layout;
using widgets::set_fg;
using widgets::text_label;

namespace fs = std::filesystem;
using core::guarded;
using velloq::utils::truthy;

// ---- colours the theme table may lack ----
constexpr const char* FG_DEFAULT = "#EAEAEA";
constexpr const char* MUTED_DEFAULT = "#99A1AF";
constexpr const char* DIVIDER_DEFAULT = "#3A3F4B";
constexpr const char* RAIL_BORDER_DEFAULT = "#444444";
constexpr const char* RAIL_BG_DEFAULT = "#2E2E2E";
constexpr const char* SECTION_BG_DEFAULT = "#3C3C3C";
constexpr const char* ACCENT_DEFAULT = "#007ACC";
constexpr const char* TRACK_LIGHT = "#BBBBBB";
constexpr const char* TRACK_DARK = "#9CA3AF";
constexpr const char* THUMB_OUTLINE_DARK = "#FFFFFF";
constexpr const char* SELECTED_TEXT = "#FFFFFF";

// ---- spacing, top to bottom ----
constexpr int DIVIDER_ABOVE = 18;
constexpr int TITLE_INDENT = 2;    // the title row's icon or glyph from the left
constexpr int TITLE_ICON_GAP = 8;  // icon or glyph to the title
constexpr int THEME_ABOVE = 12;
constexpr int THEME_BELOW = 6;
constexpr int THEME_ROW_GAP = 4;
constexpr int PILL_GAP = 6;
constexpr int BLOCK_ABOVE = 14;
constexpr int BLOCK_BELOW = 4;
constexpr int OPACITY_TITLE_BELOW = 2;
constexpr int GLYPH_MIN_POINTS = 17;
constexpr int GLYPH_EXTRA_POINTS = 9;
constexpr int VALUE_CHARS = 4;
constexpr int VALUE_GAP = 6;
constexpr int HEAD_IMAGE = 18;
constexpr int HEAD_IMAGE_GAP = 6;
constexpr int HEAD_DESCRIPTION_BELOW = 6;
constexpr int CARD_MARGIN_Y = 4;
constexpr int CARD_PAD_X = 12;
constexpr int CARD_PAD_Y = 2;
constexpr int FULL_CAPTION_ABOVE = 8;
constexpr int MINI_CAPTION_ABOVE = 10;
constexpr int CAPTION_BELOW = 6;
constexpr int MOCK_BELOW = 10;
constexpr int RAIL_PAD = 4;
constexpr int MOCK_LABEL_PAD = 8;
constexpr int MOCK_SEP_PAD_X = 1;
constexpr int MOCK_SEP_PAD_Y = 4;
constexpr int NOTE_DESCRIPTION_BELOW = 14;
constexpr int CORNERS_LEFT = 16;
constexpr int CORNERS_ABOVE = 12;
constexpr int CORNERS_BELOW = 16;
constexpr int CORNER_GAP = 4;
constexpr int CORNER_AUTO_ABOVE = 8;
constexpr int CORNER_PAD_X = 10;
constexpr int CORNER_PAD_Y = 6;
constexpr int SYNC_SHORT_MS = 90;
constexpr int SYNC_LONG_MS = 220;
constexpr int DEBUG_AFTER_MOVE_MS = 150;
constexpr double HIDDEN_ALPHA = 0.02;

constexpr const char* THEME_GLYPH_ICON = "theme";
constexpr const char* OPACITY_GLYPH = "\u25D1";
constexpr const char* BELL_GLYPH = "\U0001F514";
constexpr const char* HEAD_IMAGE_LIGHT = "menu_appearance_toolbar_visibility_light.png";
constexpr const char* HEAD_IMAGE_DARK = "menu_appearance_toolbar_visibility_dark.png";
constexpr const char* BRAND_LIGHT = "icon_transparent.png";
constexpr const char* BRAND_DARK = "icon_transparent_white.png";

// Button key -> the toolbar's file.
const std::map<std::string, std::string>& MOCK_FILES() {
  static const std::map<std::string, std::string> files = {
      {"drag", "1_move.png"},        {"fast", "2_fast_mode.png"},
      {"smart", "3_smart_mode.png"}, {"manual", "4_manual_mode.png"},
      {"play", "6_runai.png"},       {"addons", "6_addons.png"},
      {"pin", "7_pin.png"},          {"minimal", "8_mini_bar.png"},
      {"tray", "9_hide.png"},        {"menu", "10_menu.png"},
      {"close", "11_exit.png"}};
  return files;
}
// A separator stands before these keys in a mock.
bool separator_before(const std::string& key) {
  return key == "addons" || key == "menu" || key == "close" || key == "brand";
}

QFrame* plain_frame(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::NoFrame);
  return f;
}

std::string absolute_text(const fs::path& file) {
  std::error_code ec;
  const fs::path abs = fs::absolute(file, ec);
  return (ec ? file : abs).string();
}

bool file_exists(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

json live_settings() {
  core::App* a = core::current();
  return a ? a->settings() : json::object();
}

void log_event(const std::string& type, const json& data) {
  guarded("log_event " + type, [&] { accounts::telemetry::log_event(type, data); });
}

std::string layout_key(bool minimal) {
  return minimal ? "toolbar_icons_minimal" : "toolbar_icons_full";
}

// The toolbar lays its buttons out again: through its layout hook while a build publishes it,
// else by a new build.
void relayout_toolbar() {
  guarded("toolbar re-layout", [] {
    QWidget* root = core::root_window();
    if (root && root->property("_update_toolbar_layout").toBool())
      toolbar::update_toolbar_layout();
    else
      toolbar::start_mode_selector();
  });
}

// ---- the section's state ----

struct Mock {
  bool minimal = false;
  std::string name;   // "full" or "minimal", as the events name the layout
  std::string theme;  // the theme its images were made for
  std::vector<std::pair<std::string, QPointer<QLabel>>> labels;
  // Key -> (on image, off image); null images for a missing file.
  std::map<std::string, std::pair<QPixmap, QPixmap>> images;
};

struct State {
  QPointer<MenuWindow> popup;
  QPointer<QFrame> frame;
  QPointer<QScrollArea> canvas;
  KitContext kit;
  QFont label_font;
  std::string theme;
  std::string fg, muted, accent, border, section_bg;
  // Theme.
  QPointer<QFrame> pills_holder;
  // Opacity.
  int opacity = OPC_DEFAULT;
  QPointer<QLabel> value_label;
  QPointer<OpacitySlider> slider;
  // Button visibility.
  Mock full, mini;
  // Notification position.
  std::string corner;
  std::vector<std::pair<std::string, QPointer<QLabel>>> corner_buttons;
  core::TaskId preview_job = 0;
  // Diagnostics.
  bool debug_pending = false;
};
using StateRef = std::weak_ptr<State>;

// The section's state lives as long as its frame.
class StateHolder final : public QObject {
 public:
  StateHolder(QObject* owner, std::shared_ptr<State> state)
      : QObject(owner), state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// With diagnostics on, where the section's controls sit in the menu window (the end-to-end
// tests click them by it).
void debug_items(const std::shared_ptr<State>& st) {
  if (!core::logging::_env_flag("VELLOQ_DEBUG")) return;
  MenuWindow* win = st->popup;
  if (!win || !st->frame || !st->frame->isVisible()) return;
  std::string line = "[DEBUG] appearance items:";
  const auto add = [&](const std::string& name, QWidget* w) {
    if (!w || !w->isVisibleTo(win)) return;
    const QPoint p = w->mapTo(win, QPoint(0, 0));
    line += " " + name + "=" + std::to_string(p.x()) + "," + std::to_string(p.y()) + "," +
            std::to_string(w->width()) + "," + std::to_string(w->height());
  };
  if (st->pills_holder)
    for (Pill* pill : st->pills_holder->findChildren<Pill*>())
      add("theme_" + pill->text().toLower().toStdString(), pill);
  add("slider", st->slider);
  for (const Mock* m : {&st->full, &st->mini})
    for (const auto& [key, label] : m->labels) add("mock_" + m->name + "_" + key, label);
  for (const auto& [key, button] : st->corner_buttons) add("corner_" + key, button);
  if (st->canvas) add("canvas", st->canvas->viewport());
  core::logging::print_line(line);
}

// ---- theme ----

void render_theme_pills(const std::shared_ptr<State>& st);

void pick_theme(const StateRef& ref, bool want_light) {
  auto st = ref.lock();
  if (!st) return;
  if (want_light == (current_theme_name() == "light")) return;
  guarded("toggle_theme", [] { toolbar::controls().toggle_theme(); });
  // The switch rebuilds the open menu by a later call: this row normally still stands here.
  if (st->pills_holder) render_theme_pills(st);
  debug_items(st);
}

void render_theme_pills(const std::shared_ptr<State>& st) {
  QFrame* holder = st->pills_holder;
  if (!holder) return;
  auto* line = qobject_cast<QHBoxLayout*>(holder->layout());
  if (!line) return;
  // The old pills may be the ones whose press led here: they go once that event has ended.
  while (QLayoutItem* item = line->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const bool light = current_theme_name() == "light";
  PillOptions opts;
  opts.font_override = st->label_font;
  opts.compact = true;
  const StateRef ref = st;
  Pill* left = _pill(
      st->kit, holder, QStringLiteral("Light"), light, [ref] { pick_theme(ref, true); }, "toggle",
      opts);
  line->addWidget(left);
  line->addSpacing(PILL_GAP);
  Pill* right = _pill(
      st->kit, holder, QStringLiteral("Dark"), !light, [ref] { pick_theme(ref, false); }, "toggle",
      opts);
  line->addWidget(right);
  left->show();
  right->show();
}

void build_theme_block(const std::shared_ptr<State>& st, MenuBuildContext& ctx, QFrame* block) {
  auto* v = column_layout(block);
  auto* title = new QWidget(block);
  auto* tl = row_layout(title);
  tl->addSpacing(TITLE_INDENT);
  QPixmap icon;
  guarded("theme icon", [&] { icon = ctx._icon(THEME_GLYPH_ICON); });
  if (!icon.isNull()) {
    auto* il = new QLabel(title);
    il->setPixmap(icon);
    il->setFixedSize(icon.deviceIndependentSize().toSize());
    tl->addWidget(il, 0, Qt::AlignVCenter);
    tl->addSpacing(TITLE_ICON_GAP);
  }
  tl->addWidget(text_label(title, QStringLiteral("Theme Color"), ctx._menu_label_font, st->fg), 0,
                Qt::AlignVCenter);
  tl->addStretch(1);
  v->addWidget(title);
  v->addSpacing(THEME_ROW_GAP);

  auto* line = new QWidget(block);
  auto* ll = row_layout(line);
  ll->addWidget(text_label(line, QStringLiteral("Switch between Light and Dark interface."),
                           ctx._menu_note_font, st->muted),
                0, Qt::AlignVCenter);
  ll->addStretch(1);
  auto* holder = plain_frame(line);
  holder->setObjectName("appearance_theme_pills");
  row_layout(holder);
  ll->addWidget(holder, 0, Qt::AlignRight | Qt::AlignVCenter);
  v->addWidget(line);
  st->pills_holder = holder;
  render_theme_pills(st);
}

// ---- opacity ----

void _on_opacity_change(const std::shared_ptr<State>& st, int value) {
  st->opacity = value;
  if (st->value_label) st->value_label->setText(QString::number(value) + "%");
  guarded("toolbar_opacity save", [&] {
    if (core::App* a = core::current()) a->set_setting("toolbar_opacity", value);
  });
  const double alpha = value / 100.0;
  // A hidden toolbar keeps its alpha: its next reveal goes to the stored value.
  guarded("toolbar alpha", [&] {
    QWidget* root = core::root_window();
    if (root && velloq::ui::fade::window_alpha(root) > HIDDEN_ALPHA)
      velloq::ui::fade::set_window_alpha(root, alpha);
  });
  guarded("shortcut map alpha", [&] {
    QWidget* map = toolbar::SHORTCUTS_MAP_OVERLAY();
    if (toolbar::_overlay_exists(map)) velloq::ui::fade::set_window_alpha(map, alpha);
  });
}

void build_opacity_block(const std::shared_ptr<State>& st, MenuBuildContext& ctx, QFrame* block) {
  auto* v = column_layout(block);
  auto* title = new QWidget(block);
  auto* tl = row_layout(title);
  tl->addSpacing(TITLE_INDENT);
  QFont glyph_font = ctx._menu_label_font;
  guarded("opacity glyph font", [&] {
    const int points = ctx._menu_label_font.pointSize();
    glyph_font.setPointSize(std::max(GLYPH_MIN_POINTS, points + GLYPH_EXTRA_POINTS));
  });
  tl->addWidget(text_label(title, QString::fromUtf8(OPACITY_GLYPH), glyph_font, st->muted), 0,
                Qt::AlignVCenter);
  tl->addSpacing(TITLE_ICON_GAP);
  tl->addWidget(text_label(title, QStringLiteral("Toolbar and Shortcut Map Opacity"),
                           ctx._menu_label_font, st->fg),
                0, Qt::AlignVCenter);
  tl->addStretch(1);
  v->addWidget(title);
  v->addSpacing(OPACITY_TITLE_BELOW);

  auto* line = new QWidget(block);
  auto* ll = row_layout(line);
  ll->addWidget(text_label(line, QStringLiteral("Transparency for toolbar and shortcut map."),
                           ctx._menu_note_font, st->muted),
                0, Qt::AlignVCenter);
  ll->addStretch(1);

  st->opacity = opacity_start_value(live_settings());
  auto* host = plain_frame(line);
  host->setObjectName("appearance_opacity_host");
  host->setFixedSize(OPC_HOST_W, OPC_CANVAS_H);
  auto* hl = column_layout(host);
  OpacitySlider::Colours colours;
  const bool light = st->theme == "light";
  colours.background = qcolour(st->section_bg);
  colours.track = QColor(light ? TRACK_LIGHT : TRACK_DARK);
  colours.accent = qcolour(st->accent);
  if (!light) colours.thumb_outline = QColor(THUMB_OUTLINE_DARK);
  const StateRef ref = st;
  auto* slider = new OpacitySlider(host, st->opacity, colours, [ref](int value) {
    if (auto s = ref.lock()) _on_opacity_change(s, value);
  });
  slider->setObjectName("appearance_opacity_slider");
  hl->addWidget(slider);
  st->slider = slider;
  ll->addWidget(host, 0, Qt::AlignVCenter);
  ll->addSpacing(VALUE_GAP);

  auto* value =
      text_label(line, QString::number(st->opacity) + "%", ctx._menu_label_font, st->muted);
  value->setObjectName("appearance_opacity_value");
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Four characters wide, and never narrower than the widest value it shows.
  const QFontMetrics fm(ctx._menu_label_font);
  value->setFixedWidth(
      std::max(VALUE_CHARS * fm.averageCharWidth(), fm.horizontalAdvance(QStringLiteral("100%"))));
  ll->addWidget(value, 0, Qt::AlignVCenter);
  st->value_label = value;
  v->addWidget(line);

  if (core::App* a = core::current()) {
    const QPointer<OpacitySlider> s(slider);
    a->after(OPC_FIRST_DRAW_MS, [s] {
      if (s) guarded("_opc_redraw", [&] { s->_opc_redraw(); });
    });
  }
}

// ---- toolbar button visibility ----

bool key_on(const Mock& mock, const json& settings, const std::string& key) {
  if (key == "brand") return _brand_icon_on(settings, mock.minimal);
  const json prefs = _get_icon_prefs(settings, mock.minimal);
  return truthy(prefs.value(key, json(true)));
}

const std::pair<QPixmap, QPixmap>& mock_pair(Mock& mock, const std::string& key) {
  if (auto it = mock.images.find(key); it != mock.images.end()) return it->second;
  std::pair<QPixmap, QPixmap> pair;
  guarded("mock image", [&] {
    if (auto on = _tb_icon_img(mock.name, key, false, mock.theme)) pair.first = *on;
    if (auto off = _tb_icon_img(mock.name, key, true, mock.theme)) pair.second = *off;
  });
  return mock.images[key] = std::move(pair);
}

void show_image(QLabel* label, const QPixmap& pix) {
  if (!label) return;
  if (pix.isNull())
    label->clear();
  else
    label->setPixmap(pix);
}

// Every label of the mock from the stored state.
void redraw_mock(Mock& mock) {
  const json settings = live_settings();
  for (const auto& [key, label] : mock.labels) {
    if (!label) continue;
    const auto& pair = mock_pair(mock, key);
    show_image(label, key_on(mock, settings, key) ? pair.first : pair.second);
  }
}

void _toggle_mock(const std::shared_ptr<State>& st, Mock& mock, const std::string& key) {
  if (key == "menu") return;
  core::App* a = core::current();
  if (!a) return;
  const json settings = a->settings();
  const std::string layout = mock.minimal ? "minimal" : "full";
  if (key == "brand") {
    const bool now = !_brand_icon_on(settings, mock.minimal);
    guarded("brand icon save", [&] {
      a->set_setting(mock.minimal ? "toolbar_brand_icon_minimal" : "toolbar_brand_icon", now);
    });
    log_event("appearance_brand_icon_toggle", json{{"layout", layout}, {"enabled", now}});
    relayout_toolbar();
  } else {
    json prefs = _get_icon_prefs(settings, mock.minimal);
    const bool now = !truthy(prefs.value(key, json(true)));
    prefs[key] = now;
    guarded("toolbar icons save", [&] { _save_icon_prefs(mock.minimal, prefs); });
    relayout_toolbar();
    log_event("appearance_toolbar_button_toggle",
              json{{"layout", layout}, {"button", key}, {"enabled", now}});
  }
  redraw_mock(mock);
  debug_items(st);
}

// Entering a mock button shows its on image; leaving it, the image of its stored state.
class MockHover final : public QObject {
 public:
  MockHover(QLabel* label, StateRef state, bool minimal, std::string key)
      : QObject(label),
        label_(label),
        state_(std::move(state)),
        minimal_(minimal),
        key_(std::move(key)) {
    label->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Enter && event->type() != QEvent::Leave) return false;
    guarded("mock hover", [&] {
      auto st = state_.lock();
      if (!st || !label_) return;
      Mock& mock = minimal_ ? st->mini : st->full;
      const auto& pair = mock_pair(mock, key_);
      const bool on = event->type() == QEvent::Enter || key_on(mock, live_settings(), key_);
      show_image(label_, on ? pair.first : pair.second);
    });
    return false;
  }

 private:
  QPointer<QLabel> label_;
  StateRef state_;
  bool minimal_;
  std::string key_;
};

QString tip_text(const std::string& key) {
  for (const MockTip& t : MOCK_TIPS())
    if (key == t.key) return QString::fromUtf8(t.name) + "\n" + QString::fromUtf8(t.description);
  return QString();
}

QWidget* mock_separator(QWidget* parent, const std::string& colour) {
  auto* holder = new QWidget(parent);
  auto* l = row_layout(holder, MOCK_SEP_PAD_X, MOCK_SEP_PAD_Y, MOCK_SEP_PAD_X, MOCK_SEP_PAD_Y);
  auto* line = plain_frame(holder);
  paint(line, colour);
  line->setFixedWidth(1);
  line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  l->addWidget(line);
  return holder;
}

// The rail of one layout: every button key in mock order with its separators.
QWidget* _build_toolbar_mock(const std::shared_ptr<State>& st, Mock& mock, QWidget* parent,
                             const std::string& rail_bg, const std::string& rail_border) {
  auto* outer = plain_frame(parent);
  outer->setObjectName(QString::fromStdString("mock_" + mock.name));
  paint(outer, rail_border);
  auto* inner = plain_frame(outer);
  paint(inner, rail_bg);
  column_layout(outer, 1, 1, 1, 1)->addWidget(inner);
  auto* line = row_layout(inner, RAIL_PAD, RAIL_PAD, RAIL_PAD, RAIL_PAD);
  const json settings = live_settings();
  const StateRef ref = st;
  const bool minimal = mock.minimal;
  for (const std::string& key : MOCK_KEYS()) {
    if (separator_before(key)) line->addWidget(mock_separator(inner, rail_border));
    auto* label = new QLabel(inner);
    label->setObjectName(QString::fromStdString("mock_" + mock.name + "_" + key));
    label->setContentsMargins(MOCK_LABEL_PAD, MOCK_LABEL_PAD, MOCK_LABEL_PAD, MOCK_LABEL_PAD);
    label->setFixedSize(MOCK_ICON + 2 * MOCK_LABEL_PAD, MOCK_ICON + 2 * MOCK_LABEL_PAD);
    label->setAlignment(Qt::AlignCenter);
    const auto& pair = mock_pair(mock, key);
    show_image(label, key_on(mock, settings, key) ? pair.first : pair.second);
    line->addWidget(label);
    mock.labels.emplace_back(key, label);
    if (key == "menu") {
      label->setCursor(Qt::ArrowCursor);
    } else {
      _bind_click_recursive(label, [ref, minimal, key] {
        if (auto s = ref.lock()) _toggle_mock(s, minimal ? s->mini : s->full, key);
      });
      new MockHover(label, ref, minimal, key);
    }
    // After the click binding, so the tip sees the press that hides it.
    guarded("mock tooltip", [&] { new velloq::ui::tooltip::ToolTip(label, tip_text(key)); });
  }
  return outer;
}

QLabel* caption(QWidget* parent, const QString& text, const MenuBuildContext& ctx,
                const std::string& accent) {
  return text_label(parent, text, head_font_from(ctx._menu_label_font), accent);
}

void build_toolbar_head(const std::shared_ptr<State>& st, MenuBuildContext& ctx, QFrame* block) {
  auto* v = column_layout(block);
  auto* head = new QWidget(block);
  auto* hl = row_layout(head);
  std::optional<QPixmap> image;
  guarded("toolbar visibility image", [&] {
    const char* file = st->theme == "light" ? HEAD_IMAGE_LIGHT : HEAD_IMAGE_DARK;
    image = toolbar::_load_plain(toolbar::icons_dir() / file, QSize(HEAD_IMAGE, HEAD_IMAGE));
  });
  if (image) {
    auto* il = new QLabel(head);
    il->setPixmap(*image);
    il->setFixedSize(HEAD_IMAGE, HEAD_IMAGE);
    hl->addWidget(il, 0, Qt::AlignVCenter);
    hl->addSpacing(HEAD_IMAGE_GAP);
  }
  hl->addWidget(
      text_label(head, QStringLiteral("Toolbar Button Visibility"), ctx._menu_label_font, st->fg),
      0, Qt::AlignVCenter);
  hl->addStretch(1);
  v->addWidget(head);
  v->addWidget(text_label(block,
                          QStringLiteral("Click any icon to show or hide it in the toolbar."),
                          ctx._menu_note_font, st->muted));
  v->addSpacing(HEAD_DESCRIPTION_BELOW);
}

// Runs `fill` on a new frame and adds the frame to `col` between the spacings only when it
// completes: a part that fails is left out whole.
void add_part(QVBoxLayout* col, QWidget* parent, const char* what, int above, int below,
              const std::function<void(QFrame*)>& fill, Qt::Alignment align = {}) {
  auto* part = plain_frame(parent);
  if (!guarded(what, [&] { fill(part); })) {
    delete part;
    return;
  }
  if (above > 0) col->addSpacing(above);
  col->addWidget(part, 0, align);
  if (below > 0) col->addSpacing(below);
}

void build_card(const std::shared_ptr<State>& st, MenuBuildContext& ctx, QFrame* card) {
  paint(card, ctx.card_bg.empty() ? st->section_bg : ctx.card_bg);
  auto* v = column_layout(card, CARD_PAD_X, CARD_PAD_Y, CARD_PAD_X, CARD_PAD_Y);
  const std::string rail_bg = colour_or(ctx.colors, "bg", RAIL_BG_DEFAULT);
  const std::string rail_border = colour_or(ctx.colors, "border", RAIL_BORDER_DEFAULT);
  st->full.minimal = false;
  st->full.name = "full";
  st->full.theme = st->theme;
  st->mini.minimal = true;
  st->mini.name = "minimal";
  st->mini.theme = st->theme;
  for (Mock* mock : {&st->full, &st->mini}) {
    const bool minimal = mock->minimal;
    add_part(v, card, minimal ? "mini caption" : "full caption",
             minimal ? MINI_CAPTION_ABOVE : FULL_CAPTION_ABOVE, CAPTION_BELOW, [&](QFrame* part) {
               column_layout(part)->addWidget(caption(
                   part, minimal ? QStringLiteral("Mini toolbar") : QStringLiteral("Full toolbar"),
                   ctx, st->accent));
             });
    add_part(
        v, card, minimal ? "mini mock" : "full mock", 0, MOCK_BELOW,
        [&](QFrame* part) {
          column_layout(part)->addWidget(_build_toolbar_mock(st, *mock, part, rail_bg, rail_border),
                                         0, Qt::AlignLeft);
        },
        Qt::AlignLeft);
  }
}

// ---- notification position ----

void style_corner_buttons(const std::shared_ptr<State>& st) {
  for (const auto& [key, button] : st->corner_buttons) {
    if (!button) continue;
    const bool selected = key == st->corner;
    const std::string bg = selected ? st->accent : st->border;
    const std::string fg = selected ? SELECTED_TEXT : st->muted;
    button->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %1; "
                       "padding: %3px %4px; }")
            .arg(QString::fromStdString(bg), QString::fromStdString(fg))
            .arg(CORNER_PAD_Y)
            .arg(CORNER_PAD_X));
  }
}

void _nc_pick(const std::shared_ptr<State>& st, const std::string& key) {
  core::App* a = core::current();
  guarded("notification_corner save", [&] {
    if (a) a->set_setting("notification_corner", key);
  });
  log_event("appearance_notification_position", json{{"corner", key}});
  st->corner = key;
  style_corner_buttons(st);
  // One preview for picks in quick succession, at the last one's corner.
  if (a && st->preview_job) a->cancel(st->preview_job);
  st->preview_job = 0;
  core::TaskId job = 0;
  if (a) guarded("preview timer", [&] { job = a->after(PREVIEW_DELAY_MS, [] { _nc_preview(); }); });
  if (job)
    st->preview_job = job;
  else
    _nc_preview();
}

void build_notification_block(const std::shared_ptr<State>& st, MenuBuildContext& ctx,
                              QFrame* block) {
  auto* v = column_layout(block);
  auto* head = new QWidget(block);
  auto* hl = row_layout(head);
  hl->addSpacing(TITLE_INDENT);
  hl->addWidget(text_label(head, QString::fromUtf8(BELL_GLYPH), ctx._menu_label_font, st->muted), 0,
                Qt::AlignVCenter);
  hl->addSpacing(TITLE_ICON_GAP);
  hl->addWidget(
      text_label(head, QStringLiteral("Notification Position"), ctx._menu_label_font, st->fg), 0,
      Qt::AlignVCenter);
  hl->addStretch(1);
  v->addWidget(head);
  v->addWidget(text_label(block,
                          QStringLiteral("Choose where toast notifications appear on screen."),
                          ctx._menu_note_font, st->muted));
  v->addSpacing(NOTE_DESCRIPTION_BELOW);

  auto* wrap = new QWidget(block);
  auto* wl = row_layout(wrap, CORNERS_LEFT, CORNERS_ABOVE, 0, CORNERS_BELOW);
  auto* buttons = new QWidget(wrap);
  auto* bl = column_layout(buttons);
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(CORNER_GAP);
  grid->setVerticalSpacing(CORNER_GAP);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  bl->addLayout(grid);
  st->corner = selected_corner(live_settings());
  const StateRef ref = st;
  int index = 0;
  for (const CornerOption& option : CORNER_OPTIONS()) {
    auto* button = new QLabel(corner_button_text(option), buttons);
    button->setTextFormat(Qt::PlainText);
    button->setObjectName(QString("corner_") + option.key);
    button->setFont(ctx._menu_note_font);
    button->setAlignment(Qt::AlignCenter);
    const std::string key = option.key;
    _bind_click_recursive(button, [ref, key] {
      if (auto s = ref.lock()) _nc_pick(s, key);
    });
    st->corner_buttons.emplace_back(key, button);
    if (key == "auto") {
      bl->addSpacing(CORNER_AUTO_ABOVE);
      bl->addWidget(button);
    } else {
      grid->addWidget(button, index / 2, index % 2);
      ++index;
    }
  }
  style_corner_buttons(st);
  wl->addWidget(buttons, 0, Qt::AlignLeft);
  wl->addStretch(1);
  v->addWidget(wrap);
}

void add_divider(QVBoxLayout* col, QWidget* parent, const std::string& colour) {
  guarded("appearance divider", [&] {
    auto* line = plain_frame(parent);
    paint(line, colour);
    line->setFixedHeight(1);
    col->addSpacing(DIVIDER_ABOVE);
    col->addWidget(line);
  });
}

// Runs `on_show` whenever the watched widget is shown.
class ShowWatch final : public QObject {
 public:
  ShowWatch(QWidget* watched, std::function<void()> on_show)
      : QObject(watched), on_show_(std::move(on_show)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) guarded("appearance shown", on_show_);
    return false;
  }

 private:
  std::function<void()> on_show_;
};

// The section canvas's scroll region follows the new content at the next idle moment and
// twice more while the layout settles; with diagnostics on, the controls' places follow.
void schedule_syncs(const std::shared_ptr<State>& st) {
  core::App* a = core::current();
  if (!a) return;
  const QPointer<MenuWindow> popup = st->popup;
  const auto sync = [popup] {
    if (popup) guarded("_section_sync", [&] { _section_sync(popup); });
  };
  a->scheduler().idle(sync);
  a->after(SYNC_SHORT_MS, sync);
  const StateRef ref = st;
  a->after(SYNC_LONG_MS, [sync, ref] {
    sync();
    if (auto s = ref.lock()) debug_items(s);
  });
  if (!core::logging::_env_flag("VELLOQ_DEBUG") || !st->frame) return;
  // Every showing of the section and every scroll of its canvas write the places again, once
  // the layout has settled.
  const auto later = [ref] {
    auto s = ref.lock();
    core::App* app = core::current();
    if (!s || !app || s->debug_pending) return;
    s->debug_pending = true;
    app->after(DEBUG_AFTER_MOVE_MS, [ref] {
      if (auto s2 = ref.lock()) {
        s2->debug_pending = false;
        debug_items(s2);
      }
    });
  };
  new ShowWatch(st->frame, later);
  if (st->canvas)
    QObject::connect(st->canvas->verticalScrollBar(), &QScrollBar::valueChanged, st->frame,
                     [later](int) { later(); });
}

}  // namespace

// ---- the slider ----

int _opc_x_to_val(double x, int width) {
  const double span = std::max(1, width - 2 * OPC_PAD);
  const double along = std::isnan(x) ? 0.0 : std::clamp(x - OPC_PAD, 0.0, span);
  // The share times 90 as one quotient, so that an exact half stays exact.
  const double value = OPC_MIN + (OPC_MAX - OPC_MIN) * along / span;
  return static_cast<int>(velloq::utils::round_half_even(value));
}

int _opc_val_to_x(int value, int width) {
  const double offset = static_cast<double>(value - OPC_MIN) * (width - 2 * OPC_PAD) /
                        static_cast<double>(OPC_MAX - OPC_MIN);
  return OPC_PAD + static_cast<int>(std::trunc(offset));
}

int opacity_start_value(const json& settings) {
  json stored;
  if (settings.is_object())
    if (auto it = settings.find("toolbar_opacity"); it != settings.end()) stored = *it;
  const auto whole = velloq::utils::whole_number(stored);
  if (!whole || *whole == 0) return OPC_DEFAULT;
  return static_cast<int>(std::clamp<std::int64_t>(*whole, INT_MIN, INT_MAX));
}

OpacitySlider::OpacitySlider(QWidget* parent, int value, Colours colours,
                             std::function<void(int)> on_change)
    : QWidget(parent),
      value_(value),
      colours_(std::move(colours)),
      on_change_(std::move(on_change)) {
  setFixedHeight(OPC_CANVAS_H);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void OpacitySlider::_opc_redraw() {
  // Before it is first laid out on screen the canvas has no width of its own.
  if (!isVisible() || width() <= 0) {
    if (core::App* a = core::current()) {
      const QPointer<OpacitySlider> self(this);
      a->after(OPC_RETRY_MS, [self] {
        if (self) guarded("_opc_redraw", [&] { self->_opc_redraw(); });
      });
    }
    return;
  }
  const int w = width();
  const int cy = OPC_CANVAS_H / 2;
  const int cx = _opc_val_to_x(value_, w);
  SliderDrawing d;
  d.drawn = true;
  d.track = QRect(QPoint(OPC_PAD, cy - OPC_TRACK_H / 2),
                  QSize(std::max(0, w - 2 * OPC_PAD), OPC_TRACK_H));
  d.fill =
      QRect(QPoint(OPC_PAD, cy - OPC_TRACK_H / 2), QSize(std::max(0, cx - OPC_PAD), OPC_TRACK_H));
  d.thumb = QPoint(cx, cy);
  d.track_colour = colours_.track;
  d.accent = colours_.accent;
  d.thumb_outline = colours_.thumb_outline;
  drawing_ = d;
  update();
}

void OpacitySlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colours_.background);
  if (!drawing_.drawn) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(drawing_.track_colour);
  p.drawRect(drawing_.track);
  p.setBrush(drawing_.accent);
  p.drawRect(drawing_.fill);
  if (drawing_.thumb_outline)
    p.setPen(QPen(*drawing_.thumb_outline, OPC_THUMB_OUTLINE));
  else
    p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(drawing_.thumb), OPC_THUMB_R, OPC_THUMB_R);
}

void OpacitySlider::resizeEvent(QResizeEvent*) {
  guarded("_opc_redraw", [&] { _opc_redraw(); });
}

void OpacitySlider::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  velloq::ui::_emit_click_sound_immediate();
  pick(event->position().x());
}

void OpacitySlider::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!(event->buttons() & Qt::LeftButton)) return;
  pick(event->position().x());
}

void OpacitySlider::pick(double x) {
  value_ = _opc_x_to_val(x, width());
  guarded("_opc_redraw", [&] { _opc_redraw(); });
  const auto apply = on_change_;
  if (apply) guarded("_on_opacity_change", [&] { apply(value_); });
}

// ---- toolbar button visibility ----

const std::vector<std::string>& MOCK_KEYS() {
  static const std::vector<std::string> keys = {"drag", "fast",   "smart", "manual",
                                                "play", "addons", "pin",   "minimal",
                                                "tray", "menu",   "close", "brand"};
  return keys;
}

const json& _DEFAULT_FULL() {
  static const json d = [] {
    json m = json::object();
    for (const std::string& k : MOCK_KEYS())
      if (k != "brand") m[k] = true;
    return m;
  }();
  return d;
}

const json& _DEFAULT_MINI() {
  static const json d = [] {
    json m = json::object();
    for (const std::string& k : MOCK_KEYS())
      if (k != "brand") m[k] = !(k == "drag" || k == "addons" || k == "pin" || k == "tray");
    return m;
  }();
  return d;
}

json _get_icon_prefs(const json& settings, bool minimal) {
  json prefs = minimal ? _DEFAULT_MINI() : _DEFAULT_FULL();
  const json stored = settings.is_object() ? settings.value(layout_key(minimal), json()) : json();
  if (stored.is_object())
    for (const auto& [k, v] : stored.items()) prefs[k] = truthy(v);
  prefs["menu"] = true;
  return prefs;
}

void _save_icon_prefs(bool minimal, const json& prefs) {
  json whole = prefs.is_object() ? prefs : json::object();
  whole["menu"] = true;
  if (core::App* a = core::current()) a->set_setting(layout_key(minimal), std::move(whole));
}

bool _brand_icon_on(const json& settings, bool minimal) {
  if (!settings.is_object()) return true;
  if (minimal)
    if (auto it = settings.find("toolbar_brand_icon_minimal"); it != settings.end())
      return truthy(*it);
  return truthy(settings.value("toolbar_brand_icon", json(true)));
}

const std::vector<MockTip>& MOCK_TIPS() {
  static const std::vector<MockTip> tips = {
      {"drag", "Move", "Drag to reposition the toolbar anywhere on screen."},
      {"fast", "Fast", "Instant AI enhancement with minimal interaction."},
      {"smart", "Smart", "AI picks the best approach for your text."},
      {"manual", "Manual", "Choose how to enhance before running."},
      {"play", "Trigger",
       "Run AI on demand \u2014 your fallback when shortcuts aren\u2019t available."},
      {"addons", "Features", "Access add-ons and extra capabilities."},
      {"pin", "Pin", "Keep the toolbar on top of other windows."},
      {"minimal", "Mini/Full", "Switch between the Mini and Full toolbar layouts."},
      {"tray", "Hide", "Send the toolbar to the system tray."},
      {"menu", "Menu", "Open the Quorlan menu (always visible)."},
      {"close", "Exit", "Exit Quorlan."},
      {"brand", "Brand", "The Quorlan logo."},
  };
  return tips;
}

std::optional<fs::path> mock_image_file(const std::string& key, const std::string& theme) {
  const bool light = theme == "light";
  if (key == "brand") {
    const fs::path brand =
        core::_app_resource_base_dir() / "velloq" / "ui" / (light ? BRAND_LIGHT : BRAND_DARK);
    return file_exists(brand) ? std::optional<fs::path>(brand) : std::nullopt;
  }
  auto it = MOCK_FILES().find(key);
  if (it == MOCK_FILES().end()) return std::nullopt;
  const fs::path plain = toolbar::icons_dir() / it->second;
  if (light && key != "close") {
    std::string bw = it->second;
    bw.insert(bw.size() - 4, "_bw");  // before ".png"
    const fs::path variant = toolbar::icons_dir() / bw;
    if (file_exists(variant)) return variant;
  }
  return file_exists(plain) ? std::optional<fs::path>(plain) : std::nullopt;
}

QImage faded_copy(const QImage& image, double factor) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  const double f = std::clamp(factor, 0.0, 1.0);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb c = line[x];
      line[x] = qRgba(qRed(c), qGreen(c), qBlue(c), static_cast<int>(std::trunc(qAlpha(c) * f)));
    }
  }
  return out;
}

std::optional<QPixmap> _tb_icon_img(const std::string& mock, const std::string& key, bool faded,
                                    const std::string& theme) {
  const auto file = mock_image_file(key, theme);
  if (!file) return std::nullopt;
  const toolbar::PhotoKey cache_key{"tb_mock_" + mock,
                                    absolute_text(*file),
                                    QSize(MOCK_ICON, MOCK_ICON),
                                    {faded ? "faded" : "on"}};
  auto& cache = toolbar::PHOTOIMAGE_CACHE();
  if (auto it = cache.find(cache_key); it != cache.end()) return it->second;
  const auto decoded = velloq::imaging::decode_file(*file);
  if (!decoded || decoded->isNull()) return std::nullopt;
  QImage img = velloq::imaging::resize_lanczos(*decoded, MOCK_ICON, MOCK_ICON);
  if (img.isNull()) return std::nullopt;
  if (faded) img = faded_copy(img, MOCK_OFF_ALPHA);
  QPixmap pix = QPixmap::fromImage(img);
  if (pix.isNull()) return std::nullopt;
  cache[cache_key] = pix;
  return pix;
}

// ---- notification position ----

const std::vector<CornerOption>& CORNER_OPTIONS() {
  static const std::vector<CornerOption> options = {
      {"top_left", "\u2196", "Top Left"},
      {"top_right", "\u2197", "Top Right"},
      {"bottom_left", "\u2199", "Bot. Left"},
      {"bottom_right", "\u2198", "Bot. Right"},
      {"auto", "\u21BB", "Auto \u2014 opposite the toolbar"},
  };
  return options;
}

QString corner_button_text(const CornerOption& option) {
  return QString::fromUtf8(option.arrow) + "  " + QString::fromUtf8(option.caption);
}

std::string selected_corner(const json& settings) {
  if (!settings.is_object() || !settings.contains("notification_corner")) return "auto";
  const json& v = settings["notification_corner"];
  if (!v.is_string()) return "";
  const std::string key = v.get<std::string>();
  for (const CornerOption& o : CORNER_OPTIONS())
    if (key == o.key) return key;
  return "";
}

void _nc_preview() {
  guarded("dismiss_all_toasts", [] { velloq::ui::toasts::dismiss_all_toasts(); });
  guarded("preview toast",
          [] { velloq::ui::toasts::show_toast(PREVIEW_TEXT, "info", PREVIEW_TOAST_MS); });
}

// ---- the section ----

void _build_section_appearance(MenuBuildContext& ctx) {
  QFrame* frame = ctx.section_frame("appearance");
  auto st = std::make_shared<State>();
  new StateHolder(frame, st);
  st->popup = ctx.popup;
  st->frame = frame;
  st->canvas = ctx.section_canvas;
  st->kit = ctx.kit;
  if (st->kit.colors.empty()) st->kit.colors = ctx.colors;
  st->label_font = ctx._menu_label_font;
  st->theme = current_theme_name();
  st->fg = colour_or(ctx.colors, "fg", FG_DEFAULT);
  st->muted = colour_or(ctx.colors, "secondary_fg", MUTED_DEFAULT);
  st->accent = colour_or(ctx.colors, "accent", ACCENT_DEFAULT);
  st->border = colour_or(ctx.colors, "border", DIVIDER_DEFAULT);
  st->section_bg = colour_or(ctx.colors, "secondary_bg", SECTION_BG_DEFAULT);

  auto* col = column_layout(frame);
  add_part(col, frame, "appearance theme", THEME_ABOVE, THEME_BELOW,
           [&](QFrame* part) { build_theme_block(st, ctx, part); });
  add_divider(col, frame, st->border);
  add_part(col, frame, "appearance opacity", BLOCK_ABOVE, BLOCK_BELOW,
           [&](QFrame* part) { build_opacity_block(st, ctx, part); });
  add_divider(col, frame, st->border);
  // The toolbar block: its head, then the card holding the two mocks, each part on its own.
  col->addSpacing(BLOCK_ABOVE);
  add_part(col, frame, "appearance toolbar head", 0, 0,
           [&](QFrame* part) { build_toolbar_head(st, ctx, part); });
  add_part(col, frame, "appearance toolbar card", CARD_MARGIN_Y, CARD_MARGIN_Y,
           [&](QFrame* part) { build_card(st, ctx, part); });
  col->addSpacing(BLOCK_BELOW);
  add_divider(col, frame, st->border);
  add_part(col, frame, "appearance notification position", BLOCK_ABOVE, BLOCK_BELOW,
           [&](QFrame* part) { build_notification_block(st, ctx, part); });

  schedule_syncs(st);
}

void register_appearance_section() {
  SectionEntry entry;
  entry.build = [](MenuBuildContext& ctx) { _build_section_appearance(ctx); };
  register_section("appearance", std::move(entry));
}

}  // namespace menu::sections
