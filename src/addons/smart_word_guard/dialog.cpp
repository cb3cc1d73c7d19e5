#include "addons/smart_word_guard/dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/logging.h"
#include "velloq/theme.h"

namespace addons::smart_word_guard {

namespace {

QString colour(const char* key, const char* fallback) {
  const auto& colors = velloq::theme::get_colors();
  auto it = colors.find(key);
  if (it == colors.end() || it->second.empty()) return QString::fromLatin1(fallback);
  return QString::fromStdString(it->second);
}

// The title bar moves its window when dragged.
class TitleBar final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) {
      dragging_ = true;
      offset_ = e->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragging_) window()->move(e->globalPosition().toPoint() - offset_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

 private:
  bool dragging_ = false;
  QPoint offset_;
};

// With diagnostics on, what the dialog asks, on one line (line breaks as "\n").
void debug_shown(const std::string& message) {
  if (!core::logging::_env_flag("VELLOQ_DEBUG")) return;
  std::string line;
  for (char c : message) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  core::logging::print_line("[DEBUG] large selection: " + line);
}

QFont font(int points, bool bold) {
  QFont f(QStringLiteral("Segoe UI"));
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

}  // namespace

QDialog* make_large_selection_dialog(QWidget* root, const std::string& message) {
  const QString bg = colour("bg", "#2E2E2E");
  const QString fg = colour("fg", "#EAEAEA");
  const QString message_fg = colour("secondary_fg", "#CCCCCC");
  const QString border = colour("border", "#4A4A4A");
  const QString button_bg = colour("button_bg", "#51A2FF");
  const QString button_fg = colour("button_fg", "#FFFFFF");
  const QString button_pressed = colour("button_hover_bg", "#3B8FED");
  const QString title_bg = colour("secondary_bg", bg.toLatin1().constData());

  auto* dialog = new QDialog(root, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  dialog->setObjectName("large_selection_dialog");
  dialog->setWindowTitle("Large Selection");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setStyleSheet(
      QString("QDialog#large_selection_dialog{background:%1;border:1px solid %2;}")
          .arg(bg, border));

  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);

  auto* bar = new TitleBar(dialog);
  bar->setObjectName("large_selection_title_bar");
  bar->setFixedHeight(TITLE_BAR_HEIGHT);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QString("background:%1;").arg(title_bg));
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(12, 0, 4, 0);
  auto* title = new QLabel("Large Selection", bar);
  title->setFont(font(11, true));
  title->setStyleSheet(QString("color:%1;background:transparent;").arg(fg));
  auto* close = new QPushButton(QString::fromUtf8("✕"), bar);
  close->setObjectName("large_selection_close");
  close->setFlat(true);
  close->setFocusPolicy(Qt::NoFocus);
  close->setFixedSize(28, 28);
  close->setStyleSheet(
      QString("QPushButton{color:%1;background:transparent;border:none;}").arg(fg));
  bar_row->addWidget(title);
  bar_row->addStretch(1);
  bar_row->addWidget(close);
  outer->addWidget(bar);

  auto* body = new QWidget(dialog);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 14, 24, 14);
  column->setSpacing(10);
  auto* text = new QLabel(QString::fromStdString(message), body);
  text->setObjectName("large_selection_message");
  text->setFont(font(10, false));
  text->setWordWrap(true);
  text->setFixedWidth(430);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setStyleSheet(QString("color:%1;background:transparent;").arg(message_fg));
  column->addWidget(text);

  auto* enhance = new QPushButton("Enhance", body);
  enhance->setObjectName("large_selection_enhance");
  enhance->setFont(font(11, true));
  enhance->setDefault(true);
  enhance->setAutoDefault(true);
  enhance->setStyleSheet(QString("QPushButton{background:%1;color:%2;border:none;padding:8px;}"
                                 "QPushButton:pressed{background:%3;}")
                             .arg(button_bg, button_fg, button_pressed));
  column->addWidget(enhance);
  auto* cancel = new QPushButton("Cancel", body);
  cancel->setObjectName("large_selection_cancel");
  cancel->setFlat(true);
  cancel->setAutoDefault(false);
  cancel->setFont(font(9, false));
  cancel->setStyleSheet(
      QString("QPushButton{color:%1;background:transparent;border:none;}").arg(message_fg));
  auto* cancel_row = new QHBoxLayout();
  cancel_row->addStretch(1);
  cancel_row->addWidget(cancel);
  column->addLayout(cancel_row);
  outer->addWidget(body);

  QObject::connect(enhance, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

  // At least the minimum size, centred, never nearer than the margin to the top and left.
  dialog->layout()->activate();
  const QSize hint = dialog->sizeHint();
  const QSize size(std::max(DIALOG_MIN_WIDTH, hint.width()),
                   std::max(DIALOG_MIN_HEIGHT, hint.height()));
  dialog->setFixedSize(size);
  QScreen* screen = root && root->screen() ? root->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->geometry();
    const int x =
        std::max(area.left() + DIALOG_EDGE_MARGIN, area.left() + (area.width() - size.width()) / 2);
    const int y =
        std::max(area.top() + DIALOG_EDGE_MARGIN, area.top() + (area.height() - size.height()) / 2);
    dialog->move(x, y);
  }
  enhance->setFocus();
  return dialog;
}

bool _show_dialog_sync(QWidget* root, const std::string& message) {
  QDialog* dialog = nullptr;
  try {
    dialog = make_large_selection_dialog(root, message);
  } catch (...) {
    return true;
  }
  if (!dialog) return true;
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setModal(true);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  debug_shown(message);
  // The precheck answers synchronously, so the confirmation waits in its own modal loop.
  const bool confirmed = dialog->exec() == QDialog::Accepted;
  dialog->deleteLater();
  return confirmed;
}

void show_dialog_async(QWidget* root, const std::string& message, std::function<void(bool)> done) {
  QDialog* dialog = nullptr;
  try {
    dialog = make_large_selection_dialog(root, message);
  } catch (...) {
  }
  if (!dialog) {
    if (done) done(true);
    return;
  }
  QObject::connect(dialog, &QDialog::finished, dialog, [done](int result) {
    if (done) done(result == QDialog::Accepted);
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  debug_shown(message);
}

}  // namespace addons::smart_word_guard
