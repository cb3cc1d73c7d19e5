#include "accounts/google_signin.h"

#include <QPointer>
#include <QPushButton>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>

#include "accounts/signin.h"
#include "core/app.h"
#include "core/guarded.h"
#include "platform/system.h"
#include "velloq/http_client.h"
#include "velloq/ui/login_window.h"
#include "velloq/ui/toasts.h"

namespace accounts::google_signin {

namespace {

namespace http = velloq::http_client;
using json = nlohmann::ordered_json;

constexpr const char* START_PATH = "/oauth/google/start";
constexpr const char* STATUS_PATH = "/login-google-status";
constexpr double START_TIMEOUT_S = 15;
constexpr double STATUS_TIMEOUT_S = 8;
constexpr int POLL_PAUSE_MS = 2000;
constexpr int POLL_LIMIT_MS = 120000;
constexpr int TOAST_MS = 3000;
constexpr const char* BUTTON_TEXT = "Continue with Google";

std::string percent_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool starts_with_ci(const std::string& s, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i)
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// What one poller carries from request to request.
struct Poll {
  std::string session_id;
  QPointer<QWidget> login_window;
  std::function<void()> start_mode_selector;
  int elapsed_ms = 0;
};

bool still_wanted(const Poll& p) {
  return signin::GOOGLE_LOGIN_POLLING_ACTIVE.load() &&
         signin::ACTIVE_GOOGLE_LOGIN_SESSION_ID() == p.session_id && p.login_window &&
         signin::_login_win_ref() == p.login_window.data();
}

void timed_out(const Poll& p) {
  signin::_show_login_monitor_toast("Google login timed out. Try again.", "warning", TOAST_MS,
                                    p.login_window.data());
}

void poll_once(std::shared_ptr<Poll> p);

// The user-interface thread's half of one poll: a sign-in finishes the attempt, anything else
// waits the pause and asks again while the limit allows.
void handle_status(const std::shared_ptr<Poll>& p, const http::Response& r) {
  if (!still_wanted(*p)) return;
  if (r.ok() && r.status == 200) {
    json reply = json::object();
    if (!r.body.empty()) {
      const auto parsed = r.parse_json();
      if (parsed && parsed->is_object()) reply = *parsed;
    }
    // A token longer than any real one is an unreadable reply, ignored like one.
    if (!signin::reply_token(reply).empty()) {
      signin::LoginSuccess s;
      s.flow = signin::LoginFlow::Google;
      s.reply = reply;
      s.window = p->login_window.data();
      s.start_mode_selector = p->start_mode_selector;
      signin::_complete_login_success(s);
      return;
    }
  }
  core::App* a = core::current();
  if (!a) return;
  p->elapsed_ms += POLL_PAUSE_MS;
  a->after(POLL_PAUSE_MS, [p] {
    core::guarded("Google sign-in poll", [&] {
      try {
        if (p->elapsed_ms >= POLL_LIMIT_MS) {
          if (still_wanted(*p)) timed_out(*p);
          return;
        }
        poll_once(p);
      } catch (const std::exception& e) {
        signin::_show_login_monitor_toast(std::string("Google login failed: ") + e.what(), "error",
                                          TOAST_MS, p->login_window.data());
      }
    });
  });
}

void poll_once(std::shared_ptr<Poll> p) {
  if (!still_wanted(*p)) return;
  core::App* a = core::current();
  if (!a) return;
  const std::string base = signin::get_backend_url();
  const std::string url = base + STATUS_PATH + "?session_id=" + percent_encode(p->session_id);
  a->workers().start("signin.google_poll", [a, p, url] {
    const http::Response r = http::http_once("GET", url, http::Timeout(STATUS_TIMEOUT_S));
    a->ui_post([p, r] { core::guarded("Google sign-in status", [&] { handle_status(p, r); }); });
  });
}

}  // namespace

std::string new_session_id() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string start_url(const std::string& base_url, const std::string& session_id) {
  return base_url + START_PATH + "?session_id=" + percent_encode(session_id);
}

std::string browser_url(const std::string& location, const std::string& start) {
  // Only an absolute web address goes to the browser: anything else in the header could make
  // the desktop open a local file or run a handler, so it counts as no address at all.
  const bool web = (starts_with_ci(location, "https://") && location.size() > 8) ||
                   (starts_with_ci(location, "http://") && location.size() > 7);
  if (web && location.find_first_of(" \t\r\n") == std::string::npos) return location;
  return start;
}

void poll_for_google_login(const std::string& session_id, QWidget* login_window,
                           std::function<void()> start_mode_selector) {
  auto p = std::make_shared<Poll>();
  p->session_id = session_id;
  p->login_window = login_window;
  p->start_mode_selector = std::move(start_mode_selector);
  poll_once(p);
}

void on_google_login() {
  core::App* a = core::current();
  if (!a) return;
  const std::string id = new_session_id();
  signin::GOOGLE_LOGIN_POLLING_ACTIVE = true;
  signin::set_ACTIVE_GOOGLE_LOGIN_SESSION_ID(id);
  const std::string start = start_url(signin::get_backend_url(), id);

  auto* window = dynamic_cast<velloq::ui::login_window::LoginWindow*>(signin::_login_win_ref());
  QPointer<QPushButton> button = window ? window->google_button() : nullptr;
  if (button) {
    button->setEnabled(false);
    button->setText("Loading...");
  }
  signin::_warm_backend_health_async();

  a->workers().start("signin.google_browser", [a, start, button] {
    std::string target = start;
    core::guarded("Google sign-in start", [&] {
      http::Options options;
      options.allow_redirects = false;
      const http::Response r =
          http::http_once("GET", start, http::Timeout(START_TIMEOUT_S), {}, options);
      if (r.ok()) target = browser_url(r.header("Location"), start);
    });
    core::guarded("Google sign-in browser", [&] { platform::system().open_url(target); });
    a->ui_post([button] {
      if (!button) return;
      button->setEnabled(true);
      button->setText(BUTTON_TEXT);
    });
  });

  signin::_show_login_monitor_toast("Opening Google login in your browser...", "info", TOAST_MS,
                                    window);
  poll_for_google_login(id, window,
                        window ? window->start_mode_selector() : std::function<void()>());
}

}  // namespace accounts::google_signin
