#pragma once
// The Rewards coin: the menu's call-to-action icon `menu_cta_rewards_dark.png` turned into an
// amber coin. The icon is resized with the Lanczos filter; its luminance, inverted and
// multiplied by its own alpha, becomes the alpha of an image whose every pixel is amber
// (245, 158, 11), so the icon's dark strokes on a transparent ground become amber strokes.
//
// User-interface thread (the cache is not locked).

#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <optional>

namespace rewards {

inline constexpr const char* COIN_ICON_FILE = "menu_cta_rewards_dark.png";
inline constexpr const char* COIN_EMOJI = "🪙";
inline constexpr const char* AMBER = "#F59E0B";

// The amber coin of an RGBA source image at size x size.
QImage coin_image(const QImage& source, int size);
// The coin of the given size from the icon in `icon_dir`, cached per size for the rest of the
// process; nothing when the file is missing or cannot be converted (nothing is cached then).
std::optional<QPixmap> _rw_mk_coin_ph(const std::filesystem::path& icon_dir, int size = 16);

namespace testing {
// How many coin images are cached, and forgetting them.
int coin_cache_size();
void clear_coin_cache();
}  // namespace testing

}  // namespace rewards
