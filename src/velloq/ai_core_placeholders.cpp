#include "velloq/ai_core_placeholders.h"

#include <atomic>

namespace velloq::ai_core {

namespace {
std::atomic<std::int64_t> g_requests{0};
}  // namespace

void _prompt_for_terms_acceptance() { g_requests.fetch_add(1); }

namespace testing {
std::int64_t terms_prompt_requests() { return g_requests.load(); }
}  // namespace testing

}  // namespace velloq::ai_core
