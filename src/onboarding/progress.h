#pragma once
// What the guide's progress says about an account: the status derived from the per-account
// onboarding values (onboarding/state.h), the Help section's caption for the guide's button,
// and the three marks the guide writes as the user moves through it.
//
// Started, completed and seen count only for the stored edition equal to ONBOARDING_VERSION, so
// a new edition of the guide reads as not yet seen for every account.
//
// User-interface thread.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace onboarding {

using json = nlohmann::ordered_json;

inline constexpr int FIRST_STEP = 1;
inline constexpr int LAST_STEP = 6;
inline constexpr std::string_view HELP_CONTINUE_TEXT = "Continue Guide & Setup";
inline constexpr std::string_view HELP_START_TEXT = "Start Guide & Setup";

struct OnboardingStatus {
  bool started = false;
  bool completed = false;
  // Started, not completed, and past the first step.
  bool in_progress = false;
  bool seen = false;
  int last_step = FIRST_STEP;
};

// A stored step as a step number: 1 when missing, empty or not a number, else its whole part
// held within 1..6.
int _clamp_step(const json& value);

// The status as the account's values stand now.
OnboardingStatus _onboarding_status();

// "Continue Guide & Setup" while the guide is in progress, else "Start Guide & Setup".
std::string _onboarding_help_button_text();

// Seen and started := this edition, last step := `step` (held within 1..6); saves.
void _onboarding_mark_seen_started(int step = FIRST_STEP);
// Started := this edition, last step := `step` (held within 1..6); saves.
void _onboarding_mark_step(int step);
// Seen, started and completed := this edition, completed once, last step 6; saves.
void _onboarding_mark_completed();

}  // namespace onboarding
