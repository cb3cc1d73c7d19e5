#include "pipeline/trigger.h"

#include <mutex>

#include "app/logging.h"

namespace pipeline {

namespace {
std::mutex g_source_mutex;
std::string g_last_invoke_source = "unknown";
}  // namespace

// Stand-in until the trigger is built: says that it was asked.
void trigger_ai_assistant() { app::logging::print_line("[DEBUG] trigger_ai_assistant (not built yet)"); }

std::string _LAST_INVOKE_SOURCE() {
  std::lock_guard lock(g_source_mutex);
  return g_last_invoke_source;
}

void set_last_invoke_source(const std::string& source) {
  std::lock_guard lock(g_source_mutex);
  g_last_invoke_source = source;
}

}  // namespace pipeline
