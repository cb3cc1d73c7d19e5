#pragma once
// Process and system services that the Windows build took from the OS. One interface, a real
// Linux implementation used by the program and a fake for tests.

#include <cstdint>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class System {
 public:
  virtual ~System() = default;
  // The process's resident set (the working set), in bytes; nothing when it cannot be read.
  virtual std::optional<std::uint64_t> working_set_bytes() = 0;

  // The per-user single-instance lock named `name`: true when this process holds it (now or
  // already), false when another process does, nothing when this system offers no such lock.
  // Throws std::runtime_error when the lock exists here but cannot be created. The lock lives in
  // the user's runtime folder, or in `fallback_dir` when there is none; it is not inherited by
  // child processes and goes away with the process.
  virtual std::optional<bool> try_acquire_instance_lock(std::string_view name,
                                                        const std::filesystem::path& fallback_dir) = 0;
  virtual void release_instance_lock() = 0;

  // Whether the peer of a connected loopback TCP socket runs as this process's user; nothing when
  // that cannot be told.
  virtual std::optional<bool> loopback_peer_is_same_user(int socket_fd) = 0;
};

// The implementation in use: the Linux one unless a test installed another.
System& system();
// Installs `impl` (nullptr restores the Linux one). Tests only; not thread-safe against use.
void set_system(std::unique_ptr<System> impl);

std::unique_ptr<System> make_linux_system();

}  // namespace platform
