#pragma once
// What every sign-in window shares: which sign-in window is open, the request wrapper that
// reaches the service with one wake-up retry, the throttled health warm-up, a toast pinned to
// the monitor of the window the user works in, the preparations for an account switch and for
// a new account, the bridges to the terms state and prompt, and the one sequence of steps that
// every sign-in flow runs once the service has accepted the user.
//
// Everything here runs on the user-interface thread, except _backend_request (a worker's call:
// it blocks for up to the sum of its time-outs) and the warm-up's own thread. No reply,
// request body, token or password is ever written to the log.

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "velloq/http_client.h"

class QWidget;

namespace accounts::signin {

using json = nlohmann::ordered_json;

// ---- module state ----

// The root window as last handed to the sign-in window (success steps post work to it).
QWidget* root();
void set_root(QWidget* root);

// The open sign-in window, or nullptr; a destroyed window counts as none.
QWidget* _login_win_ref();
void set_login_win_ref(QWidget* window);

// Google sign-in polling may run; sign-out and quit set it false.
extern std::atomic<bool> GOOGLE_LOGIN_POLLING_ACTIVE;
// The session id of the newest Google attempt (empty: none).
std::string ACTIVE_GOOGLE_LOGIN_SESSION_ID();
void set_ACTIVE_GOOGLE_LOGIN_SESSION_ID(const std::string& id);

// The sign-in module's copy of the session token (any thread).
std::string USER_TOKEN();
void set_login_user_token(const std::string& token);

// Hands the module the root window again, empties its token and stops Google polling (sign-out).
void reset_login_state();

// ---- requests ----

// The service's base address: the setting `backend_url` when non-empty, else the current
// BACKEND_URL; trailing slashes removed; empty when neither can be read. Read at every request.
std::string get_backend_url();

// Sends one request on a connection of its own with `timeout` (seconds, connecting and each read
// alike). When it timed out or no connection could be made, sends GET /health (20 s) to the base
// address, ignores that outcome, and repeats the request once, unchanged, with `retry_timeout`.
// Returns the reply whatever its status; a failure (of the retry, or any other failure of the
// first attempt, including the refusal to send a secret over plain HTTP to a remote host) comes
// back as a Response whose ok() is false, with its text in error_text.
velloq::http_client::Response _backend_request(const std::string& method, const std::string& url,
                                               int timeout = 10, int retry_timeout = 25,
                                               velloq::http_client::Options options = {});

// Starts a background GET /health (8 s) unless one was started less than `max_age_seconds` ago.
void _warm_backend_health_async(double max_age_seconds = 600);

// The reply's JSON object, or an empty object when the body is not one.
json auth_response(const velloq::http_client::Response& response);

// A session token is opaque text, but no real one is longer than this: a reply carrying a longer
// one is an invalid reply, and such a token is never stored.
inline constexpr std::size_t MAX_TOKEN_LENGTH = 4096;
// The reply's `token`, trimmed, when it is text of at most MAX_TOKEN_LENGTH characters; else "".
std::string reply_token(const json& reply);

// ---- toasts, preparations and bridges ----

// A toast in the bottom-left corner of the monitor holding `owner` (else the toast module's
// choice of monitor). Failures are swallowed.
void _show_login_monitor_toast(const std::string& msg, const std::string& msg_type = "info",
                               int duration = 3000, QWidget* owner = nullptr);

// Before `new_token` replaces the stored `user_token`: a different, non-empty token switches
// the own-key add-on off and drops its options. Does not save. The first form also tells the
// session listeners of the switch; the second answers whether there was one (its caller tells
// them once the settings are saved).
void _prepare_session_token_change(const std::string& new_token);
bool _prepare_session_token_change(json& settings, const std::string& new_token);

// A new account on this device: its guide progress starts over and the guide opens once.
void _prepare_new_account_onboarding(const std::string& email);

void _sync_desktop_tos_state(const json& payload);
void _schedule_post_auth_tos_prompt();

// ---- the sign-in success steps ----

enum class LoginFlow { Password, EmailCode, Google };

struct LoginSuccess {
  LoginFlow flow = LoginFlow::Password;
  json reply = json::object();
  // The window in which the user signed in: the sign-in window, or the code window.
  QWidget* window = nullptr;
  // The e-mail as typed (password flow) or the code window's e-mail.
  std::string email;
  // Password flow: the "Remember me" box.
  bool remember_email = true;
  // Code flow: the device is to be remembered.
  bool remember_device = false;
  // The toolbar builder the sign-in window was opened with (none: no reveal in the code flow).
  std::function<void()> start_mode_selector;
};

// Runs the success steps once, on the user-interface thread. Each step from the monitor hint on
// is guarded on its own, so one failing step does not stop the rest.
void _complete_login_success(const LoginSuccess& success);

namespace testing {
void reset();
void set_warmup_clock(std::function<double()> clock);
}  // namespace testing

}  // namespace accounts::signin
