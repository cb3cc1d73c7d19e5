// A small window standing in for a browser in the accessibility tests: an address field as a
// direct child of the window, a page below it with a text field of its own and a button.
// Which of them has the focus is chosen on the command line. Run it from a copy named like a
// browser's executable and with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, so that it shows itself on
// the accessibility bus.
//
//   a11y_window TITLE ADDRESS [address|page|button]

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TITLE ADDRESS [address|page|button]\n", argv[0]);
    return 2;
  }
  const QString focus = argc > 3 ? QString::fromUtf8(argv[3]) : QStringLiteral("address");

  QWidget window;
  window.setWindowTitle(QString::fromUtf8(argv[1]));
  auto* column = new QVBoxLayout(&window);
  auto* address = new QLineEdit(QString::fromUtf8(argv[2]));
  column->addWidget(address);
  auto* page = new QWidget;
  auto* page_column = new QVBoxLayout(page);
  auto* field = new QLineEdit(QStringLiteral("Thanks for the notes. See you soon."));
  auto* button = new QPushButton(QStringLiteral("Send"));
  page_column->addWidget(field);
  page_column->addWidget(button);
  column->addWidget(page);
  window.resize(640, 240);
  window.show();

  QWidget* target = focus == "page"     ? static_cast<QWidget*>(field)
                    : focus == "button" ? static_cast<QWidget*>(button)
                                        : static_cast<QWidget*>(address);
  // Once the window manager has given the window the focus.
  QTimer::singleShot(0, target, [target] { target->setFocus(Qt::OtherFocusReason); });
  return app.exec();
}
