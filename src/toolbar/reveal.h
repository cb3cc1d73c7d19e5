#pragma once
// How a toolbar build becomes visible. A build is laid out while transparent when the window
// is withdrawn, nearly transparent, has never been shown, or a caller asked for a reveal after
// layout; it is revealed once its layout has a real size. Every build starts a new reveal
// generation: the jobs of an older build, and every job while the sign-in screen is active, do
// nothing. A ladder of failsafes forces the toolbar visible when no reveal happened.
//
// Root window properties: `_toolbar_reveal_generation`, `_login_transition_generation`
// (whole numbers), `_toolbar_reveal_jobs` (QVariantList of task ids), `_layout_finalize_job`,
// `_layout_finalize_job2`, `_startup_icon_retry_job` (task id, 0 for none), the flags
// `_reveal_after_layout`, `_quick_reveal`, `_perms_reveal_pending`, `_login_screen_active`,
// `_debug_reveal_logged`, and `_reveal_ready_tries`.
//
// User-interface thread only.

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/scheduler.h"

class QWidget;

namespace toolbar {

// Timings of the sequence, in ms from the start of a build unless said otherwise.
inline constexpr int QUICK_FINALIZE_MS = 50;
inline constexpr int QUICK_SAFETY_MS = 1500;
inline constexpr int SAFETY_REVEAL_MS = 3000;
inline constexpr int PLAIN_PASS_MS = 25;
inline constexpr int PLAIN_PASS2_MS = 200;
inline constexpr int READY_RETRY_MS = 20;
inline constexpr int READY_MAX_TRIES = 20;
inline constexpr int FALLBACK_TOGGLE_MS = 120;
inline constexpr int FORCE_SHOW_MS[] = {250, 800};
inline constexpr int FORCE_REVEAL_MS[] = {1200, 3200};
inline constexpr int HARD_REVEAL_MS = 2200;
inline constexpr int ICON_RETRY_MS = 550;
inline constexpr int ICON_MAX_RETRIES = 10;
inline constexpr double VISIBLE_ALPHA = 0.2;

// While hidden the root window is parked here; a position of PARKED_LIMIT or less on either
// axis means "parked", never a place the user chose.
inline constexpr int PARKED_X = -10000;
inline constexpr int PARKED_Y = -10000;
inline constexpr int PARKED_LIMIT = -5000;

// Whether the root window sits at its parked place (either axis at PARKED_LIMIT or less).
bool is_parked(const QPoint& pos);
// Whether the toolbar has been seen in this process: the root window shown, away from its
// parked place, at an opacity of 0.2 or more. Noted on its shows and moves and by
// note_revealed(); a window manager that moves a transparent parked window does not count.
bool was_revealed(const QWidget* root);
// Notes the reveal when the root window stands visible now; `force` notes it regardless of
// opacity (a fade-in that has just begun).
void note_revealed(QWidget* root, bool force = false);

// Advances the reveal generation and cancels every pending job of the current build. Nothing
// happens without a window.
void _cancel_toolbar_reveal_jobs(QWidget* root_win);

// The toolbar has been revealed at least once in this process.
bool TOOLBAR_HAS_SHOWN_ONCE();

// What one build hands the reveal sequence: its generation and whether it is hidden, with the
// size its latest layout run computed.
struct RevealBuild {
  QPointer<QWidget> root;
  std::int64_t generation = 0;
  bool hidden = false;
  bool first_show = false;
  QSize size;  // W x H of the latest layout run
  // Layout work the finalize pass repeats: the typing dot and the background redraw.
  std::function<void()> relayout_decorations;

  // The build's generation is current and the sign-in screen is not active.
  bool _reveal_is_current() const;
  // Schedules fn under this build's generation; 0 when scheduling failed.
  core::TaskId _schedule_reveal_job(int delay_ms, std::function<void()> fn);
};

// Decides whether a build stays hidden and prepares the window for it.
void decide_hidden_build(RevealBuild& build);
// Hidden builds: false when the build must end for an icon retry.
bool core_icons_ready_or_retry(RevealBuild& build, bool every_core_icon_has_image,
                               std::function<void()> rebuild);
// The end of every layout run: the finalize passes.
void schedule_finalize(const std::shared_ptr<RevealBuild>& build);
// The end of a build: alpha, failsafes, the close request, the show.
void finish_build(const std::shared_ptr<RevealBuild>& build);
// The finalize pass; exposed for the reveal sequence's own tests.
void _finalize_layout(const std::shared_ptr<RevealBuild>& build, bool reveal_now);

// The build's account data prefetch (without the start-up repeat).
void _prefetch_account_data();

namespace testing {
// Forgets the process-wide reveal values.
void reset_reveal();
// Replaces the account data refresh the sequence asks for; the function gets the callback to
// run once the refresh ends (empty for the build's prefetch). Empty restores the real one.
void set_account_refresh(std::function<void(std::function<void()>)> refresh);
}  // namespace testing

}  // namespace toolbar
