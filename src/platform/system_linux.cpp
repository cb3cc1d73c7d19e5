#include <unistd.h>

#include <cstdio>

#include "platform/system.h"

namespace platform {

namespace {

class LinuxSystem final : public System {
 public:
  std::optional<std::uint64_t> working_set_bytes() override {
    // statm's second field is the resident page count; one read, no parsing of status text.
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return std::nullopt;
    unsigned long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (n != 2) return std::nullopt;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page);
  }
};

std::unique_ptr<System>& slot() {
  static std::unique_ptr<System> impl = make_linux_system();
  return impl;
}

}  // namespace

std::unique_ptr<System> make_linux_system() { return std::make_unique<LinuxSystem>(); }

System& system() { return *slot(); }

void set_system(std::unique_ptr<System> impl) {
  slot() = impl ? std::move(impl) : make_linux_system();
}

}  // namespace platform
