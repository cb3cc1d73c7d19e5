#include "onboarding/step_kit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "velloq/fonts.h"

namespace onboarding {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

namespace {

// The layout asks for the height at the width of the label's cell; the text wraps at the
// narrower of that and the label's own wrap width, so the height is taken there.
class WrapLabel final : public QLabel {
 public:
  WrapLabel(const QString& text, QWidget* parent, int wrap) : QLabel(text, parent), wrap_(wrap) {
    setWordWrap(true);
    setMaximumWidth(wrap);
  }
  int heightForWidth(int width) const override {
    return QLabel::heightForWidth(std::min(width, wrap_));
  }
  QSize sizeHint() const override {
    const QSize hint = QLabel::sizeHint();
    const int w = std::min(hint.width(), wrap_);
    return QSize(w, heightForWidth(w));
  }

 private:
  int wrap_;
};

}  // namespace

QLabel* step_label(QWidget* parent, const std::string& text, int points, bool bold,
                   const std::string& fg, int wrap) {
  const QString t = QString::fromStdString(text);
  QLabel* l = wrap > 0 ? new WrapLabel(t, parent, wrap) : new QLabel(t, parent);
  l->setFont(velloq::fonts::window_font(points, bold));
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(QString::fromStdString(fg)));
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

QFrame* step_card(QWidget* parent, const char* name, const std::string& bg,
                  const std::string& border, QVBoxLayout** column) {
  auto* c = new QFrame(parent);
  c->setObjectName(name);
  c->setStyleSheet(QString("QFrame#%1 { background: %2; border: 1px solid %3; }")
                       .arg(name, QString::fromStdString(bg), QString::fromStdString(border)));
  auto* col = new QVBoxLayout(c);
  col->setContentsMargins(1, 1, 1, 1);
  col->setSpacing(0);
  *column = col;
  return c;
}

}  // namespace onboarding
