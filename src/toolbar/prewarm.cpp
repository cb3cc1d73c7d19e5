#include "toolbar/prewarm.h"

#include <QWidget>
#include <utility>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/ports.h"
#include "toolbar/menu_icons.h"
#include "toolbar/reveal.h"
#include "velloq/ui/fade.h"

namespace toolbar {

namespace {

constexpr const char* DEEP_PREWARM_FLAG = "VELLOQ_MENU_DEEP_PREWARM";
constexpr const char* DEFAULT_SECTION = "overview";

bool current(const std::shared_ptr<RevealBuild>& build) {
  return build && build->_reveal_is_current();
}

// The menu window's opacity; an unreadable one counts as transparent.
double menu_alpha(QWidget* menu) {
  double alpha = 0.0;
  core::guarded("menu prewarm alpha", [&] { alpha = velloq::ui::fade::window_alpha(menu); });
  return alpha;
}

void schedule_walk(const std::shared_ptr<RevealBuild>& build, std::vector<std::string> sections) {
  core::App* a = core::current();
  if (!a) return;
  a->scheduler().idle([build, sections = std::move(sections)]() mutable {
    core::guarded("_prewarm_section_sequence",
                  [&] { _prewarm_section_sequence(build, std::move(sections)); });
  });
}

}  // namespace

const std::vector<std::string>& DEEP_PREWARM_SECTIONS() {
  static const std::vector<std::string> sections = {"addons", "rewards", "usage",   "account",
                                                    "help",   "about",   "overview"};
  return sections;
}

std::atomic<bool>& MENU_PREWARM_DONE() {
  static std::atomic<bool> done{false};
  return done;
}

std::atomic<bool>& MENU_PREWARM_ABORT() {
  static std::atomic<bool> abort{false};
  return abort;
}

std::atomic<int>& MENU_PREWARM_ATTEMPTS() {
  static std::atomic<int> attempts{0};
  return attempts;
}

void schedule_menu_prewarm(const std::shared_ptr<RevealBuild>& build) {
  if (MENU_PREWARM_DONE().load()) return;
  MENU_PREWARM_ATTEMPTS().store(0);
  core::TaskId first = 0, second = 0;
  if (build) {
    first = build->_schedule_reveal_job(PREWARM_FIRST_MS,
                                        [build] { _prewarm_when_toolbar_visible(build); });
    second = build->_schedule_reveal_job(PREWARM_SECOND_MS, [build] { _prewarm_if_needed(build); });
  }
  if (!first || !second) core::guarded("_prewarm_menu_once", [&] { _prewarm_menu_once(build); });
}

void _prewarm_when_toolbar_visible(const std::shared_ptr<RevealBuild>& build) {
  if (!current(build)) return;
  core::guarded("_prewarm_menu_once", [&] { _prewarm_menu_once(build); });
}

void _prewarm_if_needed(const std::shared_ptr<RevealBuild>& build) {
  if (!current(build) || MENU_PREWARM_ABORT().load()) return;
  if (core::menu_port().window()) return;
  core::guarded("_prewarm_menu_once", [&] { _prewarm_menu_once(build); });
}

void _prewarm_menu_once(const std::shared_ptr<RevealBuild>& build) {
  if (!current(build) || MENU_PREWARM_ABORT().load()) return;
  const int attempts = MENU_PREWARM_ATTEMPTS().fetch_add(1) + 1;
  core::guarded("_get_menu_icons", [] { _get_menu_icons(); });
  core::guarded("menu prewarm build", [] {
    core::menu_port().show(DEFAULT_SECTION, /*force_refresh=*/false, /*prewarm=*/true);
  });
  // A failed build counts as done too: the menu then builds on the user's first click.
  MENU_PREWARM_DONE().store(true);
  core::logging::_memory_log("menu.prewarm.done", {{"attempts", attempts}});
  if (core::logging::_env_flag(DEEP_PREWARM_FLAG)) schedule_walk(build, DEEP_PREWARM_SECTIONS());
}

void _prewarm_section_sequence(const std::shared_ptr<RevealBuild>& build,
                               std::vector<std::string> sections_left) {
  if (!current(build) || MENU_PREWARM_ABORT().load() || sections_left.empty()) return;
  core::MenuPort& menu = core::menu_port();
  QWidget* window = menu.window();
  if (!window || menu.is_open() || menu_alpha(window) > PREWARM_HIDDEN_ALPHA) return;
  core::guarded("menu prewarm alpha", [&] { velloq::ui::fade::set_window_alpha(window, 0.0); });
  const std::string key = sections_left.front();
  core::guarded("menu prewarm navigate", [&] { menu.navigate_to_section(key); });
  sections_left.erase(sections_left.begin());
  schedule_walk(build, std::move(sections_left));
}

namespace testing {
void reset_prewarm() {
  MENU_PREWARM_DONE().store(false);
  MENU_PREWARM_ABORT().store(false);
  MENU_PREWARM_ATTEMPTS().store(0);
}
}  // namespace testing

}  // namespace toolbar
