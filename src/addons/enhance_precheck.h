#pragma once
// The application object's entry to the add-ons' prechecks: may an enhancement or a Refine
// start? Fails open: when the registry cannot be reached or anything fails, the answer is yes.
// User-interface thread (a precheck may show a confirmation dialog).

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "addons/addon.h"

namespace addons {

// Where the precheck reads what it hands the add-ons besides the settings: the mode type, the
// account data cache's usage rows with their validity and day, the cache's refresh request and
// the warning toast. The modules that own them install these at start-up; a missing one reads
// as empty (no rows, not valid) or does nothing.
struct PrecheckSources {
  std::function<std::string()> mode_type;
  std::function<nlohmann::ordered_json()> cached_usage;
  std::function<bool()> usage_cache_valid;
  std::function<std::string()> usage_cache_last_day_key;
  addons::RefreshUsageFn refresh_user_info_cache_async;
  addons::ToastFn warn_toast;
};
void set_precheck_sources(PrecheckSources sources);

bool _budget_guardrail_precheck_and_reserve(const std::string& text = "", bool reserve = true);

}  // namespace addons
