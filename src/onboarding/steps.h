#pragma once
// The guide's first two steps, drawn into its body: Welcome, left only through one of its two
// setup choices, and Terms & Privacy with the live documents (or the shipped offline copies) in
// a light reader, the test for a live version that differs from an offline copy accepted
// before, and the acceptance box Next confirms. Steps 3 to 6 are drawn by setup_step.h and
// tour_steps.h.
//
// User-interface thread; the two documents load on workers of their own and are handed back
// with the drawing's generation, so a load of an earlier drawing is dropped.

#include <string>

#include "onboarding/guide.h"

namespace onboarding {

inline constexpr int LEGAL_PANEL_HEIGHT = 400;
inline constexpr const char* READER_BG = "#F7F8FA";
inline constexpr const char* READER_FG = "#17202A";
inline constexpr const char* READER_BORDER = "#CBD3DF";
inline constexpr const char* READER_TROUGH = "#D9DEE7";
inline constexpr const char* LIVE_STATUS_FG = "#277A4D";
inline constexpr const char* OFFLINE_STATUS_FG = "#A26700";
inline constexpr const char* NOTICE_FG = "#F0B100";

inline constexpr const char* QUICK_SETUP_TOAST =
    "Quick Setup applied: shortcut map on, default enhance shortcut, dark theme, full toolbar";
inline constexpr const char* LEGAL_UNAVAILABLE =
    "This legal document could not be loaded. Please try again.";
inline constexpr const char* RECONFIRM_NOTICE =
    "The live legal version differs from the offline copy previously accepted. Please review "
    "and accept again.";
inline constexpr const char* ACCEPT_BOX_TEXT = "I accept the Terms of Service and Privacy Policy";

// Welcome's two choices.
void _set_quick(GuideWindow& guide);
void _set_full(GuideWindow& guide);

// "terms" -> "Terms".
std::string capitalised(const std::string& key);

}  // namespace onboarding
