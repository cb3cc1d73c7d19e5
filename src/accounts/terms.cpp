#include "accounts/terms.h"

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "accounts/session.h"
#include "accounts/terms_prompt.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "onboarding/state.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace accounts::terms {

namespace {

namespace http = velloq::http_client;
using velloq::utils::trim;

constexpr const char* CURRENT_KEY = "tos_current_version";
constexpr const char* ACCEPTED_KEY = "tos_accepted_version";
constexpr const char* PENDING_KEY = "tos_pending_version";
constexpr const char* REQUIRED_KEY = "tos_update_required";
constexpr const char* ONBOARDING_ACCEPTED_KEY = "onboarding_tos_accepted";
constexpr const char* ACCEPT_PATH = "/accept-tos";
constexpr double ACCEPT_CONNECT_TIMEOUT_S = 3.05;
constexpr double ACCEPT_READ_TIMEOUT_S = 8.0;
// A 409 names the current version; one more attempt is made with it.
constexpr int ACCEPT_MAX_ATTEMPTS = 2;
constexpr long CONFLICT_STATUS = 409;
constexpr const char* DEFAULT_ACTION_KEY = "default";

const core::logging::Logger& log() {
  static const auto& logger = core::logging::get_logger("accounts.terms");
  return logger;
}

// ---- gate state ----

struct GateState {
  std::atomic<bool> accept_in_flight{false};
  bool prompt_open = false;
  QPointer<QWidget> prompt_window;
  std::mutex continuations_mutex;
  std::vector<std::pair<std::string, Continuation>> continuations;  // in first-parked order
  core::Generation schedule_generation;
};

GateState& gate() {
  static GateState state;
  return state;
}

// ---- reading values ----

// A reply or settings value as text: strings as they are, numbers as written, none as empty.
std::string as_text(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::string field_text(const json& map, const char* key) {
  if (!map.is_object()) return {};
  const auto it = map.find(key);
  return it == map.end() ? std::string() : trim(as_text(*it));
}

json map_field(const json& map, const char* key) {
  if (!map.is_object()) return json::object();
  const auto it = map.find(key);
  return it != map.end() && it->is_object() ? *it : json::object();
}

bool is_explicit_false(const json& v) {
  return v.is_boolean() && !v.get<bool>();
}

void log_failure(std::string_view message, const std::exception* e) {
  log().log_with_trace(core::logging::Level::ERROR, message, e ? e->what() : "unknown error");
}

// ---- the acceptance exchange (worker thread) ----

struct AcceptOutcome {
  bool ok = false;
  json reply = json::object();
  std::string requested;  // the version the last attempt sent
  std::string message;
};

json reply_map(const http::Response& r) {
  if (trim(r.body).empty()) return json::object();
  const auto parsed = r.parse_json();
  return parsed && parsed->is_object() ? *parsed : json::object();
}

AcceptOutcome post_acceptance(const std::string& url, const std::string& token,
                              std::string requested) {
  AcceptOutcome out;
  out.message = std::string(ACCEPT_FAILED_MESSAGE);
  for (int attempt = 0; attempt < ACCEPT_MAX_ATTEMPTS; ++attempt) {
    json body{{"token", token}};
    if (!requested.empty()) body["version"] = requested;
    http::Options options;
    options.json_body = std::move(body);
    const http::Response r =
        http::http_post(url, core::_http_timeout(ACCEPT_CONNECT_TIMEOUT_S, ACCEPT_READ_TIMEOUT_S),
                        {}, std::move(options));
    if (!r.ok()) {
      const std::string text = trim(r.error_text);
      if (!text.empty()) out.message = text;
      log().warning("Terms acceptance request failed: " +
                    std::string(http::error_kind_name(r.error)));
      return out;
    }
    const json reply = reply_map(r);
    if (r.status < 400) {
      out.ok = true;
      out.reply = reply;
      out.requested = requested;
      return out;
    }
    if (r.status == CONFLICT_STATUS) {
      requested = field_text(reply, CURRENT_KEY);
      continue;
    }
    const std::string error = field_text(reply, "error");
    if (!error.empty()) out.message = velloq::utils::bounded_text(error);  // shown to the user
    log().warning("Terms acceptance refused with status " + std::to_string(r.status));
    return out;
  }
  return out;  // two conflicts in a row: the default message
}

void handle_outcome(const AcceptOutcome& outcome, const AcceptSuccess& on_success,
                    const AcceptFailure& on_failure) {
  if (outcome.ok) {
    _sync_tos_state_from_auth_response(outcome.reply);
    _mark_tos_accepted_locally(outcome.reply, outcome.requested);
    gate().accept_in_flight = false;
    if (on_success)
      core::guarded("terms acceptance success callback", [&] { on_success(outcome.reply); });
    return;
  }
  gate().accept_in_flight = false;
  if (on_failure)
    core::guarded("terms acceptance failure callback", [&] { on_failure(outcome.message); });
}

// The version to accept: the caller's, else the stored current, else the stored pending one;
// "latest" and "current" name no version.
std::string requested_version(const std::optional<std::string>& version) {
  std::vector<std::string> candidates;
  if (version) candidates.push_back(*version);
  if (auto* a = core::current()) {
    candidates.push_back(field_text(a->settings(), CURRENT_KEY));
    candidates.push_back(field_text(a->settings(), PENDING_KEY));
  }
  for (const std::string& c : candidates) {
    const std::string v = trim(c);
    const std::string word = velloq::utils::to_lower_ascii(v);
    if (!v.empty() && word != "latest" && word != "current") return v;
  }
  return {};
}

}  // namespace

// ---- state ----

void _sync_tos_state_from_auth_response(const json& payload) {
  try {
    core::App* a = core::current();
    if (!a) return;
    const json reply = payload.is_object() ? payload : json::object();
    const json user = map_field(reply, "user");
    const auto pick = [&](const char* key) {
      std::string inner = field_text(user, key);
      return inner.empty() ? field_text(reply, key) : inner;
    };
    const std::string current = pick(CURRENT_KEY);
    const std::string accepted = pick(ACCEPTED_KEY);
    json required = nullptr;
    if (user.contains(REQUIRED_KEY) && !user[REQUIRED_KEY].is_null())
      required = user[REQUIRED_KEY];
    else if (reply.contains(REQUIRED_KEY))
      required = reply[REQUIRED_KEY];

    if (current.empty()) return;
    if (!accepted.empty() && accepted == current) required = false;

    a->with_settings([&](json& s) {
      std::string email = velloq::utils::lower_trimmed(field_text(user, "email"));
      if (email.empty()) email = velloq::utils::lower_trimmed(field_text(s, "last_login_email"));
      if (!email.empty()) {
        // The onboarding value below lands on this account.
        s["last_login_email"] = email;
        s["onboarding_account_key"] = email;
      }
      s[CURRENT_KEY] = current;
      if (!accepted.empty()) s[ACCEPTED_KEY] = accepted;
      if (required.is_null()) return;  // the reply says nothing about the update flags
      if (velloq::utils::truthy(required)) {
        s[REQUIRED_KEY] = true;
        s[PENDING_KEY] = current;
        onboarding::_onboarding_state_set(ONBOARDING_ACCEPTED_KEY, false);
      } else {
        s.erase(REQUIRED_KEY);
        s.erase(PENDING_KEY);
        s[ACCEPTED_KEY] = accepted.empty() ? current : accepted;
        // An explicit "owed" of this account stays until an acceptance is stored.
        if (!is_explicit_false(onboarding::_onboarding_state_get(ONBOARDING_ACCEPTED_KEY)))
          onboarding::_onboarding_state_set(ONBOARDING_ACCEPTED_KEY, true);
      }
    });
    a->save_settings();
  } catch (const std::exception& e) {
    log_failure("TOS state synchronization failed", &e);
  } catch (...) {
    log_failure("TOS state synchronization failed", nullptr);
  }
}

void _mark_tos_accepted_locally(const json& reply, std::string_view fallback_version) {
  try {
    core::App* a = core::current();
    if (!a) return;
    a->with_settings([&](json& s) {
      std::string current = field_text(reply, CURRENT_KEY);
      if (current.empty()) current = trim(fallback_version);
      if (current.empty()) current = field_text(s, CURRENT_KEY);
      if (current.empty()) current = std::string(DEFAULT_TOS_VERSION);
      std::string accepted = field_text(reply, ACCEPTED_KEY);
      if (accepted.empty()) accepted = current;
      s[CURRENT_KEY] = current;
      s[ACCEPTED_KEY] = accepted;
      s.erase(REQUIRED_KEY);
      s.erase(PENDING_KEY);
      onboarding::_onboarding_state_set(ONBOARDING_ACCEPTED_KEY, true);
    });
    a->save_settings();
  } catch (const std::exception& e) {
    log_failure("Local TOS acceptance state update failed", &e);
  } catch (...) {
    log_failure("Local TOS acceptance state update failed", nullptr);
  }
}

bool _tos_requires_acceptance() {
  try {
    core::App* a = core::current();
    if (!a) return false;
    return a->with_settings([](const json& s) {
      if (is_explicit_false(onboarding::_onboarding_state_get(ONBOARDING_ACCEPTED_KEY)))
        return true;
      const std::string current = field_text(s, CURRENT_KEY);
      const std::string accepted = field_text(s, ACCEPTED_KEY);
      if (!current.empty() && accepted == current) return false;
      const auto required = s.find(REQUIRED_KEY);
      if (required != s.end() && velloq::utils::truthy(*required)) return true;
      std::string pending = field_text(s, PENDING_KEY);
      if (pending.empty()) pending = current;
      return !pending.empty() && pending != accepted;
    });
  } catch (...) {
    return false;  // an undecidable state never blocks the user
  }
}

// ---- acceptance request ----

void _accept_tos_async(std::optional<std::string> version, AcceptSuccess on_success,
                       AcceptFailure on_failure) {
  const auto fail_now = [&](std::string_view message) {
    if (on_failure)
      core::guarded("terms acceptance failure callback", [&] { on_failure(std::string(message)); });
  };
  if (gate().accept_in_flight.exchange(true)) {
    fail_now(ACCEPT_IN_FLIGHT_MESSAGE);
    return;
  }
  const std::string token = trim(session::current_token());
  const std::string requested = requested_version(version);
  core::App* a = core::current();
  if (token.empty() || !a) {
    gate().accept_in_flight = false;
    fail_now(NO_SESSION_MESSAGE);
    return;
  }
  const std::string url = core::_backend_base_url() + ACCEPT_PATH;
  const bool started =
      a->workers().start("accept_tos", [url, token, requested, on_success, on_failure] {
        AcceptOutcome outcome;
        outcome.message = std::string(ACCEPT_FAILED_MESSAGE);
        try {
          outcome = post_acceptance(url, token, requested);
        } catch (const std::exception& e) {
          log_failure("Terms acceptance request failed", &e);
        } catch (...) {
          log_failure("Terms acceptance request failed", nullptr);
        }
        // The flag is cleared where the outcome is handled, so it must always get there.
        if (auto* owner = core::current())
          owner->ui_post([outcome, on_success, on_failure] {
            handle_outcome(outcome, on_success, on_failure);
          });
      });
  if (!started) {
    gate().accept_in_flight = false;
    fail_now(ACCEPT_FAILED_MESSAGE);
  }
}

// ---- parked actions ----

void _tos_store_continuation(std::string_view action_key, Continuation callback) {
  if (!callback) return;
  std::string key = trim(action_key);
  if (key.empty()) key = DEFAULT_ACTION_KEY;
  std::lock_guard lock(gate().continuations_mutex);
  auto& parked = gate().continuations;
  for (auto& [k, fn] : parked) {
    if (k == key) {
      fn = std::move(callback);
      return;
    }
  }
  parked.emplace_back(std::move(key), std::move(callback));
}

void _tos_clear_continuations() {
  std::lock_guard lock(gate().continuations_mutex);
  gate().continuations.clear();
}

void _tos_run_continuations() {
  std::vector<std::pair<std::string, Continuation>> parked;
  {
    std::lock_guard lock(gate().continuations_mutex);
    parked.swap(gate().continuations);
  }
  core::App* a = core::current();
  if (!a) return;
  // Each one runs from the queue on its own, so a failing one cannot stop the others.
  for (auto& [key, fn] : parked) a->ui_post(std::move(fn));
}

bool _gate_action_on_tos(std::string_view action_key, Continuation resume_action,
                         std::string_view reason) {
  if (!_tos_requires_acceptance()) return false;
  _tos_store_continuation(action_key, std::move(resume_action));
  if (core::App* a = core::current()) {
    a->ui_post([reason = std::string(reason)] {
      if (TOS_PROMPT_OPEN() && TOS_PROMPT_WINDOW()) {
        _raise_tos_prompt();
        return;
      }
      _show_tos_prompt({}, _tos_clear_continuations, reason);
    });
  }
  core::guarded("terms gate toast",
                [] { velloq::ui::toasts::warn_toast(std::string(GATE_WARNING)); });
  return true;
}

void _invalidate_tos_prompt_schedule() {
  gate().schedule_generation.next();
  _tos_clear_continuations();
  QPointer<QWidget> window = gate().prompt_window;
  _set_tos_prompt_state(false, nullptr);
  if (window)
    core::guarded("destroy terms prompt", [&] { _destroy_tos_prompt_window(window.data()); });
}

// ---- gate state ----

bool TOS_ACCEPT_IN_FLIGHT() {
  return gate().accept_in_flight.load();
}
bool TOS_PROMPT_OPEN() {
  return gate().prompt_open;
}
QWidget* TOS_PROMPT_WINDOW() {
  return gate().prompt_window.data();
}

std::vector<std::string> TOS_PENDING_CONTINUATION_KEYS() {
  std::lock_guard lock(gate().continuations_mutex);
  std::vector<std::string> keys;
  for (const auto& [k, fn] : gate().continuations) keys.push_back(k);
  return keys;
}

std::uint64_t TOS_PROMPT_SCHEDULE_GENERATION() {
  return gate().schedule_generation.current();
}

void _set_tos_prompt_state(bool open, QWidget* window) {
  gate().prompt_open = open;
  gate().prompt_window = window;
}

std::uint64_t _next_tos_prompt_schedule_generation() {
  return gate().schedule_generation.next();
}

namespace testing {
void reset() {
  gate().accept_in_flight = false;
  gate().schedule_generation.next();
  _set_tos_prompt_state(false, nullptr);
  _tos_clear_continuations();
}
}  // namespace testing

}  // namespace accounts::terms
