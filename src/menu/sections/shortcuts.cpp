#include "menu/sections/shortcuts.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "accounts/telemetry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/section_widgets.h"
#include "menu/sections/typing_shortcuts.h"
#include "menu/shell.h"
#include "pipeline/shortcuts.h"
#include "platform/clipboard.h"
#include "platform/system.h"
#include "toolbar/shortcuts_map.h"
#include "velloq/config.h"
#include "velloq/imaging.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

namespace fs = std::filesystem;
using core::guarded;
using namespace widgets;

// ---- colours the theme table may lack ----
constexpr const char* FG_DEFAULT = "#EAEAEA";
constexpr const char* MUTED_DEFAULT = "#99A1AF";
constexpr const char* SECTION_BG_DEFAULT = "#3C3C3C";
constexpr const char* HEAD_FALLBACK = "#FFFFFF";
constexpr const char* POPUP_BG_DEFAULT = "#1E1E1E";
constexpr const char* POPUP_FG_DEFAULT = "#F3F4F6";
constexpr const char* POPUP_HIGHLIGHT_DEFAULT = "#3B82F6";
constexpr const char* POPUP_HIGHLIGHT_TEXT = "#101010";

// ---- the Shortcut Map row ----
constexpr int MAP_ROW_ABOVE = 3;
constexpr int MAP_ROW_BELOW = 18;
constexpr int MAP_ICON_BEFORE = 2;
constexpr int MAP_ICON_AFTER = 10;
constexpr int PILL_GAP = 6;
constexpr double MAP_NOTE_SCALE = 0.8;
constexpr int MIN_NOTE_POINTS = 8;
constexpr int MAP_NOTE_WRAP = 520;
constexpr int MAP_NOTE_INDENT = 34;
constexpr int MAP_NOTE_RIGHT = 2;
constexpr int MAP_NOTE_ABOVE = 2;
constexpr const char* MAP_NOTE = "Shows a floating overlay with shortcuts.";

// ---- the card and its rows ----
constexpr int CARD_PAD = 12;
constexpr int HEADING_BELOW = 8;
constexpr int OTHER_HEADING_PAD = 8;
constexpr int ROW_PAD_Y = 6;
constexpr int ICON_COLUMN_MIN = 28;
constexpr int NAME_COLUMN_MIN = 88;
constexpr int ACTIONS_COLUMN_MIN = 156;
constexpr int TOGGLE_COLUMN_MIN = 132;
constexpr int COLUMN_GAP = 10;
constexpr int ICON_SPACER = 20;
constexpr int FIELD_PAD_X = 10;
constexpr int FIELD_PAD_Y = 5;

// ---- the request box ----
constexpr int BOX_ABOVE = 12;
constexpr int BOX_PAD = 12;
constexpr int REQUEST_IMAGE_MAX = 44;
constexpr int REQUEST_IMAGE_GAP = 8;
constexpr int REQUEST_TEXT_GAP = 6;
constexpr const char* REQUEST_IMAGE_LIGHT = "menu_request_shortcut_light.png";
constexpr const char* REQUEST_IMAGE_DARK = "menu_request_shortcut_dark.png";
constexpr const char* REQUEST_IMAGE_FALLBACK = "menu_shortcuts.png";
constexpr const char* REQUEST_TITLE = "Can\u2019t find the shortcut you want?";
constexpr const char* REQUEST_TEXT = "Tell us what you\u2019d like to see next.";
constexpr const char* REQUEST_LINK = "Request a shortcut  \u203A";
constexpr const char* REQUEST_SUBJECT = "?subject=Shortcut%20request";

// ---- times ----
constexpr int SYNC_SHORT_MS = 90;
constexpr int SYNC_LONG_MS = 220;
constexpr int DEBUG_AFTER_MOVE_MS = 150;

const core::logging::Logger& log() {
  return core::logging::get_logger("menu.shortcuts");
}

std::string colour(const velloq::theme::ColorMap& c, std::string_view key,
                   std::string_view fallback) {
  return colour_or(c, key, fallback);
}

void log_event(const std::string& type, const json& data) {
  guarded("log_event " + type, [&] { accounts::telemetry::log_event(type, data); });
}

void success_toast(const std::string& text) {
  guarded("success_toast", [&] { velloq::ui::toasts::success_toast(text); });
}

double now_epoch_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

fs::path icon_file(const std::string& name) {
  return core::_app_resource_base_dir() / "velloq" / "ui" / "icons" / name;
}

bool file_exists(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

// ---- the re-arm calls ----

Rebinder& rebinder_override() {
  static Rebinder r;
  return r;
}

bool default_listener_armed(const std::string& setting_key) {
  namespace ps = pipeline::shortcuts;
  const ps::ListenerSlots held = ps::listener_slots();
  const ps::Listener* slot = nullptr;
  if (setting_key == "shortcut") slot = &held.GLOBAL_SHORTCUT_LISTENER;
  if (setting_key == "shortcut_fast") slot = &held.FAST_SHORTCUT_LISTENER;
  if (setting_key == "shortcut_smart") slot = &held.SMART_SHORTCUT_LISTENER;
  if (setting_key == "shortcut_manual") slot = &held.MANUAL_SHORTCUT_LISTENER;
  if (setting_key == "shortcut_open_menu") slot = &held.OPEN_MENU_SHORTCUT_LISTENER;
  return slot && ps::listener_keys(*slot) != nullptr;
}

Rebinder rebinder() {
  Rebinder r = rebinder_override();
  if (!r.rebind_global_shortcut)
    r.rebind_global_shortcut = [] { pipeline::shortcuts::rebind_global_shortcut(); };
  if (!r.rebind_mode_shortcuts)
    r.rebind_mode_shortcuts = [] { pipeline::shortcuts::rebind_mode_shortcuts(); };
  if (!r.rebind_other_shortcuts)
    r.rebind_other_shortcuts = [] { pipeline::shortcuts::rebind_other_shortcuts(); };
  if (!r.listener_armed) r.listener_armed = default_listener_armed;
  return r;
}

// Runs the binding operation of a row; the failure's text when it threw.
std::optional<std::string> rearm(const GlobalShortcut& g) {
  const Rebinder r = rebinder();
  const std::function<void()>& fn = g.rebind == Rebind::global ? r.rebind_global_shortcut
                                    : g.rebind == Rebind::mode ? r.rebind_mode_shortcuts
                                                               : r.rebind_other_shortcuts;
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
}

bool row_on(const json& settings, const GlobalShortcut& g) {
  if (!settings.is_object()) return g.enabled_default;
  const auto it = settings.find(g.enabled_key);
  if (it == settings.end() || it->is_null()) return g.enabled_default;
  return velloq::utils::truthy(*it);
}

// Why a row that is on with keys has no listener after its re-arm, or nothing.
std::optional<std::string> arm_failure(const GlobalShortcut& g,
                                       const std::optional<std::string>& raised) {
  const json s = shortcuts_settings();
  if (!row_on(s, g)) return std::nullopt;
  if (normalize_setting(s.value(g.setting_key, json())).empty()) return std::nullopt;
  if (raised) return raised;
  const auto armed =
      guarded("listener_armed", [&] { return rebinder().listener_armed(g.setting_key); });
  if (!armed.value_or(false)) return std::string("no listener holds it");
  return std::nullopt;
}

// The confirming toast, or the warning that the shortcut could not be armed in its place.
void confirm(const std::string& success, const GlobalShortcut& g,
             const std::optional<std::string>& failure) {
  if (!failure) {
    success_toast(success);
    return;
  }
  log().warning(std::string("[HOTKEY] The ") + g.label +
                " shortcut could not be armed: " + *failure);
  guarded("warn_toast",
          [] { velloq::ui::toasts::warn_toast(pipeline::shortcuts::HOTKEY_FAILED_TEXT); });
}

// The section's state lives as long as its frame.
class StateHolder final : public QObject {
 public:
  StateHolder(QObject* owner, std::shared_ptr<ShortcutsSection> state)
      : QObject(owner), state_(std::move(state)) {}
  std::shared_ptr<ShortcutsSection> state_;
};

// With diagnostics on, the places are written whenever the section is shown.
class ShowWatch final : public QObject {
 public:
  ShowWatch(QWidget* target, std::function<void()> on_show)
      : QObject(target), on_show_(std::move(on_show)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show && on_show_) on_show_();
    return false;
  }

 private:
  std::function<void()> on_show_;
};

bool debug_on() {
  return core::logging::_env_flag("VELLOQ_DEBUG");
}

// The diagnostics line once the layout has settled, at most one pending.
void debug_items_later(const std::weak_ptr<ShortcutsSection>& weak) {
  if (!debug_on()) return;
  core::App* app = core::current();
  auto s = weak.lock();
  if (!app || !s) return;
  if (s->debug_pending) return;
  s->debug_pending = true;
  app->after(DEBUG_AFTER_MOVE_MS, [weak] {
    if (auto st = weak.lock()) {
      st->debug_pending = false;
      st->debug_items();
    }
  });
}

// ---- the menu of a row's "More" pill ----

QMenu* actions_menu(const ShortcutsSection& st, QWidget* parent) {
  auto* m = new QMenu(parent);
  m->setAttribute(Qt::WA_DeleteOnClose);
  m->setTearOffEnabled(false);
  const std::string bg =
      colour(st.colors, "menu_bg", colour(st.colors, "secondary_bg", POPUP_BG_DEFAULT));
  m->setStyleSheet(
      QString("QMenu { background: %1; color: %2; border: none; }"
              "QMenu::item:selected { background: %3; color: %4; }")
          .arg(QString::fromStdString(bg),
               QString::fromStdString(colour(st.colors, "fg", POPUP_FG_DEFAULT)),
               QString::fromStdString(colour(st.colors, "accent", POPUP_HIGHLIGHT_DEFAULT)),
               POPUP_HIGHLIGHT_TEXT));
  m->setFont(st._menu_label_font);
  return m;
}

// ---- the build ----

QFont map_note_font(const QFont& note) {
  QFont f(note);
  const int points = note.pointSize();
  if (points <= 0) return f;
  f.setPointSize(std::max(
      MIN_NOTE_POINTS, static_cast<int>(velloq::utils::round_half_even(points * MAP_NOTE_SCALE))));
  return f;
}

void _make_shortcuts_row(const std::shared_ptr<ShortcutsSection>& st, QWidget* parent,
                         QVBoxLayout* col) {
  const std::string bg = colour(st->colors, "secondary_bg", SECTION_BG_DEFAULT);
  auto* outer = plain_frame(parent, bg);
  outer->setObjectName("shortcuts_map_row");
  auto* outer_col = column_layout(outer);
  col->addSpacing(MAP_ROW_ABOVE);
  col->addWidget(outer);
  col->addSpacing(MAP_ROW_BELOW);

  auto* line = plain_frame(outer, bg);
  auto* line_row = row_layout(line);
  outer_col->addWidget(line);
  QLabel* icon = nullptr;
  const QPixmap normal = st->icon("shortcut_map");
  if (!normal.isNull()) {
    icon = new QLabel(line);
    icon->setPixmap(normal);
    line_row->addSpacing(MAP_ICON_BEFORE);
    line_row->addWidget(icon);
    line_row->addSpacing(MAP_ICON_AFTER);
  }
  line_row->addWidget(text_label(line, QStringLiteral("Shortcut Map"), st->_menu_label_font,
                                 colour(st->colors, "fg", FG_DEFAULT)));
  line_row->addStretch(1);
  auto* pair = plain_frame(line, bg);
  pair->setObjectName("shortcuts_map_pair");
  row_layout(pair);
  line_row->addWidget(pair);
  st->map_pair_holder = pair;
  st->render_map_pair();

  const QPixmap hover = st->icon("shortcut_map_hover");
  if (icon && !hover.isNull()) {
    const QPointer<QLabel> ref(icon);
    _bind_hover_recursive(
        line,
        [ref, hover] {
          if (ref) ref->setPixmap(hover);
        },
        [ref, normal] {
          if (ref) ref->setPixmap(normal);
        });
  }

  guarded("shortcut map note", [&] {
    QFont font = st->_menu_note_font;
    guarded("shortcut map note font", [&] { font = map_note_font(st->_menu_note_font); });
    auto* note = text_label(outer, QString::fromUtf8(MAP_NOTE), font,
                            colour(st->colors, "secondary_fg", MUTED_DEFAULT));
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lines break at 520 px: a text that fits stays on one line.
    if (QFontMetrics(font).horizontalAdvance(note->text()) > MAP_NOTE_WRAP) {
      note->setWordWrap(true);
      note->setFixedWidth(MAP_NOTE_WRAP);
    }
    auto* holder = new QWidget(outer);
    row_layout(holder, MAP_NOTE_INDENT, MAP_NOTE_ABOVE, MAP_NOTE_RIGHT, 0)
        ->addWidget(note, 0, Qt::AlignLeft);
    outer_col->addWidget(holder);
  });

  // The latest build's redraw; once its row is gone it does nothing.
  const std::weak_ptr<ShortcutsSection> weak = st;
  toolbar::REFRESH_SHORTCUT_MAP_ROW_FUNC() = [weak] {
    if (auto s = weak.lock()) s->render_map_pair();
  };
}

}  // namespace

// The look of a shortcut field: flat on its box's colour, text and cursor in `fg`, the
// selection in the accent colour.
QString field_style(const velloq::theme::ColorMap& colors, const std::string& box_bg) {
  return QString(
             "QLineEdit { background: %1; color: %2; border: none; padding: 0px; "
             "selection-background-color: %3; selection-color: #FFFFFF; }")
      .arg(QString::fromStdString(box_bg),
           QString::fromStdString(colour_or(colors, "fg", FG_DEFAULT)),
           QString::fromStdString(colour_or(colors, "accent", "#51A2FF")));
}

namespace {

// A frame painted in `bg` with a 1 px border in `border`: the outer frame and the inner one.
std::pair<QFrame*, QFrame*> bordered(QWidget* parent, const std::string& bg,
                                     const std::string& border) {
  auto* outer = plain_frame(parent, border);
  auto* inner = plain_frame(outer, bg);
  row_layout(outer, 1, 1, 1, 1)->addWidget(inner);
  return {outer, inner};
}

// The grid of one row: its five columns with their least widths.
QGridLayout* row_grid(QWidget* frame, int name_width) {
  auto* g = new QGridLayout(frame);
  g->setContentsMargins(0, 0, 0, 0);
  g->setHorizontalSpacing(0);
  g->setVerticalSpacing(0);
  g->setColumnMinimumWidth(0, ICON_COLUMN_MIN);
  g->setColumnMinimumWidth(1, name_width);
  g->setColumnMinimumWidth(3, ACTIONS_COLUMN_MIN);
  g->setColumnMinimumWidth(4, TOGGLE_COLUMN_MIN);
  g->setColumnStretch(2, 1);
  return g;
}

// A right-aligned holder of pills 10 px from the column before it.
QFrame* pill_holder(QWidget* parent, const std::string& bg, const QString& name) {
  auto* h = plain_frame(parent, bg);
  h->setObjectName(name);
  row_layout(h);
  return h;
}

void _shortcut_row(const std::shared_ptr<ShortcutsSection>& st, QWidget* parent, QVBoxLayout* table,
                   const GlobalShortcut& g) {
  const json settings = shortcuts_settings();
  auto r = std::make_shared<GlobalRow>();
  r->section = st;
  r->definition = &g;
  r->label_text = QString::fromUtf8(g.label);
  r->captured = normalize_setting(settings.value(g.setting_key, json()));
  r->enabled = row_on(settings, g);

  const std::string card = st->card_bg;
  const std::string name = g.setting_key;
  auto* frame = plain_frame(parent, card);
  frame->setObjectName(QString::fromStdString("shortcut_row_" + name));
  table->addWidget(frame);
  r->frame = frame;
  auto* grid = row_grid(frame, st->label_column_width);
  grid->setContentsMargins(0, ROW_PAD_Y, 0, ROW_PAD_Y);

  const QPixmap icon = st->icon(g.icon_key);
  if (!icon.isNull()) {
    auto* holder = new QWidget(frame);
    auto* l = new QLabel(holder);
    l->setPixmap(icon);
    row_layout(holder, 0, 0, COLUMN_GAP, 0)->addWidget(l);
    grid->addWidget(holder, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  } else {
    auto* spacer = new QWidget(frame);
    spacer->setFixedWidth(ICON_SPACER);
    grid->addWidget(spacer, 0, 0);
  }
  auto* name_holder = new QWidget(frame);
  row_layout(name_holder, 0, 0, COLUMN_GAP, 0)
      ->addWidget(text_label(name_holder, r->label_text, st->_menu_label_font,
                             colour(st->colors, "fg", FG_DEFAULT)));
  grid->addWidget(name_holder, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);

  const std::string box_bg =
      colour(st->colors, "menu_bg", colour(st->colors, "secondary_bg", SECTION_BG_DEFAULT));
  auto [box, inner] = bordered(frame, box_bg, colour(st->colors, "border", "#4A4A4A"));
  auto* field = new ShortcutField(inner);
  field->setObjectName(QString::fromStdString("shortcut_field_" + name));
  field->setFont(st->_menu_value_bold_font);
  field->setStyleSheet(field_style(st->colors, box_bg));
  field->setTextMargins(0, FIELD_PAD_Y, 0, FIELD_PAD_Y);
  row_layout(inner, FIELD_PAD_X, 0, FIELD_PAD_X, 0)->addWidget(field);
  grid->addWidget(box, 0, 2);
  r->field = field;
  st->_shortcut_entry_widgets.push_back(QPointer<QLineEdit>(field));
  r->show_captured();

  auto* actions_cell = new QWidget(frame);
  auto* actions =
      pill_holder(actions_cell, card, QString::fromStdString("shortcut_actions_" + name));
  row_layout(actions_cell, COLUMN_GAP, 0, 0, 0)->addWidget(actions, 0, Qt::AlignRight);
  grid->addWidget(actions_cell, 0, 3, Qt::AlignRight | Qt::AlignVCenter);
  r->actions_holder = actions;
  auto* toggle_cell = new QWidget(frame);
  auto* toggle = pill_holder(toggle_cell, card, QString::fromStdString("shortcut_toggle_" + name));
  row_layout(toggle_cell, COLUMN_GAP, 0, 0, 0)->addWidget(toggle, 0, Qt::AlignRight);
  grid->addWidget(toggle_cell, 0, 4, Qt::AlignRight | Qt::AlignVCenter);
  r->toggle_holder = toggle;

  const std::weak_ptr<GlobalRow> weak = r;
  field->on_press = [weak] {
    if (auto row_ = weak.lock()) row_->_focus_shortcut_field();
  };
  field->on_key = [weak](QKeyEvent* e) {
    if (auto row_ = weak.lock()) row_->_on_entry_keypress(e);
  };
  field->on_paste = [weak] {
    if (auto row_ = weak.lock()) row_->_on_entry_paste();
  };

  st->rows[name] = r;
  st->row_order.push_back(r);
  r->_render_set_button();
  r->_render_toggle();
}

QLabel* heading(const ShortcutsSection& st, QWidget* parent, const QString& text) {
  return text_label(parent, text, st._shortcuts_head_font,
                    colour(st.colors, "accent", colour(st.colors, "fg", HEAD_FALLBACK)));
}

void build_request_box(const std::shared_ptr<ShortcutsSection>& st, QWidget* parent,
                       QVBoxLayout* col) {
  const std::string bg =
      colour(st->colors, "bg", colour(st->colors, "secondary_bg", SECTION_BG_DEFAULT));
  auto* box = plain_frame(parent, bg);
  box->setObjectName("shortcuts_request");
  auto* inner = plain_frame(box, bg);
  column_layout(box, BOX_PAD, BOX_PAD, BOX_PAD, BOX_PAD)->addWidget(inner);
  auto* c = column_layout(inner);

  const bool light = current_theme_name() == "light";
  auto* image = new QLabel(inner);
  image->setObjectName("shortcuts_request_image");
  bool has_image = false;
  for (const char* name :
       {light ? REQUEST_IMAGE_LIGHT : REQUEST_IMAGE_DARK, REQUEST_IMAGE_FALLBACK}) {
    const fs::path file = icon_file(name);
    if (!file_exists(file)) continue;
    auto decoded = velloq::imaging::decode_file(file);
    if (!decoded || decoded->isNull()) continue;
    QImage img = decoded->convertToFormat(QImage::Format_ARGB32);
    if (img.width() > REQUEST_IMAGE_MAX || img.height() > REQUEST_IMAGE_MAX)
      img = velloq::imaging::resize_lanczos(img, REQUEST_IMAGE_MAX, REQUEST_IMAGE_MAX);
    image->setPixmap(QPixmap::fromImage(img));
    has_image = true;
    break;
  }
  if (has_image) {
    c->addWidget(image, 0, Qt::AlignHCenter);
    c->addSpacing(REQUEST_IMAGE_GAP);
  } else {
    image->deleteLater();
  }
  c->addWidget(text_label(inner, QString::fromUtf8(REQUEST_TITLE), st->_menu_label_font,
                          colour(st->colors, "fg", FG_DEFAULT)),
               0, Qt::AlignHCenter);
  c->addSpacing(REQUEST_TEXT_GAP);
  c->addWidget(text_label(inner, QString::fromUtf8(REQUEST_TEXT), st->_menu_note_font,
                          colour(st->colors, "secondary_fg", MUTED_DEFAULT)),
               0, Qt::AlignHCenter);
  c->addSpacing(REQUEST_TEXT_GAP);
  auto* link =
      text_label(inner, QString::fromUtf8(REQUEST_LINK), st->_menu_note_font,
                 colour(st->colors, "link_fg",
                        colour(st->colors, "accent", colour(st->colors, "fg", FG_DEFAULT))));
  link->setObjectName("shortcuts_request_link");
  c->addWidget(link, 0, Qt::AlignHCenter);
  _bind_click_recursive(link, [] {
    const std::string mail =
        std::string("mailto:") + velloq::config::CONTACT_INFO + REQUEST_SUBJECT;
    if (!platform::system().open_mailto(mail))
      log().warning("Could not open the mail program for a shortcut request");
  });
  st->request_link = link;
  col->addSpacing(BOX_ABOVE);
  col->addWidget(box);
}

void schedule_syncs(const std::shared_ptr<ShortcutsSection>& st) {
  core::App* a = core::current();
  if (!a) return;
  const QPointer<MenuWindow> popup = st->win;
  const auto sync = [popup] {
    if (popup) guarded("_section_sync", [&] { _section_sync(popup); });
  };
  a->scheduler().idle(sync);
  a->after(SYNC_SHORT_MS, sync);
  const std::weak_ptr<ShortcutsSection> weak = st;
  a->after(SYNC_LONG_MS, [sync, weak] {
    sync();
    debug_items_later(weak);
  });
  if (!debug_on() || !st->frame) return;
  new ShowWatch(st->frame, [weak] { debug_items_later(weak); });
  if (QScrollArea* canvas = st->win ? st->win->_menu_section_canvas.data() : nullptr)
    QObject::connect(canvas->verticalScrollBar(), &QScrollBar::valueChanged, st->frame,
                     [weak](int) { debug_items_later(weak); });
}

void install_blur(MenuWindow* win) {
  if (!win || win->_shortcut_blur_bound) return;
  win->_shortcut_blur_bound = true;
  const QPointer<MenuWindow> ref(win);
  win->bind_press([ref](QMouseEvent* e) {
    if (ref) _blur_shortcut_entries_on_outside_click(ref, e);
  });
}

int label_column_width(const QFont& font) {
  int widest = NAME_COLUMN_MIN;
  guarded("label column width", [&] {
    const QFontMetrics fm(font);
    for (const GlobalShortcut& g : GLOBAL_SHORTCUTS())
      widest = std::max(widest, fm.horizontalAdvance(QString::fromUtf8(g.label)) + COLUMN_GAP);
    for (const std::string& mode : _IT_MODE_ORDER())
      widest = std::max(widest, fm.horizontalAdvance(it_mode_label(mode)) + COLUMN_GAP);
  });
  return widest;
}

}  // namespace

// ---- the table of the five ----

const std::vector<GlobalShortcut>& GLOBAL_SHORTCUTS() {
  static const std::vector<GlobalShortcut> rows = {
      {"Enhance", "shortcut", "shortcut_enabled", true, Rebind::global, "enhance"},
      {"Fast", "shortcut_fast", "shortcut_fast_enabled", false, Rebind::mode, "fast"},
      {"Smart", "shortcut_smart", "shortcut_smart_enabled", false, Rebind::mode, "smart"},
      {"Manual", "shortcut_manual", "shortcut_manual_enabled", false, Rebind::mode, "manual"},
      {"Open menu", "shortcut_open_menu", "shortcut_open_menu_enabled", false, Rebind::other,
       "shortcuts"},
  };
  return rows;
}

const GlobalShortcut* global_shortcut(std::string_view setting_key) {
  for (const GlobalShortcut& g : GLOBAL_SHORTCUTS())
    if (setting_key == g.setting_key) return &g;
  return nullptr;
}

Keys _SHORTCUT_INSTALL_DEFAULTS(std::string_view setting_key) {
  if (setting_key == "shortcut") return pipeline::shortcuts::_default_fabric_shortcut_sequence();
  return {};
}

// ---- settings ----

json shortcuts_settings() {
  core::App* a = core::current();
  return a ? a->settings() : json::object();
}

void update_settings(const std::function<void(json&)>& change) {
  core::App* a = core::current();
  if (!a) return;
  a->with_settings([&](json& s) {
    if (!s.is_object()) s = json::object();
    change(s);
  });
  a->save_settings();
}

// ---- the fields ----

ShortcutField::ShortcutField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  setDragEnabled(false);
}

bool ShortcutField::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Every key is the field's: no window shortcut (Escape closing the menu) sees it.
      event->accept();
      return true;
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(event);
      if (k->key() == Qt::Key_V && (k->modifiers() & Qt::ControlModifier)) {
        if (on_paste) guarded("_on_entry_paste", on_paste);
      } else if (on_key) {
        guarded("_on_entry_keypress", [&] { on_key(k); });
      }
      event->accept();
      return true;
    }
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
      event->accept();
      return true;
    default:
      return QLineEdit::event(event);
  }
}

void ShortcutField::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton && on_press) guarded("_focus_shortcut_field", on_press);
  QLineEdit::mousePressEvent(event);
}

void ShortcutField::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the selection into a text field: not into this one.
  if (event->button() == Qt::MiddleButton) {
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

TypingField::TypingField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setFocusPolicy(Qt::ClickFocus);
}

void TypingField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // A press gives the focus before it is handled; the field reacts once the press is done.
  if (event->reason() == Qt::MouseFocusReason)
    select_after_press_ = true;
  else if (on_focus)
    guarded("_focus_seq_entry", on_focus);
}

void TypingField::mousePressEvent(QMouseEvent* event) {
  const bool newly_focused = std::exchange(select_after_press_, false);
  const bool left = event->button() == Qt::LeftButton;
  if (left && on_focus) guarded("_focus_seq_entry", on_focus);
  QLineEdit::mousePressEvent(event);
  // The focus this press gave arrives after it: the whole text ends up selected, so typing
  // replaces the sequence. A press into the field that had the focus places the cursor.
  if (left && newly_focused && on_focus) guarded("_focus_seq_entry", on_focus);
}

void TypingField::keyPressEvent(QKeyEvent* event) {
  if (on_key) guarded("_mark_sequence_pending", on_key);
  QLineEdit::keyPressEvent(event);
}

// ---- a global row ----

void GlobalRow::show_captured() {
  if (!field) return;
  field->setText(QString::fromStdString(_fmt_keys(captured)));
  // A field that is not being typed in shows the start of keys wider than itself.
  if (!field->hasFocus()) field->setCursorPosition(0);
}

void GlobalRow::_mark_edit_pending() {
  if (edit_pending) return;
  edit_pending = true;
  _render_set_button();
}

void GlobalRow::_focus_shortcut_field() {
  _mark_edit_pending();
  if (!field) return;
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

void GlobalRow::_on_entry_keypress(QKeyEvent* event) {
  if (!event) return;
  const std::optional<std::string> token = normalize_key(*event);
  if (!token) return;
  if (*token == "esc") {
    captured.clear();
  } else if (*token == "backspace" || *token == "delete") {
    if (!captured.empty()) captured.pop_back();
  } else {
    captured.push_back(*token);
  }
  _mark_edit_pending();
  show_captured();
}

void GlobalRow::_on_entry_paste() {
  std::string text;
  try {
    text = platform::clipboard().text();
  } catch (...) {
    text.clear();
  }
  captured = normalize_sequence_from_string(text);
  _mark_edit_pending();
  show_captured();
}

void GlobalRow::_save_shortcut() {
  auto st = section.lock();
  if (!st || !definition) return;
  const GlobalShortcut& g = *definition;
  Keys new_keys = captured;
  if (new_keys.empty() && field)
    new_keys = normalize_sequence_from_string(field->text().toStdString());
  const Keys old_keys = normalize_setting(shortcuts_settings().value(g.setting_key, json()));
  const bool changed = new_keys != old_keys;
  guarded("save shortcut", [&] {
    update_settings([&](json& s) {
      s[g.setting_key] = new_keys;
      if (changed) s[std::string(g.setting_key) + "_updated_at"] = now_epoch_seconds();
    });
  });
  std::optional<std::string> failure;
  if (enabled) failure = arm_failure(g, rearm(g));
  log_event("shortcut_set", {{"setting", g.setting_key}, {"enabled", enabled}, {"keys", new_keys}});
  guarded("_queue_shortcuts_map_refresh", [&] { st->_queue_shortcuts_map_refresh(); });
  captured = new_keys;
  show_captured();
  edit_pending = false;
  _render_set_button();
  if (failure) {
    confirm("", g, failure);
  } else if (changed) {
    success_toast(new_keys.empty()
                      ? "Cleared " + label_text.toStdString() + " shortcut"
                      : "Saved " + label_text.toStdString() + ": " + _fmt_keys(new_keys));
  }
}

void GlobalRow::_clear_shortcut() {
  captured.clear();
  if (field) field->clear();
  _save_shortcut();
}

void GlobalRow::_reset_shortcut() {
  auto st = section.lock();
  if (!st || !definition) return;
  const GlobalShortcut& g = *definition;
  const Keys defaults = _SHORTCUT_INSTALL_DEFAULTS(g.setting_key);
  captured = defaults;
  show_captured();
  guarded("reset shortcut", [&] {
    if (core::App* a = core::current())
      a->with_settings([&](json& s) {
        s[g.setting_key] = defaults;
        s[std::string(g.setting_key) + "_updated_at"] = now_epoch_seconds();
      });
  });
  enabled = g.enabled_default;
  const std::optional<std::string> failure = st->_apply_enabled_change(g.enabled_key, enabled);
  _render_toggle();
  guarded("save reset", [] {
    if (core::App* a = core::current()) a->save_settings();
  });
  st->_queue_shortcuts_map_refresh();
  edit_pending = false;
  _render_set_button();
  confirm("Reset " + label_text.toStdString() + " shortcut", g, failure);
}

void GlobalRow::_set_enabled(bool value) {
  auto st = section.lock();
  if (!st || !definition) return;
  enabled = value;
  _render_toggle();
  const std::optional<std::string> failure =
      st->_apply_enabled_change(definition->enabled_key, value);
  confirm(label_text.toStdString() + " shortcut turned " + (value ? "On" : "Off"), *definition,
          failure);
}

void GlobalRow::_open_shortcut_actions_menu() {
  auto st = section.lock();
  if (!st || !actions_holder) return;
  QMenu* m = actions_menu(*st, actions_holder);
  m->setObjectName(QString::fromStdString(std::string("shortcut_menu_") + definition->setting_key));
  const std::weak_ptr<GlobalRow> weak = weak_from_this();
  QObject::connect(m->addAction(QStringLiteral("Reset")), &QAction::triggered, m, [weak] {
    if (auto r = weak.lock()) guarded("_reset_shortcut", [&] { r->_reset_shortcut(); });
  });
  QObject::connect(m->addAction(QStringLiteral("Clear")), &QAction::triggered, m, [weak] {
    if (auto r = weak.lock()) guarded("_clear_shortcut", [&] { r->_clear_shortcut(); });
  });
  m->popup(actions_holder->mapToGlobal(QPoint(0, actions_holder->height())));
}

void GlobalRow::_render_set_button() {
  auto st = section.lock();
  QFrame* holder = actions_holder;
  if (!st || !holder) return;
  const std::weak_ptr<GlobalRow> weak = weak_from_this();
  pill_pair(st->kit, holder, st->_menu_label_font, true, "outline", PILL_GAP,
            {QStringLiteral("More"), false,
             [weak] {
               if (auto r = weak.lock()) r->_open_shortcut_actions_menu();
             },
             "more"},
            {edit_pending ? QStringLiteral("Done") : QStringLiteral("Set"), false,
             [weak, pending = edit_pending] {
               auto r = weak.lock();
               if (!r) return;
               if (pending)
                 r->_save_shortcut();
               else
                 r->_focus_shortcut_field();
             },
             "action"});
  debug_items_later(st);
}

void GlobalRow::_render_toggle() {
  auto st = section.lock();
  QFrame* holder = toggle_holder;
  if (!st || !holder) return;
  const std::weak_ptr<GlobalRow> weak = weak_from_this();
  pill_pair(st->kit, holder, st->_menu_label_font, true, "toggle", PILL_GAP,
            {QStringLiteral("On"), enabled,
             [weak] {
               if (auto r = weak.lock()) r->_set_enabled(true);
             },
             "on"},
            {QStringLiteral("Off"), !enabled,
             [weak] {
               if (auto r = weak.lock()) r->_set_enabled(false);
             },
             "off"});
  debug_items_later(st);
}

// ---- the section ----

ShortcutsSection::~ShortcutsSection() {
  if (poll_timer)
    if (core::App* a = core::current()) a->cancel(poll_timer);
}

QPixmap ShortcutsSection::icon(const std::string& key, bool hover) const {
  return icons ? menu::_icon(*icons, key, hover) : QPixmap();
}

bool ShortcutsSection::shown() const {
  if (!win) return false;
  return velloq::utils::lower_trimmed(win->_active_section) == SHORTCUTS_KEY;
}

void ShortcutsSection::_queue_shortcuts_map_refresh(int delay_ms) {
  if (!velloq::utils::truthy(shortcuts_settings().value("shortcuts_map_enabled", json(false))))
    return;
  const auto refresh = [] {
    guarded("_destroy_shortcuts_map_overlay", [] { toolbar::_destroy_shortcuts_map_overlay(); });
    guarded("_sync_shortcuts_map_overlay", [] { toolbar::_sync_shortcuts_map_overlay(); });
  };
  core::App* a = core::current();
  if (a && map_refresh_timer) a->cancel(map_refresh_timer);
  map_refresh_timer = 0;
  if (!a) {
    refresh();
    return;
  }
  const std::weak_ptr<ShortcutsSection> weak = weak_from_this();
  map_refresh_timer = a->after(std::max(0, delay_ms), [weak, refresh] {
    if (auto s = weak.lock()) s->map_refresh_timer = 0;
    refresh();
  });
  if (!map_refresh_timer) refresh();
}

std::optional<std::string> ShortcutsSection::_apply_enabled_change(const std::string& enabled_key,
                                                                   bool value) {
  const GlobalShortcut* g = nullptr;
  for (const GlobalShortcut& s : GLOBAL_SHORTCUTS())
    if (enabled_key == s.enabled_key) g = &s;
  guarded("save on/off", [&] { update_settings([&](json& s) { s[enabled_key] = value; }); });
  std::string setting = enabled_key;
  if (g) setting = g->setting_key;
  log_event("shortcut_toggle", {{"setting", setting}, {"enabled", value}});
  std::optional<std::string> failure;
  if (g) failure = arm_failure(*g, rearm(*g));
  guarded("_queue_shortcuts_map_refresh", [&] { _queue_shortcuts_map_refresh(); });
  return failure;
}

void ShortcutsSection::_reset_all_enhancement_shortcuts() {
  for (const char* key : {"shortcut", "shortcut_fast", "shortcut_smart", "shortcut_manual"}) {
    const auto it = rows.find(key);
    if (it != rows.end() && it->second)
      guarded("_reset_shortcut", [&] { it->second->_reset_shortcut(); });
  }
  success_toast("Reset all enhancement shortcuts");
}

void ShortcutsSection::set_map_enabled(bool on) {
  guarded("save shortcuts_map_enabled",
          [&] { update_settings([&](json& s) { s["shortcuts_map_enabled"] = on; }); });
  success_toast(on ? "Shortcut Map turned On" : "Shortcut Map turned Off");
  guarded("_sync_shortcuts_map_overlay", [] { toolbar::_sync_shortcuts_map_overlay(); });
  render_map_pair();
}

void ShortcutsSection::render_map_pair() {
  QFrame* holder = map_pair_holder;
  if (!holder) return;
  const bool on =
      velloq::utils::truthy(shortcuts_settings().value("shortcuts_map_enabled", json(false)));
  const std::weak_ptr<ShortcutsSection> weak = weak_from_this();
  pill_pair(kit, holder, _menu_label_font, true, "toggle", PILL_GAP,
            {QStringLiteral("On"), on,
             [weak] {
               if (auto s = weak.lock()) s->set_map_enabled(true);
             },
             "map_on"},
            {QStringLiteral("Off"), !on,
             [weak] {
               if (auto s = weak.lock()) s->set_map_enabled(false);
             },
             "map_off"});
  debug_items_later(weak);
}

void ShortcutsSection::debug_items() const {
  if (!debug_on() || !win || !frame || !frame->isVisible()) return;
  MenuWindow* w = win;
  // Places as the window shows them: its layouts brought up to date first.
  QList<QWidget*> all = w->findChildren<QWidget*>();
  all.prepend(w);
  for (QWidget* x : all)
    if (QLayout* l = x->layout()) l->activate();
  std::string line = "[DEBUG] shortcuts items:";
  const auto add = [&](const std::string& name, QWidget* x) {
    if (!x || !x->isVisibleTo(w)) return;
    const QPoint p = x->mapTo(w, QPoint(0, 0));
    line += " " + name + "=" + std::to_string(p.x()) + "," + std::to_string(p.y()) + "," +
            std::to_string(x->width()) + "," + std::to_string(x->height());
  };
  const auto pills = [&](const std::string& prefix, QWidget* holder) {
    if (!holder) return;
    for (Pill* pill : holder->findChildren<Pill*>())
      if (pill->isVisibleTo(w)) add(prefix + pill->objectName().toStdString(), pill);
  };
  pills("", map_pair_holder);
  for (const auto& r : row_order) {
    add("field_" + std::string(r->definition->setting_key), r->field);
    pills(std::string(r->definition->setting_key) + "_", r->actions_holder);
    pills(std::string(r->definition->setting_key) + "_", r->toggle_holder);
  }
  add("reset_all", global_reset_all);
  add("it_reset_all", typing_reset_all);
  for (const auto& r : it_row_order) {
    add("it_field_" + r->mode, r->field);
    pills("it_" + r->mode + "_", r->trigger_holder);
    pills("it_" + r->mode + "_", r->actions_holder);
    pills("it_" + r->mode + "_", r->toggle_holder);
  }
  add("full_settings", full_settings_link);
  if (w->_menu_section_canvas) add("canvas", w->_menu_section_canvas->viewport());
  core::logging::print_line(line);
}

std::shared_ptr<ShortcutsSection> shortcuts_section(const MenuWindow* win) {
  if (!win || !win->_menu_sections) return nullptr;
  const auto it = win->_menu_sections->find(SHORTCUTS_KEY);
  if (it == win->_menu_sections->end() || !it->second) return nullptr;
  for (QObject* child : it->second->children())
    if (auto* holder = dynamic_cast<StateHolder*>(child)) return holder->state_;
  return nullptr;
}

void _blur_shortcut_entries_on_outside_click(MenuWindow* win, QMouseEvent* event) {
  if (!win || velloq::utils::lower_trimmed(win->_active_section) != SHORTCUTS_KEY) return;
  if (event) {
    QWidget* pressed = win->childAt(event->position().toPoint());
    if (qobject_cast<QLineEdit*>(pressed)) return;
  }
  auto st = shortcuts_section(win);
  if (st)
    for (const QPointer<QLineEdit>& field : st->_shortcut_entry_widgets)
      if (field) field->deselect();
  win->setFocus(Qt::MouseFocusReason);
}

void _build_section_shortcuts(MenuBuildContext& ctx) {
  QFrame* frame = ctx.section_frame(SHORTCUTS_KEY);
  auto st = std::make_shared<ShortcutsSection>();
  new StateHolder(frame, st);
  st->win = ctx.popup;
  st->colors = ctx.colors;
  st->icons = ctx.icons;
  st->kit = ctx.kit;
  if (st->kit.colors.empty()) st->kit.colors = ctx.colors;
  st->_menu_label_font = ctx._menu_label_font;
  st->_menu_note_font = ctx._menu_note_font;
  st->_menu_value_bold_font = ctx._menu_value_bold_font;
  st->_shortcuts_head_font = ctx._shortcuts_head_font;
  st->card_bg = ctx.card_bg;
  st->frame = frame;
  st->label_column_width = label_column_width(st->_menu_label_font);

  auto* col = column_layout(frame);
  guarded("Shortcut Map row", [&] { _make_shortcuts_row(st, frame, col); });
  try {
    // The card: the enhancement shortcuts, the typing shortcuts and the other shortcuts.
    auto* card = plain_frame(frame, st->card_bg);
    card->setObjectName("shortcuts_card");
    auto* inner = plain_frame(card, st->card_bg);
    column_layout(card, CARD_PAD, CARD_PAD, CARD_PAD, CARD_PAD)->addWidget(inner);
    auto* card_col = column_layout(inner);
    col->addWidget(card);

    auto* head = plain_frame(inner, st->card_bg);
    auto* head_row = row_layout(head);
    head_row->addWidget(heading(*st, head, QStringLiteral("Enhancement shortcuts")));
    head_row->addStretch(1);
    PillOptions opts;
    opts.font_override = st->_menu_label_font;
    opts.compact = true;
    const std::weak_ptr<ShortcutsSection> weak = st;
    Pill* reset_all = _pill(
        st->kit, head, QStringLiteral("Reset all"), false,
        [weak] {
          if (auto s = weak.lock()) s->_reset_all_enhancement_shortcuts();
        },
        "outline", opts);
    reset_all->setObjectName("reset_all");
    head_row->addWidget(reset_all);
    st->global_reset_all = reset_all;
    card_col->addWidget(head);
    card_col->addSpacing(HEADING_BELOW);

    auto* table = plain_frame(inner, st->card_bg);
    auto* table_col = column_layout(table);
    card_col->addWidget(table);
    for (const char* key : {"shortcut", "shortcut_fast", "shortcut_smart", "shortcut_manual"})
      _shortcut_row(st, table, table_col, *global_shortcut(key));

    guarded("typing shortcuts", [&] { build_typing_block(st, inner, card_col); });
    guarded("other shortcuts", [&] {
      auto* other = plain_frame(inner, st->card_bg);
      auto* other_col = column_layout(other);
      other_col->addSpacing(OTHER_HEADING_PAD);
      other_col->addWidget(heading(*st, other, QStringLiteral("Other shortcuts")), 0,
                           Qt::AlignLeft);
      other_col->addSpacing(OTHER_HEADING_PAD);
      auto* other_table = plain_frame(other, st->card_bg);
      auto* other_table_col = column_layout(other_table);
      other_col->addWidget(other_table);
      _shortcut_row(st, other_table, other_table_col, *global_shortcut("shortcut_open_menu"));
      card_col->addWidget(other);
    });

    build_apps_tested_box(st, frame, col);
    guarded("shortcut request box", [&] { build_request_box(st, frame, col); });
    schedule_syncs(st);
  } catch (const std::exception& e) {
    log().log_with_trace(core::logging::Level::ERROR, "Failed to build inline shortcut editor",
                         e.what());
  } catch (...) {
    log().error("Failed to build inline shortcut editor");
  }
  guarded("shortcut blur", [&] { install_blur(ctx.popup); });
}

void register_shortcuts_section() {
  SectionEntry entry;
  entry.build = [](MenuBuildContext& ctx) { _build_section_shortcuts(ctx); };
  register_section(SHORTCUTS_KEY, std::move(entry));
}

namespace testing {
void set_rebinder(Rebinder r) {
  rebinder_override() = std::move(r);
}
}  // namespace testing

}  // namespace menu::sections
