#include "velloq/imaging.h"

#include <gtest/gtest.h>

#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "support/test_env.h"

namespace {

namespace im = velloq::imaging;

// ---- an independent reference: the two-dimensional Lanczos sum, pixel by pixel ----

double ref_kernel(double x) {
  x = std::fabs(x);
  if (x >= 3.0) return 0.0;
  if (x < 1e-12) return 1.0;
  const double pi = std::numbers::pi;
  return 3.0 * std::sin(pi * x) * std::sin(pi * x / 3.0) / (pi * pi * x * x);
}

// One output pixel as premultiplied (r, g, b, a) from every source pixel at once.
std::array<double, 4> reference_pixel(const QImage& src, int out_w, int out_h, int ox, int oy) {
  const double sx = static_cast<double>(src.width()) / out_w;
  const double sy = static_cast<double>(src.height()) / out_h;
  const double fx = std::max(1.0, sx), fy = std::max(1.0, sy);
  const double cx = (ox + 0.5) * sx, cy = (oy + 0.5) * sy;
  std::array<double, 4> acc{};
  double total = 0.0;
  for (int y = 0; y < src.height(); ++y) {
    const double wy = ref_kernel((y + 0.5 - cy) / fy);
    if (wy == 0.0) continue;
    for (int x = 0; x < src.width(); ++x) {
      const double w = wy * ref_kernel((x + 0.5 - cx) / fx);
      if (w == 0.0) continue;
      const QColor c = src.pixelColor(x, y);
      const double a = c.alpha();
      acc[0] += w * c.red() * a / 255.0;
      acc[1] += w * c.green() * a / 255.0;
      acc[2] += w * c.blue() * a / 255.0;
      acc[3] += w * a;
      total += w;
    }
  }
  for (double& v : acc) v /= total;
  acc[3] = std::clamp(acc[3], 0.0, 255.0);
  for (int i = 0; i < 3; ++i) acc[i] = std::clamp(acc[i], 0.0, acc[3]);
  return acc;
}

// A hard vertical edge, a red diagonal and a translucent corner: what resampling filters differ on.
QImage test_pattern() {
  QImage img(20, 16, QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      QColor c = x < 9 ? QColor(20, 20, 20) : QColor(240, 240, 240);
      if (x == y) c = QColor(220, 30, 30);
      if (x >= 15 && y >= 11) c = QColor(0, 0, 255, 64);
      img.setPixelColor(x, y, c);
    }
  }
  return img;
}

TEST(Lanczos, MatchesTheDirectSumAndDiffersFromBilinear) {
  const QImage src = test_pattern();
  for (const QSize size : {QSize(7, 5), QSize(33, 29), QSize(20, 9)}) {
    const QImage out = im::resize_lanczos(src, size.width(), size.height());
    ASSERT_EQ(out.size(), size);
    const QImage bilinear = src.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32);
    int worst = 0, bilinear_gap = 0;
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) {
        const auto ref = reference_pixel(src, size.width(), size.height(), x, y);
        const QColor got = out.pixelColor(x, y);
        const double a = got.alpha();
        const double mine[4] = {got.red() * a / 255.0, got.green() * a / 255.0,
                                got.blue() * a / 255.0, a};
        for (int c = 0; c < 4; ++c)
          worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(mine[c] - ref[c]))));
        const QColor bl = bilinear.pixelColor(x, y);
        bilinear_gap =
            std::max({bilinear_gap, std::abs(bl.red() - got.red()),
                      std::abs(bl.green() - got.green()), std::abs(bl.blue() - got.blue())});
      }
    }
    EXPECT_LE(worst, 2) << size.width() << "x" << size.height();
    EXPECT_GE(bilinear_gap, 10) << size.width() << "x" << size.height();
  }
}

TEST(Lanczos, TransparentPixelsLendNoColourAndEmptyRequestsGiveNothing) {
  QImage src(12, 12, QImage::Format_ARGB32);
  src.fill(QColor(255, 0, 0, 0));  // invisible red
  for (int y = 0; y < 12; ++y)
    for (int x = 6; x < 12; ++x) src.setPixelColor(x, y, QColor(0, 0, 255));
  const QImage out = im::resize_lanczos(src, 5, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      const QColor c = out.pixelColor(x, y);
      if (c.alpha() > 8) {
        EXPECT_LE(c.red(), 2) << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(im::resize_lanczos(src, 0, 5).isNull());
  EXPECT_TRUE(im::resize_lanczos(QImage(), 5, 5).isNull());
}

TEST(ImageAdjustments, ScaleChannelsAroundTheirReference) {
  QImage img(2, 1, QImage::Format_ARGB32);
  img.setPixelColor(0, 0, QColor(0, 0, 0));
  img.setPixelColor(1, 0, QColor(255, 255, 255));
  struct Case {
    const char* what;
    QImage result;
    QColor first, second;
  };
  QImage mixed(1, 1, QImage::Format_ARGB32);
  mixed.setPixelColor(0, 0, QColor(200, 100, 50, 255));
  const Case cases[] = {
      {"brightness 0.5", im::adjust_brightness(img, 0.5), QColor(0, 0, 0), QColor(128, 128, 128)},
      {"brightness 2 clamps", im::adjust_brightness(mixed, 2.0), QColor(255, 200, 100), QColor()},
      // The mean luminance of black and white is 127.5, taken as 128.
      {"contrast 0.5", im::adjust_contrast(img, 0.5), QColor(64, 64, 64), QColor(192, 192, 192)},
      {"contrast 0 is flat grey", im::adjust_contrast(img, 0.0), QColor(128, 128, 128),
       QColor(128, 128, 128)},
      {"contrast 1 unchanged", im::adjust_contrast(img, 1.0), QColor(0, 0, 0),
       QColor(255, 255, 255)},
      {"alpha 0.5", im::adjust_alpha(img, 0.5), QColor(0, 0, 0, 128), QColor(255, 255, 255, 128)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result.pixelColor(0, 0), c.first) << c.what;
    if (c.second.isValid()) {
      EXPECT_EQ(c.result.pixelColor(1, 0), c.second) << c.what;
    }
  }
}

TEST(ImageDecoding, ReadsPngJpegIcoAndWebp) {
  testsupport::TempDir dir;
  QImage img(32, 24, QImage::Format_ARGB32);
  img.fill(QColor(16, 185, 129));
  for (const char* format : {"png", "jpg", "ico", "webp"}) {
    const auto path = dir.path() / (std::string("sample.") + format);
    QImageWriter writer(QString::fromStdString(path.string()), format);
    ASSERT_TRUE(writer.write(img)) << format << ": " << writer.errorString().toStdString();
    const auto decoded = im::decode_file(path);
    ASSERT_TRUE(decoded) << format;
    EXPECT_EQ(decoded->size(), img.size()) << format;
    const QColor c = decoded->pixelColor(16, 12);
    EXPECT_NEAR(c.red(), 16, 6) << format;
    EXPECT_NEAR(c.green(), 185, 6) << format;
    EXPECT_NEAR(c.blue(), 129, 6) << format;
  }
  testsupport::write_file(dir.path() / "broken.png", "not an image");
  EXPECT_FALSE(im::decode_file(dir.path() / "broken.png"));
  EXPECT_FALSE(im::decode_file(dir.path() / "missing.png"));
}

}  // namespace
