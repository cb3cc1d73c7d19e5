#include "rewards/coin.h"

#include <algorithm>
#include <map>

#include "velloq/imaging.h"

namespace rewards {

namespace {

constexpr int AMBER_R = 245;
constexpr int AMBER_G = 158;
constexpr int AMBER_B = 11;

std::map<int, QPixmap>& cache() {
  static std::map<int, QPixmap> c;
  return c;
}

}  // namespace

QImage coin_image(const QImage& source, int size) {
  if (source.isNull() || size < 1) return QImage();
  const QImage rgba = source.convertToFormat(QImage::Format_ARGB32);
  const QImage small = velloq::imaging::resize_lanczos(rgba, size, size);
  if (small.isNull()) return QImage();
  const QImage px = small.convertToFormat(QImage::Format_ARGB32);
  QImage out(size, size, QImage::Format_ARGB32);
  for (int y = 0; y < size; ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(px.constScanLine(y));
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < size; ++x) {
      const QRgb p = in[x];
      // Luminance as an 8-bit grey image gives it (ITU-R 601-2 weights), inverted.
      const int lum = (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
      const int alpha = (255 - lum) * qAlpha(p) / 255;
      row[x] = qRgba(AMBER_R, AMBER_G, AMBER_B, std::clamp(alpha, 0, 255));
    }
  }
  return out;
}

std::optional<QPixmap> _rw_mk_coin_ph(const std::filesystem::path& icon_dir, int size) {
  if (const auto it = cache().find(size); it != cache().end()) return it->second;
  const auto source = velloq::imaging::decode_file(icon_dir / COIN_ICON_FILE);
  if (!source) return std::nullopt;
  const QImage coin = coin_image(*source, size);
  if (coin.isNull()) return std::nullopt;
  QPixmap pix = QPixmap::fromImage(coin);
  cache()[size] = pix;
  return pix;
}

namespace testing {

int coin_cache_size() {
  return static_cast<int>(cache().size());
}

void clear_coin_cache() {
  cache().clear();
}

}  // namespace testing

}  // namespace rewards
