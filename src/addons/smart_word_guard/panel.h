#pragma once
// Zizav Azaz Uzire's settings panel: the long-text warning's threshold (with the adaptive one
// from the style memory) and the terminology rules with their strictness.

#include "addons/addon.h"

namespace addons::smart_word_guard {

void render_panel(QWidget* parent, const PanelUi& ui);

}  // namespace addons::smart_word_guard
