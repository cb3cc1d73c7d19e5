#pragma once
// The program's image work: decoding the image files it ships or downloads (PNG, JPEG, ICO
// and WEBP, through Qt's image plugins), Lanczos resizing, and brightness, contrast and alpha
// adjustment. Results are QImages in Format_ARGB32, ready for QPixmap::fromImage.
//
// Qt's smooth scaling is bilinear; icons scaled down with it lose their edges, so resizing
// here is a Lanczos filter of our own (three lobes, widened by the scale factor when
// shrinking, on premultiplied colour so transparent pixels do not bleed their colour).

#include <QByteArray>
#include <QImage>
#include <filesystem>
#include <optional>

namespace velloq::imaging {

// The image in the file, or nothing when it is missing or unreadable. For an icon file with
// several sizes, the largest.
std::optional<QImage> decode_file(const std::filesystem::path& path);
std::optional<QImage> decode(const QByteArray& data);

// The image resized to width x height with the Lanczos filter; an empty image for an empty
// source or a size below 1.
QImage resize_lanczos(const QImage& source, int width, int height);

// Brightness: every colour channel times `factor` (0 black, 1 unchanged).
QImage adjust_brightness(const QImage& source, double factor);
// Contrast: every colour channel moved away from (factor > 1) or toward (factor < 1) the
// image's mean luminance; 0 gives a flat grey of that luminance, 1 the image unchanged.
QImage adjust_contrast(const QImage& source, double factor);
// Alpha: the alpha channel times `factor` (0 transparent, 1 unchanged).
QImage adjust_alpha(const QImage& source, double factor);

}  // namespace velloq::imaging
