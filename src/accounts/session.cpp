#include "accounts/session.h"

#include <QWidget>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "accounts/account_cache.h"
#include "accounts/reveal.h"
#include "accounts/signin.h"
#include "accounts/telemetry.h"
#include "accounts/terms.h"
#include "accounts/terms_prompt.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "onboarding/state.h"
#include "velloq/config.h"
#include "velloq/ui/login_window.h"
#include "velloq/utils.h"

namespace accounts::session {

namespace {

namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using velloq::utils::trim;
using velloq::utils::whole_number;

// ---- constants ----
constexpr const char* VALIDATE_TOKEN_PATH = "/validate-token";
constexpr double DEFAULT_CONNECT_S = 3.05;
constexpr double DEFAULT_READ_S = 15.0;
// The start-up check's tries, back to back; each limit is used for connecting and reading.
constexpr double STARTUP_CHECK_TIMEOUTS_S[] = {3.0, 6.0, 10.0};
constexpr int TOS_PROMPT_TRIES = 14;
constexpr int TOS_PROMPT_DELAY_MS = 450;
constexpr int SHORTCUTS_MAP_SYNC_DELAY_MS = 1200;
// How long the shortcut map waits for the toolbar to stand before it shows.
constexpr int SHORTCUTS_MAP_WAIT_MS = 3500;
constexpr int ENHANCE_WARMUP_DELAY_MS = 800;
constexpr int RESET_MAX_CREDITS = 100;
constexpr const char* MEDIA_HIDDEN_WORDS[] = {"0", "no", "off", "false"};
// Settings sign-out drops: add-on options, e-mail preferences and the cached account values'
// mirrors. The add-on switches stay.
constexpr const char* SIGN_OUT_REMOVED_SESSION_KEYS[] = {
    "addons_config", "email_account_credit_enabled", "email_marketing_updates_enabled"};
constexpr const char* SIGN_OUT_REMOVED_ACCOUNT_KEYS[] = {"subscription_credits_balance",
                                                         "reward_credits_balance",
                                                         "manual_credits_balance",
                                                         "max_credits",
                                                         "credits_spent_today",
                                                         "credits_spent_this_month",
                                                         "reward_credits_earned_this_month",
                                                         "manual_credits_earned_this_month"};
// The per-mode and open-menu shortcuts and the shortcut map; the main enhance shortcut stays.
constexpr const char* SIGN_OUT_DISABLED_SHORTCUTS[] = {
    "shortcut_fast_enabled", "shortcut_smart_enabled", "shortcut_manual_enabled",
    "shortcut_open_menu_enabled", "shortcuts_map_enabled"};

std::mutex g_mutex;
std::string g_user_token;
std::mutex g_listeners_mutex;
std::vector<SessionListener>& listeners() {
  static auto* all = new std::vector<SessionListener>;  // lives until the process ends
  return *all;
}
std::string g_last_invalid_message;

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// The signed-in token as the live map holds it; the caller holds the settings lock.
std::string token_in(const json& s) {
  if (s.is_object()) {
    const auto it = s.find("user_token");
    if (it != s.end() && it->is_string()) {
      std::string t = trim(it->get<std::string>());
      if (!t.empty()) return t;
    }
  }
  return trim(USER_TOKEN());
}

// The settings the token check copies from a 200 reply, each on its own: a value that does not
// convert leaves only its own setting unchanged.
void mirror_validate_reply(json& s, const json& reply) {
  if (!reply.is_object()) return;
  const auto app_config = reply.find("app_config");
  if (app_config != reply.end() && app_config->is_object()) {
    const json& c = *app_config;
    if (const auto v = c.find("onboarding_media_visible"); v != c.end()) {
      bool visible = true;
      if (v->is_boolean()) {
        visible = v->get<bool>();
      } else if (v->is_number_integer()) {
        visible = v->get<std::int64_t>() != 0;
      } else if (v->is_string()) {
        const std::string word = velloq::utils::lower_trimmed(v->get<std::string>());
        visible = std::none_of(std::begin(MEDIA_HIDDEN_WORDS), std::end(MEDIA_HIDDEN_WORDS),
                               [&](const char* w) { return word == w; });
      }
      s["onboarding_media_visible"] = visible;
    }
    const auto clamped = [&](const char* key, std::int64_t lo, std::int64_t hi) {
      const auto v = c.find(key);
      if (v == c.end() || v->is_null()) return;
      if (const auto n = whole_number(*v)) s[key] = std::clamp<std::int64_t>(*n, lo, hi);
    };
    clamped("psi_word_multiplier", 1, 10);
    clamped("psi_auto_sync_interval_secs", 1, 86400);
  }
  const auto user = reply.find("user");
  if (user != reply.end() && user->is_object()) {
    const json& u = *user;
    if (const auto v = u.find("email"); v != u.end() && v->is_string()) {
      const std::string email = velloq::utils::lower_trimmed(v->get<std::string>());
      if (!email.empty()) {
        s["last_login_email"] = email;
        s["onboarding_account_key"] = email;
      }
    }
    if (const auto v = u.find("credits"); v != u.end() && !v->is_null()) {
      if (const auto n = whole_number(*v)) s["credits"] = *n;
    }
    if (const auto v = u.find("allow_training"); v != u.end() && !v->is_null()) {
      if (const auto n = whole_number(*v)) s["allow_training"] = *n != 0;
    }
    if (const auto v = u.find("qzt_tokens"); v != u.end() && !v->is_null()) {
      if (const auto n = whole_number(*v)) s["qzt_tokens"] = *n;
    }
  }
}

// The reason a rejection gives: `error`, else `message`, trimmed.
std::string rejection_reason(const http::Response& resp) {
  const auto j = resp.parse_json();
  if (!j || !j->is_object()) return {};
  for (const char* key : {"error", "message"}) {
    const auto it = j->find(key);
    // Shown as the sign-in window's notice: bounded.
    if (it != j->end() && it->is_string() && !trim(it->get<std::string>()).empty())
      return velloq::utils::bounded_text(trim(it->get<std::string>()));
  }
  return {};
}

json timeout_field(const http::Timeout& t) {
  if (t.connect_s == t.read_s) return t.connect_s;
  return json::array({t.connect_s, t.read_s});
}

// The toolbar builder the sign-in window is handed.
void build_toolbar() {
  core::toolbar_port().build();
}

void hide_root(QWidget* root) {
  if (!root) return;
  root->setWindowOpacity(0.0);
  root->hide();
}

}  // namespace

std::string current_token() {
  try {
    if (core::App* a = core::current())
      return a->with_settings([](const json& s) { return token_in(s); });
    return trim(USER_TOKEN());
  } catch (...) {
    return {};
  }
}

// The application object holds the mirror; the module's own copy serves only when there is
// none (tools and tests without an App).
std::string USER_TOKEN() {
  if (core::App* a = core::current()) return a->state().USER_TOKEN();
  std::lock_guard lock(g_mutex);
  return g_user_token;
}

void set_USER_TOKEN(const std::string& token) {
  core::logging::register_secret(trim(token));
  if (core::App* a = core::current()) a->state().set_USER_TOKEN(token);
  std::lock_guard lock(g_mutex);
  g_user_token = token;
}

std::string LAST_INVALID_SESSION_MESSAGE() {
  std::lock_guard lock(g_mutex);
  return g_last_invalid_message;
}

std::optional<std::string> load_user_session() {
  const auto path = velloq::config::SETTINGS_FILE();
  try {
    // Read the store's one bounded way: a FIFO, a device or a huge file never holds start-up.
    const std::optional<json> stored = velloq::config::read_settings_file();
    if (!stored) return std::nullopt;
    const json& data = *stored;
    if (!data.is_object()) return std::nullopt;
    const auto it = data.find("user_token");
    if (it == data.end() || !it->is_string()) return std::nullopt;
    core::logging::register_secret(trim(it->get<std::string>()));
    return it->get<std::string>();
  } catch (const std::exception& e) {
    core::logging::print_line("Error reading user session from " + path.string() +
                              ". Treating as signed out. (" + e.what() + ")");
    return std::nullopt;
  }
}

std::optional<bool> is_token_valid(const std::string& token, std::optional<http::Timeout> timeout) {
  const auto started = std::chrono::steady_clock::now();
  const http::Timeout limits = timeout.value_or(http::Timeout{DEFAULT_CONNECT_S, DEFAULT_READ_S});
  std::optional<bool> result;
  core::logging::Fields fields = core::logging::Fields::object();
  try {
    http::Options options;
    options.json_body = json{{"token", token}};
    const http::Response resp = http::http_post(core::_backend_base_url() + VALIDATE_TOKEN_PATH,
                                                limits, {}, std::move(options));
    if (!resp.ok()) {
      fields["error"] = true;
    } else {
      fields["status"] = resp.status;
      if (resp.status == 200) {
        result = true;
        if (core::App* a = core::current()) {
          // The check, the mirroring and the save under one hold of the settings lock, so a
          // sign-out or another sign-in cannot slip in between and receive this account's values.
          a->with_settings([&](json& s) {
            if (token_in(s) != trim(token)) return;
            {
              std::lock_guard lock(g_mutex);
              g_last_invalid_message.clear();
            }
            const std::optional<json> reply =
                resp.body.empty() && !resp.body_too_large ? json::object() : resp.parse_json();
            if (!reply) return;  // not JSON: the session is still valid, nothing is mirrored
            mirror_validate_reply(s, *reply);
            // A failed terms hand-over ends the mirroring unsaved; the session stays valid.
            if (!core::guarded("validate_token: terms state",
                               [&] { terms::_sync_tos_state_from_auth_response(*reply); }))
              return;
            a->save_settings();
          });
        }
      } else if (resp.status == 400 || resp.status == 401 || resp.status == 403) {
        result = false;
        if (current_token() == trim(token)) {
          const std::string reason = rejection_reason(resp);
          std::lock_guard lock(g_mutex);
          g_last_invalid_message = reason;
        }
      }
    }
  } catch (...) {
    fields["error"] = true;
  }
  core::logging::Fields record = core::logging::Fields::object();
  record["timeout"] = timeout_field(limits);
  record["result"] = result ? json(*result) : json(nullptr);
  for (auto& [k, v] : fields.items()) record[k] = v;
  core::logging::_timing_log("validate_token", elapsed_ms(started), record);
  return result;
}

void _validate_worker(const std::string& token) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<bool> result;
  for (const double limit : STARTUP_CHECK_TIMEOUTS_S) {
    if (current_token() != trim(token)) break;  // signed out or another account meanwhile
    result = is_token_valid(token, http::Timeout{limit});
    if (result) break;
  }
  core::logging::_timing_log("startup.validate_token.worker", elapsed_ms(started),
                             {{"result", result ? json(*result) : json(nullptr)}});
  core::App* a = core::current();
  if (!a || !result) return;  // undecided: the user stays signed in and sees nothing
  // A check that outlived its token must not confirm, or sign out, the account of the moment.
  if (current_token() != trim(token)) return;
  const bool valid = *result;
  a->ui_post([token = trim(token), valid]() {
    if (current_token() != token) return;
    if (valid) {
      telemetry::log_event("session_start");
      login_success_event();
      core::App* app_now = core::current();
      const bool update_required = app_now && app_now->setting("tos_update_required") == json(true);
      const json accepted = onboarding::_onboarding_state_get("onboarding_tos_accepted");
      if (update_required || accepted == json(false))
        terms::_schedule_tos_prompt_after_toolbar(TOS_PROMPT_TRIES, TOS_PROMPT_DELAY_MS);
    } else {
      _handle_invalid_session(LAST_INVALID_SESSION_MESSAGE());
    }
  });
}

void login_success_event() {
  telemetry::log_event("login");
  core::App* a = core::current();
  core::guarded("login_success_event: clear cached values", [] {
    cache::clear_session_values();
    // The emptied balances come back at once rather than with whatever refresh happens next;
    // a refresh already running fetches once more after it ends.
    cache::refresh_user_info_cache_async(cache::RefreshCallback(&cache::refresh_open_menu), true);
  });
  core::guarded("login_success_event: save settings", [a] {
    if (a) a->save_settings();
  });
  core::guarded("login_success_event: menu", [] { core::menu_port().refresh_from_cache(); });
  core::guarded("login_success_event: guide", [] { core::guide_port().destroy_window(); });
  if (!a) return;
  core::guarded("login_success_event: shortcut map", [a] {
    a->after(SHORTCUTS_MAP_SYNC_DELAY_MS,
             [] { core::toolbar_port().sync_shortcut_map_when_ready(SHORTCUTS_MAP_WAIT_MS); });
  });
  core::guarded("login_success_event: guide opening",
                [] { core::guide_port().schedule_auto_open(); });
  core::guarded("login_success_event: enhance warm-up", [a] {
    a->after(ENHANCE_WARMUP_DELAY_MS, [] { core::warm_enhance_backend_async(); });
  });
}

void _handle_invalid_session(const std::string& reason) {
  core::App* a = core::current();
  QWidget* root = core::root_window();
  core::guarded("invalid session: drop token", [a] {
    set_USER_TOKEN("");
    if (!a) return;
    a->with_settings([](json& s) {
      s["user_token"] = "";
      s["credits"] = 0;
      s["max_credits"] = RESET_MAX_CREDITS;
    });
    a->save_settings();
  });
  core::guarded("invalid session: sign-in token",
                [] { accounts::signin::set_login_user_token(""); });
  if (root) {
    for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      core::guarded("invalid session: destroy toolbar widget", [child] { delete child; });
  }
  core::guarded("invalid session: hide root", [root] { hide_root(root); });
  velloq::ui::login_window::show_login_popup(root, build_toolbar, trim(reason));
}

void logout() {
  core::App* a = core::current();
  QWidget* root = core::root_window();
  // Stand down every pending reveal and terms prompt first.
  try {
    if (root) root->setProperty("_login_screen_active", true);
    if (root) {
      reveal::_invalidate_login_transition(root);
      core::toolbar_port().cancel_reveal_jobs(root);
    }
    terms::_invalidate_tos_prompt_schedule();
  } catch (...) {
  }
  // The token is still set, so the event carries it.
  telemetry::log_event("logout");
  // Session settings.
  const std::string mirror = USER_TOKEN();
  set_USER_TOKEN("");
  if (a) {
    const std::optional<std::int64_t> last_x = a->state().LAST_POS_X();
    const std::optional<std::int64_t> last_y = a->state().LAST_POS_Y();
    a->with_settings([&](json& s) {
      if (!mirror.empty()) s["last_user_token"] = mirror;
      s["user_token"] = "";
      s["credits"] = 0;
      for (const char* key : SIGN_OUT_REMOVED_SESSION_KEYS) s.erase(key);
      std::int64_t hint_x = 0, hint_y = 0;
      if (root) {
        hint_x = root->x();
        hint_y = root->y();
      } else if (last_x && last_y) {
        hint_x = *last_x;
        hint_y = *last_y;
      } else {
        hint_x = whole_number(s.value("last_pos_x", json())).value_or(0);
        hint_y = whole_number(s.value("last_pos_y", json())).value_or(0);
      }
      s["login_monitor_hint_x"] = hint_x;
      s["login_monitor_hint_y"] = hint_y;
      s.erase("last_pos_x");
      s.erase("last_pos_y");
    });
    a->save_settings();
  }
  // The rest of the account goes, each step on its own.
  core::guarded("logout: toolbar position", [a] {
    if (a) a->state().set_LAST_POS(std::nullopt, std::nullopt);
  });
  core::guarded("logout: account values", [] { cache::reset_account_values(); });
  core::guarded("logout: account settings", [a] {
    if (!a) return;
    a->with_settings([](json& s) {
      for (const char* key : SIGN_OUT_REMOVED_ACCOUNT_KEYS) s.erase(key);
    });
  });
  // The add-on options are gone: what their modules keep beside them goes too.
  core::guarded("logout: listeners", [] { notify_session_listeners(SessionEvent::signed_out); });
  core::guarded("logout: shortcuts", [a] {
    if (a) {
      a->with_settings([](json& s) {
        for (const char* key : SIGN_OUT_DISABLED_SHORTCUTS) s[key] = false;
      });
      a->save_settings();
    }
    core::shortcuts_port().rebind_mode_shortcuts();
    core::shortcuts_port().rebind_other_shortcuts();
  });
  core::guarded("logout: refresh state", [] { cache::reset_refresh_state(); });
  core::guarded("logout: sign-in state", [] { accounts::signin::reset_login_state(); });
  core::guarded("logout: shortcut map", [] { core::toolbar_port().destroy_shortcut_map(); });
  core::guarded("logout: guide", [] { core::guide_port().destroy_window(); });
  core::guarded("logout: menu", [] { core::menu_port().destroy(); });
  core::guarded("logout: tray", [] { core::tray_port().remove_icon(); });
  core::guarded("logout: hide root", [root] { hide_root(root); });
  core::guarded("logout: sign-in window",
                [root] { velloq::ui::login_window::show_login_popup(root, build_toolbar); });
}

void add_session_listener(SessionListener listener) {
  if (!listener) return;
  std::lock_guard lock(g_listeners_mutex);
  listeners().push_back(std::move(listener));
}

void notify_session_listeners(SessionEvent event) {
  std::vector<SessionListener> copy;
  {
    std::lock_guard lock(g_listeners_mutex);
    copy = listeners();
  }
  for (const SessionListener& listener : copy)
    core::guarded("session listener", [&] { listener(event); });
}

}  // namespace accounts::session
