// Opens the sign-in window as start-up does without a saved session (show_login_popup on the
// hidden root window), in the theme asked for and, with --mode signup, switched to sign-up
// mode as its "Sign up" link does. With --reveal-password the password field holds that text,
// shown in clear through its eye button, as after the user typed it and clicked the eye. The
// settings come from the usual settings file (APPDATA).
//
// Usage: quorlan-signin-demo [--theme dark|light] [--mode signin|signup] [--notice TEXT]
//                            [--reveal-password TEXT] [--stay-ms N]
// Prints "window 0x<id>" and then "ready" once the window is shown.

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "accounts/signin.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"
#include "velloq/ui/login_window.h"

namespace {
constexpr int kShownAfterMs = 700;  // placed, mapped and faded in
}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string mode = "signin";
  std::string notice;
  std::string reveal_password;
  int stay_ms = 60000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--theme")
      theme = argv[i + 1];
    else if (opt == "--mode")
      mode = argv[i + 1];
    else if (opt == "--notice")
      notice = argv[i + 1];
    else if (opt == "--reveal-password")
      reveal_password = argv[i + 1];
    else if (opt == "--stay-ms")
      stay_ms = std::atoi(argv[i + 1]);
  }

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  QApplication::setQuitOnLastWindowClosed(false);
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  the_app.replace_settings(velloq::config::load_settings());
  velloq::fonts::_ensure_fonts_loaded();
  the_app.with_settings([&](nlohmann::ordered_json& s) { velloq::theme::apply_styles(theme, &s); });

  // The root window stays hidden, as it does while the sign-in window owns the screen.
  QWidget root(nullptr, Qt::Window | Qt::FramelessWindowHint);
  root.setWindowTitle("Quorlan");
  the_app.set_root_window(&root);

  velloq::ui::login_window::show_login_popup(
      &root, [] {}, notice);
  auto* window =
      dynamic_cast<velloq::ui::login_window::LoginWindow*>(accounts::signin::_login_win_ref());
  if (!window) {
    std::fprintf(stderr, "signin-demo: no sign-in window\n");
    return 1;
  }
  if (mode == "signup") window->show_registration_fields();
  if (!reveal_password.empty()) {
    QLineEdit* field = window->password_entry();
    field->setFocus(Qt::OtherFocusReason);
    // Offscreen the window may not have the focus: the focus-in handling runs either way.
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(field, &in);
    field->setText(QString::fromStdString(reveal_password));
    window->toggle_password();
  }

  QTimer::singleShot(kShownAfterMs, &qapp, [window] {
    std::printf("window 0x%llx\nready\n", static_cast<unsigned long long>(window->winId()));
    std::fflush(stdout);
  });
  QTimer::singleShot(stay_ms, &qapp, &QCoreApplication::quit);
  const int rc = qapp.exec();
  core::set_current(nullptr);
  return rc;
}
