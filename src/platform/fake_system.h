#pragma once
// Test double for platform::System: values the test sets, nothing read from the machine.

#include <atomic>

#include "platform/system.h"

namespace platform {

class FakeSystem final : public System {
 public:
  std::optional<std::uint64_t> working_set = std::nullopt;
  std::optional<std::uint64_t> working_set_bytes() override { return working_set; }
};

}  // namespace platform
