#include "menu/sections/typing_shortcuts.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "accounts/legal.h"
#include "addons/addon.h"
#include "addons/addon_keys.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "menu/menu.h"
#include "menu/sections/features.h"
#include "menu/sections/section_widgets.h"
#include "menu/shell.h"
#include "pipeline/shortcuts.h"
#include "platform/system.h"
#include "toolbar/toolbar.h"
#include "velloq/imaging.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

namespace fs = std::filesystem;
using core::guarded;
using velloq::utils::lower_trimmed;
using namespace widgets;
using velloq::utils::truthy;

// ---- colours the theme table may lack ----
constexpr const char* IT_ACCENT_DEFAULT = "#3B82F6";
constexpr const char* IT_MUTED_DEFAULT = "#99A1AF";
constexpr const char* IT_TEXT_DEFAULT = "#F3F4F6";
constexpr const char* HEAD_FALLBACK = "#FFFFFF";
constexpr const char* SECTION_BG_DEFAULT = "#3C3C3C";
constexpr const char* CONFIRM_DEFAULT = "#107C10";
constexpr const char* POPUP_BG_DEFAULT = "#1E1E1E";
constexpr const char* POPUP_FG_DEFAULT = "#F3F4F6";
constexpr const char* POPUP_HIGHLIGHT_TEXT = "#101010";

// ---- the typing block ----
constexpr int HEADING_ABOVE = 10;
constexpr int HEADING_BELOW = 6;
constexpr int ROW_PAD_Y = 4;
constexpr int ICON_COLUMN_MIN = 28;
constexpr int ACTIONS_COLUMN_MIN = 156;
constexpr int TOGGLE_COLUMN_MIN = 132;
constexpr int COLUMN_GAP = 10;
constexpr int TRIGGER_GAP = 8;
constexpr int FIELD_PAD_X = 10;
constexpr int FIELD_PAD_Y = 5;
constexpr int PILL_GAP = 6;
constexpr int LINK_ABOVE = 4;
constexpr const char* KEYBOARD_GLYPH = "\u2328";
constexpr const char* FULL_SETTINGS = "Full settings \u2192";

// ---- the "Apps tested" box ----
constexpr int BOX_ABOVE = 12;
constexpr int BOX_PAD = 12;
constexpr int BOX_HEADING_BELOW = 8;
constexpr int CELL_PAD_Y = 4;
constexpr int CELL_GAP = 28;
constexpr int APP_ICON = 18;
constexpr int APP_ICON_GAP = 8;
constexpr int CHECK_ICON = 14;
constexpr int LIST_PAD_Y = 2;
constexpr int LIST_MARK_CHARS = 2;
constexpr int TIP_ABOVE = 12;
constexpr int TIP_BELOW = 6;
constexpr int TIP_PAD_X = 10;
constexpr int TIP_PAD_Y = 6;
constexpr int COMPAT_BELOW = 8;
constexpr int FULL_LIST_BELOW = 12;
constexpr const char* CHECK_GLYPH = "\u2713";
constexpr const char* SHORTCUTS_PATH = "/shortcuts";
constexpr const char* COMPATIBILITY_ANCHOR = "#compatibility";

const core::logging::Logger& log() {
  return core::logging::get_logger("menu.shortcuts");
}

std::string colour(const velloq::theme::ColorMap& c, std::string_view key,
                   std::string_view fallback) {
  return colour_or(c, key, fallback);
}

// A frame in `bg` with a 1 px border in `border`: the outer frame and the inner one.
std::pair<QFrame*, QFrame*> bordered(QWidget* parent, const std::string& bg,
                                     const std::string& border) {
  auto* outer = plain_frame(parent, border);
  auto* inner = plain_frame(outer, bg);
  row_layout(outer, 1, 1, 1, 1)->addWidget(inner);
  return {outer, inner};
}

std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

bool feature_active() {
  return _it_feature_active(shortcuts_settings());
}

fs::path icon_file(const std::string& name) {
  return core::_app_resource_base_dir() / "velloq" / "ui" / "icons" / name;
}

bool file_exists(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

// A file of the icon folder at w x h through the Lanczos filter, or a null image.
QPixmap load_scaled(const std::string& name, int w, int h) {
  const fs::path file = icon_file(name);
  if (!file_exists(file)) return {};
  auto decoded = velloq::imaging::decode_file(file);
  if (!decoded || decoded->isNull()) return {};
  return QPixmap::fromImage(
      velloq::imaging::resize_lanczos(decoded->convertToFormat(QImage::Format_ARGB32), w, h));
}

std::string settings_theme() {
  const json t = shortcuts_settings().value("theme", json());
  std::string theme = t.is_string() ? lower_trimmed(t.get<std::string>()) : "";
  return theme.empty() ? "dark" : theme;
}

// The records a write works on: the saved list, else the defaults.
json working_list(const json& settings) {
  const json saved = saved_combos(settings);
  if (saved.is_array() && !saved.empty()) return saved;
  return addons::default_combo_records();
}

std::string record_mode(const json& record) {
  return record.is_object() ? lower_trimmed(text_of(record.value("mode", json()))) : "";
}

QMenu* actions_menu(const ShortcutsSection& st, QWidget* parent) {
  auto* m = new QMenu(parent);
  m->setAttribute(Qt::WA_DeleteOnClose);
  m->setTearOffEnabled(false);
  const std::string bg =
      colour(st.colors, "menu_bg", colour(st.colors, "secondary_bg", POPUP_BG_DEFAULT));
  m->setStyleSheet(QString("QMenu { background: %1; color: %2; border: none; }"
                           "QMenu::item:selected { background: %3; color: %4; }")
                       .arg(QString::fromStdString(bg),
                            QString::fromStdString(colour(st.colors, "fg", POPUP_FG_DEFAULT)),
                            QString::fromStdString(colour(st.colors, "accent", IT_ACCENT_DEFAULT)),
                            POPUP_HIGHLIGHT_TEXT));
  m->setFont(st._menu_label_font);
  return m;
}

// The toolbar shows or hides its typing dot (while a toolbar build publishes its layout hook).
void relayout_toolbar_soon() {
  core::App* a = core::current();
  QWidget* root = core::root_window();
  if (!a || !root || !root->property("_update_toolbar_layout").toBool()) return;
  a->after(0, [] { guarded("update_toolbar_layout", [] { toolbar::update_toolbar_layout(); }); });
}

void schedule_poll(const std::shared_ptr<ShortcutsSection>& st) {
  core::App* a = core::current();
  if (!a) return;
  const std::weak_ptr<ShortcutsSection> weak = st;
  st->poll_timer = a->after(IT_POLL_MS, [weak] { _live_sync_typing_shortcuts(weak); });
}

void _make_it_combo_row(const std::shared_ptr<ShortcutsSection>& st, QWidget* parent,
                        QVBoxLayout* table, const ItCombo& combo) {
  const bool active = st->it_active_at_build;
  const std::string card = st->card_bg;
  const std::string text = colour(st->colors, "fg", IT_TEXT_DEFAULT);
  auto r = std::make_shared<TypingRow>();
  r->section = st;
  r->mode = combo.mode;
  r->label_text = it_mode_label(combo.mode);
  r->sequence = combo.sequence;
  r->trigger = combo.trigger;
  r->enabled = combo.enabled && active;

  auto* frame = plain_frame(parent, card);
  frame->setObjectName(QString::fromStdString("typing_row_" + combo.mode));
  table->addWidget(frame);
  r->frame = frame;
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(0, ROW_PAD_Y, 0, ROW_PAD_Y);
  grid->setHorizontalSpacing(0);
  grid->setColumnMinimumWidth(0, ICON_COLUMN_MIN);
  grid->setColumnMinimumWidth(1, st->label_column_width);
  grid->setColumnMinimumWidth(3, ACTIONS_COLUMN_MIN);
  grid->setColumnMinimumWidth(4, TOGGLE_COLUMN_MIN);
  grid->setColumnStretch(2, 1);

  auto* icon_holder = new QWidget(frame);
  auto* icon_row = row_layout(icon_holder, 0, 0, COLUMN_GAP, 0);
  if (const QPixmap icon = st->icon("shortcuts"); !icon.isNull()) {
    auto* l = new QLabel(icon_holder);
    l->setPixmap(icon);
    icon_row->addWidget(l);
  } else {
    icon_row->addWidget(
        text_label(icon_holder, QString::fromUtf8(KEYBOARD_GLYPH), st->_menu_label_font, text));
  }
  grid->addWidget(icon_holder, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

  auto* name_holder = new QWidget(frame);
  auto* label = text_label(name_holder, r->label_text, st->_menu_label_font,
                           active ? text : colour(st->colors, "secondary_fg", IT_MUTED_DEFAULT));
  row_layout(name_holder, 0, 0, COLUMN_GAP, 0)->addWidget(label);
  grid->addWidget(name_holder, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
  r->mode_label = label;

  auto* value = plain_frame(frame, card);
  auto* value_row = row_layout(value);
  const std::string box_bg =
      colour(st->colors, "menu_bg", colour(st->colors, "secondary_bg", SECTION_BG_DEFAULT));
  auto [box, inner] = bordered(value, box_bg, colour(st->colors, "border", "#4A4A4A"));
  auto* field = new TypingField(inner);
  field->setObjectName(QString::fromStdString("typing_field_" + combo.mode));
  field->setFont(st->_menu_value_bold_font);
  field->setStyleSheet(field_style(st->colors, box_bg));
  field->setTextMargins(0, FIELD_PAD_Y, 0, FIELD_PAD_Y);
  field->setText(QString::fromStdString(combo.sequence));
  row_layout(inner, FIELD_PAD_X, 0, FIELD_PAD_X, 0)->addWidget(field);
  value_row->addWidget(box, 1);
  value_row->addSpacing(TRIGGER_GAP);
  auto* trigger = plain_frame(value, card);
  trigger->setObjectName(QString::fromStdString("typing_trigger_" + combo.mode));
  row_layout(trigger);
  value_row->addWidget(trigger);
  grid->addWidget(value, 0, 2);
  r->field = field;
  r->trigger_holder = trigger;
  st->_shortcut_entry_widgets.push_back(QPointer<QLineEdit>(field));

  const auto holder_cell = [&](int grid_column, const std::string& name) {
    auto* cell = new QWidget(frame);
    auto* h = plain_frame(cell, card);
    h->setObjectName(QString::fromStdString(name));
    row_layout(h);
    row_layout(cell, COLUMN_GAP, 0, 0, 0)->addWidget(h, 0, Qt::AlignRight);
    grid->addWidget(cell, 0, grid_column, Qt::AlignRight | Qt::AlignVCenter);
    return h;
  };
  r->actions_holder = holder_cell(3, "typing_actions_" + combo.mode);
  r->toggle_holder = holder_cell(4, "typing_toggle_" + combo.mode);

  // Bound whatever the switch was at the build: the operations themselves do nothing while the
  // add-on is off, and a field the poll makes editable later works like the others.
  const std::weak_ptr<TypingRow> weak = r;
  field->on_focus = [weak] {
    if (auto row_ = weak.lock()) row_->_focus_seq_entry();
  };
  field->on_key = [weak] {
    if (auto row_ = weak.lock()) row_->_mark_sequence_pending();
  };

  st->_it_rows_by_mode[combo.mode] = r;
  st->it_row_order.push_back(r);
  r->_sync_seq_entry_editability();
  r->_it_render_trigger();
  r->_render_set_action();
  r->_it_render_toggle();
}

void _app_cell(ShortcutsSection& st, QWidget* parent, QGridLayout* grid, const TestedApp& app,
               int r, int c) {
  auto* cell = plain_frame(parent, colour(st.colors, "secondary_bg", SECTION_BG_DEFAULT));
  cell->setObjectName(QString("app_cell_") + app.id);
  auto* line =
      row_layout(cell, c == 1 ? CELL_GAP : 0, CELL_PAD_Y, c == 0 ? CELL_GAP : 0, CELL_PAD_Y);
  QPixmap icon = _load_app_icon(st, app.id);
  if (icon.isNull()) icon = st.icon("windows");
  if (icon.isNull()) icon = st.icon("shortcuts");
  if (!icon.isNull()) {
    auto* l = new QLabel(cell);
    l->setObjectName("app_icon");
    l->setPixmap(icon);
    line->addWidget(l);
  } else {
    line->addSpacing(APP_ICON);
  }
  line->addSpacing(APP_ICON_GAP);
  line->addWidget(text_label(cell, QString::fromUtf8(app.name), st._menu_label_font,
                             colour(st.colors, "fg", HEAD_FALLBACK)));
  line->addStretch(1);
  const QPixmap check = _load_check_icon(st);
  if (!check.isNull()) {
    auto* l = new QLabel(cell);
    l->setObjectName("app_check");
    l->setPixmap(check);
    line->addWidget(l);
  } else {
    auto* l = text_label(cell, QString::fromUtf8(CHECK_GLYPH), st._menu_value_bold_font,
                         colour(st.colors, "confirm_bg", CONFIRM_DEFAULT));
    l->setObjectName("app_check");
    line->addWidget(l);
  }
  grid->addWidget(cell, r, c);
}

}  // namespace

// ---- combinations ----

const std::vector<std::string>& _IT_MODE_ORDER() {
  static const std::vector<std::string> order = {"active", "fast", "smart", "manual"};
  return order;
}

QString it_mode_label(const std::string& mode) {
  if (mode == "active") return QStringLiteral("Active");
  if (mode == "fast") return QStringLiteral("Fast");
  if (mode == "smart") return QStringLiteral("Smart");
  if (mode == "manual") return QStringLiteral("Manual");
  return QString::fromStdString(_fmt_key(mode));
}

std::string normalize_trigger(const json& value) {
  return lower_trimmed(text_of(value)).find("shift") != std::string::npos ? "shift+enter" : "enter";
}

bool _it_feature_active(const json& settings) {
  if (!settings.is_object()) return false;
  const json addons = settings.value("addons", json::object());
  return addons.is_object() && truthy(addons.value(INLINE_TRIGGER_KEY, json(false)));
}

json saved_combos(const json& settings) {
  if (!settings.is_object()) return nullptr;
  const json all = settings.value("addons_config", json());
  if (!all.is_object()) return nullptr;
  const json cfg = all.value(INLINE_TRIGGER_KEY, json());
  if (!cfg.is_object()) return nullptr;
  return cfg.value("combos", json());
}

std::vector<ItCombo> _normalize_it_combos(const json& saved) {
  std::map<std::string, ItCombo> by_mode;
  for (const addons::DefaultCombo& d : addons::DEFAULT_COMBOS) {
    const std::string mode = lower_trimmed(d.mode);
    if (mode.empty() || by_mode.count(mode)) continue;
    by_mode[mode] = {std::string(d.sequence), normalize_trigger(json(std::string(d.trigger))), mode,
                     d.enabled};
  }
  if (saved.is_array())
    for (const json& record : saved) {
      const std::string mode = record_mode(record);
      if (mode.empty()) continue;
      ItCombo row = by_mode.count(mode) ? by_mode[mode] : ItCombo{"", "enter", mode, false};
      row.sequence = text_of(record.value("sequence", json()));
      row.trigger = normalize_trigger(record.value("trigger", json()));
      if (const auto e = record.find("enabled"); e != record.end() && !e->is_null())
        row.enabled = truthy(*e);
      by_mode[mode] = row;
    }
  std::vector<ItCombo> out;
  for (const std::string& mode : _IT_MODE_ORDER())
    if (const auto it = by_mode.find(mode); it != by_mode.end()) out.push_back(it->second);
  return out;
}

bool write_inline_combo(json& settings, const std::string& mode,
                        const std::optional<std::string>& sequence,
                        const std::optional<std::string>& trigger,
                        const std::optional<bool>& enabled) {
  if (!settings.is_object()) return false;
  json& all = settings["addons_config"];
  if (all.is_null()) all = json::object();
  if (!all.is_object()) return false;
  json& cfg = all[INLINE_TRIGGER_KEY];
  if (cfg.is_null()) cfg = json::object();
  if (!cfg.is_object()) return false;

  const std::string row_mode = lower_trimmed(mode);
  json list = working_list(settings);
  std::size_t target = list.size();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (record_mode(list[i]) == row_mode) {
      target = i;
      break;
    }
  if (target == list.size())
    list.push_back(
        {{"sequence", ""}, {"trigger", "enter"}, {"mode", row_mode}, {"enabled", false}});

  json record = list[target];
  record["mode"] = row_mode.empty() ? "active" : row_mode;
  if (sequence) record["sequence"] = *sequence;
  if (trigger) record["trigger"] = normalize_trigger(json(*trigger));
  if (enabled) record["enabled"] = *enabled;
  list[target] = std::move(record);
  cfg["combos"] = std::move(list);
  return true;
}

bool any_combo_enabled(const json& settings,
                       const std::optional<std::pair<std::string, bool>>& change) {
  const json list = working_list(settings);
  bool changed_seen = false;
  for (const json& record : list) {
    if (change && !changed_seen && record_mode(record) == lower_trimmed(change->first)) {
      changed_seen = true;
      if (change->second) return true;
      continue;
    }
    if (!record.is_object()) continue;
    const auto e = record.find("enabled");
    if (e != record.end() && truthy(*e)) return true;
  }
  return change && !changed_seen && change->second;
}

void rearm_typing_trigger() {
  core::App* a = core::current();
  if (!a) return;
  const std::shared_ptr<addons::Addon> addon =
      addons::registry().get_addon_module(INLINE_TRIGGER_KEY);
  if (!addon) return;
  try {
    addon->apply_hook_state(addons::SettingsRef::of_app(*a));
  } catch (const addons::NotImplemented&) {
    // The add-on has no keyboard hook yet.
  } catch (const std::exception& e) {
    log().warning(std::string("Typing trigger re-arm failed: ") + e.what());
  } catch (...) {
    log().warning("Typing trigger re-arm failed");
  }
}

// ---- a typing row ----

void TypingRow::_mark_sequence_pending() {
  if (!feature_active() || pending) return;
  pending = true;
  _render_set_action();
}

void TypingRow::_focus_seq_entry() {
  if (!feature_active()) return;
  _mark_sequence_pending();
  if (!field) return;
  if (!field->hasFocus()) field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

void TypingRow::_save_sequence() {
  if (!feature_active()) return;
  const std::string text = field ? velloq::utils::trim(field->text().toStdString()) : "";
  if (text.empty()) {
    if (field) field->setText(QString::fromStdString(sequence));
    return;
  }
  sequence = text;
  _persist_inline_combo(text, std::nullopt, std::nullopt);
  if (field) field->setText(QString::fromStdString(sequence));
  pending = false;
  _render_set_action();
}

void TypingRow::_set_trigger() {
  if (!feature_active()) return;
  trigger = trigger == "shift+enter" ? "enter" : "shift+enter";
  _persist_inline_combo(std::nullopt, trigger, std::nullopt);
  _it_render_trigger();
}

void TypingRow::_it_set_enabled(bool value) {
  if (!feature_active()) return;
  enabled = value;
  guarded("typing trigger switch", [&] {
    const bool any = any_combo_enabled(shortcuts_settings(), std::make_pair(mode, value));
    update_settings([&](json& s) {
      if (!s["addons"].is_object()) s["addons"] = json::object();
      s["addons"][INLINE_TRIGGER_KEY] = any;
    });
  });
  _persist_inline_combo(std::nullopt, std::nullopt, value);
  // With the add-on now off both pills are drawn disabled; the other rows follow at the poll.
  _it_render_toggle();
}

void TypingRow::_clear_sequence() {
  if (!feature_active()) return;
  sequence.clear();
  enabled = false;
  if (field) field->clear();
  _persist_inline_combo(std::string(), std::nullopt, false);
  pending = false;
  _render_set_action();
  _it_render_toggle();
}

void TypingRow::_reset_sequence() {
  if (!feature_active()) return;
  auto st = section.lock();
  ItCombo d{"", "enter", mode, false};
  for (const addons::DefaultCombo& c : addons::DEFAULT_COMBOS)
    if (lower_trimmed(c.mode) == mode) {
      d = {std::string(c.sequence), normalize_trigger(json(std::string(c.trigger))), mode,
           c.enabled};
      break;
    }
  sequence = d.sequence;
  trigger = d.trigger;
  enabled = d.enabled;
  if (field) field->setText(QString::fromStdString(sequence));
  _persist_inline_combo(sequence, trigger, enabled);
  guarded("typing trigger switch", [&] {
    const bool any = any_combo_enabled(shortcuts_settings());
    update_settings([&](json& s) {
      if (!s["addons"].is_object()) s["addons"] = json::object();
      s["addons"][INLINE_TRIGGER_KEY] = any;
    });
  });
  // The write armed the hook before the switch was recomputed: arm it again by the switch.
  guarded("rearm_typing_trigger", [] { rearm_typing_trigger(); });
  pending = false;
  _render_set_action();
  _it_render_trigger();
  _it_render_toggle();
  _sync_seq_entry_editability();
  if (st) st->_queue_shortcuts_map_refresh();
  guarded("success_toast", [&] {
    velloq::ui::toasts::success_toast("Reset " + label_text.toStdString() + " typing shortcut");
  });
}

void TypingRow::_open_typing_actions_menu() {
  if (!feature_active()) return;
  auto st = section.lock();
  if (!st || !actions_holder) return;
  QMenu* m = actions_menu(*st, actions_holder);
  m->setObjectName(QString::fromStdString("typing_menu_" + mode));
  const std::weak_ptr<TypingRow> weak = weak_from_this();
  QObject::connect(m->addAction(QStringLiteral("Reset")), &QAction::triggered, m, [weak] {
    if (auto r = weak.lock()) guarded("_reset_sequence", [&] { r->_reset_sequence(); });
  });
  QObject::connect(m->addAction(QStringLiteral("Clear")), &QAction::triggered, m, [weak] {
    if (auto r = weak.lock()) guarded("_clear_sequence", [&] { r->_clear_sequence(); });
  });
  m->popup(actions_holder->mapToGlobal(QPoint(0, actions_holder->height())));
}

bool TypingRow::_persist_inline_combo(std::optional<std::string> new_seq,
                                      std::optional<std::string> new_trigger,
                                      std::optional<bool> new_enabled) {
  core::App* a = core::current();
  if (!a) return false;
  bool written = false;
  guarded("_persist_inline_combo", [&] {
    a->with_settings(
        [&](json& s) { written = write_inline_combo(s, mode, new_seq, new_trigger, new_enabled); });
  });
  if (!written) {
    log().warning("The typing shortcut could not be written into the settings");
    return false;
  }
  guarded("save typing shortcut", [&] { a->save_settings(); });
  guarded("rearm_typing_trigger", [] { rearm_typing_trigger(); });
  if (auto st = section.lock()) st->_queue_shortcuts_map_refresh();
  guarded("toolbar layout", [] { relayout_toolbar_soon(); });
  return true;
}

void TypingRow::_it_render_trigger(bool force) {
  auto st = section.lock();
  QFrame* holder = trigger_holder;
  if (!st || !holder) return;
  const bool active = feature_active();
  const std::string drawn = trigger + (active ? "|on" : "|off");
  if (!force && drawn == drawn_trigger) return;
  drawn_trigger = drawn;
  clear_holder(holder);
  PillOptions opts;
  opts.font_override = st->_menu_label_font;
  opts.compact = true;
  opts.enabled = active;
  const std::weak_ptr<TypingRow> weak = weak_from_this();
  Pill* pill = _pill(
      st->kit, holder,
      trigger == "shift+enter" ? QStringLiteral("Shift+Enter") : QStringLiteral("Enter"), false,
      [weak] {
        if (auto r = weak.lock()) r->_set_trigger();
      },
      "outline", opts);
  pill->setObjectName("trigger");
  holder->layout()->addWidget(pill);
  pill->show();
}

void TypingRow::_render_set_action(bool force) {
  auto st = section.lock();
  QFrame* holder = actions_holder;
  if (!st || !holder) return;
  const bool active = feature_active();
  const std::string drawn = std::string(pending ? "done" : "set") + (active ? "|on" : "|off");
  if (!force && drawn == drawn_actions) return;
  drawn_actions = drawn;
  const std::weak_ptr<TypingRow> weak = weak_from_this();
  pill_pair(st->kit, holder, st->_menu_label_font, active, "outline", PILL_GAP,
            {QStringLiteral("More"), false,
             [weak] {
               if (auto r = weak.lock()) r->_open_typing_actions_menu();
             },
             "more"},
            {pending ? QStringLiteral("Done") : QStringLiteral("Set"), false,
             [weak, was_pending = pending] {
               auto r = weak.lock();
               if (!r) return;
               if (was_pending)
                 r->_save_sequence();
               else
                 r->_focus_seq_entry();
             },
             "action"});
}

void TypingRow::_it_render_toggle(bool force) {
  auto st = section.lock();
  QFrame* holder = toggle_holder;
  if (!st || !holder) return;
  const bool active = feature_active();
  const std::string drawn =
      std::string(enabled ? "on" : "off") + (active ? "|active" : "|inactive");
  if (!force && drawn == drawn_toggle) return;
  drawn_toggle = drawn;
  const std::weak_ptr<TypingRow> weak = weak_from_this();
  pill_pair(st->kit, holder, st->_menu_label_font, active, "toggle", PILL_GAP,
            {QStringLiteral("On"), active && enabled,
             [weak] {
               if (auto r = weak.lock()) r->_it_set_enabled(true);
             },
             "on"},
            {QStringLiteral("Off"), active && !enabled,
             [weak] {
               if (auto r = weak.lock()) r->_it_set_enabled(false);
             },
             "off"});
}

void TypingRow::_sync_seq_entry_editability() {
  if (!field) return;
  const bool active = feature_active();
  field->setReadOnly(!active);
  field->setCursor(active ? Qt::IBeamCursor : Qt::ArrowCursor);
}

// ---- the section's typing operations ----

void ShortcutsSection::_reset_all_typing_shortcuts() {
  if (!feature_active()) return;
  for (const std::string& mode : _IT_MODE_ORDER()) {
    const auto it = _it_rows_by_mode.find(mode);
    if (it != _it_rows_by_mode.end() && it->second)
      guarded("_reset_sequence", [&] { it->second->_reset_sequence(); });
  }
  guarded("success_toast", [] { velloq::ui::toasts::success_toast("Reset all typing shortcuts"); });
}

void _live_sync_typing_shortcuts(const std::weak_ptr<ShortcutsSection>& weak) {
  auto st = weak.lock();
  if (!st) return;
  st->poll_timer = 0;
  if (!_popup_exists(st->win) || !st->frame) return;
  const bool rows_alive = std::any_of(st->it_row_order.begin(), st->it_row_order.end(),
                                      [](const auto& r) { return r && r->field; });
  if (!rows_alive) return;
  if (!st->shown()) {
    schedule_poll(st);
    return;
  }
  guarded("_live_sync_typing_shortcuts", [&] {
    const json settings = shortcuts_settings();
    const bool active = _it_feature_active(settings);
    const std::vector<ItCombo> merged = _normalize_it_combos(saved_combos(settings));
    for (const auto& r : st->it_row_order) {
      if (!r || !r->field) continue;
      const auto combo = std::find_if(merged.begin(), merged.end(),
                                      [&](const ItCombo& c) { return c.mode == r->mode; });
      if (combo == merged.end()) continue;
      if (r->pending || r->field->hasFocus()) continue;
      const QString seq = QString::fromStdString(combo->sequence);
      if (r->field->text() != seq) r->field->setText(seq);
      r->sequence = combo->sequence;
      if (r->mode_label) r->mode_label->setText(r->label_text);
      r->trigger = combo->trigger;
      r->_it_render_trigger(false);
      r->enabled = combo->enabled && active;
      r->_it_render_toggle(false);
      r->_render_set_action(false);
      r->_sync_seq_entry_editability();
    }
  });
  schedule_poll(st);
}

void _open_it_full_settings(const std::shared_ptr<ShortcutsSection>& st) {
  if (!st) return;
  guarded("_open_it_full_settings", [&] {
    const auto features = features_section(st->win);
    if (features && features->_show_addon_detail_modal)
      features->_show_addon_detail_modal(INLINE_TRIGGER_KEY, true);
  });
}

void build_typing_block(const std::shared_ptr<ShortcutsSection>& st, QWidget* parent,
                        QVBoxLayout* col) {
  const json settings = shortcuts_settings();
  const std::vector<ItCombo> merged = _normalize_it_combos(saved_combos(settings));
  if (merged.empty()) return;
  const bool active = _it_feature_active(settings);
  st->it_active_at_build = active;
  const std::string accent = colour(st->colors, "accent", IT_ACCENT_DEFAULT);
  const std::string muted = colour(st->colors, "secondary_fg", IT_MUTED_DEFAULT);

  auto* block = plain_frame(parent, st->card_bg);
  block->setObjectName("typing_block");
  auto* block_col = column_layout(block);
  col->addWidget(block);

  auto* head = plain_frame(block, st->card_bg);
  auto* head_row = row_layout(head);
  head_row->addWidget(text_label(head, QStringLiteral("Typing shortcuts"), st->_shortcuts_head_font,
                                 active ? accent : muted));
  head_row->addStretch(1);
  PillOptions opts;
  opts.font_override = st->_menu_label_font;
  opts.compact = true;
  opts.enabled = active;
  const std::weak_ptr<ShortcutsSection> weak = st;
  Pill* reset_all = _pill(
      st->kit, head, QStringLiteral("Reset all"), false,
      [weak] {
        if (auto s = weak.lock()) s->_reset_all_typing_shortcuts();
      },
      "outline", opts);
  reset_all->setObjectName("it_reset_all");
  head_row->addWidget(reset_all);
  st->typing_reset_all = reset_all;
  block_col->addSpacing(HEADING_ABOVE);
  block_col->addWidget(head);
  block_col->addSpacing(HEADING_BELOW);

  auto* table = plain_frame(block, st->card_bg);
  auto* table_col = column_layout(table);
  block_col->addWidget(table);
  for (const ItCombo& combo : merged) _make_it_combo_row(st, table, table_col, combo);

  schedule_poll(st);

  auto* link = text_label(block, QString::fromUtf8(FULL_SETTINGS), st->_menu_note_font, accent);
  link->setObjectName("typing_full_settings");
  block_col->addSpacing(LINK_ABOVE);
  block_col->addWidget(link, 0, Qt::AlignLeft);
  _bind_click_recursive(link, [weak] { _open_it_full_settings(weak.lock()); });
  st->full_settings_link = link;
}

// ---- the "Apps tested" box ----

const std::vector<TestedApp>& APPS_TESTED() {
  static const std::vector<TestedApp> apps = {
      {"chrome", "Google Chrome"}, {"whatsapp", "WhatsApp"},   {"notion", "Notion"},
      {"slack", "Slack"},          {"word", "Microsoft Word"}, {"discord", "Discord"},
      {"chatgpt", "ChatGPT"},      {"gmail", "Gmail"},
  };
  return apps;
}

std::string tip_text() {
  const std::string text = _fmt_keys(pipeline::shortcuts::_default_fabric_shortcut_sequence());
  return text.empty() ? pipeline::shortcuts::_default_fabric_shortcut_label() : text;
}

std::string shortcuts_page_url() {
  return accounts::legal::product_site_url() + SHORTCUTS_PATH;
}

std::string compatibility_url() {
  return shortcuts_page_url() + COMPATIBILITY_ANCHOR;
}

std::string app_icon_file_name(const std::string& app_id, const std::string& theme) {
  return "menu_shortcut_apps_" + velloq::utils::to_lower_ascii(app_id) + "_" + theme + ".png";
}

std::vector<std::string> check_icon_file_names(const std::string& theme) {
  return {"menu_shortcut_check_" + theme + ".png", "menu_shortcut_apps_check_" + theme + ".png",
          "menu_shortcut_apps_check.png", "menu_shortcut_apps_check_bw.png"};
}

QPixmap _load_app_icon(ShortcutsSection& st, const std::string& app_id) {
  const std::string theme = settings_theme();
  const auto key = std::make_pair(app_id, theme);
  if (const auto it = st.app_icon_cache.find(key); it != st.app_icon_cache.end()) return it->second;
  QPixmap image;
  guarded("_load_app_icon",
          [&] { image = load_scaled(app_icon_file_name(app_id, theme), APP_ICON, APP_ICON); });
  st.app_icon_cache[key] = image;
  return image;
}

QPixmap _load_check_icon(ShortcutsSection& st) {
  const std::string theme = settings_theme();
  if (const auto it = st.check_icon_cache.find(theme); it != st.check_icon_cache.end())
    return it->second;
  QPixmap image;
  guarded("_load_check_icon", [&] {
    for (const std::string& name : check_icon_file_names(theme)) {
      if (!file_exists(icon_file(name))) continue;
      image = load_scaled(name, CHECK_ICON, CHECK_ICON);
      break;
    }
  });
  st.check_icon_cache[theme] = image;
  return image;
}

void build_apps_tested_box(const std::shared_ptr<ShortcutsSection>& st, QWidget* parent,
                           QVBoxLayout* col) {
  const std::string bg = colour(st->colors, "secondary_bg", SECTION_BG_DEFAULT);
  auto [box, inner] = bordered(parent, bg, colour(st->colors, "border", "#4A4A4A"));
  box->setObjectName("shortcuts_apps_tested");
  auto* content = plain_frame(inner, bg);
  column_layout(inner, BOX_PAD, BOX_PAD, BOX_PAD, BOX_PAD)->addWidget(content);
  auto* c = column_layout(content);
  col->addSpacing(BOX_ABOVE);
  col->addWidget(box);

  c->addWidget(text_label(content, QStringLiteral("Apps tested"), st->_shortcuts_head_font,
                          colour(st->colors, "accent", colour(st->colors, "fg", HEAD_FALLBACK))),
               0, Qt::AlignLeft);
  c->addSpacing(BOX_HEADING_BELOW);

  auto* grid_host = plain_frame(content, bg);
  grid_host->setObjectName("apps_grid");
  auto* grid = new QGridLayout(grid_host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  c->addWidget(grid_host);
  _load_check_icon(*st);
  int cells = 0;
  const auto& apps = APPS_TESTED();
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (guarded("_app_cell", [&] {
          _app_cell(*st, grid_host, grid, apps[i], static_cast<int>(i / 2),
                    static_cast<int>(i % 2));
        }))
      ++cells;

  guarded("apps list", [&] {
    if (cells > 0) return;
    // Without a cell, each app on a line of its own across both columns.
    int r = 0;
    for (const TestedApp& app : apps) {
      auto* line = plain_frame(grid_host, bg);
      auto* l = row_layout(line, 0, LIST_PAD_Y, 0, LIST_PAD_Y);
      auto* mark = text_label(line, QString::fromUtf8(CHECK_GLYPH), st->_menu_value_bold_font,
                              colour(st->colors, "confirm_bg", CONFIRM_DEFAULT));
      mark->setAlignment(Qt::AlignCenter);
      mark->setFixedWidth(LIST_MARK_CHARS *
                          QFontMetrics(st->_menu_value_bold_font).averageCharWidth());
      l->addWidget(mark);
      l->addSpacing(APP_ICON_GAP);
      l->addWidget(text_label(line, QString::fromUtf8(app.name), st->_menu_label_font,
                              colour(st->colors, "fg", HEAD_FALLBACK)));
      l->addStretch(1);
      grid->addWidget(line, r++, 0, 1, 2);
    }
  });

  guarded("apps tip", [&] {
    const std::string tip_bg =
        colour(st->colors, "menu_bg", colour(st->colors, "secondary_bg", SECTION_BG_DEFAULT));
    auto [tip_box, tip_inner] = bordered(content, tip_bg, colour(st->colors, "border", "#4A4A4A"));
    tip_box->setObjectName("apps_tip");
    auto* label = text_label(tip_inner, QString(), st->_menu_value_bold_font,
                             colour(st->colors, "fg", HEAD_FALLBACK));
    label->setObjectName("apps_tip_label");
    row_layout(tip_inner, TIP_PAD_X, TIP_PAD_Y, TIP_PAD_X, TIP_PAD_Y)->addWidget(label);
    label->setText(QString::fromStdString(tip_text()));
    st->tip_label = label;
    c->addSpacing(TIP_ABOVE);
    c->addWidget(tip_box, 0, Qt::AlignHCenter);
    c->addSpacing(TIP_BELOW);
  });

  guarded("apps links", [&] {
    auto* compat =
        text_label(content, QStringLiteral("Learn more about compatibility"), st->_menu_note_font,
                   colour(st->colors, "accent", colour(st->colors, "fg", HEAD_FALLBACK)));
    compat->setObjectName("apps_compatibility");
    c->addWidget(compat, 0, Qt::AlignHCenter);
    c->addSpacing(COMPAT_BELOW);
    _bind_click_recursive(compat, [] {
      if (!platform::system().open_url(compatibility_url()))
        log().warning("Could not open the compatibility page");
    });
    st->compat_link = compat;
    PillOptions opts;
    opts.font_override = st->_menu_note_font;
    Pill* full = _pill(
        st->kit, content, QStringLiteral("See full list of apps"), false,
        [] {
          if (!platform::system().open_url(shortcuts_page_url()))
            log().warning("Could not open the shortcuts page");
        },
        "primary", opts);
    full->setObjectName("apps_full_list");
    c->addWidget(full, 0, Qt::AlignHCenter);
    c->addSpacing(FULL_LIST_BELOW);
    st->apps_full_list = full;
  });
}

}  // namespace menu::sections
