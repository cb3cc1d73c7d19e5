#include "velloq/imaging.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace velloq::imaging {

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos(double x) {
  return std::fabs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// For each output index along one axis: the first input index and the normalised weights.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Taps> axis_taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;
  const double widen = std::max(scale, 1.0);
  const double support = kLobes * widen;
  std::vector<Taps> taps(out);
  for (int i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(center - support)));
    const int hi = std::min(in, static_cast<int>(std::ceil(center + support)));
    Taps& t = taps[i];
    t.first = lo;
    double sum = 0.0;
    for (int j = lo; j < hi; ++j) {
      const double w = lanczos((j + 0.5 - center) / widen);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0)
      for (double& w : t.weights) w /= sum;
  }
  return taps;
}

// Premultiplied RGBA as doubles, row by row.
struct Plane {
  int width = 0, height = 0;
  std::vector<double> px;  // 4 per pixel: r, g, b, a (0..255, colour premultiplied)
  double* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

Plane to_plane(const QImage& src) {
  const QImage img = src.convertToFormat(QImage::Format_ARGB32);
  Plane p{img.width(), img.height(),
          std::vector<double>(static_cast<std::size_t>(img.width()) * img.height() * 4)};
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = line[x];
      const double a = qAlpha(c);
      double* d = p.at(x, y);
      d[0] = qRed(c) * a / 255.0;
      d[1] = qGreen(c) * a / 255.0;
      d[2] = qBlue(c) * a / 255.0;
      d[3] = a;
    }
  }
  return p;
}

int to_byte(double v) {
  return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

QImage from_plane(Plane& p) {
  QImage out(p.width, p.height, QImage::Format_ARGB32);
  for (int y = 0; y < p.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < p.width; ++x) {
      const double* s = p.at(x, y);
      const double a = std::clamp(s[3], 0.0, 255.0);
      if (a <= 0.0) {
        line[x] = qRgba(0, 0, 0, 0);
        continue;
      }
      const auto un = [a](double c) { return to_byte(c * 255.0 / a); };
      line[x] = qRgba(un(s[0]), un(s[1]), un(s[2]), to_byte(a));
    }
  }
  return out;
}

template <class F>
QImage map_pixels(const QImage& source, F&& f) {
  QImage img = source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) line[x] = f(line[x]);
  }
  return img;
}

}  // namespace

std::optional<QImage> decode(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  QImage best;
  // Icon files hold several sizes; keep the largest.
  do {
    QImage frame = reader.read();
    if (frame.isNull()) break;
    if (best.isNull() || frame.width() * frame.height() > best.width() * best.height())
      best = frame;
  } while (reader.jumpToNextImage());
  if (best.isNull()) return std::nullopt;
  return best.convertToFormat(QImage::Format_ARGB32);
}

std::optional<QImage> decode_file(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return decode(file.readAll());
}

QImage resize_lanczos(const QImage& source, int width, int height) {
  if (source.isNull() || width < 1 || height < 1) return {};
  Plane src = to_plane(source);
  const auto xt = axis_taps(src.width, width);
  const auto yt = axis_taps(src.height, height);

  Plane mid{width, src.height,
            std::vector<double>(static_cast<std::size_t>(width) * src.height * 4, 0.0)};
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < width; ++x) {
      double* d = mid.at(x, y);
      const Taps& t = xt[x];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* s = src.at(t.first + static_cast<int>(k), y);
        for (int c = 0; c < 4; ++c) d[c] += t.weights[k] * s[c];
      }
    }
  }
  Plane out{width, height, std::vector<double>(static_cast<std::size_t>(width) * height * 4, 0.0)};
  for (int y = 0; y < height; ++y) {
    const Taps& t = yt[y];
    for (int x = 0; x < width; ++x) {
      double* d = out.at(x, y);
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* s = mid.at(x, t.first + static_cast<int>(k));
        for (int c = 0; c < 4; ++c) d[c] += t.weights[k] * s[c];
      }
      // Overshoot of the negative lobes: keep colour within its alpha.
      d[3] = std::clamp(d[3], 0.0, 255.0);
      for (int c = 0; c < 3; ++c) d[c] = std::clamp(d[c], 0.0, d[3]);
    }
  }
  return from_plane(out);
}

QImage adjust_brightness(const QImage& source, double factor) {
  return map_pixels(source, [factor](QRgb c) {
    return qRgba(to_byte(qRed(c) * factor), to_byte(qGreen(c) * factor), to_byte(qBlue(c) * factor),
                 qAlpha(c));
  });
}

QImage adjust_contrast(const QImage& source, double factor) {
  const QImage img = source.convertToFormat(QImage::Format_ARGB32);
  double sum = 0.0;
  const double count = static_cast<double>(img.width()) * img.height();
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      sum += 0.299 * qRed(line[x]) + 0.587 * qGreen(line[x]) + 0.114 * qBlue(line[x]);
  }
  const double mean = count > 0 ? std::floor(sum / count + 0.5) : 0.0;
  return map_pixels(img, [factor, mean](QRgb c) {
    const auto f = [&](int v) { return to_byte(mean + factor * (v - mean)); };
    return qRgba(f(qRed(c)), f(qGreen(c)), f(qBlue(c)), qAlpha(c));
  });
}

QImage adjust_alpha(const QImage& source, double factor) {
  return map_pixels(source, [factor](QRgb c) {
    return qRgba(qRed(c), qGreen(c), qBlue(c), to_byte(qAlpha(c) * factor));
  });
}

}  // namespace velloq::imaging
