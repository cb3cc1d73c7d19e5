#pragma once
// The trigger's entry and the invocation source its callers set: what the shortcut listeners
// and the selection copy need so far. The trigger itself (the two-phase capture and the dispatch
// by mode) replaces the stand-in body of trigger_ai_assistant.

#include <string>

namespace pipeline {

// Starts an enhancement of the current selection. User-interface thread only.
void trigger_ai_assistant();

// The source of the next trigger ("shortcut", "run_button"); "unknown" until a caller sets it.
// Never reset. Safe from any thread.
std::string _LAST_INVOKE_SOURCE();
void set_last_invoke_source(const std::string& source);

}  // namespace pipeline
