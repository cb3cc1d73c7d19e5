#pragma once
// Hiding the toolbar (the root window) to a tray icon and bringing it back, and the one quit
// sequence every way of ending the program goes through. User-interface thread, except that
// quit_app may run on the instance server thread before the root window exists (its window
// steps then find no window).

#include <QImage>
#include <optional>

class QSystemTrayIcon;
class QWidget;

namespace app {

inline constexpr int RESTORE_ANNOUNCE_MS = 180;
inline constexpr int RESTORE_ANNOUNCE_RETRY_MS = 100;
inline constexpr int RESTORE_FALLBACK_MS = 120;
inline constexpr int RESTORE_FADE_RETRY_MS = 60;
inline constexpr int RESTORE_FADE_MAX_ATTEMPTS = 18;
inline constexpr int RESTORE_EDGE_MARGIN = 10;

// Whether the desktop has a system tray to show the icon in now.
bool tray_available();

// The tray icon while it is shown, else nullptr.
QSystemTrayIcon* tray_icon_obj();
// Takes the tray icon away and clears `is_in_tray`; the toolbar stays as it is (sign-out).
void _remove_tray_icon();
// The application icon, or a fully transparent 32 x 32 image when the file is missing or
// unreadable.
QImage create_tray_icon_image();
// Fades the toolbar out, withdraws it and shows the tray icon with its Show/Exit menu.
void minimize_to_tray(bool show_toast = true);
// Stops the tray icon and brings the toolbar back with a fade-in.
void show_window();
// The ordered quit; ends the process with exit code 0.
void quit_app(bool _skip_fade = false);
// The toolbar is laid out: the root window is larger than 10 x 10 and its canvas larger than
// 50 x 20, or a widget of its full or minimal layout is mapped.
bool _toolbar_ready(const QWidget* root);

namespace testing {
// Replaces the desktop's answer to tray_available() (nothing restores it).
void set_tray_available(std::optional<bool> available);
}  // namespace testing

}  // namespace app
