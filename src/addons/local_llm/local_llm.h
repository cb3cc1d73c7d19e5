#pragma once
// The `local_llm` add-on as start-up and quit reach it: when the add-on is on, start-up starts
// the local AI engine's setup check in the background; quitting cancels a running setup and
// stops the local server. Its switch, settings panel and take-over route come with the add-on
// itself.

#include <memory>

#include "addons/addon.h"

namespace addons::local_llm {

inline constexpr const char* ADDON_KEY = "local_llm";

// The add-on's module, put in place of its catalogue entry at start-up.
std::shared_ptr<Addon> load_addon();

}  // namespace addons::local_llm
