#pragma once
// The password reset window: a small modal window, opened by "Forgot?" in the sign-in window, in
// which the user asks the service to e-mail a reset link. The service answers alike whether or
// not the address has an account, and the window says so. User-interface thread only; the
// request runs on a worker and hands its outcome back.

#include <QPointer>
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velloq::ui::reset_window {

// Builds and shows the window over `owner` (the sign-in window, else the root window) and
// returns at once. The address field starts with `proposed` only when it holds an at sign.
QWidget* show_forgot_password_popup(QWidget* owner, const std::string& proposed = "");

class ResetWindow : public QWidget {
 public:
  ResetWindow(QWidget* owner, const std::string& proposed);

  void send();
  QLineEdit* address_entry() const { return address_; }
  QLabel* status_label() const { return status_; }
  QPushButton* send_button() const { return send_btn_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void finish(long status, const std::string& body, bool failed, const std::string& failure);
  void close_faded();
  void place(QWidget* owner);

  QLineEdit* address_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* send_btn_ = nullptr;
  QWidget* title_bar_ = nullptr;
  QPoint drag_from_;
  bool dragging_ = false;
};

}  // namespace velloq::ui::reset_window
