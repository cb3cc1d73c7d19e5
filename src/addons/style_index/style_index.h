#pragma once
// The `personal_style_index` add-on (Vidurera Ridir Aroziz) in the enhancement pipeline: every
// request gets the style brief and the most similar past pairs of its writing context, every
// successful enhancement is recorded (and its original embedded) on a worker of its own and
// gives the automatic Drive backup its chance, its settings panel shows the style profile with
// the backups, and switching the add-on off says that learning stops. Start-up puts it in place
// of its catalogue entry.

#include <memory>
#include <string>

#include "addons/addon.h"

namespace addons::style_index {

inline constexpr const char* ADDON_KEY = "personal_style_index";
inline constexpr const char* DISABLED_WARNING =
    "Vidurera Ridir Aroziz is off. Quorlan will stop learning your writing style.";

// The add-on's module.
std::shared_ptr<Addon> load_addon();

// The service base address of the hooks: the setting `backend_url` without trailing "/", else
// the enhancement core's current base address the same way; "" when neither is set.
std::string hook_base_url(const json& settings);

}  // namespace addons::style_index
