#include "core/guarded.h"

#include <string>

#include "core/logging.h"

namespace core {

void log_guard_failure(std::string_view what, std::string_view error) noexcept {
  try {
    logging::root_logger().error(std::string(what) + " failed: " + std::string(error));
  } catch (...) {
  }
}

}  // namespace core
