#pragma once
// The `local_llm` add-on: enhancements on the user's own machine. Switched on it prepares the
// local AI engine (setup.h, server.h) and takes enhancements over through its route (route.h);
// its settings panel (panel.h) shows the setup's progress and removes the downloaded files.
//
// Start-up starts the setup check in the background while the add-on is on; quitting cancels a
// running setup and stops the local server, and loading the add-on registers that stop as an
// exit handler of the process as well.

#include <memory>
#include <nlohmann/json.hpp>

#include "addons/addon.h"

namespace addons::local_llm {

using json = nlohmann::ordered_json;

inline constexpr const char* ADDON_KEY = "local_llm";
// The removal's pause between the stop and the deletion, for the server's files to be let go.
inline constexpr int UNINSTALL_PAUSE_MS = 1500;

// The add-on's description for the Features section.
json addon_meta();

// Switching on: seeds the options, asks before the model's download (declined: the add-on is
// switched off again and nothing starts), removes a leftover partial model, resets a setup that
// is neither busy nor ready, and starts the setup in the background.
void local_on_enabled(const SwitchUi& ui);
// Switching off: cancels the setup, stops the server, resets the state to `idle`.
void local_on_disabled(const SwitchUi& ui);

// Removes the downloaded engine and model (the credit cache and the usage queue stay):
// {"ok": true}, or {"ok": false, "error": one line per folder that could not be deleted}.
// Blocks for the stop and a pause: run on a worker.
json _uninstall_local_llm();

// The add-on's module, put in place of its catalogue entry at start-up.
std::shared_ptr<Addon> load_addon();

}  // namespace addons::local_llm
