#pragma once
// The guide's one automatic opening after a new account signs in: scheduled by the sign-in
// steps, it tries to open the guide 900 ms later and then every 500 ms, twelve times at most,
// while the sign-in window is gone and the toolbar stands revealed. Success removes the force
// keys and marks the opening done for the account; giving up keeps the force flag, so the next
// sign-in tries again. While it is pending the terms prompt waits, so the guide's own terms step
// comes first.
//
// User-interface thread only; the attempts run on the scheduler.

#include <functional>

namespace onboarding {

inline constexpr int AUTO_OPEN_FIRST_MS = 900;
inline constexpr int AUTO_OPEN_RETRY_MS = 500;
inline constexpr int AUTO_OPEN_ATTEMPTS = 12;
// At or below this opacity the root window counts as not revealed.
inline constexpr double AUTO_OPEN_MIN_ALPHA = 0.02;

void _schedule_onboarding_auto_open();

namespace testing {
// Replaces the opening an attempt makes (an empty function restores the guide's own).
void set_auto_opener(std::function<bool()> open);
}  // namespace testing

}  // namespace onboarding
