#include "addons/privacy_shield/panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <array>

#include "addons/panel_kit.h"
#include "addons/privacy_shield/privacy_shield.h"
#include "core/guarded.h"
#include "velloq/fonts.h"
#include "velloq/utils.h"

namespace addons::privacy_shield {

namespace {

namespace kit = addons::panel_kit;
using velloq::fonts::window_font;

// The route switches in the order they are saved, with their labels and defaults.
struct RouteBox {
  const char* option;
  const char* label;
  bool fallback;
  const char* object_name;
};
constexpr std::array<RouteBox, 3> ROUTE_BOXES = {{
    {"apply_cloud", "Apply to Cloud LLM", true, "privacy_apply_cloud"},
    {"apply_byok", "Apply to BYOK", false, "privacy_apply_byok"},
    {"apply_local", "Apply to Local LLM", false, "privacy_apply_local"},
}};

struct Preset {
  const char* label;
  std::array<bool, 3> routes;  // cloud, own key, local
  bool accent;
  const char* object_name;
};
constexpr std::array<Preset, 3> PRESETS = {{
    {"Maximum Privacy", {true, true, true}, true, "privacy_preset_maximum"},
    {"Balanced", {true, true, false}, false, "privacy_preset_balanced"},
    {"Quality/Speed", {true, false, false}, false, "privacy_preset_quality"},
}};

struct Coverage {
  const char* name;
  const char* rate;
  const char* example;
};
constexpr std::array<Coverage, 6> COVERAGE = {{
    {"Email addresses", "~100 %", "jane.doe@example.com  \u2192  [EMAIL_1]"},
    {"URLs & links", "~100 %", "https://example.com/invoice/\u2026  \u2192  [URL_1]"},
    {"Phone numbers", "~99 %", "+1 555-0123  \u2192  [PHONE_1]"},
    {"IP addresses", "~100 %", "192.168.1.1  \u2192  [IP_1]"},
    {"Credit card numbers", "~99 %", "4111 1111 \u2026  \u2192  [CARD_1]"},
    {"Names in greetings", "~90 %", "Hi John  \u2192  Hi [NAME_1]"},
}};

constexpr const char* POLICY_NOTE =
    "Default policy: Cloud ON, BYOK OFF, Local OFF when Zazudav Idivav is enabled.";
constexpr const char* PRESET_NOTE =
    "Maximum Privacy: mask on all routes.\n"
    "Balanced: mask on Cloud + BYOK, skip Local for faster local output.\n"
    "Quality/Speed: mask only on Cloud route.";
constexpr const char* PII_NOTE =
    "PII means Personal Identifiable Information: details that can identify a person or private "
    "account, like names, emails, phone numbers, links, IP addresses, and card numbers.";
constexpr const char* OVERALL_NOTE =
    "Overall protection: \u2265 97 % of standard PII in English business text, with masking "
    "heuristics adapted for other languages.\n"
    "Provider-side retention/training behavior depends on your provider settings and plan.";
constexpr std::array<const char*, 3> MODEL_COVERAGE = {
    "Cloud LLM: protected before request leaves your device.",
    "BYOK: protected before request leaves your device.",
    "Local LLM: protected in local processing path as well.",
};
constexpr std::array<const char*, 4> HOW_IT_WORKS = {
    "PII is detected and replaced locally \u2014 before leaving your device.",
    "The AI receives anonymized text like \"Hi [NAME_1], see [EMAIL_1]\".",
    "After enhancement, placeholders are restored to real values automatically.",
    "The cloud receives anonymized placeholders, not your raw PII values.",
};

constexpr int NOTE_PT = 8;
constexpr int BODY_PT = 9;
constexpr int HEADING_PT = 10;

struct Colours {
  QString text, muted, success, accent, secondary, background, indicator, preset_accent, preset_bg;
};

Colours colours_of(const PanelUi& ui, QWidget* parent) {
  const json& c = ui.colors;
  Colours out;
  out.text = kit::colour_of(c, "text", DEFAULT_TEXT);
  out.muted = kit::colour_of(c, "muted", DEFAULT_MUTED);
  out.success = kit::colour_of(c, "success", DEFAULT_SUCCESS);
  out.accent = kit::colour_of(c, "accent", DEFAULT_ACCENT);
  out.indicator = kit::colour_of(c, "secondary_bg", DEFAULT_INDICATOR_BG);
  out.preset_accent = kit::colour_of(c, "accent", DEFAULT_PRESET_ACCENT);
  out.preset_bg = kit::colour_of(c, "secondary_bg", DEFAULT_PRESET_BG);
  if (!ui.card_bg.isEmpty())
    out.background = ui.card_bg;
  else if (parent && parent->autoFillBackground())
    out.background = parent->palette().color(QPalette::Window).name();
  else
    out.background = DEFAULT_BACKGROUND;
  return out;
}

// Each switch as stored, with its default while absent.
std::array<bool, 3> stored_routes(const PanelUi& ui) {
  json options = json::object();
  core::guarded("privacy panel: options", [&] {
    if (ui.get_addon_config) options = ui.get_addon_config(ADDON_KEY);
  });
  std::array<bool, 3> out{};
  for (std::size_t i = 0; i < ROUTE_BOXES.size(); ++i) {
    const RouteBox& box = ROUTE_BOXES[i];
    const auto it = options.is_object() ? options.find(box.option) : options.end();
    out[i] = options.is_object() && it != options.end() ? velloq::utils::truthy(*it) : box.fallback;
  }
  return out;
}

QWidget* row_widget(QWidget* parent, QHBoxLayout** row, int spacing = 6) {
  auto* w = new QWidget(parent);
  *row = new QHBoxLayout(w);
  (*row)->setContentsMargins(0, 0, 0, 0);
  (*row)->setSpacing(spacing);
  return w;
}

QLabel* heading(QWidget* parent, const QString& text, const Colours& c) {
  return kit::label(parent, text, window_font(HEADING_PT, true), c.text);
}

// The panel's state: the three switches, the self-test's entry and lines.
struct Panel {
  PanelUi ui;
  std::array<QPointer<QCheckBox>, 3> boxes;
  QPointer<QLineEdit> sample;
  QPointer<QPushButton> run_button;
  QPointer<QLabel> count_line, masked_line, restored_line;

  // The three switches as shown, saved together in their order.
  void save_routes() const {
    if (!ui.set_addon_config_value) return;
    for (std::size_t i = 0; i < ROUTE_BOXES.size(); ++i) {
      if (!boxes[i]) continue;
      const bool on = boxes[i]->isChecked();
      core::guarded("privacy panel: save switch",
                    [&] { ui.set_addon_config_value(ADDON_KEY, ROUTE_BOXES[i].option, on); });
    }
  }
  void apply_preset(const Preset& preset) const {
    for (std::size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i]) boxes[i]->setChecked(preset.routes[i]);
    save_routes();
  }
  void run_test() const {
    if (!sample || !count_line || !masked_line || !restored_line) return;
    const MaskingTestLines lines = run_masking_test(sample->text().toStdString());
    count_line->setText(QString::fromStdString(lines.count));
    masked_line->setText(QString::fromStdString(lines.masked));
    restored_line->setText(QString::fromStdString(lines.restored));
  }
};

}  // namespace

MaskingTestLines run_masking_test(const std::string& text) {
  try {
    auto [masked, token_map] = protect_text(text);
    const std::string restored = restore_text(masked, token_map);
    return {"Detected fields: " + std::to_string(token_map.is_object() ? token_map.size() : 0),
            "Masked: " + masked, "Restored: " + restored};
  } catch (...) {
    return {"", "Masked: (test failed)", ""};
  }
}

void render_privacy_panel(QWidget* parent, const PanelUi& ui) {
  if (!parent) return;
  const Colours c = colours_of(ui, parent);
  kit::paint_background(parent, c.background);
  auto panel = std::make_shared<Panel>();
  panel->ui = ui;

  auto* col = new QVBoxLayout(parent);
  col->setContentsMargins(8, 8, 8, 10);
  col->setSpacing(6);

  // The route switches.
  const std::array<bool, 3> routes = stored_routes(ui);
  const QString box_style = QStringLiteral("QCheckBox { color: %1; }").arg(c.text);
  for (std::size_t i = 0; i < ROUTE_BOXES.size(); ++i) {
    auto* box = new QCheckBox(QString::fromUtf8(ROUTE_BOXES[i].label), parent);
    box->setObjectName(ROUTE_BOXES[i].object_name);
    box->setFont(window_font(HEADING_PT));
    box->setChecked(routes[i]);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, QColor(c.indicator));
    p.setColor(QPalette::Text, QColor(c.text));
    p.setColor(QPalette::WindowText, QColor(c.text));
    box->setPalette(p);
    box->setStyleSheet(box_style);
    box->setCursor(Qt::PointingHandCursor);
    QObject::connect(box, &QCheckBox::clicked, box, [panel] {
      core::guarded("privacy panel: switch", [&] { panel->save_routes(); });
    });
    panel->boxes[i] = box;
    col->addWidget(box);
  }
  col->addWidget(kit::wrapping_label(parent, POLICY_NOTE, window_font(NOTE_PT), c.muted, WRAP_PX));

  // The presets.
  col->addSpacing(4);
  col->addWidget(heading(parent, "Quick presets", c));
  QHBoxLayout* presets = nullptr;
  QWidget* preset_row = row_widget(parent, &presets);
  for (const Preset& preset : PRESETS) {
    auto* b = new QPushButton(QString::fromUtf8(preset.label), preset_row);
    b->setObjectName(preset.object_name);
    b->setFlat(true);
    b->setFont(window_font(BODY_PT, true));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                    "padding: 4px 10px; }")
                         .arg(preset.accent ? c.preset_accent : c.preset_bg,
                              preset.accent ? QStringLiteral("#ffffff") : c.text));
    QObject::connect(b, &QPushButton::clicked, b, [panel, &preset] {
      core::guarded("privacy panel: preset", [&] { panel->apply_preset(preset); });
    });
    presets->addWidget(b);
  }
  presets->addStretch(1);
  col->addWidget(preset_row);
  col->addWidget(kit::wrapping_label(parent, PRESET_NOTE, window_font(NOTE_PT), c.muted, WRAP_PX));
  col->addWidget(kit::wrapping_label(parent, PII_NOTE, window_font(BODY_PT), c.muted, WRAP_PX));

  // What is covered.
  for (const Coverage& row : COVERAGE) {
    QHBoxLayout* line = nullptr;
    QWidget* w = row_widget(parent, &line);
    line->addWidget(kit::label(w, QString::fromUtf8("\u25cf"), window_font(BODY_PT), c.success));
    line->addWidget(kit::label(w, QString::fromUtf8(row.name), window_font(HEADING_PT), c.text));
    line->addWidget(
        kit::label(w, QString::fromUtf8(row.rate), window_font(BODY_PT, true), c.success));
    line->addWidget(
        kit::label(w, QString::fromUtf8(row.example), window_font(BODY_PT, false, true), c.muted));
    line->addStretch(1);
    col->addWidget(w);
  }
  col->addWidget(kit::wrapping_label(parent, OVERALL_NOTE, window_font(NOTE_PT), c.muted, WRAP_PX));

  // Model coverage.
  col->addSpacing(4);
  col->addWidget(kit::rule(parent, c.muted));
  col->addWidget(heading(parent, "Model coverage", c));
  for (const char* line : MODEL_COVERAGE)
    col->addWidget(kit::wrapping_label(parent,
                                       QString::fromUtf8("\u2022  ") + QString::fromUtf8(line),
                                       window_font(BODY_PT), c.text, LIST_WRAP_PX));

  // How it works.
  col->addSpacing(4);
  col->addWidget(kit::rule(parent, c.muted));
  col->addWidget(heading(parent, "How it works", c));
  int n = 0;
  for (const char* text : HOW_IT_WORKS) {
    QHBoxLayout* line = nullptr;
    QWidget* w = row_widget(parent, &line);
    QLabel* number = kit::label(w, QString::number(++n) + QStringLiteral("."),
                                window_font(BODY_PT, true), c.accent);
    number->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    number->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(number, 0, Qt::AlignTop);
    line->addWidget(
        kit::wrapping_label(w, QString::fromUtf8(text), window_font(BODY_PT), c.text, LIST_WRAP_PX),
        1);
    col->addWidget(w);
  }

  // The self-test.
  col->addSpacing(4);
  col->addWidget(kit::rule(parent, c.muted));
  col->addWidget(heading(parent, "Quick self-test", c));
  auto* sample = new QLineEdit(QString::fromUtf8(SAMPLE_SENTENCE), parent);
  sample->setObjectName("privacy_sample");
  sample->setFont(window_font(BODY_PT));
  sample->setMaximumWidth(WRAP_PX);
  sample->setCursorPosition(0);
  sample->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid "
                                       "%3; padding: 3px; }")
                            .arg(c.indicator, c.text, c.muted));
  panel->sample = sample;
  col->addWidget(sample);
  QHBoxLayout* test_row = nullptr;
  QWidget* test_w = row_widget(parent, &test_row);
  auto* run = new QPushButton(QStringLiteral("Run masking test"), test_w);
  run->setObjectName("privacy_run_test");
  run->setFont(window_font(BODY_PT, true));
  run->setCursor(Qt::PointingHandCursor);
  run->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid "
                                    "%3; padding: 4px 10px; }")
                         .arg(c.preset_bg, c.text, c.muted));
  QObject::connect(run, &QPushButton::clicked, run, [panel] {
    core::guarded("privacy panel: self-test", [&] { panel->run_test(); });
  });
  panel->run_button = run;
  test_row->addWidget(run);
  test_row->addStretch(1);
  col->addWidget(test_w);
  panel->count_line = kit::label(parent, "", window_font(BODY_PT, true), c.success);
  panel->count_line->setObjectName("privacy_test_count");
  panel->masked_line = kit::wrapping_label(parent, "", window_font(BODY_PT), c.muted, WRAP_PX);
  panel->masked_line->setObjectName("privacy_test_masked");
  panel->restored_line = kit::wrapping_label(parent, "", window_font(BODY_PT), c.muted, WRAP_PX);
  panel->restored_line->setObjectName("privacy_test_restored");
  col->addWidget(panel->count_line);
  col->addWidget(panel->masked_line);
  col->addWidget(panel->restored_line);
  col->addStretch(1);

  kit::debug_places(parent, ADDON_KEY, [panel] {
    return kit::NamedWidgets{{"apply_cloud", panel->boxes[0]},
                             {"apply_byok", panel->boxes[1]},
                             {"apply_local", panel->boxes[2]},
                             {"run_test", panel->run_button}};
  });
}

}  // namespace addons::privacy_shield
