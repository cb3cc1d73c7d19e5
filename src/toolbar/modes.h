#pragma once
// The toolbar's mode setters. Each sets the shared mode record, saves the setting `mode`, shows
// its toast and refreshes the mode buttons. User-interface thread only.

namespace toolbar {

void set_fast_mode();
void set_smart_mode();
void set_manual_mode();

}  // namespace toolbar
