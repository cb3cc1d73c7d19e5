#pragma once
// Restarting the program (after a factory reset): a new copy of the program's own executable
// starts, and this one ends at once with exit code 0, without the quit or exit steps.
//
// The new copy's single-instance guard must find the instance free, or it would only ask this
// copy to show itself and end: so the local AI server is stopped first (the reset switched its
// add-on off, and nothing would stop it later), then this copy gives up its instance lock and
// closes its command port, and only then the new copy is started. When it cannot be started,
// this copy takes the lock and the port back and goes on running as the single instance.
//
// User-interface thread.

namespace app {

// True when the new copy was started; this process then ends (the call returns only when a
// test replaced the process end). False when it could not be started.
bool restart_program();

}  // namespace app
