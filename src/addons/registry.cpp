#include "addons/registry.h"

#include <exception>

#include "addons/addon_keys.h"
#include "addons/modules.h"
#include "core/logging.h"
#include "velloq/utils.h"

namespace addons {

namespace {

const core::logging::Logger& log() {
  return core::logging::get_logger("addons.registry");
}

enum class Outcome { ran, not_implemented, failed };

// Runs one hook of one add-on: a missing hook and a failing hook are both skipped, the
// failure is logged.
template <class F>
Outcome call_hook(const std::string& key, std::string_view hook, F&& fn) {
  try {
    std::forward<F>(fn)();
    return Outcome::ran;
  } catch (const NotImplemented&) {
    return Outcome::not_implemented;
  } catch (const std::exception& e) {
    log().warning("Add-on '" + key + "' hook " + std::string(hook) + " failed: " + e.what());
  } catch (...) {
    log().warning("Add-on '" + key + "' hook " + std::string(hook) + " failed");
  }
  return Outcome::failed;
}

// Forwards a panel or switch hook: a missing hook is reported, failures pass to the caller.
template <class F>
bool forward_hook(F&& fn) {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (const NotImplemented&) {
    return false;
  }
}

std::atomic<Registry*> g_override{nullptr};

}  // namespace

const std::vector<AddonModule>& ADDON_MODULES() {
  static const std::vector<AddonModule> modules = {
      {"custom_brand_icon", load_custom_brand_icon},
      {"budget_guardrail", load_budget_guardrail},
      {"language_translation", load_language_translation},
      {"cloud_llm", load_cloud_llm},
      {"custom_api_key", load_custom_api_key},
      {"local_llm", load_local_llm},
      {"privacy_shield", load_privacy_shield},
      {"style_index", load_style_index},
      {"smart_word_guard", load_smart_word_guard},
      {"inline_trigger", load_inline_trigger},
      {"force_enhance_language", load_force_enhance_language},
      {"translate_while_enhancing", load_translate_while_enhancing},
  };
  return modules;
}

json _get_addon_config(const json& settings, std::string_view key) {
  if (!settings.is_object()) return json::object();
  auto configs = settings.find("addons_config");
  if (configs == settings.end() || !configs->is_object()) return json::object();
  auto entry = configs->find(std::string(key));
  if (entry == configs->end() || !entry->is_object()) return json::object();
  return *entry;
}

Registry::Registry(std::vector<AddonModule> modules, MutexGroups mutex_groups)
    : modules_(std::move(modules)), mutex_groups_(std::move(mutex_groups)) {}

void Registry::replace_module(std::string_view name, std::function<std::shared_ptr<Addon>()> load) {
  std::lock_guard lock(cache_mutex_);
  for (AddonModule& module : modules_)
    if (module.name == name) module.load = std::move(load);
  cache_.clear();
}

ModuleMap Registry::load_addon_modules() {
  std::lock_guard lock(cache_mutex_);
  if (!cache_.empty()) return cache_;
  ModuleMap loaded;
  for (const AddonModule& module : modules_) {
    try {
      std::shared_ptr<Addon> addon = module.load ? module.load() : nullptr;
      if (!addon) throw std::runtime_error("module has no add-on");
      std::string key = addon->key();
      if (key.empty()) throw std::runtime_error("module lacks ADDON_KEY");
      loaded.emplace_back(std::move(key), std::move(addon));
    } catch (const std::exception& e) {
      core::logging::print_line("[addons] Failed to load addon module '" + module.name +
                                "': " + e.what());
    } catch (...) {
      core::logging::print_line("[addons] Failed to load addon module '" + module.name +
                                "': unknown error");
    }
  }
  cache_ = loaded;
  return loaded;
}

std::shared_ptr<Addon> Registry::get_addon_module(std::string_view key) {
  try {
    for (auto& [k, addon] : load_addon_modules())
      if (k == key) return addon;
  } catch (...) {
  }
  return nullptr;
}

json Registry::load_addon_meta() {
  json all = json::object();
  for (auto& [key, addon] : load_addon_modules()) {
    json meta = addon->meta();
    if (!meta.is_object()) meta = json::object();
    if (!meta.contains("id")) meta["id"] = key;
    all[key] = std::move(meta);
  }
  return all;
}

json Registry::get_addon_meta(std::string_view key) {
  try {
    json all = load_addon_meta();
    auto it = all.find(std::string(key));
    if (it != all.end()) return *it;
  } catch (...) {
  }
  return json::object();
}

std::vector<std::string> Registry::enabled_addon_keys(const json& settings) {
  std::vector<std::string> keys;
  try {
    if (!settings.is_object()) return keys;
    auto switches = settings.find("addons");
    if (switches == settings.end() || !switches->is_object()) return keys;
    for (auto& [key, addon] : load_addon_modules()) {
      auto it = switches->find(key);
      if (it != switches->end() && velloq::utils::truthy(*it)) keys.push_back(key);
    }
  } catch (...) {
    keys.clear();
  }
  return keys;
}

std::vector<std::string> Registry::get_mutex_peers(std::string_view key) {
  for (auto& [group, members] : mutex_groups_) {
    if (!members.contains(std::string(key))) continue;
    std::vector<std::string> peers;
    for (const std::string& m : members)
      if (m != key) peers.push_back(m);
    return peers;
  }
  return {};
}

bool Registry::addon_has_settings(std::string_view key) {
  try {
    auto addon = get_addon_module(key);
    return addon && (addon->has_settings() || addon->has_hook(Hook::render_settings));
  } catch (...) {
    return false;
  }
}

bool Registry::render_addon_settings(std::string_view key, QWidget* parent, const PanelUi& ui) {
  auto addon = get_addon_module(key);
  if (!addon || !addon->has_hook(Hook::render_settings)) return false;
  return forward_hook([&] { addon->render_settings(parent, ui); });
}

void Registry::on_addon_enabled(std::string_view key, const SwitchUi& ui) {
  const std::string own(key);
  if (!mutex_switching_.contains(own)) {
    for (const std::string& peer : get_mutex_peers(own)) {
      if (mutex_switching_.contains(peer)) continue;
      mutex_switching_.insert(peer);
      try {
        ui.settings.update([&](json& s) {
          if (!s.contains("addons") || !s["addons"].is_object()) s["addons"] = json::object();
          s["addons"][peer] = false;
        });
      } catch (...) {
      }
      try {
        if (ui.save_settings) ui.save_settings();
      } catch (...) {
      }
      try {
        if (auto other = get_addon_module(peer)) forward_hook([&] { other->on_disabled(ui); });
      } catch (...) {
      }
      mutex_switching_.erase(peer);
    }
  }
  if (auto addon = get_addon_module(key)) forward_hook([&] { addon->on_enabled(ui); });
}

void Registry::on_addon_disabled(std::string_view key, const SwitchUi& ui) {
  if (auto addon = get_addon_module(key)) forward_hook([&] { addon->on_disabled(ui); });
}

void Registry::apply_addon_side_effects(std::string_view key, const SideEffectsUi& ui) {
  if (auto addon = get_addon_module(key)) forward_hook([&] { addon->apply_side_effects(ui); });
}

std::vector<std::pair<std::string, std::shared_ptr<Addon>>> Registry::enabled_modules(
    const SettingsRef& settings) {
  std::vector<std::pair<std::string, std::shared_ptr<Addon>>> result;
  // Modules are loaded before the settings lock is taken, so a loader never waits on it.
  const ModuleMap modules = load_addon_modules();
  const json switches = settings.read([](const json& s) {
    auto it = s.is_object() ? s.find("addons") : s.end();
    return (it != s.end() && it->is_object()) ? *it : json::object();
  });
  for (const auto& [key, addon] : modules) {
    auto it = switches.find(key);
    if (it != switches.end() && velloq::utils::truthy(*it)) result.emplace_back(key, addon);
  }
  return result;
}

void Registry::apply_ai_payload_addons(json& request, const SettingsRef& settings) {
  if (!request.is_object() || !settings.valid()) return;
  if (!settings.read([](const json& s) { return s.is_object(); })) return;
  for (auto& [key, addon] : enabled_modules(settings)) {
    const json options = settings.read([&](const json& s) { return _get_addon_config(s, key); });
    call_hook(key, "apply_ai_payload",
              [&] { addon->apply_ai_payload(request, settings, options); });
  }
}

bool Registry::precheck_enhance(const PrecheckRuntime& runtime, bool reserve) {
  for (auto& [key, addon] : enabled_modules(runtime.settings)) {
    bool allowed = true;
    // A failing precheck allows: call_hook leaves `allowed` true.
    call_hook(key, "precheck_enhance",
              [&] { allowed = addon->precheck_enhance(runtime, reserve); });
    if (!allowed) {
      // The request goes no further: what earlier prechecks reserved for it is given back.
      if (runtime.undo_when_blocked) {
        auto& undo = *runtime.undo_when_blocked;
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
          call_hook(key, "precheck_enhance undo", [&] {
            if (*it) (*it)();
          });
        undo.clear();
      }
      return false;
    }
  }
  return true;
}

std::optional<json> Registry::enhance_override(const OverrideRuntime& runtime, json* request,
                                               const ChunkCallback& on_chunk) {
  json own_empty = json::object();
  json& shared = request ? *request : (runtime.payload ? *runtime.payload : own_empty);
  for (auto& [key, addon] : enabled_modules(runtime.settings)) {
    const json options =
        runtime.settings.read([&](const json& s) { return _get_addon_config(s, key); });
    OverrideAnswer answer;
    // A failing take-over declines.
    if (call_hook(key, "enhance_override", [&] {
          answer = addon->enhance_override(runtime, shared, runtime.settings, options, on_chunk);
        }) != Outcome::ran)
      continue;
    if (auto* text = std::get_if<std::string>(&answer)) {
      std::string trimmed = velloq::utils::trim(*text);
      if (trimmed.empty()) continue;
      return json{{"enhanced_text", trimmed}, {"provider", key}};
    }
    if (auto* record = std::get_if<json>(&answer)) {
      if (!record->is_object()) continue;
      json result = *record;
      if (!result.contains("provider") || result["provider"].is_null()) result["provider"] = key;
      return result;
    }
  }
  return std::nullopt;
}

void Registry::on_enhance_completed(const CompletedRuntime& runtime) {
  for (auto& [key, addon] : enabled_modules(runtime.settings))
    call_hook(key, "on_enhance_completed", [&] { addon->on_enhance_completed(runtime); });
}

void Registry::on_enhance_failed(const FailedRuntime& runtime) {
  for (auto& [key, addon] : enabled_modules(runtime.settings))
    call_hook(key, "on_enhance_failed", [&] { addon->on_enhance_failed(runtime); });
}

void Registry::on_usage_refreshed(const UsageRuntime& runtime) {
  for (auto& [key, addon] : enabled_modules(runtime.settings))
    call_hook(key, "on_usage_refreshed", [&] { addon->on_usage_refreshed(runtime); });
}

void Registry::on_app_start(const SettingsRef& settings) {
  for (auto& [key, addon] : enabled_modules(settings))
    call_hook(key, "on_app_start", [&] { addon->on_app_start(settings); });
}

void Registry::apply_hook_state(const SettingsRef& settings) {
  for (auto& [key, addon] : load_addon_modules())
    call_hook(key, "apply_hook_state", [&] { addon->apply_hook_state(settings); });
}

void Registry::on_app_quit() {
  for (auto& [key, addon] : load_addon_modules())
    call_hook(key, "on_app_quit", [&] { addon->on_app_quit(); });
}

Registry& registry() {
  if (Registry* replacement = g_override.load()) return *replacement;
  static Registry process_registry(ADDON_MODULES());
  return process_registry;
}

ScopedRegistry::ScopedRegistry(Registry& replacement)
    : previous_(g_override.exchange(&replacement)) {}
ScopedRegistry::~ScopedRegistry() {
  g_override.store(previous_);
}

}  // namespace addons
