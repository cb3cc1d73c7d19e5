#pragma once
// The menu built hidden ahead of the user's first click on the toolbar's menu button, so that
// the first opening only shows the window. A toolbar build schedules it as one of its delayed
// jobs (under the build's reveal generation, so a newer build or the sign-in screen silences
// it): one step 1.8 s after the build and a second, which builds only when no menu window
// exists, 3.2 s after it. A build made through the post-sign-in splash schedules nothing, since
// the splash marks the prewarm done and prewarms the menu itself. Once the user has opened the
// menu (MENU_PREWARM_ABORT) no step does anything.
//
// With VELLOQ_MENU_DEEP_PREWARM on, the hidden menu is then walked through every section, one
// per idle moment, for as long as it stays hidden and unopened.
//
// The menu is reached through the application object's menu port. User-interface thread only,
// except the process-wide flags, which any thread may read.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace toolbar {

struct RevealBuild;

inline constexpr int PREWARM_FIRST_MS = 1800;
inline constexpr int PREWARM_SECOND_MS = 3200;
inline constexpr double PREWARM_HIDDEN_ALPHA = 0.02;
// The sections of the diagnostic walk, in order.
const std::vector<std::string>& DEEP_PREWARM_SECTIONS();

// The hidden menu has been built ahead in this process (the post-sign-in splash notes it before
// its build, which then schedules no prewarm of its own); never cleared.
std::atomic<bool>& MENU_PREWARM_DONE();
// Set by every call of the menu's toggle; never cleared. Pending prewarm steps stop on it.
std::atomic<bool>& MENU_PREWARM_ABORT();
// Prewarm attempts since the scheduling build.
std::atomic<int>& MENU_PREWARM_ATTEMPTS();

// The build's prewarm scheduling: nothing once the prewarm is done; otherwise the attempts
// start again from 0 and both steps are scheduled as the build's reveal jobs, and when that
// fails the hidden build runs at once.
void schedule_menu_prewarm(const std::shared_ptr<RevealBuild>& build);

// The steps, each doing nothing unless the build's reveal generation is current.
void _prewarm_when_toolbar_visible(const std::shared_ptr<RevealBuild>& build);
void _prewarm_if_needed(const std::shared_ptr<RevealBuild>& build);
// Unless the user opened the menu: counts the attempt, loads the menu icon table, builds the
// menu hidden at the default section and marks the prewarm done (also when the build failed),
// writes the memory record "menu.prewarm.done" with `attempts`, and starts the diagnostic walk
// at the next idle moment when VELLOQ_MENU_DEEP_PREWARM is on.
void _prewarm_menu_once(const std::shared_ptr<RevealBuild>& build);
// One step of the walk: shows the first of `sections_left` in the hidden menu (keeping it
// transparent) and schedules the rest for the next idle moment. It ends as soon as the build is
// no longer current, the user opened the menu, nothing is left, there is no menu window, the
// menu counts as open, or it is no longer transparent.
void _prewarm_section_sequence(const std::shared_ptr<RevealBuild>& build,
                               std::vector<std::string> sections_left);

namespace testing {
// The three process-wide values back to their start.
void reset_prewarm();
}  // namespace testing

}  // namespace toolbar
