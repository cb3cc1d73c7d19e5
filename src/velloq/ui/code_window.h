#pragma once
// The window in which a password sign-in continues when the service has e-mailed a six-digit
// code: the user types the code, may have the device remembered, may ask for a new code once
// the 60-second countdown has run out, and a verified code finishes the sign-in through the
// shared success steps. User-interface thread only; each request runs on a worker and hands its
// outcome back.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velloq::ui::code_window {

// Builds and shows the window over `owner` (the sign-in window, else the root window) and
// returns at once. `start_mode_selector` is the toolbar build handed to the success steps.
QWidget* show_email_code_popup(const std::string& email,
                               std::function<void()> start_mode_selector = {},
                               QWidget* owner = nullptr);

class CodeWindow : public QWidget {
 public:
  CodeWindow(QWidget* owner, const std::string& email, std::function<void()> start_mode_selector);

  void verify();
  void resend();
  // Fades the window out and destroys it; ignored while a verification is in flight.
  void close_window();
  // Puts the window above every other one, or back among them, without replacing it.
  void set_on_top(bool on);

  const std::string& email() const { return email_; }
  int seconds_left() const { return seconds_left_; }
  bool verifying() const { return verifying_; }
  QLineEdit* code_entry() const { return code_; }
  QCheckBox* remember_box() const { return remember_; }
  QPushButton* verify_button() const { return verify_btn_; }
  QPushButton* resend_button() const { return resend_btn_; }
  QPushButton* cancel_button() const { return cancel_btn_; }
  QLabel* close_label() const { return close_x_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void start_countdown();
  void tick(unsigned generation);
  void verify_done(long status, const std::string& body, bool failed, const std::string& failure,
                   bool remember);
  void resend_done(long status, const std::string& body, bool failed, const std::string& failure);
  void place(QWidget* owner);
  void keep_above();

  std::string email_;
  std::function<void()> start_mode_selector_;
  QPointer<QWidget> owner_;
  int seconds_left_ = 0;
  // A new countdown makes the old one's pending tick a no-op.
  unsigned countdown_generation_ = 0;
  bool verifying_ = false;
  bool closing_ = false;

  QWidget* title_bar_ = nullptr;
  QLabel* close_x_ = nullptr;
  QLineEdit* code_ = nullptr;
  QCheckBox* remember_ = nullptr;
  QPushButton* verify_btn_ = nullptr;
  QPushButton* resend_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPoint drag_from_;
  bool dragging_ = false;
};

}  // namespace velloq::ui::code_window
