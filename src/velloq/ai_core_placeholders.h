#pragma once
// What the enhancement core hands to the terms subsystem when the service refuses an
// enhancement because the current terms are not accepted.

#include <cstdint>

namespace velloq::ai_core {

// After the service refused an enhancement because the current terms are not accepted: on the
// user-interface thread, mark the terms as pending (`tos_update_required` true, the accepted
// version removed, the pending version the stored current one, else "1.0"), save, and open the
// terms prompt with the reason "enhancement". Nothing is parked on this road, so accepting
// replays nothing; the user starts the enhancement again. Without an application object it does
// nothing. Any thread.
void _prompt_for_terms_acceptance();

namespace testing {
// How many times the core asked for the terms prompt since start.
std::int64_t terms_prompt_requests();
}  // namespace testing

}  // namespace velloq::ai_core
