#include "onboarding/state.h"

#include <array>

#include "core/app.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

// Where the account key comes from, in order of preference.
constexpr std::array<std::string_view, 3> ACCOUNT_KEY_SOURCES = {
    "onboarding_account_key", "last_login_email", "onboarding_force_auto_open_once_email"};

std::string account_key_of(const json& settings) {
  for (const auto key : ACCOUNT_KEY_SOURCES) {
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) continue;
    const std::string value = velloq::utils::lower_trimmed(it->get<std::string>());
    if (!value.empty()) return value;
  }
  return {};
}

std::string map_key(std::string_view base_key) {
  return std::string(base_key) + std::string(BY_ACCOUNT_SUFFIX);
}

}  // namespace

std::string _onboarding_account_key() {
  try {
    auto* app = core::current();
    if (!app) return {};
    return app->with_settings([](const json& s) { return account_key_of(s); });
  } catch (...) {
    return {};
  }
}

json _onboarding_state_get(std::string_view base_key, json fallback) {
  try {
    auto* app = core::current();
    if (!app) return fallback;
    return app->with_settings([&](const json& s) -> json {
      const std::string account = account_key_of(s);
      if (!account.empty()) {
        const auto map = s.find(map_key(base_key));
        if (map != s.end() && map->is_object()) {
          const auto entry = map->find(account);
          if (entry != map->end()) return *entry;  // a null entry still hides the flat value
        }
      }
      const auto flat = s.find(base_key);
      return flat != s.end() ? *flat : fallback;
    });
  } catch (...) {
    return fallback;
  }
}

void _onboarding_state_set(std::string_view base_key, json value) {
  try {
    auto* app = core::current();
    if (!app) return;
    app->with_settings([&](json& s) {
      s[std::string(base_key)] = value;
      const std::string account = account_key_of(s);
      if (account.empty()) return;
      json& map = s[map_key(base_key)];
      if (!map.is_object()) map = json::object();
      map[account] = std::move(value);
    });
  } catch (...) {
  }
}

}  // namespace onboarding
