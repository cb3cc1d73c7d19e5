#pragma once
// The budget guardrail's settings panel: the four limits, each stored a moment after the last
// change in any of them.

#include "addons/addon.h"

namespace addons::budget_guardrail {

// Milliseconds from the last change in any entry to the write of all four limits.
inline constexpr int SAVE_DELAY_MS = 450;

void render_panel(QWidget* parent, const PanelUi& ui);

}  // namespace addons::budget_guardrail
