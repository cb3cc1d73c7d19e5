#include "velloq/ai_core_placeholders.h"

#include <atomic>
#include <exception>

#include "accounts/terms_prompt.h"
#include "app/app.h"
#include "app/logging.h"
#include "velloq/utils.h"

namespace velloq::ai_core {

namespace {

constexpr const char* PROMPT_REASON = "enhancement";
constexpr const char* DEFAULT_PENDING_VERSION = "1.0";

std::atomic<std::int64_t> g_requests{0};

const app::logging::Logger& log() {
  static const auto& logger = app::logging::get_logger("velloq.ai_core");
  return logger;
}

void log_failure(const char* message, const std::exception* e) {
  log().log_with_trace(app::logging::Level::ERROR, message, e ? e->what() : "unknown error");
}

// User-interface thread: the terms marked pending and saved, then the prompt.
void mark_pending_and_prompt() {
  try {
    app::App* a = app::current();
    if (!a) return;
    a->with_settings([](nlohmann::ordered_json& s) {
      std::string pending;
      if (const auto it = s.find("tos_current_version"); it != s.end() && it->is_string())
        pending = utils::trim(it->get<std::string>());
      s["tos_update_required"] = true;
      s.erase("tos_accepted_version");
      s["tos_pending_version"] = pending.empty() ? std::string(DEFAULT_PENDING_VERSION) : pending;
    });
    a->save_settings();
    accounts::terms::_show_tos_prompt({}, {}, PROMPT_REASON);
  } catch (const std::exception& e) {
    log_failure("Could not open TOS prompt after backend consent rejection", &e);
  } catch (...) {
    log_failure("Could not open TOS prompt after backend consent rejection", nullptr);
  }
}

}  // namespace

void _prompt_for_terms_acceptance() {
  g_requests.fetch_add(1);
  try {
    app::App* a = app::current();
    if (!a) return;
    a->ui_post(mark_pending_and_prompt);
  } catch (const std::exception& e) {
    log_failure("Could not schedule TOS prompt after backend consent rejection", &e);
  } catch (...) {
    log_failure("Could not schedule TOS prompt after backend consent rejection", nullptr);
  }
}

namespace testing {
std::int64_t terms_prompt_requests() {
  return g_requests.load();
}
}  // namespace testing

}  // namespace velloq::ai_core
