#include "rewards/quest_check.h"

#include <nlohmann/json.hpp>
#include <string>

#include "accounts/session.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "core/process_state.h"
#include "rewards/quests.h"
#include "rewards/registry.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"

namespace rewards {

namespace http = velloq::http_client;
using json = nlohmann::ordered_json;

void _check_quests_after_enhance() {
  if (!core::ProcessState::rewards_enabled()) return;
  core::App* app = core::current();
  if (!app) return;
  const std::string token = accounts::session::current_token();
  if (token.empty()) return;
  app->workers().start("quest check", [token] {
    core::guarded("quest check", [&] {
      http::Options options;
      options.json_body = json{{"token", token}};
      const http::Response r = http::http_post(
          core::_backend_base_url() + QUESTS_PATH,
          http::Timeout(QUEST_CHECK_CONNECT_S, QUEST_CHECK_READ_S), {}, std::move(options));
      if (!r.ok() || r.status >= 400) return;
      const auto body = r.parse_json();
      if (!body || !body->is_object()) return;
      const json quests = body->value("quests", json::array());
      json settings;
      if (core::App* a = core::current()) settings = a->settings();
      registry::check_new_eligible(quests, settings, [](const std::vector<std::string>&) {
        if (core::App* a = core::current())
          a->ui_post(
              [] { core::guarded("quest toast", [] { velloq::ui::toasts::quest_toast(); }); });
      });
    });
  });
}

}  // namespace rewards
