// The Rewards coin: the icon's inverted luminance times its alpha becomes the alpha of amber,
// one image per size for the process, and nothing without the icon file.

#include "rewards/coin.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "support/test_env.h"

namespace {

QImage uniform(QColor colour, int size = 8) {
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(colour);
  return img;
}

TEST(RewardsCoin, PixelsAreAmberWithTheInvertedLuminanceAsAlpha) {
  struct Case {
    QColor source;
    int alpha;
  };
  const Case cases[] = {
      {QColor(0, 0, 0, 255), 255},        // dark strokes: solid amber
      {QColor(255, 255, 255, 255), 0},    // white ground: clear
      {QColor(0, 0, 0, 128), 128},        // half-transparent black: half amber
      {QColor(0, 0, 0, 0), 0},            // transparent: clear
      {QColor(100, 100, 100, 255), 155},  // grey: inverted luminance
      {QColor(255, 0, 0, 255), 179},      // red's luminance is 76
  };
  for (const Case& c : cases) {
    const QImage coin = rewards::coin_image(uniform(c.source), 4);
    ASSERT_EQ(coin.size(), QSize(4, 4));
    const QColor px = coin.pixelColor(2, 2);
    EXPECT_NEAR(px.alpha(), c.alpha, 1) << c.source.name(QColor::HexArgb).toStdString();
    if (px.alpha() > 0) {
      EXPECT_EQ(qRgb(px.red(), px.green(), px.blue()), qRgb(245, 158, 11));
    }
  }
}

TEST(RewardsCoin, CachedPerSizeAndNothingWithoutTheIcon) {
  rewards::testing::clear_coin_cache();
  testsupport::TempDir dir;
  EXPECT_FALSE(rewards::_rw_mk_coin_ph(dir.path(), 16));
  EXPECT_EQ(rewards::testing::coin_cache_size(), 0);
  ASSERT_TRUE(uniform(Qt::black, 32)
                  .save(QString::fromStdString((dir.path() / rewards::COIN_ICON_FILE).string())));
  const auto a = rewards::_rw_mk_coin_ph(dir.path(), 16);
  const auto b = rewards::_rw_mk_coin_ph(dir.path(), 16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->cacheKey(), b->cacheKey());
  EXPECT_EQ(a->size(), QSize(16, 16));
  const auto c = rewards::_rw_mk_coin_ph(dir.path(), 12);
  ASSERT_TRUE(c);
  EXPECT_NE(c->cacheKey(), a->cacheKey());
  EXPECT_EQ(rewards::testing::coin_cache_size(), 2);
  rewards::testing::clear_coin_cache();
}

}  // namespace
