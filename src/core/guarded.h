#pragma once
// One helper that keeps a failure inside the step that caused it: slot bodies, timer callbacks
// and worker bodies run through it, so no exception ever crosses the event loop or a thread
// boundary. The failure is logged as an error record with what was being done.

#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

namespace core {

// Logs "<what> failed: <error>" at error level; never throws.
void log_guard_failure(std::string_view what, std::string_view error) noexcept;

// Runs fn; returns true when it ran to the end, false when it threw.
template <class F>
requires std::is_void_v<std::invoke_result_t<F>>
bool guarded(std::string_view what, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (const std::exception& e) {
    log_guard_failure(what, e.what());
  } catch (...) {
    log_guard_failure(what, "unknown error");
  }
  return false;
}

// Runs fn; returns its value, or nothing when it threw.
template <class F, class R = std::invoke_result_t<F>>
requires(!std::is_void_v<R>) std::optional<R> guarded(std::string_view what, F&& fn)
noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception& e) {
    log_guard_failure(what, e.what());
  } catch (...) {
    log_guard_failure(what, "unknown error");
  }
  return std::nullopt;
}

}  // namespace core
