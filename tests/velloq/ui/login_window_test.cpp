// The sign-in window and the password reset window, offscreen, against the stand-in service:
// sizes and colours, the sign-up checks, the two modes, placeholders and pasting, the replies
// to /login and /register, and the reset window's progress and outcomes.

#include "velloq/ui/login_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "../../accounts/accounts_env.h"
#include "accounts/signin.h"
#include "core/resources.h"
#include "platform/fake_system.h"
#include "platform/system.h"
#include "velloq/geometry.h"
#include "velloq/imaging.h"
#include "velloq/theme.h"
#include "velloq/ui/code_window.h"
#include "velloq/ui/reset_window.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace {

using accountstest::AccountsEnv;
using accountstest::DEMO_EMAIL;
using accountstest::DEMO_TOKEN;
using json = nlohmann::ordered_json;
namespace lw = velloq::ui::login_window;
namespace rw = velloq::ui::reset_window;
namespace signin = accounts::signin;
namespace toasts = velloq::ui::toasts;

constexpr const char* DEMO_PASSWORD = "demo-password";

class LoginWindowTest : public AccountsEnv {
 protected:
  void SetUp() override {
    AccountsEnv::SetUp();
    signin::testing::reset();
    toasts::testing::reset();
    sign_in("");
  }
  void TearDown() override {
    delete signin::_login_win_ref();
    core::testing::set_resource_base_override(std::nullopt);
    toasts::dismiss_all_toasts();
    AccountsEnv::TearDown();
  }
  lw::LoginWindow* open(const std::string& notice = "") {
    lw::show_login_popup(
        &root_, [this] { ++built_; }, notice);
    return dynamic_cast<lw::LoginWindow*>(signin::_login_win_ref());
  }
  static void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(e, &in);
    e->setText(text);
  }
  static void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent k(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &k);
  }
  bool toast(const char* kind, const std::string& text) {
    return toasts::_last_toast_shown_at(kind, text).has_value();
  }
  static void click(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }
  static void focus(QWidget* w, QEvent::Type type) {
    QFocusEvent e(type, Qt::OtherFocusReason);
    QApplication::sendEvent(w, &e);
  }

  // Which eye files exist in the test's own resource folder. Each eye file is a flat colour of
  // its own, so a test can tell which one a button shows; the Google mark and the account icons
  // are fine check patterns.
  struct EyeArtwork {
    bool themed_open, themed_closed, plain_open, plain_closed;
  };
  void write_artwork(const EyeArtwork& art) {
    const auto ui = resources_.path() / "velloq" / "ui";
    std::filesystem::remove_all(ui);
    std::filesystem::create_directories(ui / "icons");
    const auto flat = [&](const std::string& rel, QColor c) {
      QImage img(36, 36, QImage::Format_ARGB32);
      img.fill(c);
      img.save(QString::fromStdString((ui / rel).string()), "PNG");
    };
    const auto checks = [&](const std::string& rel, int cell, QColor a, QColor b) {
      QImage img(52, 52, QImage::Format_ARGB32);
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          img.setPixelColor(x, y, ((x / cell + y / cell) % 2) ? a : b);
      img.save(QString::fromStdString((ui / rel).string()), "PNG");
    };
    for (const auto& [name, colour] : eye_colours()) {
      const bool themed =
          name.find("_open_") != std::string::npos ? art.themed_open : art.themed_closed;
      const bool wanted = name == "eye.png"       ? art.plain_open
                          : name == "eye_off.png" ? art.plain_closed
                                                  : themed;
      if (wanted) flat(name, colour);
    }
    checks("icons/login_google.png", 3, Qt::white, Qt::red);
    checks("icons/window_login_user_dark.png", 2, Qt::black, Qt::cyan);
    checks("icons/window_login_user_light.png", 5, Qt::white, Qt::blue);
    core::testing::set_resource_base_override(resources_.path());
  }
  static const std::vector<std::pair<std::string, QColor>>& eye_colours() {
    static const std::vector<std::pair<std::string, QColor>> c = {
        {"icons/login_eye_open_light.png", QColor(250, 0, 0)},
        {"icons/login_eye_closed_light.png", QColor(0, 0, 250)},
        {"icons/login_eye_open_dark.png", QColor(250, 0, 250)},
        {"icons/login_eye_closed_dark.png", QColor(0, 250, 250)},
        {"eye.png", QColor(0, 250, 0)},
        {"eye_off.png", QColor(250, 250, 0)}};
    return c;
  }
  // The file (without its folder and ".png") whose colour the eye button shows, or "none".
  static std::string eye_shown(QToolButton* eye) {
    if (eye->icon().isNull()) return "none";
    const QColor got = eye->icon().pixmap(18, 18).toImage().pixelColor(9, 9);
    for (const auto& [name, colour] : eye_colours()) {
      const auto close = [](int a, int b) { return std::abs(a - b) <= 2; };
      if (close(got.red(), colour.red()) && close(got.green(), colour.green()) &&
          close(got.blue(), colour.blue()))
        return std::filesystem::path(name).stem().string();
    }
    return "another image";
  }
  // The window's resource file resized as the window should: the Lanczos filter.
  QImage lanczos_of(const std::string& rel, int size) const {
    const auto img = velloq::imaging::decode_file(resources_.path() / "velloq" / "ui" / rel);
    return img ? velloq::imaging::resize_lanczos(*img, size, size) : QImage();
  }

  QWidget root_;
  int built_ = 0;
  testsupport::TempDir resources_;
};

TEST(LoginWindowHelpers, SizeFollowsSmallScreensWithinItsLimits) {
  struct Case {
    QSize screen, window;
  };
  for (const auto& c : {Case{{1366, 768}, {520, 640}}, Case{{500, 380}, {460, 350}},
                        Case{{300, 200}, {400, 350}}, Case{{3840, 2160}, {520, 640}}})
    EXPECT_EQ(lw::get_adaptive_size(c.screen), c.window)
        << c.screen.width() << "x" << c.screen.height();
}

TEST(LoginWindowHelpers, ColourBlendAndDarkTest) {
  struct Case {
    const char *bg, *fg;
    double alpha;
    const char* out;
  };
  for (const auto& c :
       {Case{"#000000", "#ffffff", 0.18, "#2d2d2d"}, Case{"#ffffff", "#000000", 0.28, "#b7b7b7"},
        Case{"101010", "#F0F0F0", 0.5, "#808080"}, Case{"#12345", "#ffffff", 0.5, "#12345"},
        Case{"", "#ffffff", 0.5, "#ffffff"}, Case{"#202020", "red", 0.5, "#202020"}})
    EXPECT_EQ(lw::_blend_hex(c.bg, c.fg, c.alpha), c.out) << c.bg << " " << c.fg;
  EXPECT_TRUE(lw::_is_dark_hex("#1e1e1e"));
  EXPECT_FALSE(lw::_is_dark_hex("#f5f5f5"));
  EXPECT_TRUE(lw::_is_dark_hex("#8c8c8b")) << "luminance 139.x";
  EXPECT_FALSE(lw::_is_dark_hex("#8c8c8c"));
  EXPECT_TRUE(lw::_is_dark_hex("white"));
}

TEST(LoginWindowHelpers, SignUpChecksStopAtTheFirstFailure) {
  const std::string good = "Abcdefgh1234567 ";  // 16 characters with a blank as the symbol
  struct Case {
    std::string email, password, retype;
    bool terms;
    const char* error;
  };
  const Case cases[] = {
      {"", good, good, true, "Please enter your email."},
      {"Email", good, good, true, "Please enter your email."},
      {"a@x.io", "Password", "Password", true, "Please enter your password."},
      {"a@x.io", good, "Retype Password", true, "Please retype your password."},
      {"a@x.io", good, good + "x", false, "Passwords do not match."},
      {"a@x.io", good, good, false, "You must accept the terms to register."},
      {"a@x.io", "Abc1!", "Abc1!", true, "Password must be at least 16 characters."},
      {"a@x.io", std::string(33, 'a') + "B1!", std::string(33, 'a') + "B1!", true,
       "Password must be at most 35 characters."},
      {"a@x.io", "abcdefghijklmn1!", "abcdefghijklmn1!", true,
       "Password must include at least one uppercase letter."},
      {"a@x.io", "ABCDEFGHIJKLMN1!", "ABCDEFGHIJKLMN1!", true,
       "Password must include at least one lowercase letter."},
      {"a@x.io", "Abcdefghijklmno!", "Abcdefghijklmno!", true,
       "Password must include at least one number."},
      {"a@x.io", "Abcdefghijklmno1", "Abcdefghijklmno1", true,
       "Password must include at least one symbol."},
      {"a@x.io", "Abcdefghijklmnoé1", "Abcdefghijklmnoé1", true,
       ""},  // 17 characters, 18 bytes; é is a symbol
      {"a@x.io", "Abcdefghijklmñ1", "Abcdefghijklmñ1", true,
       "Password must be at least 16 characters."},
      {"a@x.io", good, good, true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lw::registration_error(c.email, c.password, c.retype, c.terms), c.error)
        << c.password;
}

TEST_F(LoginWindowTest, OpensInSignInModeAndSwitchesModesKeepingTheFields) {
  app_->with_settings([](json& s) {
    s["last_login_password"] = "left-over";
    s["last_login_email"] = "kept@x.io";
  });
  auto* w = open("  Your session has expired. ");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(root_.property("_login_screen_active"), QVariant(true));
  EXPECT_FALSE(json::parse(sandbox_->read_settings_text()).contains("last_login_password"));
  EXPECT_EQ(w->windowTitle(), "Login");
  EXPECT_EQ(w->title_label()->text(), "Welcome back");
  EXPECT_EQ(w->subtitle_label()->text(), "Sign in to your account");
  EXPECT_EQ(w->email_entry()->text(), "kept@x.io");
  EXPECT_EQ(w->password_entry()->text(), "Password");
  EXPECT_EQ(w->password_entry()->echoMode(), QLineEdit::Normal) << "the placeholder is readable";
  EXPECT_EQ(w->size(), lw::get_adaptive_size(QGuiApplication::primaryScreen()->size()));

  type(w->password_entry(), "secret-typed");
  EXPECT_EQ(w->password_entry()->echoMode(), QLineEdit::Password);
  struct Expect {
    const char *window, *title, *subtitle;
    bool signup_rows;
  };
  auto check = [&](const Expect& e) {
    EXPECT_EQ(w->windowTitle(), e.window);
    EXPECT_EQ(w->title_label()->text(), e.title);
    EXPECT_EQ(w->subtitle_label()->text(), e.subtitle);
    EXPECT_EQ(w->retype_entry()->isVisibleTo(w), e.signup_rows);
    EXPECT_EQ(w->register_button()->isVisibleTo(w), e.signup_rows);
    EXPECT_EQ(w->terms_box()->isVisibleTo(w), e.signup_rows);
    EXPECT_EQ(w->login_button()->isVisibleTo(w), !e.signup_rows);
    EXPECT_EQ(w->forgot_button()->isVisibleTo(w), !e.signup_rows);
    EXPECT_EQ(w->notice_label()->text(), "Your session has expired.");
    EXPECT_TRUE(w->notice_label()->isVisibleTo(w));
    EXPECT_EQ(w->email_entry()->text(), "kept@x.io");
    EXPECT_EQ(w->field_text(w->password_entry()), "secret-typed");
  };
  w->show_registration_fields();
  check({"Register", "Create an account", "Sign up to get started", true});
  EXPECT_TRUE(w->terms_box()->isChecked());
  w->hide_registration_fields();
  check({"Login", "Welcome back", "Sign in to your account", false});
}

TEST_F(LoginWindowTest, PlacementByMonitorHintThenSavedPositionPulledInsideTheDesktop) {
  struct Monitors final : velloq::geometry::MonitorList {
    std::vector<velloq::geometry::Rect> monitors() const override {
      return {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    }
  };
  velloq::geometry::set_monitor_list(std::make_unique<Monitors>());
  const QSize size = lw::get_adaptive_size(QGuiApplication::primaryScreen()->size());
  struct Case {
    const char* what;
    json settings;
    QPoint at;
    bool hint_left;
  };
  const Case cases[] = {
      {"hint on the second monitor",
       {{"login_monitor_hint_x", 2000}, {"login_monitor_hint_y", 10}},
       {1920 + (1280 - size.width()) / 2, (1024 - size.height()) / 2},
       false},
      {"saved position",
       {{"last_login_popup_x", 700}, {"last_login_popup_y", 100}},
       {700, 100},
       false},
      {"saved far outside",
       {{"last_login_popup_x", 9000}, {"last_login_popup_y", -500}},
       {3200 - size.width(), 0},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_->with_settings([&](json& s) {
      for (const char* k : {"login_monitor_hint_x", "login_monitor_hint_y", "last_login_popup_x",
                            "last_login_popup_y"})
        s.erase(k);
      for (const auto& [k, v] : c.settings.items()) s[k] = v;
    });
    auto* w = open();
    EXPECT_EQ(w->pos(), c.at);
    const json saved = json::parse(sandbox_->read_settings_text());
    EXPECT_FALSE(saved.contains("login_monitor_hint_x"));
    EXPECT_FALSE(saved.contains("login_monitor_hint_y"));
    delete w;
  }
  velloq::geometry::set_monitor_list(nullptr);
}

TEST_F(LoginWindowTest, PastingIntoAPasswordFieldReplacesThePlaceholderOrTheSelection) {
  velloq::theme::apply_styles("dark");
  write_artwork({true, true, true, true});
  auto* w = open();
  QLineEdit* pw = w->password_entry();
  w->toggle_password();  // the eye opened while the field still shows its placeholder
  QGuiApplication::clipboard()->setText("pasted-secret");
  press(pw, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(pw->text(), "pasted-secret");
  EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
  // The pasted text is masked, and the eye says so: the next click shows it.
  EXPECT_EQ(eye_shown(w->eye_button()), "login_eye_closed_light");
  EXPECT_FALSE(w->show_pw());
  w->toggle_password();
  EXPECT_EQ(pw->echoMode(), QLineEdit::Normal);
  w->toggle_password();
  pw->setSelection(0, 6);  // "pasted"
  QGuiApplication::clipboard()->setText("X");
  press(pw, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(pw->text(), "X-secret");
  // Losing the focus while empty brings the placeholder back, readable.
  pw->clear();
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(pw, &out);
  EXPECT_EQ(pw->text(), "Password");
  EXPECT_EQ(pw->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(w->field_text(pw), "");
}

// The bottom bar's links and the terms link open the product site's pages (the setting
// `legal_site_url`, else the built-in site) through the platform's opener, and only http or
// https addresses: a site setting of another kind opens nothing.
TEST_F(LoginWindowTest, BottomBarAndTermsLinksOpenTheSitesPagesAndNothingButWebAddresses) {
  auto* system = new platform::FakeSystem();
  platform::set_system(std::unique_ptr<platform::System>(system));
  struct Case {
    const char* what;
    json site;  // null: not set
    const char* link_text;
    std::vector<std::string> opened;  // after Help, the site link, then "(View terms)"
  };
  const Case cases[] = {
      {"built-in site",
       nullptr,
       "quorlan.app",
       {"open_url https://quorlan.app/help", "open_url https://quorlan.app/",
        "open_url https://quorlan.app/terms"}},
      {"site setting, trimmed, trailing slash dropped",
       " http://site.test:8080/ ",
       "site.test",
       {"open_url http://site.test:8080/help", "open_url http://site.test:8080/",
        "open_url http://site.test:8080/terms"}},
      {"a local file is no web page", "file:///etc", "Website", {}},
      {"nor a script", "javascript:alert(1)", "Website", {}},
      {"nor another program's scheme", "ms-appinstaller:?source=x", "Website", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system->actions.clear();
    app_->with_settings([&](json& s) {
      if (c.site.is_null())
        s.erase("legal_site_url");
      else
        s["legal_site_url"] = c.site;
    });
    auto* w = open();
    w->show_registration_fields();  // the terms link is a row of the sign-up form
    EXPECT_EQ(w->site_link()->text(), c.link_text);
    EXPECT_EQ(w->help_link()->text(), "Help");
    // The bottom-bar font: the body font's family and weight, two points smaller, at least 10;
    // 10 px above and below each link.
    const QFont body = w->subtitle_label()->font();
    for (QLabel* l : {w->site_link(), w->help_link()}) {
      EXPECT_EQ(l->font().family(), body.family());
      EXPECT_EQ(l->font().weight(), body.weight());
      EXPECT_EQ(l->font().pointSize(), std::max(10, body.pointSize() - 2));
      EXPECT_EQ(l->contentsMargins(), QMargins(0, 10, 0, 10));
      EXPECT_EQ(l->cursor().shape(), Qt::PointingHandCursor);
    }
    QLabel* terms = nullptr;
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->text() == "(View terms)") terms = l;
    ASSERT_NE(terms, nullptr);
    for (QLabel* l : {w->help_link(), w->site_link(), terms}) click(l);
    EXPECT_EQ(system->actions, c.opened);
    delete w;
  }
  platform::set_system(nullptr);
}

// What entering and leaving a password field does, by the eye's state and the field's content:
// entering a field that shows its placeholder empties it and masks it, and its eye follows
// (closed, and the next click shows the text); leaving an empty field puts the readable
// placeholder back; a field with text keeps its display and its eye both ways.
TEST_F(LoginWindowTest, FocusInMasksThePasswordFieldsAndTheEyeFollows) {
  velloq::theme::apply_styles("dark");
  write_artwork({true, true, true, true});
  const auto eye = [](bool open) {
    return open ? "login_eye_open_light" : "login_eye_closed_light";
  };
  struct Case {
    bool eye_open, filled, entering;
    const char* text;  // afterwards; "placeholder" for the field's placeholder
    bool masked, eye_open_after;
  };
  const Case cases[] = {
      // eye    filled entering  text           masked eye afterwards
      {false, false, true, "", true, false},
      {true, false, true, "", true, false},
      {false, true, true, "typed", true, false},
      {true, true, true, "typed", false, true},
      {false, false, false, "placeholder", false, false},
      {true, false, false, "placeholder", false, true},
      {false, true, false, "typed", true, false},
      {true, true, false, "typed", false, true},
  };
  auto* w = open();
  w->show_registration_fields();
  struct Field {
    QLineEdit* entry;
    QToolButton* eye;
    std::function<bool()> flag;
    std::function<void()> toggle;
    QString placeholder;
  };
  const Field fields[] = {
      {w->password_entry(), w->eye_button(), [w] { return w->show_pw(); },
       [w] { w->toggle_password(); }, "Password"},
      {w->retype_entry(), w->retype_eye_button(), [w] { return w->retype_show_pw(); },
       [w] { w->toggle_retype_password(); }, "Retype Password"},
  };
  for (const Field& f : fields) {
    for (const Case& c : cases) {
      SCOPED_TRACE(f.placeholder.toStdString() + (c.eye_open ? ", eye open" : ", eye closed") +
                   (c.filled ? ", filled" : ", empty") + (c.entering ? ", entering" : ", leaving"));
      // The field as the case starts: its content (the placeholder when empty and not focused),
      // then the eye clicked into the case's state.
      focus(f.entry, QEvent::FocusIn);
      f.entry->setText(c.filled ? "typed" : "");
      if (!c.filled && c.entering) focus(f.entry, QEvent::FocusOut);
      if (f.flag() != c.eye_open) f.toggle();
      ASSERT_EQ(f.flag(), c.eye_open);

      focus(f.entry, c.entering ? QEvent::FocusIn : QEvent::FocusOut);
      EXPECT_EQ(f.entry->text(), std::string(c.text) == "placeholder" ? f.placeholder : c.text);
      EXPECT_EQ(f.entry->echoMode() == QLineEdit::Password, c.masked);
      EXPECT_EQ(eye_shown(f.eye), eye(c.eye_open_after));
      EXPECT_EQ(f.flag(), c.eye_open_after);
      // The next click always shows the other state.
      if (!f.entry->text().isEmpty() && f.entry->text() != f.placeholder) {
        f.toggle();
        EXPECT_EQ(f.entry->echoMode() == QLineEdit::Password, !c.masked);
        EXPECT_EQ(eye_shown(f.eye), eye(!c.eye_open_after));
      }
    }
  }
}

// The artwork the window loads from its resource folder, at the sizes it shows them: the Google
// mark and the themed account icon and eyes, with the plain eye pair standing in for a missing
// themed eye only when both of the pair load. The eye buttons show images, never words; a
// missing image leaves its widget without one.
TEST_F(LoginWindowTest, ArtworkComesFromThemedFilesWithThePlainEyePairAsStandIn) {
  struct Case {
    const char* what;
    const char* theme;
    EyeArtwork art;
    const char *open, *closed;  // the file each eye shows, or "none"
  };
  const Case cases[] = {
      {"dark theme: the light-drawn eyes",
       "dark",
       {true, true, true, true},
       "login_eye_open_light",
       "login_eye_closed_light"},
      {"light theme: the dark-drawn eyes",
       "light",
       {true, true, true, true},
       "login_eye_open_dark",
       "login_eye_closed_dark"},
      {"a missing themed eye: the plain one in its place",
       "dark",
       {true, false, true, true},
       "login_eye_open_light",
       "eye_off"},
      {"both themed eyes missing", "light", {false, false, true, true}, "eye", "eye_off"},
      {"the plain pair counts only whole",
       "dark",
       {true, false, true, false},
       "login_eye_open_light",
       "none"},
      {"no eye image at all", "dark", {false, false, false, false}, "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velloq::theme::apply_styles(c.theme);
    write_artwork(c.art);
    auto* w = open();
    EXPECT_EQ(eye_shown(w->eye_button()), c.closed) << "a window opens with the closed eye";
    w->toggle_password();
    EXPECT_EQ(eye_shown(w->eye_button()), c.open);
    for (QToolButton* b : {w->eye_button(), w->retype_eye_button()})
      EXPECT_TRUE(b->text().isEmpty()) << "images, not words";
    // The Google mark at 18 x 18 and the theme's account icon at 26 x 26, each the Lanczos
    // resize of its file (a pattern that bilinear scaling would blur differently).
    EXPECT_EQ(w->google_button()->iconSize(), QSize(18, 18));
    EXPECT_EQ(
        w->google_button()->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32),
        lanczos_of("icons/login_google.png", 18));
    ASSERT_NE(w->user_icon(), nullptr);
    EXPECT_EQ(w->user_icon()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              lanczos_of(std::string("icons/window_login_user_") + c.theme + ".png", 26));
    delete w;
  }
  velloq::theme::apply_styles("dark");
}

TEST_F(LoginWindowTest, LoginRepliesAreExplainedAndTheFormStaysUsable) {
  standin_->patch_state({{"accounts",
                          {{{"email", "unverified@x.io"},
                            {"password", "right-pass"},
                            {"token", "tok-unverified-1"},
                            {"email_verified", false}},
                           {{"email", "mfa@x.io"},
                            {"password", "right-pass"},
                            {"token", "tok-mfa-12345"},
                            {"mfa_required", true}}}}});
  const std::string long_token(accounts::signin::MAX_TOKEN_LENGTH + 1, 't');
  const std::string page =
      "<html><body><p>" + std::string(10 * 1024 * 1024, 'x') + "</p></body></html>";
  struct Case {
    const char* what;
    std::string email, password;
    json script;  // a scripted /login reply, or null for the stand-in's own answer
    const char* kind;
    std::string toast;
  };
  const Case cases[] = {
      {"wrong password", "mfa@x.io", "wrong-pass", nullptr, "error", "Invalid email or password"},
      {"address not confirmed", "unverified@x.io", "right-pass", nullptr, "error",
       "Please confirm your email address before signing in."},
      {"403 without a text",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 403}, {"json", {{"email_verification_required", true}}}},
       "error",
       "Please verify your email using the link we sent before logging in."},
      {"code e-mailed", "mfa@x.io", "right-pass", nullptr, "info",
       "We sent a 6-digit code to your email. If it does not arrive in 30s, click Resend."},
      {"code without a message",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 202}, {"json", {{"mfa_required", true}}}},
       "info",
       "Verification code sent. If it does not arrive in 30s, click Resend."},
      {"202 without mfa_required",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 202}, {"json", json::object()}},
       "error",
       "Server error (202): {}"},
      {"200 without a token",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 200}, {"json", {{"error", "No session"}}}},
       "error",
       "No session"},
      {"503 with a raw body",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 503}, {"body", "upstream down"}},
       "error",
       "Server error (503): upstream down"},
      {"empty 500",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 500}, {"body", ""}},
       "error",
       "Server error (500): Unknown error"},
      // A token no real session has is an invalid reply, never stored; the reply's own text in
      // the toast is bounded, its markup left as text.
      {"a token longer than any real one",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 200}, {"json", {{"token", long_token}}}},
       "error",
       "Server error (200): " + velloq::utils::bounded_text(json({{"token", long_token}}).dump())},
      {"a 10 MB HTML page",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 502}, {"body", page}},
       "error",
       "Server error (502): " + velloq::utils::bounded_text(page)},
      {"a huge error text",
       "x@x.io",
       "p",
       {{"path", "/login"}, {"status", 401}, {"json", {{"error", page}}}},
       "error",
       velloq::utils::bounded_text(page)},
      {"empty e-mail", "", "p", nullptr, "error", "Please enter your email."},
      {"placeholder password", "x@x.io", "Password", nullptr, "error",
       "Please enter your password."},
  };
  auto* w = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    toasts::testing::reset();
    if (!c.script.is_null()) standin_->script(c.script);
    w->do_login(c.email, c.password);
    settle();
    EXPECT_TRUE(toast(c.kind, c.toast));
    EXPECT_FALSE(w->login_in_flight());
    EXPECT_TRUE(w->login_button()->isEnabled());
    EXPECT_EQ(signin::_login_win_ref(), w) << "the window stays";
  }
  std::vector<velloq::ui::code_window::CodeWindow*> code_windows;
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* c = dynamic_cast<velloq::ui::code_window::CodeWindow*>(t)) code_windows.push_back(c);
  ASSERT_EQ(code_windows.size(), 2u) << "one code window per 202 reply";
  // Qt lists top-level windows in no particular order: compare the set of addresses.
  std::set<std::string> code_emails;
  for (auto* c : code_windows) code_emails.insert(c->email());
  EXPECT_EQ(code_emails, (std::set<std::string>{"mfa@x.io", "x@x.io"}));
  for (auto* c : code_windows) delete c;
  const json sent = standin_->requests("/login");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["json"], json({{"email", "mfa@x.io"},
                                   {"password", "wrong-pass"},
                                   {"trusted_device_token", nullptr},
                                   {"device_name", "Quorlan Desktop"}}));
  EXPECT_EQ(accounts::session::current_token(), "");
}

TEST_F(LoginWindowTest, ReturnInThePasswordFieldSignsInOnceEvenInSignUpMode) {
  auto* w = open();
  QPointer<lw::LoginWindow> watch(w);
  type(w->email_entry(), DEMO_EMAIL);
  type(w->password_entry(), DEMO_PASSWORD);
  w->show_registration_fields();
  press(w->password_entry(), Qt::Key_Return);
  press(w->password_entry(), Qt::Key_Return);
  settle();
  EXPECT_EQ(standin_->requests("/login").size(), 1u);
  EXPECT_TRUE(standin_->requests("/register").empty());
  EXPECT_EQ(accounts::session::current_token(), DEMO_TOKEN);
  EXPECT_EQ(json::parse(sandbox_->read_settings_text())["user_token"], DEMO_TOKEN);
  EXPECT_FALSE(w->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull()) << "destroyed by the success steps";
  EXPECT_EQ(signin::_login_win_ref(), nullptr) << "a destroyed window counts as none";
}

TEST_F(LoginWindowTest, SignUpRepliesAndTheFormAfterASuccess) {
  struct Case {
    const char* what;
    std::string email;
    json state_patch;
    json script;
    const char* kind;
    std::string toast;
    bool success;
  };
  const std::string pw = "Fresh-Password-2026";
  const Case cases[] = {
      {"created", "first@x.io", nullptr, nullptr, "success",
       "Registration successful! You can sign in now.", true},
      {"created, confirm first",
       "second@x.io",
       {{"register_requires_verification", true}},
       nullptr,
       "success",
       "Registration successful! Check your email and click the verification link before logging "
       "in.",
       true},
      {"201 without a body",
       "third@x.io",
       nullptr,
       {{"path", "/register"}, {"status", 201}, {"body", ""}},
       "success",
       "Registration successful! You can sign in now.",
       true},
      {"address taken", DEMO_EMAIL, nullptr, nullptr, "error",
       "An account with this email already exists", false},
      {"refused without a text",
       "fourth@x.io",
       nullptr,
       {{"path", "/register"}, {"status", 500}, {"json", json::object()}},
       "error",
       "Registration failed. (status=500)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    toasts::testing::reset();
    auto* w = open();
    if (!c.state_patch.is_null()) standin_->patch_state(c.state_patch);
    if (!c.script.is_null()) standin_->script(c.script);
    w->show_registration_fields();
    w->do_register(c.email, pw, pw);
    EXPECT_FALSE(w->register_button()->isEnabled()) << "disabled while in flight";
    settle();
    EXPECT_TRUE(toast(c.kind, c.toast));
    EXPECT_TRUE(w->register_button()->isEnabled());
    EXPECT_EQ(w->mode(), c.success ? lw::LoginWindow::Mode::SignIn : lw::LoginWindow::Mode::SignUp);
    if (c.success) {
      EXPECT_EQ(w->email_entry()->text().toStdString(), c.email);
      EXPECT_EQ(w->password_entry()->text().toStdString(), pw);
      EXPECT_EQ(w->password_entry()->echoMode(), QLineEdit::Password);
      EXPECT_FALSE(w->show_pw());
      EXPECT_EQ(app_->setting("onboarding_force_auto_open_once_email"), c.email);
    }
    delete w;
  }
  // A created account signs in from the filled form.
  auto* w = open();
  w->do_login("first@x.io", pw);
  settle();
  EXPECT_FALSE(accounts::session::current_token().empty());
  EXPECT_EQ(app_->setting("last_login_email"), "first@x.io");
}

TEST_F(LoginWindowTest, UnreachableOrUnsafeServiceIsReportedAsAConnectionFailure) {
  const std::string cases[] = {
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port()),
      // A password is never sent over plain HTTP to a host off this machine.
      "http://quorlan.example",
  };
  for (const auto& address : cases) {
    SCOPED_TRACE(address);
    toasts::dismiss_all_toasts();
    toasts::testing::reset();
    app_->with_settings([&](json& s) { s["backend_url"] = address; });
    auto* w = open();
    w->do_login("x@x.io", "plain-secret");
    settle();
    bool shown = false;
    for (QWidget* t : toasts::ACTIVE_TOASTS())
      for (QLabel* l : t->findChildren<QLabel*>())
        if (l->text().startsWith("Could not connect to server: ")) shown = true;
    EXPECT_TRUE(shown);
    EXPECT_TRUE(w->login_button()->isEnabled());
    EXPECT_FALSE(w->login_in_flight());
    delete w;
  }
}

class ResetWindowTest : public LoginWindowTest {
 protected:
  rw::ResetWindow* open_reset(const std::string& proposed) {
    return dynamic_cast<rw::ResetWindow*>(rw::show_forgot_password_popup(nullptr, proposed));
  }
  // Runs the virtual clock and the posted work until the worker has ended.
  void settle_while_advancing() {
    for (int i = 0; i < 1000 && app_->workers().running() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      scheduler_->run_due();
    }
    settle();
  }
};

TEST_F(ResetWindowTest, AddressFieldStartsWithTheProposalOnlyWhenItLooksLikeOne) {
  for (const auto& [proposed, shown] : std::vector<std::pair<std::string, std::string>>{
           {"Email", ""}, {"jdoe", ""}, {"a@x.io", "a@x.io"}}) {
    auto* r = open_reset(proposed);
    EXPECT_EQ(r->address_entry()->text().toStdString(), shown) << proposed;
    delete r;
  }
}

TEST_F(ResetWindowTest, ProgressTextsWhileTheServiceIsSlowThenSuccess) {
  standin_->script({{"path", "/forgot-password"}, {"delay_ms", 400}, {"json", {{"ok", true}}}});
  auto* r = open_reset("");
  QPointer<rw::ResetWindow> watch(r);
  r->address_entry()->setText("  who@x.io ");
  r->send();
  EXPECT_EQ(r->status_label()->text(), "Sending reset link...");
  EXPECT_FALSE(r->send_button()->isEnabled());
  r->send();  // ignored while in flight
  scheduler_->advance(1500);
  EXPECT_EQ(r->status_label()->text(), "Still working... your email is almost there.");
  scheduler_->advance(3000);
  EXPECT_EQ(r->status_label()->text(),
            "Taking a bit longer than usual. Please keep this window open.");
  settle_while_advancing();
  EXPECT_TRUE(toast("success", "If your email exists, a reset link was sent."));
  const json sent = standin_->requests("/forgot-password");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"], json({{"email", "who@x.io"}}));
  for (int i = 0; i < 200 && watch; ++i) {
    scheduler_->advance(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_TRUE(watch.isNull()) << "closed after the success";
}

TEST_F(ResetWindowTest, RefusalsAndFailuresLeaveTheAddressAndSendEnabled) {
  struct Case {
    const char* what;
    json script;
    bool unreachable;
    std::string status_prefix, toast;
  };
  const Case cases[] = {
      {"404 with error",
       {{"path", "/forgot-password"}, {"status", 404}, {"json", {{"error", "No such route"}}}},
       false,
       "Server error: No such route",
       "No such route"},
      {"500 raw text",
       {{"path", "/forgot-password"}, {"status", 500}, {"body", "boom"}},
       false,
       "Server error: boom",
       "boom"},
      {"unreachable", nullptr, true, "Failed to send: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    toasts::testing::reset();
    if (c.unreachable)
      app_->with_settings([](json& s) {
        s["backend_url"] =
            "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
      });
    else
      standin_->script(c.script);
    auto* r = open_reset("a@x.io");
    r->send();
    settle_while_advancing();
    const std::string status = r->status_label()->text().toStdString();
    EXPECT_EQ(status.rfind(c.status_prefix, 0), 0u) << status;
    EXPECT_TRUE(toast("error", c.toast.empty() ? status : c.toast));
    EXPECT_EQ(r->address_entry()->text(), "a@x.io");
    EXPECT_TRUE(r->send_button()->isEnabled());
    delete r;
  }
  // An address without an at sign is never sent.
  auto* r = open_reset("");
  r->address_entry()->setText("nobody");
  standin_->reset();
  r->send();
  EXPECT_TRUE(toast("warning", "Enter a valid email."));
  EXPECT_TRUE(r->send_button()->isEnabled());
  EXPECT_TRUE(standin_->requests("/forgot-password").empty());
  delete r;
}

}  // namespace
