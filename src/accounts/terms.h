#pragma once
// The terms-of-service state and the gate every AI action passes.
//
// The service decides which version of its Terms of Service and Privacy Policy an account must
// accept. The program mirrors that decision in the settings `tos_current_version`,
// `tos_accepted_version`, `tos_pending_version` and `tos_update_required` (present and true
// only while acceptance is required; cleared by removing the key) and in the per-account
// onboarding value `onboarding_tos_accepted` (absent, true, or false: acceptance owed, which
// holds the gate shut whatever the versions say). Every reply that carries the versions
// refreshes the mirror.
//
// While acceptance is owed, an enhancement or a refine is not started: it is parked under its
// action key, the terms prompt opens, and the parked actions are replayed once the service has
// stored the acceptance. The gate, the parked actions and the state refresh run on the
// user-interface thread; only the acceptance request runs on a worker.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace accounts::terms {

using json = nlohmann::ordered_json;
using Continuation = std::function<void()>;

// The version shown or recorded when no reply has carried one yet.
inline constexpr std::string_view DEFAULT_TOS_VERSION = "1.0";
inline constexpr std::string_view ACCEPT_IN_FLIGHT_MESSAGE =
    "Terms acceptance is already being saved.";
inline constexpr std::string_view NO_SESSION_MESSAGE = "No authenticated session is available.";
inline constexpr std::string_view ACCEPT_FAILED_MESSAGE =
    "Could not save Terms acceptance. Please try again.";
inline constexpr std::string_view GATE_WARNING = "Accept Terms and Privacy to continue.";

// ---- state ----

// Refreshes the terms state from a reply (a sign-in reply, the start-up token check, the
// acceptance reply): the versions and the update flag, read inside `user` when set there, else
// at the top level. A reply without a current version changes nothing. Saves. Never throws; a
// failure is logged and what was already changed stays. Safe from any thread.
void _sync_tos_state_from_auth_response(const json& payload);

// Records an acceptance the service has stored: current and accepted versions (from the reply,
// else `fallback_version`, else the stored current one, else DEFAULT_TOS_VERSION), the update
// flags removed, the onboarding value true. Saves. Never throws.
void _mark_tos_accepted_locally(const json& reply = json::object(),
                                std::string_view fallback_version = "");

// Whether AI actions must wait for an acceptance. Any failure answers no.
bool _tos_requires_acceptance();

// ---- acceptance request ----

using AcceptSuccess = std::function<void(const json& reply)>;
using AcceptFailure = std::function<void(const std::string& message)>;

// Posts the acceptance of `version` (else the stored current or pending version) to
// /accept-tos on a worker; at most one request at a time. The outcome is handled on the
// user-interface thread: on success the state is refreshed and recorded and `on_success` gets
// the reply (a map); on failure `on_failure` gets the message. A refusal (a request already
// running, no session) calls `on_failure` at once on the caller's thread and sends nothing.
void _accept_tos_async(std::optional<std::string> version = std::nullopt,
                       AcceptSuccess on_success = {}, AcceptFailure on_failure = {});

// ---- parked actions ----

// Parks `callback` under `action_key` ("default" when empty), replacing an earlier one under the
// same key; keys keep the order in which they were first parked. An empty callback is ignored.
void _tos_store_continuation(std::string_view action_key, Continuation callback);
void _tos_clear_continuations();
// Empties the parked actions first, then posts each to the user-interface thread in order; one
// that fails does not stop the others.
void _tos_run_continuations();

// The gate: false when acceptance is not owed (the caller goes ahead). Otherwise parks
// `resume_action`, brings the prompt up (or forward, when it is already open) with `reason`
// as its wording reason, shows the warning toast and returns true: the caller must stop.
bool _gate_action_on_tos(std::string_view action_key, Continuation resume_action,
                         std::string_view reason = "enhancement");

// Sign-out: every pending scheduled prompt attempt stands down, parked actions are dropped and
// an open prompt is destroyed. The terms keys in the settings stay.
void _invalidate_tos_prompt_schedule();

// ---- process-wide gate state (user-interface thread unless said otherwise) ----

bool TOS_ACCEPT_IN_FLIGHT();  // any thread
bool TOS_PROMPT_OPEN();
// The open prompt, or nullptr (a destroyed window counts as none).
QWidget* TOS_PROMPT_WINDOW();
// Keys of the parked actions, in their order.
std::vector<std::string> TOS_PENDING_CONTINUATION_KEYS();
std::uint64_t TOS_PROMPT_SCHEDULE_GENERATION();  // any thread

// For the prompt module, which owns the window.
void _set_tos_prompt_state(bool open, QWidget* window);
// Starts a new scheduling run: returns the run's generation.
std::uint64_t _next_tos_prompt_schedule_generation();

namespace testing {
// Forgets the gate state (the flag, the prompt references, the parked actions); the generation
// moves on so that no delayed work of an earlier test runs.
void reset();
}  // namespace testing

}  // namespace accounts::terms
