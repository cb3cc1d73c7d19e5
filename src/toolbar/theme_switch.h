#pragma once
// The switch between the dark and the light theme at run time, without restarting anything: the
// theme is saved and restyled, the toolbar is reskinned in place (its window, position and
// layout stay; only colours and artwork change), an open menu is rebuilt in the new colours on
// the section it showed, a hidden one is marked for a full rebuild at its next opening, and the
// shortcut map is drawn again.
//
// THEME_SWITCH_IN_PROGRESS (toolbar.h) is set from the start of a switch until its finishing
// step; the menu reads it while it rebuilds during the switch.
//
// User-interface thread only.

#include <QPixmap>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace toolbar {

// The wait before an open menu rebuilt on another section is sent back to its own.
inline constexpr int THEME_NAVIGATE_BACK_MS = 35;
// The size the reskin draws the brand icon at (builds draw it at BRAND_SIZE).
inline constexpr int RESKIN_BRAND_SIZE = 18;

// Switches `dark` to `light` and any other theme to `dark`, then reskins, refreshes the menu
// (a zero-delay call) and finishes (an idle call after it).
void toggle_theme();

// Recolours the built toolbar and gives its buttons, separators and brand icon the artwork of
// `theme`. False, with nothing done, when no toolbar has been built.
bool _reskin_toolbar(const std::string& theme);
// The menu's part of a switch: an open menu rebuilt in place, a hidden one marked.
void _refresh_menu_for_theme();
// The end of a switch: the flag cleared, the shortcut map drawn again, the toast, the event.
void _finish_theme_switch(const std::string& theme);

// "light" -> "Light", "dark" -> "Dark".
std::string theme_display_name(const std::string& theme);

// The reskin's images by (absolute file path, size); size 0 is the file's own size. Every image
// stays here for the life of the process, so a widget showing one never loses it.
using PhotoCache = std::map<std::pair<std::string, int>, QPixmap>;
PhotoCache& TOOLBAR_PHOTO_CACHE();
// An image through that cache, resized to size x size with Lanczos resampling (or at its own
// size for 0); nothing when the file is missing or cannot be read.
std::optional<QPixmap> load_toolbar_photo(const std::filesystem::path& path, int size);

}  // namespace toolbar
