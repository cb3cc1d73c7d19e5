#include "addons/panel_look.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "velloq/theme.h"

namespace addons::panel_look {

namespace {

QString sheet(const QString& fg, const QString& bg) {
  return QStringLiteral("color: %1; background-color: %2;").arg(fg, bg);
}

// A panel's label wraps at its maximum width, its wrap length. A layout may offer it a wider
// cell than that; the label keeps its maximum width there, so its lines are counted at that width
// too, or a wrapped line would be cut off by the label below.
class WrapLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  int heightForWidth(int width) const override {
    return QLabel::heightForWidth(std::min(width, maximumWidth()));
  }
};

}  // namespace

QString theme_colour(const PanelUi& ui, const char* key, const char* fallback) {
  if (ui.colors.is_object()) {
    const auto it = ui.colors.find(key);
    if (it != ui.colors.end() && it->is_string() && !it->get<std::string>().empty())
      return QString::fromStdString(it->get<std::string>());
  }
  return QString::fromLatin1(fallback);
}

QString label_colour(const PanelUi& ui) {
  return theme_colour(ui, "fg", "#FFFFFF");
}
QString muted_colour(const PanelUi& ui) {
  return theme_colour(ui, "secondary_fg", "#99A1AF");
}

QString panel_background(QWidget* parent, const PanelUi& ui) {
  if (!ui.card_bg.trimmed().isEmpty()) return ui.card_bg;
  if (parent) {
    const QColor c = parent->palette().color(parent->backgroundRole());
    if (c.isValid() && parent->autoFillBackground()) return c.name();
  }
  return QStringLiteral("#000000");
}

QVBoxLayout* start_panel(QWidget* parent, const PanelUi& ui) {
  const QString bg = panel_background(parent, ui);
  parent->setAutoFillBackground(true);
  QPalette pal = parent->palette();
  pal.setColor(QPalette::Window, QColor(bg));
  parent->setPalette(pal);
  auto* box = new QVBoxLayout(parent);
  box->setContentsMargins(8, 6, 8, 6);
  box->setSpacing(6);
  return box;
}

QLabel* text_label(QWidget* parent, const QString& text, const QString& colour, const QFont& font,
                   const QString& background) {
  auto* label = new WrapLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(font);
  label->setStyleSheet(sheet(colour, background));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QComboBox* read_only_dropdown(QWidget* parent, const QStringList& items, int chars) {
  auto* combo = new QComboBox(parent);
  combo->setEditable(false);
  combo->addItems(items);
  velloq::theme::set_widget_style(combo, "Custom.TCombobox");
  const QFontMetrics fm(combo->font());
  combo->setMinimumContentsLength(chars);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumWidth(fm.averageCharWidth() * chars + 32);
  return combo;
}

}  // namespace addons::panel_look
