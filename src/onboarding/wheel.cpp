#include "onboarding/wheel.h"

#include <cstdlib>

namespace onboarding {

int wheel_scroll_units(int delta, int notch_units) {
  if (delta == 0) return 0;
  const int magnitude = std::abs(delta);
  const int units = (magnitude % WHEEL_NOTCH == 0) ? (magnitude / WHEEL_NOTCH) * notch_units
                    : magnitude >= WHEEL_NOTCH     ? magnitude / WHEEL_NOTCH
                                                   : 1;
  return delta > 0 ? -units : units;
}

}  // namespace onboarding
