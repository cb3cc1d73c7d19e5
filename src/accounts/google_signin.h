#pragma once
// Google sign-in through the service and the default browser: a press makes a new session id,
// asks the service where the browser should go for it, opens the browser there and then asks
// the service every two seconds whether the browser flow has signed that id in. The program
// never talks to Google itself.
//
// The press and the poller's bookkeeping run on the user-interface thread; each request runs on
// a worker, and the poller's pauses go through the application's Scheduler, so that its 2 s
// pauses and its 120 s limit follow the virtual clock in tests. No token or reply is logged.

#include <functional>
#include <string>

class QWidget;

namespace accounts::google_signin {

// A new version 4 UUID in its canonical 36-character form.
std::string new_session_id();

// The start address for `session_id`: base address + /oauth/google/start?session_id=<id>, with
// every character of the id outside the unreserved set (A-Z a-z 0-9 - . _ ~) percent-encoded.
std::string start_url(const std::string& base_url, const std::string& session_id);

// The address the browser opens: `location` when it is an absolute http or https address,
// else the start address itself.
std::string browser_url(const std::string& location, const std::string& start);

// The sign-in window's Google button command (user-interface thread; returns at once).
void on_google_login();

// Starts the poller for `session_id`: at most 60 status requests, 2 s apart, while the id is the
// active one, polling is on and `login_window` is still the open sign-in window. On a sign-in
// the success steps run (Google flow; they close the sign-in window, its position saved); after
// the last poll a warning toast says the attempt timed out.
void poll_for_google_login(const std::string& session_id, QWidget* login_window,
                           std::function<void()> start_mode_selector);

}  // namespace accounts::google_signin
