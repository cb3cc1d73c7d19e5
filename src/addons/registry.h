#pragma once
// The add-on registry: the only way the rest of the program reaches the add-ons. It knows the
// compiled-in add-on modules in their fixed order, loads them once, answers questions about
// them, forwards the Features section's switches and settings panels, and dispatches the
// pipeline hooks to the add-ons that are switched on, in registry order, so that one add-on's
// failure never stops the others or the enhancement.
//
// Which add-ons are on is never cached: every dispatch reads the `addons` map anew from the
// settings it is given.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addons/addon.h"

namespace addons {

// One compiled-in add-on module: its name and how to load it. Loading may fail (throw).
struct AddonModule {
  std::string name;
  std::function<std::shared_ptr<Addon>()> load;
};

// The compiled-in modules in registry order.
const std::vector<AddonModule>& ADDON_MODULES();

using ModuleMap = std::vector<std::pair<std::string, std::shared_ptr<Addon>>>;  // registry order
using MutexGroups = std::map<std::string, std::set<std::string>>;

class Registry {
 public:
  explicit Registry(std::vector<AddonModule> modules, MutexGroups mutex_groups = {});

  // Puts the add-on of a module that is built in place of its catalogue entry (start-up wires
  // each built add-on so, the registry itself knows only the contract). The module keeps its
  // place in the order; the next lookup loads it. Before the first hook dispatch.
  void replace_module(std::string_view name, std::function<std::shared_ptr<Addon>()> load);

  // ---- lookup (any thread) ----
  // Loads on first use; a load that found nothing is tried again next time.
  ModuleMap load_addon_modules();
  std::shared_ptr<Addon> get_addon_module(std::string_view key);
  // Key -> a copy of its META with `id` filled in, in registry order; built afresh each call.
  json load_addon_meta();
  // A copy of one META, or an empty record.
  json get_addon_meta(std::string_view key);
  // The keys that are on in settings["addons"], in registry order.
  std::vector<std::string> enabled_addon_keys(const json& settings);
  std::vector<std::string> get_mutex_peers(std::string_view key);
  bool addon_has_settings(std::string_view key);

  // ---- settings panels and switches (user-interface thread; failures pass to the caller) ----
  bool render_addon_settings(std::string_view key, QWidget* parent, const PanelUi& ui);
  void on_addon_enabled(std::string_view key, const SwitchUi& ui);
  void on_addon_disabled(std::string_view key, const SwitchUi& ui);
  void apply_addon_side_effects(std::string_view key, const SideEffectsUi& ui);

  // ---- dispatchers (failures of one hook are skipped) ----
  void apply_ai_payload_addons(json& request, const SettingsRef& settings);
  bool precheck_enhance(const PrecheckRuntime& runtime, bool reserve = true);
  // The first engine's answer as an override_result, or nothing. `request` is the shared
  // request record the engines may change; null means the runtime's payload.
  std::optional<json> enhance_override(const OverrideRuntime& runtime, json* request = nullptr,
                                       const ChunkCallback& on_chunk = {});
  void on_enhance_completed(const CompletedRuntime& runtime);
  void on_enhance_failed(const FailedRuntime& runtime);
  void on_usage_refreshed(const UsageRuntime& runtime);
  // Start-up and quit (see the hooks of the same names in addons/addon.h).
  void on_app_start(const SettingsRef& settings);
  void apply_hook_state(const SettingsRef& settings);
  void on_app_quit();

 private:
  std::vector<std::pair<std::string, std::shared_ptr<Addon>>> enabled_modules(
      const SettingsRef& settings);

  std::vector<AddonModule> modules_;
  MutexGroups mutex_groups_;
  std::mutex cache_mutex_;
  ModuleMap cache_;
  std::set<std::string> mutex_switching_;  // user-interface thread only
};

// An add-on's options: settings["addons_config"][key] when that is a record, else {}.
json _get_addon_config(const json& settings, std::string_view key);

// The registry of the process (the compiled-in modules).
Registry& registry();

// Makes `replacement` the registry of the process for one scope (tests).
class ScopedRegistry {
 public:
  explicit ScopedRegistry(Registry& replacement);
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

 private:
  Registry* previous_;
};

}  // namespace addons
