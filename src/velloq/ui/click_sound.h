#pragma once
// The click-sound hook of the program's clickable widgets. The program plays no interface
// sounds: the hook only notes when the click happened, on the root window's property
// `_last_click_sound_event_at` (seconds on the monotonic clock), so that a handler that sees
// every click can tell that this one was already answered.

namespace velloq::ui {

// User-interface thread. Does nothing without a root window; never fails.
void _emit_click_sound_immediate();

}  // namespace velloq::ui
