#pragma once
// What the enhancement core calls in the terms subsystem, which is not built yet. The names and
// signatures are final; the terms subsystem replaces the bodies.

#include <cstdint>

namespace velloq::ai_core {

// After the service refused an enhancement because the current terms are not accepted: on the
// user-interface thread, mark the terms as pending, save, and open the terms prompt with the
// reason "enhancement". Until the terms prompt exists there is nothing to open, and the core's
// rule is then to do nothing.
void _prompt_for_terms_acceptance();

namespace testing {
// How many times the core asked for the terms prompt since start.
std::int64_t terms_prompt_requests();
}  // namespace testing

}  // namespace velloq::ai_core
