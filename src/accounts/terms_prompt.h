#pragma once
// The terms prompt: a small borderless window that asks the signed-in user to accept the
// current Terms of Service and Privacy Policy, links to both pages on the product's web site,
// and offers "Remind me later" and "No thanks". The terms gate opens it when it holds an AI
// action, the enhancement core when the service refuses an enhancement for want of acceptance,
// and the scheduler below after a sign-in or a confirmed start-up token.
//
// The scheduler waits until the toolbar is on screen and nothing else stands in the way (a
// running acceptance, the guide's pending automatic opening, an open guide window), and opens
// the prompt anyway once its tries are used up. Its attempts run on the application's
// scheduler and stand down when a newer run or a sign-out moved the generation on.
//
// Everything here runs on the user-interface thread.

#include <functional>
#include <string_view>

#include "accounts/terms.h"

class QWidget;

namespace accounts::terms {

// Opens the prompt; true when a window was opened, false when none was: not signed in (or the
// sign-in window owns the screen), already open (it is brought forward instead), or nothing to
// accept (the update keys are then removed). `prompt_reason` words the prompt: "refine",
// "run_ai", "enhance" and "enhancement" make it an action gate.
bool _show_tos_prompt(AcceptSuccess on_accept_success = {},
                      std::function<void()> on_close_without_accept = {},
                      std::string_view prompt_reason = "general");

// Starts a new scheduling run: the first attempt after max(250, delay_ms) ms with `retries`
// tries left. Every older run stands down at its next attempt.
void _schedule_tos_prompt_after_toolbar(int retries = 12, int delay_ms = 450);

// Brings the open prompt forward: restored when minimised, raised, on top, focused.
void _raise_tos_prompt();

// After the service refused an enhancement because the current terms are not accepted: on the
// user-interface thread, mark the terms as pending (`tos_update_required` true, the accepted
// version removed, the pending version the stored current one, else "1.0"), save, and open the
// prompt with the reason "enhancement". Nothing is parked on this road, so accepting replays
// nothing; the user starts the enhancement again. Without an application object it does
// nothing. Any thread.
void _prompt_for_terms_acceptance();

// Takes a prompt window off the screen and destroys it (from the event loop, so that a button
// of it may be the caller).
void _destroy_tos_prompt_window(QWidget* window);

}  // namespace accounts::terms
