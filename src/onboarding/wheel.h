#pragma once
// How far one wheel event scrolls the guide. On X11, Qt turns each notch of the wheel (buttons 4
// and 5) into a wheel event of ±120, so each whole 120 of a delta counts as one button press,
// which scrolls `notch_units`; any other delta (a touchpad's) scrolls by the delta rule:
// |delta| ÷ 120 units cut toward zero, at least one. Positive deltas scroll up.
//
//   body   (notch 2): 120 -> 2 up, -240 -> 4 down, 60 -> 1 up, 130 -> 1 up, 250 -> 2 up
//   reader (notch 3): 120 -> 3 up, -360 -> 9 down, 60 -> 1 up

namespace onboarding {

inline constexpr int WHEEL_NOTCH = 120;
inline constexpr int BODY_NOTCH_UNITS = 2;
inline constexpr int READER_NOTCH_UNITS = 3;

// Signed units: negative scrolls up (towards the top), positive down; 0 for a delta of 0.
int wheel_scroll_units(int delta, int notch_units);

}  // namespace onboarding
