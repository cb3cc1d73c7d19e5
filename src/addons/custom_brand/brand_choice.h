#pragma once
// Which image file the program loads for the toolbar's brand icon, the menu logo and the splash
// logo while the Custom Branding add-on may replace them: the user's file for the theme when the
// add-on is on and that file exists, else the program's own. Kept below the toolbar and the
// splash, which both ask it; the add-on's body sits above them.
//
// Any thread; every failure ends at the default path.

#include <string>

#include "addons/addon.h"

namespace addons::custom_brand {

inline constexpr const char* ADDON_KEY = "custom_brand_icon";

// The options of the six images, light and dark.
inline constexpr const char* ICON_LIGHT = "light_path";
inline constexpr const char* ICON_DARK = "dark_path";
inline constexpr const char* LOGO_LIGHT = "logo_light_path";
inline constexpr const char* LOGO_DARK = "logo_dark_path";
inline constexpr const char* STARTUP_LIGHT = "startup_logo_light_path";
inline constexpr const char* STARTUP_DARK = "startup_logo_dark_path";

enum class BrandImage { toolbar_icon, menu_logo, startup_logo };

// The file to load for `image` in the theme (`settings` is the whole settings record): the
// image's option for the theme when the add-on is on and the option names an existing file; for
// the splash, then the menu logo's option of the same theme under the same test; else
// `default_path`.
std::string choose_brand_file(const json& settings, BrandImage image, bool is_light,
                              const std::string& default_path);

// The menu logo and the splash logo, as the menu icon table and the splash ask for them.
std::string pick_brand_logo_path(const SettingsRef& settings, bool is_light,
                                 const std::string& default_path);
std::string pick_brand_startup_logo_path(const SettingsRef& settings, bool is_light,
                                         const std::string& default_path);

}  // namespace addons::custom_brand
