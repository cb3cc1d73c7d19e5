#include "addons/inline_trigger/panel.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "addons/inline_trigger/handler.h"
#include "addons/inline_trigger/inline_trigger.h"
#include "core/app.h"
#include "core/guarded.h"
#include "toolbar/toolbar.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace addons::inline_trigger {

namespace {

// The panel's fixed look.
constexpr const char* FALLBACK_BG = "#1e293b";
constexpr const char* FALLBACK_FG = "#e2e8f0";
constexpr const char* FALLBACK_MUTED = "#94a3b8";
constexpr const char* FALLBACK_ACCENT = "#6366f1";
constexpr const char* CONTROL_BG = "#374151";
constexpr const char* CONTROL_PRESSED = "#4B5563";
constexpr const char* CONTROL_BORDER = "#6B7280";
// The controls keep their dark fill in both themes, so their text stays light in both.
constexpr const char* CONTROL_FG = "#e2e8f0";
constexpr const char* SAVED_GREEN = "#16a34a";
constexpr const char* FONT_FAMILY = "Segoe UI";
constexpr int HOW_TO_WRAP_PX = 420;
constexpr int TIP_WRAP_PX = 400;

QString colour(const json& colors, const char* key, const char* fallback) {
  if (colors.is_object()) {
    const auto it = colors.find(key);
    if (it != colors.end() && it->is_string() && !it->get<std::string>().empty())
      return QString::fromStdString(it->get<std::string>());
  }
  return QString::fromLatin1(fallback);
}

QFont font(int points, bool bold = false) {
  QFont f(QString::fromLatin1(FONT_FAMILY));
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

// Room for n digits or letters inside a control's padding and border.
int chars_wide(const QFont& f, int n) {
  const QFontMetrics m(f);
  return std::max(m.averageCharWidth(), m.horizontalAdvance(QLatin1Char('0'))) * n + 18;
}

std::string text_of(const json& v, const char* fallback) {
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

QString control_sheet(const QString& fg, const QString& border) {
  return QStringLiteral("background-color: %1; color: %2; border: 1px solid %3; padding: 2px 6px;")
      .arg(CONTROL_BG, fg, border);
}

QString button_sheet(const QString& fg, const QString& border) {
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: 1px solid %3; "
             "padding: 3px 10px; } QPushButton:pressed { background-color: %4; }")
      .arg(CONTROL_BG, fg, border, CONTROL_PRESSED);
}

// A check box with a visible box in both themes: the controls' fill, the accent when ticked.
QString check_sheet(const QString& fg, const QString& accent) {
  return QStringLiteral(
             "QCheckBox { color: %1; background: transparent; spacing: 6px; } "
             "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid %2; "
             "background-color: %3; } QCheckBox::indicator:checked { background-color: %4; "
             "border-color: %4; }")
      .arg(fg, CONTROL_BORDER, CONTROL_BG, accent);
}

QLabel* label(QWidget* parent, const QString& text, const QFont& f, const QString& fg,
              int wrap_px = 0) {
  auto* l = new QLabel(text, parent);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(fg));
  if (wrap_px > 0) {
    l->setWordWrap(true);
    l->setMaximumWidth(wrap_px);
  }
  return l;
}

// One combination row's widgets and state.
struct Row {
  QPointer<QCheckBox> enabled;
  QPointer<QLineEdit> sequence;
  QPointer<QPushButton> trigger_button;
  QPointer<QPushButton> mode_button;
  std::string trigger = "enter";
  std::string mode = "active";
};

struct PanelState {
  PanelUi ui;
  std::vector<Row> rows;
  QPointer<QLineEdit> min_words;
  QPointer<QLineEdit> buffer;
  QPointer<QCheckBox> indicator;
  QPointer<QLabel> saved_note;
  QString fg, accent;
  QString control_fg = CONTROL_FG;
  std::uint64_t note_generation = 0;
};

void render_trigger(const PanelState& p, Row& row) {
  if (!row.trigger_button) return;
  const bool shift = row.trigger == "shift+enter";
  row.trigger_button->setText(shift ? "Trigger: Shift+Enter" : "Trigger: Enter");
  row.trigger_button->setStyleSheet(
      button_sheet(shift ? p.accent : p.control_fg, shift ? p.accent : QString(CONTROL_BORDER)));
}

// Writes every option of `options` through the record's writer (each write saves).
void write_options(const PanelUi& ui, const json& options) {
  if (!ui.set_addon_config_value) return;
  for (auto it = options.begin(); it != options.end(); ++it)
    core::guarded("set_addon_config_value",
                  [&] { ui.set_addon_config_value(ADDON_KEY, it.key(), it.value()); });
}

json current_options(const PanelUi& ui) {
  json cfg = json::object();
  if (ui.get_addon_config) {
    core::guarded("get_addon_config", [&] { cfg = ui.get_addon_config(ADDON_KEY); });
  } else {
    cfg = ui.settings.read([](const json& s) { return _get_cfg(s); });
  }
  return cfg.is_object() ? cfg : json::object();
}

void rearm(const PanelUi& ui) {
  core::guarded("inline trigger re-arm", [&] {
    if (ui.settings.valid())
      apply_hook_state_for(ui.settings);
    else
      _apply_hook_state();
  });
}

void _save_combos(const std::shared_ptr<PanelState>& p) {
  core::guarded("_save_combos", [&] {
    json combos = json::array();
    for (const Row& row : p->rows)
      combos.push_back({{"sequence", velloq::utils::trim(
                                         row.sequence ? row.sequence->text().toStdString() : "")},
                        {"trigger", row.trigger},
                        {"mode", row.mode},
                        {"enabled", row.enabled && row.enabled->isChecked()}});
    json options = current_options(p->ui);
    options["combos"] = combos;
    write_options(p->ui, options);
    rearm(p->ui);
  });
  core::guarded("toast", [] { velloq::ui::toasts::success_toast(COMBOS_SAVED); });
}

void _save_globals(const std::shared_ptr<PanelState>& p) {
  core::guarded("_save_globals", [&] {
    json options = current_options(p->ui);
    options["min_words"] = _read_min_words(p->min_words ? p->min_words->text() : QString());
    options["buffer_max_chars"] = _read_buffer_chars(p->buffer ? p->buffer->text() : QString());
    options["visual_indicator"] = p->indicator && p->indicator->isChecked();
    write_options(p->ui, options);
    rearm(p->ui);
    if (core::App* a = core::current())
      a->ui_post([] {
        QWidget* root = core::root_window();
        if (root && root->property("_update_toolbar_layout").toBool())
          core::guarded("update_toolbar_layout", [] { toolbar::update_toolbar_layout(); });
      });
  });
  if (!p->saved_note) return;
  p->saved_note->setText(OPTIONS_SAVED);
  const std::uint64_t generation = ++p->note_generation;
  std::weak_ptr<PanelState> weak = p;
  auto clear = [weak, generation] {
    auto panel = weak.lock();
    if (!panel || panel->note_generation != generation || !panel->saved_note) return;
    panel->saved_note->clear();
  };
  if (p->ui.schedule_ui_after)
    p->ui.schedule_ui_after(OPTIONS_SAVED_MS, clear);
  else if (core::App* a = core::current())
    a->after(OPTIONS_SAVED_MS, clear);
}

}  // namespace

json _panel_rows(const json& cfg) {
  json stored = cfg.is_object() ? cfg.value("combos", json()) : json();
  if (!stored.is_array() || stored.empty()) stored = default_combo_records();
  json rows = json::array();
  for (std::size_t i = 0; i < static_cast<std::size_t>(PANEL_ROWS); ++i) {
    const json record = i < stored.size() && stored[i].is_object() ? stored[i] : json::object();
    const bool padded = i >= stored.size();
    const std::string trigger =
        velloq::utils::to_lower_ascii(text_of(record.value("trigger", json()), "enter"));
    const auto e = record.find("enabled");
    const bool enabled = padded                                ? false
                         : (e == record.end() || e->is_null()) ? i < 3
                                                               : velloq::utils::truthy(*e);
    rows.push_back({{"sequence", padded ? "" : text_of(record.value("sequence", json()), "")},
                    {"trigger", trigger == "shift+enter" ? "shift+enter" : "enter"},
                    {"mode", padded ? "active" : text_of(record.value("mode", json()), "active")},
                    {"enabled", enabled}});
  }
  return rows;
}

std::string next_mode(const std::string& mode) {
  const std::string m = velloq::utils::to_lower_ascii(mode);
  if (m == "active") return "fast";
  if (m == "fast") return "smart";
  if (m == "smart") return "manual";
  return "active";
}

QString mode_label(const std::string& mode) {
  const std::string m = velloq::utils::to_lower_ascii(mode);
  if (m == "active") return "Active";
  if (m == "fast") return "Fast";
  if (m == "smart") return "Smart";
  if (m == "manual") return "Manual";
  return QString::fromStdString(mode);
}

long long _read_min_words(const QString& entry) {
  const auto v = velloq::utils::whole_number(json(entry.trimmed().toStdString()));
  if (!v) return 2;
  return std::max<long long>(1, *v);
}

long long _read_buffer_chars(const QString& entry) {
  const auto v = velloq::utils::whole_number(json(entry.trimmed().toStdString()));
  if (!v) return DEFAULT_BUFFER_MAX_CHARS;
  return std::max<long long>(MIN_BUFFER_MAX_CHARS, *v);
}

void render_panel(QWidget* parent, const PanelUi& ui) {
  if (!parent) return;
  auto p = std::make_shared<PanelState>();
  p->ui = ui;
  QString bg;
  if (parent->autoFillBackground())
    bg = parent->palette().color(parent->backgroundRole()).name();
  else if (!ui.card_bg.trimmed().isEmpty())
    bg = ui.card_bg;
  else
    bg = FALLBACK_BG;
  p->fg = colour(ui.colors, "fg", FALLBACK_FG);
  const QString muted = colour(ui.colors, "secondary_fg", FALLBACK_MUTED);
  p->accent = colour(ui.colors, "accent", FALLBACK_ACCENT);

  auto* box = qobject_cast<QVBoxLayout*>(parent->layout());
  if (!box) {
    box = new QVBoxLayout(parent);
    box->setContentsMargins(8, 6, 8, 6);
  }
  auto* panel = new QWidget(parent);
  panel->setObjectName("inline_trigger_panel");
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, QColor(bg));
  panel->setPalette(pal);
  box->addWidget(panel);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);

  col->addWidget(label(panel, "Combo shortcuts", font(10, true), p->fg));
  col->addWidget(label(panel,
                       "How to use: type normal text, then type the sequence (e.g. .a), then "
                       "press the selected trigger key for that row.",
                       font(9), muted, HOW_TO_WRAP_PX));

  const json cfg = current_options(ui);
  const json rows = _panel_rows(cfg);
  const QString border = CONTROL_BORDER;
  for (int i = 0; i < PANEL_ROWS; ++i) {
    const json& r = rows[static_cast<std::size_t>(i)];
    Row row;
    row.trigger = r["trigger"].get<std::string>();
    row.mode = r["mode"].get<std::string>();
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    const QString n = QString::number(i);

    row.enabled = new QCheckBox(panel);
    row.enabled->setObjectName("it_row" + n + "_enabled");
    row.enabled->setChecked(r["enabled"].get<bool>());
    row.enabled->setStyleSheet(check_sheet(p->fg, p->accent));
    line->addWidget(row.enabled);

    row.sequence = new QLineEdit(QString::fromStdString(r["sequence"].get<std::string>()), panel);
    row.sequence->setObjectName("it_row" + n + "_sequence");
    row.sequence->setFont(font(10));
    row.sequence->setFixedWidth(chars_wide(row.sequence->font(), 6));
    row.sequence->setStyleSheet(control_sheet(p->control_fg, border));
    line->addWidget(row.sequence);

    row.trigger_button = new QPushButton(panel);
    row.trigger_button->setObjectName("it_row" + n + "_trigger");
    row.trigger_button->setFont(font(8));
    row.trigger_button->setCursor(Qt::PointingHandCursor);
    line->addWidget(row.trigger_button);

    line->addWidget(label(panel, QString::fromUtf8("\u2192"), font(10), p->fg));

    row.mode_button = new QPushButton(mode_label(row.mode), panel);
    row.mode_button->setObjectName("it_row" + n + "_mode");
    row.mode_button->setFont(font(9));
    row.mode_button->setCursor(Qt::PointingHandCursor);
    row.mode_button->setStyleSheet(button_sheet(p->control_fg, border));
    line->addWidget(row.mode_button);
    line->addStretch(1);
    col->addLayout(line);

    p->rows.push_back(row);
    render_trigger(*p, p->rows.back());
    std::weak_ptr<PanelState> weak = p;
    QObject::connect(row.trigger_button, &QPushButton::clicked, panel, [weak, i] {
      auto s = weak.lock();
      if (!s) return;
      Row& rr = s->rows[static_cast<std::size_t>(i)];
      rr.trigger = rr.trigger == "shift+enter" ? "enter" : "shift+enter";
      render_trigger(*s, rr);
    });
    QObject::connect(row.mode_button, &QPushButton::clicked, panel, [weak, i] {
      auto s = weak.lock();
      if (!s) return;
      Row& rr = s->rows[static_cast<std::size_t>(i)];
      rr.mode = next_mode(rr.mode);
      if (rr.mode_button) rr.mode_button->setText(mode_label(rr.mode));
    });
  }

  col->addWidget(label(panel,
                       "Tip: choose Shift+Enter in chat apps where Enter sends messages. Click Set "
                       "to save.",
                       font(9), muted, TIP_WRAP_PX));
  auto* set = new QPushButton("Set", panel);
  set->setObjectName("it_set");
  set->setFont(font(9));
  set->setCursor(Qt::PointingHandCursor);
  set->setStyleSheet(button_sheet(p->control_fg, border));
  auto* set_line = new QHBoxLayout;
  set_line->addWidget(set);
  set_line->addStretch(1);
  col->addLayout(set_line);
  QObject::connect(set, &QPushButton::clicked, panel, [weak = std::weak_ptr<PanelState>(p)] {
    if (auto s = weak.lock()) _save_combos(s);
  });

  col->addSpacing(14 - col->spacing());
  auto* divider = new QFrame(panel);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(muted));
  col->addWidget(divider);
  col->addSpacing(10 - col->spacing());

  col->addWidget(label(panel, "Options", font(10, true), p->fg));
  auto* options = new QHBoxLayout;
  options->setSpacing(6);
  options->addWidget(label(panel, "Min words:", font(10), p->fg));
  const json min_words = cfg.value("min_words", json());
  p->min_words = new QLineEdit(
      min_words.is_null()
          ? QStringLiteral("1")
          : QString::fromStdString(min_words.is_string() ? min_words.get<std::string>()
                                                         : min_words.dump()),
      panel);
  p->min_words->setObjectName("it_min_words");
  p->min_words->setFont(font(10));
  p->min_words->setFixedWidth(chars_wide(p->min_words->font(), 3));
  p->min_words->setStyleSheet(control_sheet(p->control_fg, border));
  options->addWidget(p->min_words);
  options->addSpacing(8);
  options->addWidget(label(panel, "Buffer (chars):", font(10), p->fg));
  const json buffer = cfg.value("buffer_max_chars", json());
  p->buffer = new QLineEdit(
      buffer.is_null()
          ? QStringLiteral("10000")
          : QString::fromStdString(buffer.is_string() ? buffer.get<std::string>() : buffer.dump()),
      panel);
  p->buffer->setObjectName("it_buffer_chars");
  p->buffer->setFont(font(10));
  p->buffer->setFixedWidth(chars_wide(p->buffer->font(), 6));
  p->buffer->setStyleSheet(control_sheet(p->control_fg, border));
  options->addWidget(p->buffer);
  options->addStretch(1);
  col->addLayout(options);

  p->indicator = new QCheckBox("Show toolbar indicator when active", panel);
  p->indicator->setObjectName("it_visual_indicator");
  p->indicator->setFont(font(10));
  p->indicator->setChecked(velloq::utils::truthy(cfg.value("visual_indicator", json(true))));
  p->indicator->setStyleSheet(check_sheet(p->fg, p->accent));
  col->addWidget(p->indicator);

  auto* save = new QPushButton("Save options", panel);
  save->setObjectName("it_save_options");
  save->setFont(font(9));
  save->setCursor(Qt::PointingHandCursor);
  save->setStyleSheet(button_sheet(p->control_fg, border));
  auto* save_line = new QHBoxLayout;
  save_line->addWidget(save);
  save_line->addStretch(1);
  col->addLayout(save_line);
  p->saved_note = label(panel, "", font(9), SAVED_GREEN);
  p->saved_note->setObjectName("it_options_saved");
  col->addWidget(p->saved_note);
  QObject::connect(save, &QPushButton::clicked, panel, [weak = std::weak_ptr<PanelState>(p)] {
    if (auto s = weak.lock()) _save_globals(s);
  });

  // The state lives as long as the panel's widgets.
  auto* keeper = new QObject(panel);
  QObject::connect(keeper, &QObject::destroyed, [p]() mutable { p.reset(); });
}

}  // namespace addons::inline_trigger
