#include "app/restart.h"

#include "addons/registry.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "core/logging.h"
#include "platform/system.h"

namespace app {

namespace {
const core::logging::Logger& log() {
  static const auto& logger = core::logging::get_logger("velloq.restart");
  return logger;
}
}  // namespace

bool restart_program() {
  using startup::call_out;
  call_out("_instance_release_for_restart", [] { instance::_instance_release_for_restart(); });
  bool started = false;
  call_out("start_own_executable_detached",
           [&] { started = platform::system().start_own_executable_detached(); });
  if (!started) {
    log().error("Restart failed: the program could not be started again");
    call_out("_instance_retake_after_failed_restart", [] {
      if (!instance::_instance_retake_after_failed_restart())
        log().warning("[INSTANCE] Another copy took the instance lock during the restart");
    });
    return false;
  }
  log().info("Restarting: a new copy of the program was started");
  // The add-ons' quit hook stops the local AI server this copy launched (the reset switched its
  // add-on off, so the new copy would never stop it); it runs only now that this copy ends, so a
  // restart that could not start leaves every add-on as it was.
  call_out("on_app_quit", [] { addons::registry().on_app_quit(); });
  startup::end_process(0);
  return true;
}

}  // namespace app
