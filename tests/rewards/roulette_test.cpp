// The Spin to Win strip as drawn: the slot under the pointers at a spin's end, the pointers,
// the fading ends and the flash outline.

#include "rewards/roulette.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "rewards/perks.h"

namespace {

const rewards::RouletteColours COLOURS{QColor("#2E2E2E"), QColor("#3A3A3A"), QColor("#51A2FF")};

QImage drawn(int offset, bool outlined = false) {
  QImage img(rewards::ROULETTE_W, rewards::ROULETTE_H, QImage::Format_ARGB32);
  QPainter p(&img);
  rewards::_draw_roulette(p, offset, COLOURS, outlined);
  return img;
}

QColor at(const QImage& img, int x, int y) {
  return img.pixelColor(x, y);
}

TEST(RewardsRoulette, TheWonSlotSitsUnderThePointers) {
  // Prize 0 ("+25 RC", #16A34A) after the run's last frame; prize 4 ("+45 RC", #0284C7).
  for (const auto& [slot, fill] :
       {std::pair{0, "#16A34A"}, std::pair{4, "#0284C7"}, std::pair{2, "#51A2FF"}}) {
    const QImage img = drawn(rewards::spin_final_offset(slot) % rewards::STRIP_LEN);
    // Beside the label, inside the slot's fill, left and right of the pointer line.
    EXPECT_EQ(at(img, rewards::POINTER_X - 30, 75), QColor(fill)) << slot;
    EXPECT_EQ(at(img, rewards::POINTER_X + 30, 75), QColor(fill)) << slot;
  }
}

TEST(RewardsRoulette, PointersBandsBorderAndFlash) {
  const QImage img = drawn(0);
  EXPECT_EQ(at(img, 265, 6), QColor("#FACC15"));   // the upper pointer
  EXPECT_EQ(at(img, 265, 98), QColor("#FACC15"));  // the lower one
  EXPECT_EQ(at(img, 0, 50), QColor("#3A3A3A"));    // the border
  EXPECT_EQ(at(img, 100, 2), QColor("#2E2E2E"));   // above the slots: the background
  // The fading end: a quarter of its pixels in the background's colour over slot 0's fill.
  int bg = 0, fill = 0;
  for (int x = 4; x < 44; ++x)
    for (int y = 66; y < 80; ++y) {
      const QColor c = at(img, x, y);
      bg += c == QColor("#2E2E2E");
      fill += c == QColor("#16A34A");
    }
  EXPECT_EQ(bg * 3, fill);
  // The flash outline around the centre slot.
  EXPECT_NE(at(img, 229, 40), QColor("#FACC15"));
  EXPECT_EQ(at(drawn(0, true), 229, 40), QColor("#FACC15"));
}

}  // namespace
