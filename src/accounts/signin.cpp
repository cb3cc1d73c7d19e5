#include "accounts/signin.h"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "accounts/reveal.h"
#include "accounts/session.h"
#include "accounts/terms.h"
#include "accounts/terms_prompt.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "velloq/config.h"
#include "velloq/geometry.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace accounts::signin {

namespace {

namespace http = velloq::http_client;
using velloq::utils::trim;

constexpr int WAKE_UP_TIMEOUT_S = 20;
constexpr int WARMUP_TIMEOUT_S = 8;
constexpr int GUIDE_AUTO_OPEN_DELAY_MS = 800;
constexpr int TOS_PROMPT_DELAY_MS = 1100;
constexpr int TOS_PROMPT_RETRIES = 14;
constexpr int TOS_PROMPT_RETRY_DELAY_MS = 450;
constexpr int WELCOME_TOAST_MS = 3000;
constexpr int CODE_TOAST_MS = 3500;
constexpr int GOOGLE_TOAST_MS = 3000;
constexpr int REVEAL_MIN_DISPLAY_MS = 280;
constexpr const char* TOAST_CORNER = "bottom_left";

// The onboarding values a new account starts from, kept per account.
const std::vector<std::pair<const char*, json>>& new_account_onboarding() {
  static const std::vector<std::pair<const char*, json>> table = {
      {"onboarding_seen_version", nullptr},
      {"onboarding_started_version", nullptr},
      {"onboarding_completed_version", nullptr},
      {"onboarding_completed_once", false},
      {"onboarding_last_step", 1},
      {"onboarding_tos_accepted", false},
      {"onboarding_auto_open_done", false},
  };
  return table;
}

std::mutex g_mutex;
QPointer<QWidget> g_root;
QPointer<QWidget> g_login_win;
std::string g_user_token;
std::string g_google_session_id;
std::optional<double> g_last_warmup;
std::function<double()> g_warmup_clock;

double warmup_now() {
  return g_warmup_clock ? g_warmup_clock() : http::monotonic_seconds();
}

bool is_retryable(const http::Response& r) {
  return r.error == http::ErrorKind::ConnectFailed || r.error == http::ErrorKind::ConnectTimeout ||
         r.error == http::ErrorKind::ReadTimeout;
}

std::string text_field(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool truthy_field(const json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && velloq::utils::truthy(*it);
}

void with_live_settings(const std::function<void(json&)>& fn) {
  if (core::App* a = core::current()) a->with_settings([&](json& s) { fn(s); });
}

void save() {
  if (core::App* a = core::current()) a->save_settings();
}

std::string welcome_text(const std::string& email, const json& credits,
                         const std::string& warning) {
  std::ostringstream out;
  out << "Welcome back, " << email << "!\n"
      << "Credits: " << (credits.is_string() ? credits.get<std::string>() : credits.dump());
  if (!warning.empty()) out << "\n\n" << warning;
  return out.str();
}

void destroy_window(QWidget* w) {
  if (!w) return;
  w->hide();
  w->deleteLater();
}

void save_window_position(QWidget* w) {
  if (!w) return;
  const QPoint p = w->frameGeometry().topLeft();
  with_live_settings([&](json& s) {
    s["last_login_popup_x"] = p.x();
    s["last_login_popup_y"] = p.y();
  });
  save();
}

}  // namespace

std::atomic<bool> GOOGLE_LOGIN_POLLING_ACTIVE{true};

QWidget* root() {
  std::lock_guard lock(g_mutex);
  return g_root.data();
}
void set_root(QWidget* r) {
  std::lock_guard lock(g_mutex);
  g_root = r;
}

QWidget* _login_win_ref() {
  std::lock_guard lock(g_mutex);
  return g_login_win.data();
}
void set_login_win_ref(QWidget* window) {
  std::lock_guard lock(g_mutex);
  g_login_win = window;
}

std::string ACTIVE_GOOGLE_LOGIN_SESSION_ID() {
  std::lock_guard lock(g_mutex);
  return g_google_session_id;
}
void set_ACTIVE_GOOGLE_LOGIN_SESSION_ID(const std::string& id) {
  std::lock_guard lock(g_mutex);
  g_google_session_id = id;
}

std::string USER_TOKEN() {
  std::lock_guard lock(g_mutex);
  return g_user_token;
}
void set_login_user_token(const std::string& token) {
  core::logging::register_secret(trim(token));
  std::lock_guard lock(g_mutex);
  g_user_token = token;
}

void reset_login_state() {
  set_login_user_token("");
  GOOGLE_LOGIN_POLLING_ACTIVE = false;
}

std::string get_backend_url() {
  std::string url;
  core::guarded("sign-in: backend address", [&] {
    if (core::App* a = core::current()) {
      const json v = a->setting("backend_url");
      if (v.is_string()) url = trim(v.get<std::string>());
    }
    if (url.empty()) url = trim(velloq::config::BACKEND_URL());
  });
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

http::Response _backend_request(const std::string& method, const std::string& url, int timeout,
                                int retry_timeout, http::Options options) {
  http::Response first = http::http_once(method, url, http::Timeout(timeout), {}, options);
  if (first.ok() || !is_retryable(first)) return first;
  // The service may be asleep: wake it, then try once more with more patience.
  const std::string base = get_backend_url();
  if (!base.empty()) http::http_once("GET", base + "/health", http::Timeout(WAKE_UP_TIMEOUT_S));
  return http::http_once(method, url, http::Timeout(retry_timeout), {}, std::move(options));
}

void _warm_backend_health_async(double max_age_seconds) {
  const double now = warmup_now();
  if (g_last_warmup && now - *g_last_warmup < max_age_seconds) return;
  g_last_warmup = now;
  const std::string base = get_backend_url();
  if (base.empty()) return;
  auto warm = [base] {
    core::guarded("sign-in: health warm-up", [&] {
      http::http_once("GET", base + "/health", http::Timeout(WARMUP_TIMEOUT_S));
    });
  };
  // On the application's workers, so that quit (and a test's end) waits for it.
  if (core::App* a = core::current())
    a->workers().start("signin.health_warmup", warm);
  else
    std::thread(warm).detach();
}

std::string reply_token(const json& reply) {
  const std::string token = trim(text_field(reply, "token"));
  return velloq::utils::code_point_length(token) <= MAX_TOKEN_LENGTH ? token : std::string();
}

json auth_response(const http::Response& response) {
  const auto parsed = response.parse_json();
  if (parsed && parsed->is_object()) return *parsed;
  return json::object();
}

void _show_login_monitor_toast(const std::string& msg, const std::string& msg_type, int duration,
                               QWidget* owner) {
  namespace toasts = velloq::ui::toasts;
  std::optional<toasts::OverrideId> installed;
  core::guarded("sign-in: monitor toast", [&] {
    if (owner) {
      const QRect g = owner->frameGeometry();
      const double px = g.x() + std::max(1, g.width() / 2);
      const double py = g.y() + std::max(1, g.height() / 2);
      const velloq::geometry::Rect r = velloq::geometry::_monitor_bounds_for_point(px, py);
      if (r.width > 0 && r.height > 0)
        installed = toasts::set_toast_monitor_override([r] { return r; });
    }
    toasts::show_toast(msg, msg_type, duration, TOAST_CORNER);
  });
  if (installed)
    core::guarded("sign-in: monitor toast override",
                  [&] { toasts::clear_toast_monitor_override(installed); });
}

bool _prepare_session_token_change(json& settings, const std::string& new_token) {
  if (!settings.is_object()) return false;
  const std::string next = trim(new_token);
  const std::string stored = trim(text_field(settings, "user_token"));
  if (next.empty() || next == stored) return false;
  if (auto it = settings.find("addons_config"); it != settings.end() && it->is_object())
    it->erase("custom_api_key");
  if (auto it = settings.find("addons"); it != settings.end() && it->is_object())
    (*it)["custom_api_key"] = false;
  return true;
}

void _prepare_session_token_change(const std::string& new_token) {
  bool switched = false;
  with_live_settings([&](json& s) { switched = _prepare_session_token_change(s, new_token); });
  if (switched) session::notify_session_listeners(session::SessionEvent::account_switched);
}

void _prepare_new_account_onboarding(const std::string& email) {
  core::guarded("sign-in: new account onboarding", [&] {
    const std::string key = velloq::utils::lower_trimmed(email);
    core::App* a = core::current();
    if (key.empty() || !a) return;
    a->with_settings([&](json& s) {
      if (!s.is_object()) return;
      s["onboarding_account_key"] = key;
      for (const auto& [name, value] : new_account_onboarding()) {
        s.erase(name);
        json& per = s[std::string(name) + "_by_account"];
        if (!per.is_object()) per = json::object();
        per[key] = value;
      }
      s["onboarding_force_auto_open_once"] = true;
      s["onboarding_force_auto_open_once_email"] = key;
    });
    a->save_settings();
  });
}

void _sync_desktop_tos_state(const json& payload) {
  core::guarded("sign-in: terms state",
                [&] { terms::_sync_tos_state_from_auth_response(payload); });
}

void _schedule_post_auth_tos_prompt() {
  core::guarded("sign-in: terms prompt", [] {
    core::App* a = core::current();
    if (!a || !root()) return;
    a->after(TOS_PROMPT_DELAY_MS, [] {
      if (!root()) return;
      core::guarded("sign-in: terms prompt", [] {
        terms::_schedule_tos_prompt_after_toolbar(TOS_PROMPT_RETRIES, TOS_PROMPT_RETRY_DELAY_MS);
      });
    });
  });
}

void _complete_login_success(const LoginSuccess& in) {
  const json& reply = in.reply.is_object() ? in.reply : json::object();
  const json user = reply.is_object() && reply.contains("user") && reply["user"].is_object()
                        ? reply["user"]
                        : json::object();
  const bool code_flow = in.flow == LoginFlow::EmailCode;
  const bool new_user = in.flow == LoginFlow::Google && truthy_field(reply, "new_user");
  QPointer<QWidget> window = in.window;
  QPointer<QWidget> login_window = _login_win_ref();
  core::App* a = core::current();

  // Terms, token and account values, saved once.
  if (!code_flow) _sync_desktop_tos_state(reply);
  std::string token = reply_token(reply);
  if (token.empty() && code_flow) token = USER_TOKEN();
  session::set_USER_TOKEN(token);
  set_login_user_token(token);
  if (code_flow) _sync_desktop_tos_state(reply);
  std::string email = text_field(user, "email");
  if (email.empty()) email = in.flow == LoginFlow::Google ? std::string() : in.email;
  const json credits = user.contains("credits") ? user["credits"] : json(0);
  bool account_switched = false;
  if (a) {
    a->with_settings([&](json& s) {
      account_switched = _prepare_session_token_change(s, token);
      s["user_token"] = token;
      s["last_user_token"] = token;
      s["credits"] = credits;
      s["last_login_email"] = email;
      if (!code_flow) s["onboarding_account_key"] = velloq::utils::lower_trimmed(email);
      if (in.flow == LoginFlow::Password) {
        s["remember_email"] = in.remember_email;
        s.erase("last_login_password");
      }
      const std::string trusted = text_field(reply, "trusted_device_token");
      if (code_flow && in.remember_device && !trusted.empty()) {
        json& map = s["trusted_device_tokens"];
        if (!map.is_object()) map = json::object();
        map[in.email] = trusted;
      }
    });
    if (new_user) _prepare_new_account_onboarding(text_field(user, "email"));
    a->save_settings();
  }
  if (account_switched)
    core::guarded("sign-in: session listeners", [] {
      session::notify_session_listeners(session::SessionEvent::account_switched);
    });

  // Where the toolbar and its neighbours open next.
  auto account_position = [a] {
    core::guarded("sign-in: account position", [a] {
      if (!a) return;
      const auto pos = velloq::geometry::_load_account_pos(a->settings());
      if (pos)
        a->state().set_LAST_POS(static_cast<std::int64_t>(pos->x),
                                static_cast<std::int64_t>(pos->y));
      else
        a->state().set_LAST_POS(std::nullopt, std::nullopt);
    });
  };
  if (in.flow == LoginFlow::Google) account_position();
  core::guarded("sign-in: monitor hint", [&] {
    if (!window || !a) return;
    const QPoint p = window->frameGeometry().topLeft();
    a->with_settings([&](json& s) {
      s["post_login_monitor_hint_x"] = p.x();
      s["post_login_monitor_hint_y"] = p.y();
    });
    a->save_settings();
  });
  if (in.flow == LoginFlow::Password) account_position();

  // The success toast on the monitor the user signed in on.
  core::guarded("sign-in: success toast", [&] {
    switch (in.flow) {
      case LoginFlow::Password:
        _show_login_monitor_toast(
            welcome_text(velloq::utils::bounded_text(email), credits,
                         velloq::utils::bounded_text(trim(text_field(reply, "warning")))),
            "success", WELCOME_TOAST_MS, window);
        break;
      case LoginFlow::EmailCode:
        _show_login_monitor_toast("Login verified.", "success", CODE_TOAST_MS, window);
        break;
      case LoginFlow::Google:
        _show_login_monitor_toast(
            new_user ? "Google sign-in successful. Welcome!" : "Google sign-in successful.",
            "success", GOOGLE_TOAST_MS, window);
        break;
    }
  });

  // The sign-in windows close.
  core::guarded("sign-in: close windows", [&] {
    if (code_flow) {
      QWidget* parent = window ? window->parentWidget() : nullptr;
      destroy_window(window);
      destroy_window(parent && parent == login_window.data() ? parent : login_window.data());
      return;
    }
    save_window_position(window);
    if (in.flow == LoginFlow::Google) set_login_win_ref(nullptr);
    destroy_window(window);
  });

  // The toolbar, through the splash.
  if (!code_flow || in.start_mode_selector) {
    QWidget* r = root();
    const auto builder =
        in.start_mode_selector ? in.start_mode_selector : std::function<void()>([] {});
    const bool revealed = core::guarded("sign-in: toolbar reveal", [&] {
      accounts::reveal::_post_login_reveal(r, builder, REVEAL_MIN_DISPLAY_MS,
                                           /*force_loading=*/true);
    });
    if (!revealed) {
      core::guarded("sign-in: direct toolbar build", [&] {
        if (in.flow == LoginFlow::Google && r) r->setProperty("_reveal_after_layout", true);
        if (a && r)
          a->ui_post([builder] { core::guarded("start_mode_selector", builder); });
        else
          builder();
      });
    }
  }

  // The guide and the terms prompt.
  if (in.flow != LoginFlow::Google || new_user) {
    core::guarded("sign-in: guide auto-open", [a] {
      if (a)
        a->after(GUIDE_AUTO_OPEN_DELAY_MS, [] {
          core::guarded("guide auto-open", [] { core::guide_port().schedule_auto_open(); });
        });
    });
  }
  _schedule_post_auth_tos_prompt();
}

namespace testing {
void reset() {
  std::lock_guard lock(g_mutex);
  g_root = nullptr;
  g_login_win = nullptr;
  g_user_token.clear();
  g_google_session_id.clear();
  g_last_warmup.reset();
  g_warmup_clock = nullptr;
  GOOGLE_LOGIN_POLLING_ACTIVE = true;
}
void set_warmup_clock(std::function<double()> clock) {
  g_warmup_clock = std::move(clock);
}
}  // namespace testing

}  // namespace accounts::signin
