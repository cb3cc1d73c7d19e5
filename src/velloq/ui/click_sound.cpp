#include "velloq/ui/click_sound.h"

#include <QVariant>
#include <QWidget>
#include <chrono>

#include "core/app.h"

namespace velloq::ui {

void _emit_click_sound_immediate() {
  QWidget* root = core::root_window();
  if (!root) return;
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  root->setProperty("_last_click_sound_event_at", now);
}

}  // namespace velloq::ui
