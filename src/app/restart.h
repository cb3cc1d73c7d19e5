#pragma once
// Restarting the program (after a factory reset): a new copy of the program's own executable
// starts, and this one ends at once with exit code 0, without the quit or exit steps.
//
// The new copy's single-instance guard must find the instance free, or it would only ask this
// copy to show itself and end: so this copy gives up its instance lock and closes its command
// port first, and only then the new copy is started. Once it runs, the add-ons' quit hook stops
// the local AI server (the reset switched its add-on off, and nothing would stop it later) and
// this copy ends. When the new copy cannot be started, this copy takes the lock and the port
// back and goes on running as the single instance, its add-ons untouched.
//
// User-interface thread.

namespace app {

// True when the new copy was started; this process then ends (the call returns only when a
// test replaced the process end). False when it could not be started.
bool restart_program();

}  // namespace app
