#include "core/build_mode.h"

#include <cstdlib>

#include "core/logging.h"
#include "velloq/utils.h"

namespace core {

namespace {
#ifdef QUORLAN_BUILT_PROGRAM_DEFAULT
constexpr bool BUILT_PROGRAM_DEFAULT = QUORLAN_BUILT_PROGRAM_DEFAULT;
#else
constexpr bool BUILT_PROGRAM_DEFAULT = true;
#endif
}  // namespace

bool running_as_built_executable() {
  const char* v = std::getenv(BUILT_PROGRAM_ENV);
  if (v && !velloq::utils::trim(v).empty()) return logging::_flag_value_on(v);
  return BUILT_PROGRAM_DEFAULT;
}

}  // namespace core
