#include "menu/sections/addon_controls.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/addon_ui.h"
#include "menu/sections/section_widgets.h"
#include "menu/shell.h"
#include "toolbar/menu_icons.h"
#include "toolbar/toolbar.h"
#include "velloq/fonts.h"
#include "velloq/ui/click_sound.h"
#include "velloq/ui/drawing.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using widgets::qcolour;

using velloq::theme::ColorMap;
using velloq::utils::lower_trimmed;

constexpr int SLOT_PAD_X = 6;
constexpr int SLOT_PAD_Y = 3;
constexpr int TITLE_BAR_HEIGHT = 30;
constexpr int TITLE_PAD_X = 10;
constexpr int TITLE_PAD_Y = 3;
constexpr int CLOSE_CHARS = 3;
constexpr int CLOSE_PAD_X = 5;
constexpr int CLOSE_PAD_Y = 3;
constexpr int BODY_PAD_X = 16;
constexpr int BODY_PAD_Y = 14;
constexpr int CONSENT_PLACES_AFTER_MS = 300;  // the dialog is shown and laid out by then
constexpr int BUTTONS_ABOVE = 14;
constexpr int BUTTON_GAP = 8;
constexpr int AREA_SCROLLBAR_WIDTH = 10;
constexpr int SETTINGS_ERROR_ABOVE = 12;
constexpr int RESUME_SYNC_MS[] = {50, 150};
constexpr int FINALIZE_SYNC_MS[] = {100, 300};
constexpr int SCROLL_CHECK_MS[] = {20, 200, 600, 1200};
constexpr const char* CLOSE_GLYPH = "\u2715";
constexpr const char* BRANDING = "custom_brand_icon";

const core::logging::Logger& log() {
  return core::logging::get_logger("menu.features");
}

std::string colour(const ColorMap& c, std::string_view key, std::string_view fallback) {
  auto it = c.find(key);
  return it != c.end() ? it->second : std::string(fallback);
}

void paint(QWidget* w, const std::string& hex) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, qcolour(hex));
  w->setPalette(p);
}

void set_fg(QWidget* w, const std::string& hex) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, qcolour(hex));
  w->setPalette(p);
}

// The colour a widget shows behind it: that of the nearest widget that paints its background.
QColor painted_background(QWidget* w, const QColor& fallback) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (p->autoFillBackground()) return p->palette().color(p->backgroundRole());
  return fallback;
}

void clear_children(QWidget* w) {
  if (!w) return;
  if (QLayout* l = w->layout()) {
    while (QLayoutItem* item = l->takeAt(0)) {
      if (QWidget* child = item->widget()) dispose_widget(child);
      delete item;
    }
  }
  for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    dispose_widget(child);
}

QBoxLayout* box_of(QWidget* w, bool horizontal = false) {
  if (auto* b = qobject_cast<QBoxLayout*>(w->layout())) return b;
  QBoxLayout* b = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(w))
                             : static_cast<QBoxLayout*>(new QVBoxLayout(w));
  b->setContentsMargins(0, 0, 0, 0);
  b->setSpacing(0);
  return b;
}

QFont app_font(const char* name, bool bold) {
  if (auto f = velloq::fonts::shared_font(name)) return *f;
  QFont f(QStringLiteral("Segoe UI"), 12);
  f.setBold(bold);
  return f;
}

core::App* app() {
  return core::current();
}

// Python's floor division, as the centring of the dialog rounds halves down.
int floor_half(int v) {
  return static_cast<int>(std::floor(v / 2.0));
}

std::function<bool(QWidget*, const QString&, const QString&)>& question_box_override() {
  static std::function<bool(QWidget*, const QString&, const QString&)> f;
  return f;
}
bool& consent_dialog_fails() {
  static bool fails = false;
  return fails;
}

// A left-button press on any of the widgets it watches runs the handler and goes no further.
class PressBinding final : public QObject {
 public:
  PressBinding(QObject* owner, std::function<void()> handler)
      : QObject(owner), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
      return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    // The handler may wait for an answer while a render replaces this binding's widgets: it
    // runs from a copy, and nothing of this object is touched afterwards.
    const std::function<void()> run = handler_;
    if (run) run();
    return true;
  }

 private:
  std::function<void()> handler_;
};

// The title bar of the consent dialog moves the dialog with the pointer.
class TitleDrag final : public QObject {
 public:
  TitleDrag(QWidget* bar, QWidget* dialog) : QObject(bar), dialog_(dialog) {
    bar->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!dialog_) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(event);
      offset_ = e->globalPosition().toPoint() - dialog_->pos();
      dragging_ = true;
      return true;
    }
    if (event->type() == QEvent::MouseMove && dragging_) {
      dialog_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - offset_);
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) dragging_ = false;
    return false;
  }

 private:
  QPointer<QWidget> dialog_;
  QPoint offset_;
  bool dragging_ = false;
};

// The consent dialog has no keyboard shortcut: Escape and Enter do not answer it.
class NoKeyAnswer final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
      return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
  }
};

// The section frame's unmapping (another section shown): every inline area closes.
class UnmapWatch final : public QObject {
 public:
  UnmapWatch(QFrame* frame, std::weak_ptr<FeaturesSection> section)
      : QObject(frame), frame_(frame), section_(std::move(section)) {
    frame->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the frame's own hide (taken out of the section host) counts, also while the window
    // around it is hidden; a hide of that window leaves the frame in its host.
    if (event->type() == QEvent::HideToParent && watched == frame_.data())
      if (auto s = section_.lock()) s->_settings_open.clear();
    return false;
  }

 private:
  QPointer<QFrame> frame_;
  std::weak_ptr<FeaturesSection> section_;
};

bool has_settings_panel(const FeaturesSection& s, const std::string& key) {
  if (!s.has_registry) return false;
  try {
    return addons::registry().addon_has_settings(key);
  } catch (...) {
    return false;
  }
}

void draw_switch(QPainter& p, bool on, const ColorMap& c, int w, int h, const QColor& bg) {
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, w, h), bg);
  const QPen outline(qcolour(colour(c, "border", "#4A4A4A")), 1);
  const std::string track = on ? colour(c, "switch_on_bg", colour(c, "accent", "#51A2FF"))
                               : colour(c, "switch_bg", colour(c, "secondary_bg", "#3C3C3C"));
  const double radius = std::max(3, h / 4);
  velloq::ui::create_rounded_rectangle(p, 1, 1, w - 1, h - 1, radius, QBrush(qcolour(track)),
                                       outline);
  const int r = std::max(4, (h - 6) / 2);
  const int d = 2 * r;
  const int x = on ? std::max(3, w - d - 3) : 3;
  p.setPen(outline);
  p.setBrush(qcolour(colour(c, "menu_bg", colour(c, "accent_fg", "#FFFFFF"))));
  p.drawEllipse(QRectF(x, 3, d, d));
}

// Scrolls the card into view at the top, while the Features section is shown and the card
// exists.
void maybe_scroll(const std::weak_ptr<FeaturesSection>& weak, const QPointer<QFrame>& card) {
  auto s = weak.lock();
  if (!s || !s->win || !card) return;
  if (lower_trimmed(s->win->_active_section) != FEATURES_KEY) return;
  s->section_sync();
  _scroll_widget_into_view(s->win, card, SCROLL_INTO_VIEW_PAD, true);
}

}  // namespace

bool question_box(QWidget* owner, const QString& title, const QString& message) {
  NestedDialogScope waiting;
  if (question_box_override()) return question_box_override()(owner, title, message);
  return QMessageBox::question(owner, title, message, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

// ---- the switch's canvas ----

SwitchCanvas::SwitchCanvas(QWidget* parent) : QWidget(parent) {
  setFixedSize(SWITCH_WIDTH, SWITCH_HEIGHT);
  setCursor(Qt::PointingHandCursor);
}

void SwitchCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  draw_switch(p, state && state->cur, drawn_with, width(), height(), background);
}

// ---- the card renderers ----

void _render_toggle(const std::shared_ptr<FeaturesSection>& section,
                    const std::shared_ptr<AddonCard>& card) {
  if (!section || !card || !section->_addon_card_is_current(card->key, card->card)) return;
  auto* holder = dynamic_cast<ToggleHolder*>(card->toggle_holder.data());
  if (!holder) return;
  const bool on = _is_enabled_by_key(card->key);
  if (holder->_switch_canvas && holder->_switch_state && holder->_switch_canvas->_theme_redraw) {
    holder->_switch_state->cur = on;
    holder->_switch_canvas->_theme_redraw(section->colors);
    return;
  }
  clear_children(holder);
  auto* slot = new QFrame(holder);
  slot->setObjectName("features_switch_slot");
  slot->setFrameShape(QFrame::NoFrame);
  auto* slot_row = box_of(slot, true);
  slot_row->setContentsMargins(SLOT_PAD_X, SLOT_PAD_Y, SLOT_PAD_X, SLOT_PAD_Y);
  box_of(holder, true)->addWidget(slot, 0, Qt::AlignLeft);
  auto* canvas = new SwitchCanvas(slot);
  canvas->setObjectName("features_switch");
  canvas->background = painted_background(holder, qcolour(section->card_bg));
  canvas->state = std::make_shared<SwitchState>();
  canvas->state->cur = on;
  const QPointer<SwitchCanvas> canvas_ref(canvas);
  canvas->_theme_redraw = [canvas_ref](const ColorMap& colors) {
    if (!canvas_ref) return;
    canvas_ref->drawn_with = colors;
    canvas_ref->update();
  };
  canvas->_theme_redraw(section->colors);
  slot_row->addWidget(canvas);
  holder->_switch_canvas = canvas;
  holder->_switch_state = canvas->state;

  const std::weak_ptr<FeaturesSection> weak = section;
  const std::string key = card->key;
  const QString title = card->title;
  const QPointer<ToggleHolder> holder_ref(holder);
  auto* binding = new PressBinding(
      holder, [weak, key, title, holder_ref] { _toggle_click(weak, key, title, holder_ref); });
  for (QWidget* w :
       {static_cast<QWidget*>(canvas), static_cast<QWidget*>(slot), static_cast<QWidget*>(holder)})
    w->installEventFilter(binding);
  slot->setCursor(Qt::PointingHandCursor);
  holder->setCursor(Qt::PointingHandCursor);
}

void _toggle_click(const std::weak_ptr<FeaturesSection>& weak, const std::string& key,
                   const QString& title, const QPointer<ToggleHolder>& holder) {
  // The click keeps the section's state (values and guarded pointers) and the key; widgets are
  // asked for anew after every step that may wait.
  const std::shared_ptr<FeaturesSection> s = weak.lock();
  if (!s) return;
  try {
    if (holder && holder->_switch_canvas) {
      SwitchCanvas* canvas = holder->_switch_canvas;
      const double now = menu_now();
      if (now - canvas->_last_toggle_at < SWITCH_GATE_S) return;
      canvas->_last_toggle_at = now;
    }
    core::guarded("click sound", [] { velloq::ui::_emit_click_sound_immediate(); });
    bool wanted = true;
    core::guarded("wanted state", [&] { wanted = !_is_enabled_by_key(key); });
    core::guarded("draw switch", [&] {
      if (holder && holder->_switch_state && holder->_switch_canvas) {
        holder->_switch_state->cur = wanted;
        holder->_switch_canvas->_theme_redraw(s->colors);
      }
    });
    core::guarded("close settings area", [&] { s->_settings_open.erase(key); });
    core::guarded("_set_addon_enabled",
                  [&] { _set_addon_enabled(key, wanted, title.toStdString()); });

    // Set by the consent revert; the record's callables may outlive this call.
    const auto reverted = std::make_shared<bool>(false);
    if (s->has_registry) {
      try {
        const std::weak_ptr<FeaturesSection> ws = s;
        const QPointer<MenuWindow> win = s->win;
        addons::SwitchUi ui = make_switch_ui(
            [win](const QString& t, const QString& m) { return _styled_ask(win, t, m); },
            [ws, key, reverted] {
              *reverted = true;
              _set_addon_enabled(key, false, "");
              if (auto x = ws.lock()) x->_refresh_addon_card_by_key(key);
            },
            [ws, key] {
              if (auto x = ws.lock()) {
                x->_settings_open.clear();
                x->_settings_open[key] = true;
              }
            });
        if (wanted)
          addons::registry().on_addon_enabled(key, ui);
        else
          addons::registry().on_addon_disabled(key, ui);
      } catch (const std::exception& e) {
        log().warning("Addon hook failed for " + key + ": " + e.what());
      } catch (...) {
        log().warning("Addon hook failed for " + key);
      }
    }
    if (!*reverted)
      core::guarded("store wanted state", [&] {
        if (_is_enabled_by_key(key) == wanted) return;
        core::App* a = app();
        if (!a) return;
        a->with_settings([&](json& st) {
          if (!st.contains("addons") || !st["addons"].is_object()) st["addons"] = json::object();
          st["addons"][key] = wanted;
        });
        a->save_settings();
      });
    core::guarded("_apply_addon_side_effect", [&] { _apply_addon_side_effect(s, key); });
    core::guarded("_render_addons_list", [&] {
      s->_render_addons_list();
      s->section_sync();
    });
  } catch (const std::exception& e) {
    log().log_with_trace(core::logging::Level::ERROR, "Addon toggle failed: " + key, e.what());
  } catch (...) {
    log().error("Addon toggle failed: " + key);
  }
}

void _render_settings_button(const std::shared_ptr<FeaturesSection>& section,
                             const std::shared_ptr<AddonCard>& card) {
  if (!section || !card || !section->_addon_card_is_current(card->key, card->card)) return;
  QFrame* holder = card->settings_holder;
  if (!holder) return;
  clear_children(holder);
  const std::string key = card->key;
  if (!has_settings_panel(*section, key)) return;
  if (!_is_enabled_by_key(key)) {
    section->_settings_open.erase(key);
    return;
  }
  const std::weak_ptr<FeaturesSection> weak = section;
  const auto open_panel = [weak, key] {
    auto s = weak.lock();
    if (s && s->_show_addon_detail_modal) s->_show_addon_detail_modal(key, true);
  };
  QWidget* button = nullptr;
  core::guarded("settings icon", [&] {
    const auto pix = toolbar::_load_plain(toolbar::icons_dir() / SETTINGS_ICON_FILE,
                                          QSize(SETTINGS_ICON_SIZE, SETTINGS_ICON_SIZE));
    if (!pix || pix->isNull()) return;
    auto* label = new QLabel(holder);
    label->setPixmap(*pix);
    label->setFixedSize(SETTINGS_ICON_SIZE, SETTINGS_ICON_SIZE);
    label->setCursor(Qt::PointingHandCursor);
    button = label;
  });
  if (!button) {
    PillOptions options;
    options.compact = true;
    options.font_override = section->_menu_label_font;
    const bool open = section->_settings_open.count(key) && section->_settings_open[key];
    button = menu::_pill(section->kit, holder, QStringLiteral("Settings"), open, open_panel,
                         "toggle", options);
  }
  button->setObjectName("features_settings_button");
  if (!dynamic_cast<Pill*>(button)) {
    auto* binding = new PressBinding(button, [open_panel] {
      velloq::ui::_emit_click_sound_immediate();
      open_panel();
    });
    button->installEventFilter(binding);
  }
  box_of(holder, true)->addWidget(button, 0, Qt::AlignRight);
  holder->unsetCursor();
  for (QObject* child : holder->children())
    if (dynamic_cast<PressBinding*>(child)) {
      holder->removeEventFilter(child);
      child->deleteLater();
    }
}

void _render_settings_area(const std::shared_ptr<FeaturesSection>& section,
                           const std::shared_ptr<AddonCard>& card) {
  if (!section || !card || !section->_addon_card_is_current(card->key, card->card)) return;
  QFrame* area = card->settings_area;
  if (!area) return;
  const std::string key = card->key;
  clear_children(area);
  const bool on = _is_enabled_by_key(key);
  if (!on) section->_settings_open.erase(key);
  const auto flag = section->_settings_open.find(key);
  const bool open = on && flag != section->_settings_open.end() && flag->second;
  if (!open) {
    section->_set_card_expanded(card, false);
    if (card->spacer_top) card->spacer_top->show();
    if (card->spacer_bottom) card->spacer_bottom->show();
    area->hide();
    return;
  }
  section->_set_card_expanded(card, true);
  if (card->spacer_top) card->spacer_top->hide();
  if (card->spacer_bottom) card->spacer_bottom->hide();
  area->show();
  auto* area_box = box_of(area);

  bool rendered = false;
  if (section->has_registry) {
    auto* host = new QFrame(area);
    host->setObjectName("features_settings_host");
    host->setFrameShape(QFrame::NoFrame);
    host->setFixedHeight(INLINE_AREA_HEIGHT);
    paint(host, section->card_bg);
    area_box->addWidget(host);
    auto* host_row = box_of(host, true);
    auto* canvas = new QScrollArea(host);
    canvas->setObjectName("features_settings_canvas");
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->setWidgetResizable(true);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas->verticalScrollBar()->setSingleStep(1);
    core::guarded("settings scroll bar", [&] {
      QScrollBar* bar = canvas->verticalScrollBar();
      velloq::theme::set_widget_style(bar, "Menu.Vertical.TScrollbar");
      bar->setStyleSheet(menu_scrollbar_style(menu_scrollbar_colours(section->colors)));
      bar->setFixedWidth(AREA_SCROLLBAR_WIDTH);
    });
    paint(canvas, section->card_bg);
    paint(canvas->viewport(), section->card_bg);
    auto* content = new QFrame;
    content->setObjectName("features_settings_content");
    content->setFrameShape(QFrame::NoFrame);
    paint(content, section->card_bg);
    // The panel lays its widgets out in the frame itself.
    canvas->setWidget(content);
    host_row->addWidget(canvas, 1);
    core::guarded("settings canvas wheel",
                  [&] { menu::_bind_canvas_mousewheel(section->win, canvas); });

    const std::weak_ptr<FeaturesSection> weak = section;
    const std::weak_ptr<AddonCard> weak_card = card;
    addons::PanelUi ui =
        make_panel_ui(section, section->card_bg, RefresherVariant::inline_panel, section->win,
                      [weak, weak_card](const std::string& k, bool wanted) {
                        auto s = weak.lock();
                        if (s) _set_enabled_and_refresh(s, weak_card.lock(), wanted, k);
                      });
    try {
      rendered = addons::registry().render_addon_settings(key, content, ui);
    } catch (const std::exception& e) {
      // The area keeps what the panel built before it failed.
      log().warning("Settings panel failed for " + key + ": " + e.what());
      rendered = true;
    } catch (...) {
      rendered = true;
    }
  }
  if (!rendered) {
    auto* label = new QLabel(QString::fromUtf8(SETTINGS_UNAVAILABLE), area);
    label->setObjectName("features_settings_unavailable");
    paint(label, section->card_bg);
    set_fg(label,
           colour(section->colors, "secondary_fg", colour(section->colors, "fg", "#FFFFFF")));
    label->setFont(section->_addon_desc_font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    area_box->addWidget(label);
  }

  if (core::App* a = app()) {
    const std::weak_ptr<FeaturesSection> weak = section;
    const QPointer<QFrame> card_ref = card->card;
    for (int ms : SCROLL_CHECK_MS)
      a->after(ms, [weak, card_ref] {
        core::guarded("_maybe_scroll", [&] { maybe_scroll(weak, card_ref); });
      });
  }
}

// ---- the consent question ----

bool _styled_ask(QWidget* owner, const QString& title, const QString& message) {
  const QPointer<QWidget> owner_ref(owner);
  QPointer<QDialog> dialog;
  auto answer = std::make_shared<bool>(false);
  try {
    if (consent_dialog_fails()) throw std::runtime_error("consent dialog unavailable");
    if (!owner_ref) throw std::runtime_error("no owner window");
    const ColorMap& c = velloq::theme::get_colors();
    const std::string bg = colour(c, "bg", "#2E2E2E");
    const std::string fg = colour(c, "fg", "#EAEAEA");
    dialog = new QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    dialog->setObjectName("addon_consent_dialog");
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->installEventFilter(new NoKeyAnswer(dialog));
    velloq::ui::fade::set_window_alpha(dialog, 0.0);
    paint(dialog, colour(c, "border", "#4A4A4A"));
    auto* outer = box_of(dialog);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* bar = new QFrame(dialog);
    bar->setObjectName("addon_consent_title_bar");
    bar->setFixedHeight(TITLE_BAR_HEIGHT);
    paint(bar, colour(c, "secondary_bg", "#3C3C3C"));
    auto* bar_row = box_of(bar, true);
    auto* title_label = new QLabel(title, bar);
    title_label->setFont(app_font("FONT_BOLD", true));
    set_fg(title_label, fg);
    title_label->setContentsMargins(TITLE_PAD_X, TITLE_PAD_Y, 0, TITLE_PAD_Y);
    bar_row->addWidget(title_label, 1);
    auto* close = new QPushButton(QString::fromUtf8(CLOSE_GLYPH), bar);
    close->setObjectName("addon_consent_close");
    velloq::theme::set_widget_style(close, "Close.TButton");
    close->setFixedWidth(CLOSE_CHARS * QFontMetrics(close->font()).averageCharWidth() +
                         2 * CLOSE_PAD_X);
    close->setFocusPolicy(Qt::NoFocus);
    bar_row->addWidget(close, 0, Qt::AlignRight | Qt::AlignVCenter);
    bar_row->setContentsMargins(0, CLOSE_PAD_Y, CLOSE_PAD_X, CLOSE_PAD_Y);
    new TitleDrag(bar, dialog);
    outer->addWidget(bar);

    auto* body = new QFrame(dialog);
    paint(body, bg);
    auto* body_col = box_of(body);
    body_col->setContentsMargins(BODY_PAD_X, BODY_PAD_Y, BODY_PAD_X, BODY_PAD_Y);
    auto* text = new QLabel(message, body);
    text->setObjectName("addon_consent_message");
    text->setFont(app_font("FONT_NORMAL", false));
    set_fg(text, fg);
    text->setWordWrap(true);
    text->setFixedWidth(CONSENT_WRAP_PX);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body_col->addWidget(text);
    body_col->addSpacing(BUTTONS_ABOVE);
    auto* buttons = new QWidget(body);
    auto* buttons_row = box_of(buttons, true);
    auto* yes = new QPushButton(QString::fromUtf8(CONSENT_YES), buttons);
    yes->setObjectName("addon_consent_yes");
    velloq::theme::set_widget_style(yes, "Confirm.TButton");
    auto* no = new QPushButton(QString::fromUtf8(CONSENT_NO), buttons);
    no->setObjectName("addon_consent_no");
    velloq::theme::set_widget_style(no, "Secondary.TButton");
    for (QPushButton* b : {yes, no}) {
      b->setAutoDefault(false);
      b->setDefault(false);
      b->setFocusPolicy(Qt::NoFocus);
    }
    buttons_row->addWidget(yes);
    buttons_row->addSpacing(BUTTON_GAP);
    buttons_row->addWidget(no);
    buttons_row->addStretch(1);
    body_col->addWidget(buttons);
    outer->addWidget(body);

    const QPointer<QDialog> ref(dialog);
    const auto finish = [ref, answer](bool yes_answer) {
      *answer = yes_answer;
      if (!ref) return;
      velloq::ui::fade::set_window_alpha(ref, 0.0);
      ref->done(yes_answer ? QDialog::Accepted : QDialog::Rejected);
    };
    QObject::connect(yes, &QPushButton::clicked, dialog, [finish] { finish(true); });
    QObject::connect(no, &QPushButton::clicked, dialog, [finish] { finish(false); });
    QObject::connect(close, &QPushButton::clicked, dialog, [finish] { finish(false); });

    dialog->adjustSize();
    const QRect menu_rect = owner->geometry();
    const QSize size = dialog->sizeHint().expandedTo(dialog->size());
    dialog->move(menu_rect.x() + floor_half(menu_rect.width() - size.width()),
                 menu_rect.y() + floor_half(menu_rect.height() - size.height()));
    dialog->setWindowModality(Qt::ApplicationModal);
    velloq::ui::fade::set_window_alpha(dialog, 1.0);
  } catch (const std::exception& e) {
    log().warning(std::string("Consent dialog unavailable: ") + e.what());
    if (dialog) {
      dialog->hide();
      dialog->deleteLater();
    }
    try {
      return question_box(owner_ref, title, message);
    } catch (...) {
      return false;
    }
  }
  // For the end-to-end tests: where the two answers are on the screen once the dialog shows.
  if (core::logging::_env_flag("VELLOQ_DEBUG"))
    if (core::App* a = app()) {
      const QPointer<QDialog> shown(dialog);
      a->after(CONSENT_PLACES_AFTER_MS, [shown] {
        if (!shown) return;
        std::string line = "[DEBUG] consent dialog:";
        for (const char* name : {"addon_consent_yes", "addon_consent_no"}) {
          auto* b = shown->findChild<QPushButton*>(name);
          if (!b) continue;
          const QPoint at = b->mapToGlobal(QPoint(0, 0));
          line += std::string(" ") + (name + std::string("addon_consent_").size()) + "=" +
                  std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
                  std::to_string(b->width()) + "," + std::to_string(b->height());
        }
        core::logging::print_line(line);
      });
    }
  {
    // Until the answer: the event loop keeps running (scheduled calls, renders), the dialog
    // keeps the input.
    NestedDialogScope waiting;
    dialog->exec();
  }
  // A dialog destroyed any other way (with the menu window) answers no.
  if (dialog) {
    dialog->hide();
    dialog->deleteLater();
  }
  return *answer;
}

// ---- the switch inside a card's panel ----

void _set_enabled_and_refresh(const std::shared_ptr<FeaturesSection>& section,
                              const std::shared_ptr<AddonCard>& card, bool wanted,
                              const std::string& key, const std::string& title) {
  if (!section) return;
  if (!wanted) core::guarded("close settings area", [&] { section->_settings_open.erase(key); });
  core::guarded("_set_addon_enabled", [&] { _set_addon_enabled(key, wanted, title); });
  if (key == BRANDING)
    core::guarded("_maybe_apply_addon_side_effect", [&] {
      const RefreshTargets& t = refresh_targets();
      if (t.clear_brand_icon_cache) t.clear_brand_icon_cache();
      QWidget* root = core::root_window();
      if (!root) return;
      if (root->property("_refresh_brand_icon_image").toBool()) {
        if (t.refresh_brand_icon_image) t.refresh_brand_icon_image();
      } else if (root->property("_update_toolbar_layout").toBool()) {
        if (t.update_toolbar_layout) t.update_toolbar_layout();
      }
    });
  core::guarded("auto open settings", [&] {
    if (!wanted || !has_settings_panel(*section, key)) return;
    if (velloq::utils::truthy(_get_addon_config(key).value("_auto_opened", json(false)))) return;
    _set_addon_config_value(key, "_auto_opened", true);
    core::App* a = app();
    if (!a) return;
    const std::weak_ptr<FeaturesSection> weak = section;
    const QPointer<MenuWindow> win = section->win;
    a->after(AUTO_OPEN_AFTER_MS, [weak, win, key] {
      auto s = weak.lock();
      if (!s || !win || !s->_show_addon_detail_modal) return;
      core::guarded("_show_addon_detail_modal", [&] { s->_show_addon_detail_modal(key, true); });
    });
  });
  if (card && section->_addon_card_is_current(card->key, card->card)) {
    core::guarded("toggle renderer", [&] { _render_toggle(section, card); });
    core::guarded("settings button renderer", [&] { _render_settings_button(section, card); });
    core::guarded("settings area renderer", [&] { _render_settings_area(section, card); });
  }
}

// ---- the detail panel's Settings tab ----

void _build_settings_tab(const std::shared_ptr<FeaturesSection>& section, QWidget* tab,
                         const std::string& key, const std::string& panel_bg,
                         const std::function<void()>& resync) {
  if (!section || !tab) return;
  if (tab->property("_settings_tab_built").toBool()) return;
  tab->setProperty("_settings_tab_built", true);
  clear_children(tab);
  // The panel lays its widgets out in the tab itself.
  delete tab->layout();
  if (section->has_registry) {
    const std::weak_ptr<FeaturesSection> weak = section;
    addons::PanelUi ui = make_panel_ui(section, panel_bg, RefresherVariant::settings_tab, tab,
                                       [weak](const std::string& k, bool wanted) {
                                         if (auto s = weak.lock())
                                           _toggle_addon_enabled_from_settings(s, k, wanted);
                                       });
    std::string failure;
    bool failed = false;
    try {
      addons::registry().render_addon_settings(key, tab, ui);
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
      failure = "unknown error";
    }
    if (failed)
      core::guarded("settings error", [&] {
        auto* box = box_of(tab);
        box->addSpacing(SETTINGS_ERROR_ABOVE);
        auto* label = new QLabel(
            QString::fromUtf8(SETTINGS_ERROR_PREFIX) + QString::fromStdString(failure), tab);
        label->setObjectName("features_settings_error");
        paint(label, panel_bg);
        set_fg(label, colour(section->colors, "secondary_fg", "#CCCCCC"));
        label->setFont(section->_addon_desc_font);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        box->addWidget(label);
      });
  }
  if (resync) core::guarded("detail panel resync", resync);
}

void _toggle_addon_enabled_from_settings(const std::shared_ptr<FeaturesSection>& section,
                                         const std::string& key, bool wanted) {
  if (!section || velloq::utils::trim(key).empty()) return;
  core::guarded("_set_addon_enabled", [&] { _set_addon_enabled(key, wanted, ""); });
  if (section->has_registry) {
    try {
      const addons::SwitchUi ui = make_reduced_switch_ui();
      if (wanted)
        addons::registry().on_addon_enabled(key, ui);
      else
        addons::registry().on_addon_disabled(key, ui);
    } catch (...) {
    }
  }
  core::guarded("card refresh", [&] { section->_refresh_addon_card_by_key(key); });
  core::guarded("_render_addons_list", [&] { section->_render_addons_list(); });
}

// ---- the section's hide and the end of a render ----

void install_addons_on_unmap(const std::shared_ptr<FeaturesSection>& section) {
  if (section && section->frame) new UnmapWatch(section->frame, section);
}

void _resume_propagation(const std::shared_ptr<FeaturesSection>& section) {
  if (!section) return;
  if (QFrame* host = section->cards_host) {
    host->setMinimumHeight(0);
    host->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  section->section_sync();
  core::App* a = app();
  if (!a) return;
  const std::weak_ptr<FeaturesSection> weak = section;
  for (int ms : RESUME_SYNC_MS)
    a->after(ms, [weak] {
      if (auto s = weak.lock()) core::guarded("_section_sync", [&] { s->section_sync(); });
    });
}

void _finalize_render(const std::shared_ptr<FeaturesSection>& section) {
  if (!section) return;
  core::guarded("_resume_propagation", [&] { _resume_propagation(section); });
  core::guarded("_hide_addons_loading", [&] { section->_hide_addons_loading(); });
  section->section_sync();
  if (core::App* a = app()) {
    const std::weak_ptr<FeaturesSection> weak = section;
    for (int ms : FINALIZE_SYNC_MS)
      a->after(ms, [weak] {
        if (auto s = weak.lock()) core::guarded("_section_sync", [&] { s->section_sync(); });
      });
  }
  core::guarded("features debug", [&] { section->debug_cards(); });
}

namespace testing {
void set_question_box(
    std::function<bool(QWidget* owner, const QString& title, const QString& message)> box) {
  question_box_override() = std::move(box);
}
void set_consent_dialog_fails(bool fails) {
  consent_dialog_fails() = fails;
}
}  // namespace testing

}  // namespace menu::sections
