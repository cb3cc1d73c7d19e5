#pragma once
// Process and system services that the Windows build took from the OS. One interface, a real
// Linux implementation used by the program and a fake for tests.

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

class System {
 public:
  virtual ~System() = default;
  // The process's resident set (the working set), in bytes; nothing when it cannot be read.
  virtual std::optional<std::uint64_t> working_set_bytes() = 0;
};

// The implementation in use: the Linux one unless a test installed another.
System& system();
// Installs `impl` (nullptr restores the Linux one). Tests only; not thread-safe against use.
void set_system(std::unique_ptr<System> impl);

std::unique_ptr<System> make_linux_system();

}  // namespace platform
