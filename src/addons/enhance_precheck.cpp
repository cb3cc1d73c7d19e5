#include "addons/enhance_precheck.h"

#include <memory>
#include <mutex>

#include "addons/registry.h"
#include "core/app.h"

namespace addons {

namespace {

std::mutex g_sources_mutex;
std::shared_ptr<const PrecheckSources> g_sources = std::make_shared<PrecheckSources>();

std::shared_ptr<const PrecheckSources> sources() {
  std::lock_guard lock(g_sources_mutex);
  return g_sources;
}

}  // namespace

void set_precheck_sources(PrecheckSources new_sources) {
  auto replacement = std::make_shared<const PrecheckSources>(std::move(new_sources));
  std::lock_guard lock(g_sources_mutex);
  g_sources = std::move(replacement);
}

bool _budget_guardrail_precheck_and_reserve(const std::string& text, bool reserve) {
  try {
    core::App* application = core::current();
    if (!application) return true;
    auto from = sources();
    addons::PrecheckRuntime runtime;
    runtime.settings = addons::SettingsRef::of_app(*application);
    runtime.text = text;
    if (from->mode_type) runtime.mode = from->mode_type();
    if (from->cached_usage) runtime.cached_usage = from->cached_usage();
    if (from->usage_cache_valid) runtime.usage_cache_valid = from->usage_cache_valid();
    if (from->usage_cache_last_day_key)
      runtime.usage_cache_last_day_key = from->usage_cache_last_day_key();
    runtime.refresh_user_info_cache_async = from->refresh_user_info_cache_async;
    runtime.warn_toast = from->warn_toast;
    runtime.save_settings = [application] { application->save_settings(); };
    return addons::registry().precheck_enhance(runtime, reserve);
  } catch (...) {
    return true;
  }
}

}  // namespace addons
