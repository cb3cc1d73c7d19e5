#include "app/placeholders.h"

#include <QWidget>

#include "app/app.h"
#include "toolbar/reveal.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"


namespace accounts::reveal {
// Until the splash exists: what it hands the toolbar build. The window is withdrawn at opacity
// 0, asked to reveal after its layout on the quick path, and built after the splash's minimum
// display time.
void _post_login_reveal(QWidget* root, std::function<void()> start_mode_selector, int min_display_ms, bool) {
  if (!root || !start_mode_selector) return;
  toolbar::_invalidate_login_transition(root);
  root->setProperty("_login_screen_active", false);
  root->hide();
  velloq::ui::fade::set_window_alpha(root, 0.0);
  const qlonglong generation = root->property("_login_transition_generation").toLongLong();
  QPointer<QWidget> weak = root;
  const auto build = [weak, generation, start_mode_selector] {
    if (!weak || weak->property("_login_transition_generation").toLongLong() != generation ||
        weak->property("_login_screen_active").toBool())
      return;
    weak->setProperty("_reveal_after_layout", true);
    weak->setProperty("_perms_reveal_pending", false);
    weak->setProperty("_quick_reveal", true);
    start_mode_selector();
  };
  if (app::App* a = app::current()) a->after(min_display_ms, build);
  else build();
}
}  // namespace accounts::reveal


namespace toolbar {
void _destroy_shortcuts_map_overlay() {}
}  // namespace toolbar

namespace menu {
void _update_active_menu_from_cache() {}
}  // namespace menu

namespace addons::local_llm {
void _start_background_check() {}
std::atomic<bool> _cancel_requested{false};
void _stop_server() {}
}  // namespace addons::local_llm

namespace addons::inline_trigger {
void _update_settings_ref(app::App*) {}
void _apply_hook_state() {}
}  // namespace addons::inline_trigger

namespace onboarding {
QPointer<QWidget>& _ONBOARDING_WINDOW() {
  static QPointer<QWidget> window;
  return window;
}
}  // namespace onboarding
