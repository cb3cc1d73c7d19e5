#include "toolbar/modes.h"

#include "app/logging.h"

namespace toolbar {

// Stand-ins until the toolbar is built.
void set_fast_mode() { app::logging::print_line("[DEBUG] set_fast_mode (not built yet)"); }
void set_smart_mode() { app::logging::print_line("[DEBUG] set_smart_mode (not built yet)"); }
void set_manual_mode() { app::logging::print_line("[DEBUG] set_manual_mode (not built yet)"); }

}  // namespace toolbar
