#pragma once
// Whether this process runs as the built program or as a development run. The two differ in
// the single-instance takeover, the start-up visibility fail-safe, the start-at-login command
// and the update hand-over.
//
// The build decides (CMake option QUORLAN_BUILT_PROGRAM, on by default); the environment
// variable QUORLAN_BUILT_PROGRAM, when set and not empty, overrides it for one process:
// on by the diagnostic flag rule ("1", "yes", "on", "true"), off for anything else ("0").

namespace core {

inline constexpr const char* BUILT_PROGRAM_ENV = "QUORLAN_BUILT_PROGRAM";

// Read at every call, so tests can switch it for one case.
bool running_as_built_executable();

}  // namespace core
