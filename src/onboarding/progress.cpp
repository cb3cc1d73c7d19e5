#include "onboarding/progress.h"

#include <algorithm>

#include "core/app.h"
#include "onboarding/state.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

// A stored edition as text: null counts as empty, other values as their trimmed text.
std::string version_text(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return velloq::utils::trim(v.get<std::string>());
  return velloq::utils::trim(v.dump());
}

bool is_current(const json& v) {
  return version_text(v) == ONBOARDING_VERSION;
}

// A mark stops at its first failing write and then does not save.
template <class F>
void mark(F&& writes) {
  try {
    writes();
    if (core::App* a = core::current()) a->save_settings();
  } catch (...) {
  }
}

}  // namespace

int _clamp_step(const json& value) {
  if (value.is_null()) return FIRST_STEP;
  if (value.is_string() && velloq::utils::trim(value.get<std::string>()).empty()) return FIRST_STEP;
  if (value.is_boolean()) return FIRST_STEP;
  const auto n = velloq::utils::whole_number(value);
  if (!n) return FIRST_STEP;
  return static_cast<int>(std::clamp<std::int64_t>(*n, FIRST_STEP, LAST_STEP));
}

OnboardingStatus _onboarding_status() {
  OnboardingStatus s;
  try {
    s.started = is_current(_onboarding_state_get("onboarding_started_version"));
    s.completed = is_current(_onboarding_state_get("onboarding_completed_version"));
    s.seen = is_current(_onboarding_state_get("onboarding_seen_version"));
    s.last_step = _clamp_step(_onboarding_state_get("onboarding_last_step"));
    s.in_progress = s.started && !s.completed && s.last_step > FIRST_STEP;
  } catch (...) {
  }
  return s;
}

std::string _onboarding_help_button_text() {
  return std::string(_onboarding_status().in_progress ? HELP_CONTINUE_TEXT : HELP_START_TEXT);
}

void _onboarding_mark_seen_started(int step) {
  mark([&] {
    _onboarding_state_set("onboarding_seen_version", std::string(ONBOARDING_VERSION));
    _onboarding_state_set("onboarding_started_version", std::string(ONBOARDING_VERSION));
    _onboarding_state_set("onboarding_last_step", _clamp_step(step));
  });
}

void _onboarding_mark_step(int step) {
  mark([&] {
    _onboarding_state_set("onboarding_started_version", std::string(ONBOARDING_VERSION));
    _onboarding_state_set("onboarding_last_step", _clamp_step(step));
  });
}

void _onboarding_mark_completed() {
  mark([] {
    _onboarding_state_set("onboarding_seen_version", std::string(ONBOARDING_VERSION));
    _onboarding_state_set("onboarding_started_version", std::string(ONBOARDING_VERSION));
    _onboarding_state_set("onboarding_completed_version", std::string(ONBOARDING_VERSION));
    _onboarding_state_set("onboarding_completed_once", true);
    _onboarding_state_set("onboarding_last_step", LAST_STEP);
  });
}

}  // namespace onboarding
