#pragma once
// The composition root's wiring: connects the modules that are built to the ports and hooks
// through which lower modules reach them (core/ports.h, the toolbar's controls, the shortcut
// actions, the trigger's writing-context source). A port whose module does not exist yet keeps
// its null implementation. User-interface thread, once at start-up.

namespace core {}

namespace core {
class App;
}  // namespace core

namespace app {

void connect_modules(core::App& app);

}  // namespace app
