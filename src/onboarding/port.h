#pragma once
// The guide behind core::GuidePort: what lower modules (sign-in, sign-out, the terms prompt, the
// quit path, the Help section) reach of it.

#include <memory>

#include "core/ports.h"

namespace onboarding {

std::shared_ptr<core::GuidePort> make_guide_port();

}  // namespace onboarding
