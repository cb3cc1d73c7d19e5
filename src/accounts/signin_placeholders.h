#pragma once
// Stand-ins for the two sign-in flows that are not in this build yet: the e-mailed code window
// and Google sign-in. Each keeps the name and signature of its real counterpart; the real
// modules replace this file. Both run on the user-interface thread.

#include <functional>
#include <string>

class QWidget;

namespace accounts::signin_placeholders {

// Opens the window that asks for the six-digit code e-mailed to `email`; on success it runs the
// sign-in success steps (code flow) and calls `start_mode_selector` through the reveal.
// Throws when the window cannot be built.
void show_email_code_popup(const std::string& email, std::function<void()> start_mode_selector = {},
                           QWidget* owner = nullptr);

// The Google button's command: opens the browser sign-in and starts its poller.
void on_google_login();

namespace testing {
// How often each stand-in was called, and the last e-mail handed to the code window.
int code_popup_calls();
std::string last_code_popup_email();
void reset();
}  // namespace testing

}  // namespace accounts::signin_placeholders
