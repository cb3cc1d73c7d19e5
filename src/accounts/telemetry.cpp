#include "accounts/telemetry.h"

#include <thread>

#include "accounts/session.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "velloq/http_client.h"
#include "velloq/utils.h"

namespace accounts::telemetry {

namespace {

namespace http = velloq::http_client;

// ---- constants ----
constexpr const char* LOG_SESSION_PATH = "/log-session";
const http::Timeout EVENT_TIMEOUT{3.0, 3.0};

// One POST on a connection of its own; the reply is not read.
void post_record(const json& record) noexcept {
  try {
    const std::string base = core::_backend_base_url();
    if (base.empty()) return;
    http::Options options;
    options.json_body = record;
    (void)http::http_once("POST", base + LOG_SESSION_PATH, EVENT_TIMEOUT, {}, std::move(options));
  } catch (...) {
  }
}

}  // namespace

void log_event(const std::string& event_type, const json& event_data) {
  try {
    json record = json::object();
    // The token of the moment of the call, not of the moment the thread gets to send it: an
    // event raised just before sign-out still belongs to the signed-in account.
    record["token"] = session::current_token();
    record["event_type"] = event_type;
    record["event_data"] =
        event_data.is_object() && velloq::utils::truthy(event_data) ? event_data : json::object();
    auto body = [record = std::move(record)]() { post_record(record); };
    if (core::App* a = core::current()) {
      a->workers().start("telemetry:" + event_type, std::move(body));
    } else {
      std::thread(std::move(body)).detach();
    }
  } catch (...) {
  }
}

void log_session_end() {
  try {
    post_record(json{{"token", session::current_token()}, {"event_type", "session_end"}});
  } catch (...) {
  }
}

}  // namespace accounts::telemetry
