#pragma once
// The one road from a new session to a visible toolbar. A small branded splash opens on the
// monitor where the user signed in while the root window stays withdrawn; the account data
// refresh starts in the background; after a short minimum time the toolbar is built hidden and
// revealed after its first layout, and the splash goes once the toolbar is visible. Every
// delayed step captures the root window's `_login_transition_generation`: a sign-out, a sign-in
// window that opens or a newer transition makes the older one stand down. A transition that
// stands down closes the splash it created, and forgets the active splash only while that
// record still names its own splash.
//
// User-interface thread only, except where said.

#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QWidget;

namespace accounts::reveal {

inline constexpr int DEFAULT_MIN_MS = 280;
inline constexpr int SPLASH_WIDTH = 320;
inline constexpr int SPLASH_HEIGHT = 270;
inline constexpr int REFRESH_WAIT_MS = 350;
inline constexpr int WATCH_INTERVAL_MS = 15;
inline constexpr int WATCH_MAX_LOOKS = 36;
inline constexpr int PREWARM_DELAY_MS = 350;
inline constexpr int SPINNER_STEP_MS = 40;
inline constexpr int SPINNER_STEP_DEGREES = 14;

// The splash on screen.
struct StartupSplash {
  QPointer<QWidget> splash;
  QPointer<QLabel> logo_lbl;
  QPointer<QLabel> fallback_lbl;
  std::string bg;
  std::string accent;
  bool is_light = false;
};

// Moves the root window's `_login_transition_generation` on: every pending step of an older
// transition stands down (sign-out, a sign-in window that opens, a newer transition).
void _invalidate_login_transition(QWidget* root_win);

// The splash on screen, or none.
std::optional<StartupSplash>& ACTIVE_STARTUP_SPLASH();

// Runs the transition and returns at once. Without a root window the build is called directly.
void _post_login_reveal(QWidget* root, std::function<void()> start_mode_selector,
                        int min_ms = DEFAULT_MIN_MS, bool force_loading = false);

// The logo file to show for the variant: the theme's default file in velloq/ui/, unless the
// branding add-on answers another path. Never fails.
std::string _resolve_startup_logo_path(bool is_light = false);

// Re-reads the logo of the splash on screen (never enlarges a small logo). Never fails.
void refresh_active_startup_logo();

namespace testing {
// Replaces the account data refresh the worker runs (empty restores the real one).
void set_refresh(std::function<void()> refresh);
// Replaces the millisecond clock the minimum display time is measured on (empty: monotonic).
void set_clock(std::function<std::int64_t()> now_ms);
}  // namespace testing

}  // namespace accounts::reveal
