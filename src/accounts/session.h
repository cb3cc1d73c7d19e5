#pragma once
// The signed-in session as the program holds it: one opaque token issued by the service at
// sign-in and kept in the setting `user_token`, so the user stays signed in across restarts.
// This module reads the token, checks a saved token at start-up, confirms or drops the session
// after that check, and signs out. The token never reaches a log line: diagnostics name the
// outcome only.

#include <functional>
#include <optional>
#include <string>

#include "velloq/http_client.h"

namespace accounts::session {

// The signed-in token: the setting `user_token`, else the application's USER_TOKEN mirror, else
// an empty text, with surrounding blanks removed. Never blocks, never fails.
std::string current_token();

// The application's mirror of the token: set at start-up from the saved token and by the
// sign-in flows, emptied at sign-out and on a rejected session. Any thread.
std::string USER_TOKEN();
void set_USER_TOKEN(const std::string& token);

// The service's reason for the last rejected token check; empty after a successful one.
std::string LAST_INVALID_SESSION_MESSAGE();

// `user_token` as stored in the settings file, read straight from the file; nothing when the
// file is missing, unreadable, not a JSON object or without that key.
std::optional<std::string> load_user_session();

// Asks the service whether `token` is still good: true (valid; the reply is mirrored into the
// settings), false (rejected; the reason is kept), or nothing (unreachable or an unexpected
// status). Without a time-out (3.05, 15). A reply that arrives after the signed-in token
// changed counts for the result but stores nothing. Worker thread.
std::optional<bool> is_token_valid(
    const std::string& token, std::optional<velloq::http_client::Timeout> timeout = std::nullopt);

// The start-up check of a saved token: up to three tries (3, 6 and 10 s), then the outcome is
// posted to the user-interface thread. An undecided check leaves the user signed in; a check
// whose token is no longer the signed-in one posts nothing. Body of the check's worker thread.
void _validate_worker(const std::string& token);

// A confirmed session (user-interface thread): the "login" event, the session's cached account
// values emptied and refreshed, and the follow-ups of a confirmed start.
void login_success_event();

// A rejected token (user-interface thread): the token dropped, the toolbar emptied and hidden,
// and the sign-in window opened with `reason` as its notice.
void _handle_invalid_session(const std::string& reason = "");

// Signs out (user-interface thread).
void logout();

// ---- what sign-out and an account switch tell the modules above ----
// Sign-out removes every add-on's options, a sign-in to another account the own-key add-on's.
// A module that keeps something beside those options (the own-key add-on's entry in the
// keyring) listens here, since this module may not call it. Listeners run on the thread of the
// event, once the settings have changed; each one on its own (a failing one is skipped).
enum class SessionEvent { signed_out, account_switched };
using SessionListener = std::function<void(SessionEvent)>;
void add_session_listener(SessionListener listener);
void notify_session_listeners(SessionEvent event);

}  // namespace accounts::session
