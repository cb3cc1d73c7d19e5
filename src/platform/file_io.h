#pragma once
// Plain POSIX file output shared by the settings store, the log and the start-up trace.

#include <string_view>

namespace platform {

// Writes all of `data` to `fd`, retrying short writes and interruptions. False on any other
// failure, with errno telling why.
bool write_all(int fd, std::string_view data);

}  // namespace platform
