#pragma once
// The menu icon table: the small images of the menu window, its sidebar and sections, built
// once per theme variant and kept for reuse.
//
// _get_menu_icons() answers a map from icon key to image. Every image is owned by the
// process-wide image cache PHOTOIMAGE_CACHE() (keyed by file and size), so each file is read
// and resized at most once per size until the caches are invalidated; a widget that shows an
// image only refers to it. A missing or unreadable file leaves its key without an image (a
// null QPixmap); no failure escapes.
//
// Files: the icons in velloq/ui/icons, the logos in velloq/ui, under the resource folder; the
// Custom Branding add-on's menu logo for the theme replaces a logo while its file exists.
// Every resize is the imaging module's Lanczos filter.
//
// User-interface thread only.

#include <QPixmap>
#include <QSize>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace toolbar {

// Icon key -> image; a null image where the file is missing or unreadable. `separator_h` is
// present only when its file exists.
using MenuIcons = std::map<std::string, QPixmap>;

// The table of the current variant: the same object on every call until the variant changes
// or the caches are invalidated.
std::shared_ptr<const MenuIcons> _get_menu_icons();

// Drops the stored table and empties the image cache; the next _get_menu_icons() builds both
// again (the add-on switches and settings panels call it after a change of artwork).
void invalidate_menu_icons_cache();

// "light" or "dark": CURRENT_THEME when it is one of them (trimmed, any case), else the setting
// `theme` the same way; "light" only for "light".
std::string _menu_icon_variant();

// The stored table and the variant it was built for (empty before the first build).
std::shared_ptr<const MenuIcons>& MENU_ICON_CACHE();
std::string& MENU_ICON_CACHE_VARIANT();

// ---- the image cache ----
// Plain loads are keyed (absolute path, size); generated hover images ("auto_hover", absolute
// path, size, brightness, contrast) and faded ones ("faded", absolute path, size, alpha), with
// the factors written with three decimals. The Appearance section's toolbar preview keeps its
// images here under kinds that begin with "tb_mock".
struct PhotoKey {
  std::string kind;  // empty for plain loads
  std::string path;
  QSize size;
  std::vector<std::string> factors;
  bool operator<(const PhotoKey& o) const;
  bool operator==(const PhotoKey& o) const = default;
};
std::map<PhotoKey, QPixmap>& PHOTOIMAGE_CACHE();

// ---- the loaders (each answers nothing for a missing file; failures give nothing) ----
inline constexpr double HOVER_BRIGHTNESS = 1.25;
inline constexpr double HOVER_CONTRAST = 1.05;
inline constexpr double FADED_ALPHA = 0.35;

// The file resized to `size`; nothing is cached for a file that does not exist or cannot be
// read.
std::optional<QPixmap> _load_plain(const std::filesystem::path& file, QSize size);
// The file named like `file` with "_hover" before the extension, at 20 x 20.
std::optional<QPixmap> _load_hover_file(const std::filesystem::path& file);
// velloq/ui/icons/<stem>_<variant>.png, else <stem>.png; the stem trimmed and a trailing ".png"
// (any case) dropped; an empty stem gives nothing.
std::optional<QPixmap> _load_themed(const std::string& stem, QSize size,
                                    const std::string& variant);
// The file's own hover file at that size when it loads; otherwise the file brightened and then
// contrasted by the factors (the resized file itself when that fails).
std::optional<QPixmap> _load_auto_hover(const std::filesystem::path& file, QSize size,
                                        double brightness = HOVER_BRIGHTNESS,
                                        double contrast = HOVER_CONTRAST);
// The file with every alpha value multiplied by `alpha` (clamped to 0..1) and cut to a whole
// number.
std::optional<QPixmap> _load_faded(const std::filesystem::path& file, QSize size,
                                   double alpha = FADED_ALPHA);
// The logo at height `height`: the width scaled with it (cut to whole pixels, at least 1; 110
// when the file reports no size), then kept within 96..`widest`, and resized to exactly that.
std::optional<QPixmap> _load_logo(const std::filesystem::path& file, int height, int widest);
// The logo's width before resizing, by the rule above.
int _logo_width(QSize image_size, int height, int widest);

}  // namespace toolbar
