#pragma once
// The enhancement modes as the toolbar shows and switches them: the three setters (used by the
// mode buttons of both layouts and by the per-mode shortcuts just before their trigger), the
// marks on the six mode buttons, and the Features button. User-interface thread only.

#include <string>

namespace toolbar {

// Each sets the shared mode record (`smart_select` on for smart only), saves the setting
// `mode`, shows "Mode switched to <Name>", sends `select_mode` and redraws the mode buttons.
void set_fast_mode();
void set_smart_mode();
void set_manual_mode();

// Marks the current mode's button in both layouts: its hover artwork and the accent style.
void update_label();

// The Features button: opens the menu at its Features section.
void show_addons_panel();

// The current mode's display name ("Fast", "Smart", "Manual"); empty before the first build.
std::string mode_var();
// Sets the display name from a mode ("smart" -> "Smart").
void set_mode_var(const std::string& mode);

namespace testing {
void reset_modes();
}  // namespace testing

}  // namespace toolbar
