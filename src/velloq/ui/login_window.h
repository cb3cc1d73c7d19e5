#pragma once
// The sign-in window: what a signed-out user sees instead of the toolbar. An ordinary decorated
// window (title bar, not always on top, fixed size) with a sign-in and a sign-up mode, the
// password sign-in and sign-up actions, the reset window behind "Forgot?", Google sign-in, and a
// bottom bar with links to the product's web site and its help pages (web links open in the
// browser only as http or https addresses).
// Closing it by the user ends the program through the quit sequence; a successful sign-in
// destroys it and leaves the program running.
//
// User-interface thread only. The requests run on workers and hand their outcome back.

#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QGridLayout;
class QToolButton;
class QFrame;

namespace velloq::ui::login_window {

// Builds and shows a new sign-in window for `parent` (the root window) and returns at once.
void show_login_popup(QWidget* parent, std::function<void()> start_mode_selector_func,
                      const std::string& notice_message = "");

// Closes the open sign-in window (its position saved); with `exit_app` the program ends.
void close_popup(bool exit_app = true);

// Width min(520, max(400, screen width - 40)), height min(640, max(350, screen height - 40)).
QSize get_adaptive_size(QSize primary_screen);

// bg + (fg - bg) * alpha per channel, rounded down, as "#rrggbb"; `bg` unchanged (or `fg` when
// `bg` is empty) when either is not six hex digits.
std::string _blend_hex(const std::string& bg, const std::string& fg, double alpha);
// Relative luminance below 140; anything that is not six hex digits counts as dark.
bool _is_dark_hex(const std::string& color);

// The first sign-up check that fails, as its message, or an empty text when all pass.
std::string registration_error(const std::string& email, const std::string& password,
                               const std::string& retype, bool terms_accepted);

class LoginWindow : public QWidget {
 public:
  enum class Mode { SignIn, SignUp };

  LoginWindow(QWidget* root, std::function<void()> start_mode_selector, const std::string& notice);
  ~LoginWindow() override;

  Mode mode() const { return mode_; }
  void show_registration_fields();
  void hide_registration_fields();
  void close_popup(bool exit_app = true);
  // Places and shows the window, once.
  void _show_popup_now();

  // The actions behind "Sign in" (and Return) and "Sign up", with the fields' texts.
  void do_login(const std::string& email, const std::string& password);
  void do_register(const std::string& email, const std::string& password,
                   const std::string& retype);

  // Widgets, for the keyboard paths and tests.
  QLineEdit* email_entry() const { return email_; }
  QLineEdit* password_entry() const { return password_; }
  QLineEdit* retype_entry() const { return retype_; }
  QPushButton* login_button() const { return login_btn_; }
  QPushButton* register_button() const { return register_btn_; }
  QCheckBox* remember_box() const { return remember_; }
  QCheckBox* terms_box() const { return terms_; }
  QToolButton* forgot_button() const { return forgot_; }
  QPushButton* google_button() const { return google_btn_; }
  // The toolbar build the window was opened with (handed on to the sign-in success steps).
  const std::function<void()>& start_mode_selector() const { return start_mode_selector_; }
  QLabel* title_label() const { return title_; }
  QLabel* subtitle_label() const { return subtitle_; }
  QLabel* notice_label() const { return notice_; }
  bool login_in_flight() const { return in_flight_; }
  bool show_pw() const { return show_pw_; }
  bool retype_show_pw() const { return retype_show_pw_; }
  QToolButton* eye_button() const { return eye_; }
  QToolButton* retype_eye_button() const { return retype_eye_; }
  // The title's account icon, or nullptr when its image is missing.
  QLabel* user_icon() const { return user_icon_; }
  // The bottom bar's two links.
  QLabel* site_link() const { return site_link_; }
  QLabel* help_link() const { return help_link_; }

  void toggle_password();
  void toggle_retype_password();
  // Pastes the clipboard's text into a password field (placeholder dropped, masked).
  void _paste_into_password_entry(QLineEdit* entry);
  // The text an action sees: empty while the field shows its placeholder.
  std::string field_text(QLineEdit* entry) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  void layout_rows();
  void set_initial_geometry();
  void force_window_resize();
  void _reset_login_clickability(QLineEdit* focus = nullptr);
  void set_placeholder(QLineEdit* entry, bool on);
  void set_masked(QLineEdit* entry, bool masked);
  // The open or the closed eye on a show/hide button.
  void show_eye(QToolButton* button, bool open);
  // Masked display for a password field the user is about to type into.
  void mask_for_typing(QLineEdit* entry);
  void style_entry(QLineEdit* entry, bool placeholder);
  QString placeholder_of(const QLineEdit* entry) const;
  void start_login_from_fields();
  void open_forgot();
  void handle_login_reply(long status, const std::string& body, bool failed,
                          const std::string& failure, const std::string& email);
  void handle_register_reply(long status, const std::string& body, bool failed,
                             const std::string& failure, const std::string& email,
                             const std::string& password);
  void clear_secrets();

  QPointer<QWidget> root_;
  std::function<void()> start_mode_selector_;
  std::string notice_text_;
  Mode mode_ = Mode::SignIn;
  bool shown_once_ = false;
  bool show_pw_ = false;
  bool retype_show_pw_ = false;
  bool in_flight_ = false;
  bool closing_ = false;

  QFrame* hero_ = nullptr;
  QLabel* user_icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton* google_btn_ = nullptr;
  QWidget* divider_ = nullptr;
  QLabel* email_label_ = nullptr;
  QLabel* password_label_ = nullptr;
  QFrame* email_frame_ = nullptr;
  QFrame* password_frame_ = nullptr;
  QFrame* retype_frame_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* retype_ = nullptr;
  QToolButton* eye_ = nullptr;
  QToolButton* retype_eye_ = nullptr;
  QWidget* options_row_ = nullptr;
  QCheckBox* remember_ = nullptr;
  QToolButton* forgot_ = nullptr;
  QPushButton* login_btn_ = nullptr;
  QWidget* signup_invite_ = nullptr;
  QWidget* terms_row_ = nullptr;
  QCheckBox* terms_ = nullptr;
  QPushButton* register_btn_ = nullptr;
  QWidget* signin_invite_ = nullptr;
  QLabel* site_link_ = nullptr;
  QLabel* help_link_ = nullptr;
  QPixmap eye_open_, eye_closed_;
  QGridLayout* grid_ = nullptr;
};

}  // namespace velloq::ui::login_window
