#pragma once
// The Inline Trigger add-on (`inline_trigger`): enhances the sentence just typed in any
// application when the user types a combination such as ".a" and then Enter. This module
// installs and removes the suppressing keyboard hook that carries the key handler
// (addons/inline_trigger/handler.h), keeps the handler's settings reference current, and is the
// add-on of the registry: its switch, side effects, start-up arming and settings panel.
//
// The hook is installed only while the add-on is on: at start-up, at every switch, after the
// panel saves and after the Shortcuts section edits a typing shortcut. Install and removal are
// serialised by _hook_lock(); the handler's state is reset only once the hook is gone.

#include <memory>
#include <mutex>

#include "addons/addon.h"
#include "addons/inline_trigger/handler.h"

namespace addons::inline_trigger {

inline constexpr const char* START_FAILED_TOAST =
    "Inline Trigger could not start. Check app.log for details.";

// META of the add-on.
json META();

// Serialises installing and removing the hook.
std::mutex& _hook_lock();
// Installs the hook once, pointing the handler at `settings`; a failure is logged (and told to
// the user once until an install succeeds).
void _register_hook(const SettingsRef& settings);
// Removes the hook (once) and resets the handler's state.
void _unregister_hook();
// Installs the hook with the application's live settings while the add-on is on, else removes
// it. Failures are ignored.
void _apply_hook_state();
// The same by the switch in `settings`, which the handler is pointed at first.
void apply_hook_state_for(const SettingsRef& settings);
// Whether the hook is installed now.
bool hook_installed();

// The add-on's module.
std::shared_ptr<Addon> load_addon();

}  // namespace addons::inline_trigger
