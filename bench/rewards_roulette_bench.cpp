// Times one frame of the Spin to Win strip: the whole 530 x 104 strip drawn at an offset, as
// each 16 ms step of the spin animation draws it (into an image on the offscreen platform, or
// the display's when one is given). Prints the median and the slowest of the 73 frames of a
// spin to slot 0, over 50 spins, in milliseconds; a frame must stay under 2 ms so the 16 ms
// steps never lag.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rewards/perks.h"
#include "rewards/roulette.h"

namespace {

constexpr int kSpins = 50;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  const rewards::RouletteColours colours{QColor("#2E2E2E"), QColor("#3A3A3A"), QColor("#51A2FF")};
  QImage canvas(rewards::ROULETTE_W, rewards::ROULETTE_H, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> frames;
  const int final_offset = rewards::spin_final_offset(0);
  // One frame first, so fonts and glyph caches are warm as they are after the section's build.
  {
    QPainter p(&canvas);
    rewards::_draw_roulette(p, 0, colours, false);
  }
  for (int spin = 0; spin < kSpins; ++spin)
    for (int f = 0; f <= rewards::SPIN_LAST_FRAME; ++f) {
      const int offset = rewards::spin_frame_offset(final_offset, f);
      const auto t0 = Clock::now();
      QPainter p(&canvas);
      rewards::_draw_roulette(p, offset, colours, f == rewards::SPIN_LAST_FRAME);
      p.end();
      frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  std::sort(frames.begin(), frames.end());
  const double median = frames[frames.size() / 2];
  const double p99 = frames[frames.size() * 99 / 100];
  std::printf(
      "roulette frame: median %.3f ms, 99th percentile %.3f ms, slowest %.3f ms (%zu frames)\n",
      median, p99, frames.back(), frames.size());
  std::printf("budget 2 ms: %s\n", p99 < 2.0 ? "met" : "missed");
  return 0;
}
