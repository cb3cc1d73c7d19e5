#include "addons/smart_word_guard/panel.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "addons/smart_word_guard/smart_word_guard.h"
#include "core/guarded.h"
#include "velloq/term_rules.h"
#include "velloq/utils.h"

namespace addons::smart_word_guard {

namespace {

// The panel's text colours; the entry and the boxes keep their own dark background with the
// light text in both themes.
constexpr const char* TEXT = "#e2e8f0";
constexpr const char* MUTED = "#94a3b8";
constexpr const char* ERROR_TEXT = "#ef4444";
// The counts the saved message reports reach past what a request carries.
constexpr std::size_t COUNT_LIMIT = 999;

QFont font(int points, bool bold = false) {
  QFont f(QStringLiteral("Segoe UI"));
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

QLabel* label(QWidget* parent, const QString& text, int points, bool bold, const QString& color) {
  auto* l = new QLabel(text, parent);
  l->setFont(font(points, bold));
  l->setWordWrap(true);
  l->setStyleSheet(QString("color:%1;background:transparent;").arg(color));
  return l;
}

// Text on the panel's own background: the light pair above on a dark background; on a light
// one (the light theme's card) it could not be read, so the theme's text colours stand in.
struct LabelColours {
  QString text = TEXT;
  QString muted = MUTED;
};
LabelColours label_colours(const PanelUi& ui) {
  QColor background(ui.card_bg);
  if (!background.isValid() && ui.colors.is_object() && ui.colors.contains("bg") &&
      ui.colors["bg"].is_string())
    background = QColor(QString::fromStdString(ui.colors["bg"].get<std::string>()));
  if (!background.isValid() || background.lightnessF() < 0.5) return {};
  const auto theme_colour = [&](const char* key, const char* fallback) {
    if (ui.colors.is_object() && ui.colors.contains(key) && ui.colors[key].is_string())
      return QString::fromStdString(ui.colors[key].get<std::string>());
    return QString::fromLatin1(fallback);
  };
  return {theme_colour("fg", "#1E1E1E"), theme_colour("secondary_fg", "#555555")};
}

// A one-line heading.
QLabel* heading(QWidget* parent, const QString& text, int points, const QString& color) {
  QLabel* l = label(parent, text, points, true, color);
  l->setWordWrap(false);
  return l;
}

QLabel* badge(QWidget* parent, const QString& text, const char* fg, const char* bg) {
  auto* l = new QLabel(text, parent);
  l->setFont(font(9, true));
  l->setStyleSheet(QString("color:%1;background:%2;padding:3px 8px;").arg(fg, bg));
  return l;
}

std::string text_option(const json& options, const char* key) {
  auto it = options.is_object() ? options.find(key) : options.end();
  return (options.is_object() && it != options.end() && it->is_string()) ? it->get<std::string>()
                                                                         : std::string();
}

}  // namespace

void render_panel(QWidget* parent, const PanelUi& ui) {
  if (!parent) return;
  QString accent = "#51A2FF";
  if (ui.colors.is_object() && ui.colors.contains("accent") && ui.colors["accent"].is_string())
    accent = QString::fromStdString(ui.colors["accent"].get<std::string>());
  const json settings = ui.settings.copy();
  json options = json::object();
  if (ui.get_addon_config) options = ui.get_addon_config(ADDON_KEY);

  const LabelColours on_panel = label_colours(ui);
  const QString& text_fg = on_panel.text;
  const QString& muted_fg = on_panel.muted;

  auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
  if (!layout) {
    layout = new QVBoxLayout(parent);
    layout->setContentsMargins(8, 8, 8, 8);
  }
  auto* panel = new QWidget(parent);
  panel->setObjectName("smart_word_guard_panel");
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  layout->addWidget(panel);

  col->addWidget(heading(panel, "Long text warning", 11, text_fg));
  auto* intro = label(panel,
                      "Quorlan will ask for confirmation before enhancing long selections.\nIf "
                      "your selected text is over this number of words, you will see a warning "
                      "first.",
                      9, false, muted_fg);
  intro->setMinimumWidth(260);
  col->addWidget(intro);
  col->addWidget(badge(panel, "Minimum allowed: 50 words", "#EAF4F4", "#264653"), 0, Qt::AlignLeft);
  const int manual = _get_manual_threshold(options);
  QString recommended = QString("Recommended default: %1 words").arg(DEFAULT_THRESHOLD);
  const bool style_on =
      settings.is_object() && settings.contains("addons") && settings["addons"].is_object() &&
      velloq::utils::truthy(settings["addons"].value("personal_style_index", json(false)));
  if (style_on && velloq::utils::truthy(options.value("use_psi_adaptive", json(false)))) {
    const int effective = _get_effective_threshold(options, settings);
    if (effective > manual)
      recommended += QString::fromUtf8("  (PSM active — effective threshold: %1 words)")
                         .arg(QString::fromStdString(with_separators(effective)));
  }
  col->addWidget(badge(panel, recommended, "#F1F5F9", "#355070"), 0, Qt::AlignLeft);

  auto* row = new QHBoxLayout();
  auto* over = label(panel, "Warn me when selection is over:", 9, false, text_fg);
  over->setWordWrap(false);
  row->addWidget(over);
  auto* entry = new QLineEdit(QString::number(manual), panel);
  entry->setObjectName("swg_threshold_entry");
  entry->setFixedWidth(entry->fontMetrics().averageCharWidth() * 6 + 12);
  entry->setStyleSheet(QString("color:%1;background:#374151;border:none;").arg(TEXT));
  auto* save = new QPushButton("Save", panel);
  save->setObjectName("swg_threshold_save");
  row->addWidget(entry);
  row->addWidget(save);
  row->addStretch(1);
  col->addLayout(row);

  auto* adaptive = new QCheckBox("Auto-adjust with PSM (optional)", panel);
  adaptive->setObjectName("swg_adaptive");
  adaptive->setChecked(velloq::utils::truthy(options.value("use_psi_adaptive", json(false))));
  adaptive->setStyleSheet(QString("color:%1;").arg(text_fg));
  col->addWidget(adaptive);
  auto* adaptive_help = label(panel,
                              "Off: always use the number you set above.\nOn: PSM may increase "
                              "the limit automatically based on your normal writing length.",
                              8, false, muted_fg);
  adaptive_help->setMinimumWidth(260);
  col->addWidget(adaptive_help);

  auto* message = label(panel, "", 9, false, accent);
  message->setObjectName("swg_message");
  col->addWidget(message);

  col->addWidget(heading(panel, "Terminology Rules", 11, text_fg));
  col->addWidget(label(panel,
                       "These rules are optional and additive. They do not replace the "
                       "large-selection guard.",
                       9, false, muted_fg));
  auto box = [&](const char* name, const char* title, const QString& help, const char* key) {
    col->addWidget(heading(panel, title, 9, text_fg));
    col->addWidget(label(panel, help, 8, false, muted_fg));
    auto* edit = new QPlainTextEdit(QString::fromStdString(text_option(options, key)), panel);
    edit->setObjectName(name);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const QFontMetrics m(edit->font());
    edit->setFixedHeight(m.lineSpacing() * 4 + 12);
    edit->setMaximumWidth(m.averageCharWidth() * 56 + 16);
    edit->setStyleSheet(QString("color:%1;background:#111827;border:none;").arg(TEXT));
    col->addWidget(edit);
    return QPointer<QPlainTextEdit>(edit);
  };
  auto blocked =
      box("swg_blocked", "Blocked terms",
          "One per line. These terms are removed from AI output for safety/brand control.",
          "blocked_terms_text");
  auto required = box("swg_required", "Must-keep terms",
                      "One per line. If these appear in the original text, Quorlan preserves them "
                      "exactly.",
                      "required_terms_text");
  auto canonical = box("swg_canonical", "Consistency rules (Preferred = alternatives)",
                       "Example: Quorlan = quorlan, quor lan", "canonical_terms_text");

  auto* strict_row = new QHBoxLayout();
  strict_row->addWidget(heading(panel, "Strictness:", 9, text_fg));
  auto* strictness = new QComboBox(panel);
  strictness->setObjectName("swg_strictness");
  strictness->addItems({"light", "balanced", "strict"});
  strictness->setCurrentText(QString::fromStdString(_get_strictness(options)));
  strict_row->addWidget(strictness);
  strict_row->addStretch(1);
  col->addLayout(strict_row);
  col->addWidget(label(panel,
                       "Light = guidance only for consistency, Balanced = safer default, Strict = "
                       "strongest enforcement.",
                       9, false, muted_fg));
  auto* save_rules = new QPushButton("Save Terminology Rules", panel);
  save_rules->setObjectName("swg_save_rules");
  col->addWidget(save_rules, 0, Qt::AlignLeft);

  QPointer<QLabel> msg(message);
  QPointer<QLineEdit> entry_ref(entry);
  QPointer<QCheckBox> adaptive_ref(adaptive);
  auto show = [msg](const QString& text, const QString& color) {
    if (!msg) return;
    msg->setText(text);
    msg->setStyleSheet(QString("color:%1;background:transparent;").arg(color));
  };
  QObject::connect(save, &QPushButton::clicked, panel, [=] {
    core::guarded("smart word guard: save threshold", [&] {
      if (!entry_ref) return;
      bool ok = false;
      const long long typed = entry_ref->text().trimmed().toLongLong(&ok);
      if (!ok) {
        show(QString::fromUtf8("Invalid value — enter a number between 50 and 5000."), ERROR_TEXT);
        if (ui.warn_toast) ui.warn_toast("Invalid threshold. Enter a number between 50 and 5000.");
        return;
      }
      const long long v = std::clamp<long long>(typed, MIN_THRESHOLD, MAX_THRESHOLD);
      if (ui.set_addon_config_value) {
        ui.set_addon_config_value(ADDON_KEY, "word_threshold", v);
        ui.set_addon_config_value(ADDON_KEY, "use_psi_adaptive",
                                  adaptive_ref && adaptive_ref->isChecked());
      }
      entry_ref->setText(QString::number(v));
      show(QString("Saved. Warning will appear above %1 words.").arg(v), accent);
      if (ui.success_toast)
        ui.success_toast("Zizav Azaz Uzire threshold saved (" + std::to_string(v) + " words).");
    });
  });
  QPointer<QComboBox> strictness_ref(strictness);
  QObject::connect(save_rules, &QPushButton::clicked, panel, [=] {
    try {
      if (!blocked || !required || !canonical || !strictness_ref) throw std::runtime_error("gone");
      const std::string b = blocked->toPlainText().toStdString();
      const std::string r = required->toPlainText().toStdString();
      const std::string c = canonical->toPlainText().toStdString();
      const std::string s =
          _get_strictness(json{{"strictness", strictness_ref->currentText().toStdString()}});
      if (!ui.set_addon_config_value) throw std::runtime_error("no settings");
      ui.set_addon_config_value(ADDON_KEY, "blocked_terms_text", b);
      ui.set_addon_config_value(ADDON_KEY, "required_terms_text", r);
      ui.set_addon_config_value(ADDON_KEY, "canonical_terms_text", c);
      ui.set_addon_config_value(ADDON_KEY, "strictness", s);
      namespace tr = velloq::term_rules;
      const auto nb = tr::_split_lines(b, COUNT_LIMIT).size();
      const auto nr = tr::_split_lines(r, COUNT_LIMIT).size();
      const auto nc = tr::_parse_canonical_rules(c, COUNT_LIMIT).size();
      show(QString::fromUtf8("Saved — blocked: %1, must-keep: %2, consistency rules: %3, "
                             "strictness: %4.")
               .arg(nb)
               .arg(nr)
               .arg(nc)
               .arg(QString::fromStdString(s)),
           accent);
      if (ui.success_toast) ui.success_toast("Zizav Azaz Uzire terminology rules saved.");
    } catch (...) {
      show("Unable to save terminology rules right now.", ERROR_TEXT);
      if (ui.warn_toast) ui.warn_toast("Could not save Zizav Azaz Uzire terminology rules.");
    }
  });
}

}  // namespace addons::smart_word_guard
