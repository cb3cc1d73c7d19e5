#include "velloq/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "core/app.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace {

namespace geo = velloq::geometry;
using geo::Point;
using geo::Rect;
using json = nlohmann::ordered_json;

class FixedMonitors final : public geo::MonitorList {
 public:
  explicit FixedMonitors(std::vector<Rect> list) : list_(std::move(list)) {}
  std::vector<Rect> monitors() const override { return list_; }

 private:
  std::vector<Rect> list_;
};

// A primary monitor, one to its left reaching lower, and one above it.
const Rect kPrimary{0, 0, 1920, 1080};
const Rect kLeft{-1280, 100, 1280, 1024};
const Rect kAbove{0, -1080, 1920, 1080};

class MonitorGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    geo::set_monitor_list(std::make_unique<FixedMonitors>(std::vector{kPrimary, kLeft, kAbove}));
  }
  void TearDown() override { geo::set_monitor_list(nullptr); }
};

TEST_F(MonitorGeometry, PicksTheMonitorHoldingOrNearestThePoint) {
  struct Case {
    double x, y;
    Rect expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Rect desktop{-1280, -1080, 3200, 2204};
  const Case cases[] = {
      {100, 100, kPrimary},
      {-5, 500, kLeft},        // secondary monitor: negative x
      {-1280, 100, kLeft},     // its top-left pixel
      {-10.7, 500.9, kLeft},   // cut toward zero: (-10, 500)
      {-0.5, 500, kPrimary},   // cut toward zero is 0, not -1
      {1920, 500, kPrimary},   // one past the right edge: nearest
      {5000, 5000, kPrimary},  // far off every monitor
      {-3000, 300, kLeft},
      {-100, 1110, kLeft},  // below the primary's bottom, inside the taller left monitor
      {100, -500, kAbove},
      {-100, -500, kAbove},  // 100 px from the upper monitor, 600 px from the left one
      {nan, 10, desktop},    // no number: the whole desktop
      {10, std::numeric_limits<double>::infinity(), desktop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geo::_monitor_bounds_for_point(c.x, c.y), c.expected) << c.x << "," << c.y;
  }
  EXPECT_EQ(geo::_virtual_screen_bounds(), desktop);
}

TEST(MonitorGeometryFallback, WithoutMonitorsOrScreensGivesTheDefaultDesktop) {
  geo::set_monitor_list(std::make_unique<FixedMonitors>(std::vector<Rect>{}));
  EXPECT_EQ(geo::_virtual_screen_bounds(), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(geo::_monitor_bounds_for_point(5, 5), (Rect{0, 0, 1920, 1080}));
  geo::set_monitor_list(nullptr);
  // No QApplication in this test program: Qt's list is empty too.
  EXPECT_EQ(geo::_virtual_screen_bounds(), (Rect{0, 0, 1920, 1080}));
}

TEST(AccountPosition, LoadsOnlyAUsableEntryOfTheTrimmedLowerCaseAccount) {
  struct Case {
    const char* what;
    json settings;
    std::optional<Point> expected;
  };
  const json pos = {{"ann@example.com", {{"x", 120}, {"y", -40}}}};
  const Case cases[] = {
      {"mixed case and blanks",
       {{"last_login_email", "  Ann@Example.COM "}, {"pos_by_account", pos}},
       Point{120, -40}},
      {"no account", {{"pos_by_account", pos}}, std::nullopt},
      {"empty account", {{"last_login_email", ""}, {"pos_by_account", pos}}, std::nullopt},
      {"other account",
       {{"last_login_email", "bob@example.com"}, {"pos_by_account", pos}},
       std::nullopt},
      {"map missing", {{"last_login_email", "ann@example.com"}}, std::nullopt},
      {"map not a map",
       {{"last_login_email", "ann@example.com"}, {"pos_by_account", "x"}},
       std::nullopt},
      {"entry not a map",
       {{"last_login_email", "ann@example.com"},
        {"pos_by_account", {{"ann@example.com", json::array({1, 2})}}}},
       std::nullopt},
      {"y missing",
       {{"last_login_email", "ann@example.com"},
        {"pos_by_account", {{"ann@example.com", {{"x", 1}}}}}},
       std::nullopt},
      {"x empty",
       {{"last_login_email", "ann@example.com"},
        {"pos_by_account", {{"ann@example.com", {{"x", ""}, {"y", 2}}}}}},
       std::nullopt},
      {"x null",
       {{"last_login_email", "ann@example.com"},
        {"pos_by_account", {{"ann@example.com", {{"x", nullptr}, {"y", 2}}}}}},
       std::nullopt},
      {"x no number",
       {{"last_login_email", "ann@example.com"},
        {"pos_by_account", {{"ann@example.com", {{"x", "left"}, {"y", 2}}}}}},
       std::nullopt},
      {"zero is a position",
       {{"last_login_email", "ann@example.com"},
        {"pos_by_account", {{"ann@example.com", {{"x", 0}, {"y", 0}}}}}},
       Point{0, 0}},
      {"fractions and digit texts",
       {{"last_login_email", "ann@example.com"},
        {"pos_by_account", {{"ann@example.com", {{"x", 10.9}, {"y", "-7"}}}}}},
       Point{10, -7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geo::_load_account_pos(c.settings), c.expected) << c.what;
  }
  EXPECT_EQ(geo::_pos_account_key(json{{"last_login_email", " Ann@Example.COM\t"}}),
            "ann@example.com");
}

class AccountPositionSave : public ::testing::Test {
 protected:
  void SetUp() override { core::set_current(&app_); }
  void TearDown() override { core::set_current(nullptr); }
  json stored() const { return json::parse(sandbox_.read_settings_text()); }

  testsupport::ConfigSandbox sandbox_;
  core::App app_{std::make_unique<core::FakeScheduler>()};
};

TEST_F(AccountPositionSave, StoresWholeNumbersUnderTheAccountAndSaves) {
  app_.replace_settings(velloq::config::load_settings());
  app_.with_settings([](json& s) {
    s["last_login_email"] = " Ann@Example.com ";
    s["pos_by_account"] = {{"bob@example.com", {{"x", 1}, {"y", 2}}}};
  });
  geo::_save_account_pos(100.7, 200.2);
  const json file = stored();
  EXPECT_EQ(file["pos_by_account"]["ann@example.com"], (json{{"x", 100}, {"y", 200}}));
  EXPECT_EQ(file["pos_by_account"]["bob@example.com"], (json{{"x", 1}, {"y", 2}}));
  EXPECT_EQ(geo::_load_account_pos(), (Point{100, 200}));

  // A later save replaces the entry; a negative position stays negative.
  geo::_save_account_pos(-1500.9, 30);
  EXPECT_EQ(stored()["pos_by_account"]["ann@example.com"], (json{{"x", -1500}, {"y", 30}}));
}

TEST_F(AccountPositionSave, ReplacesAMapThatIsNoMap) {
  app_.replace_settings({{"last_login_email", "ann@example.com"}, {"pos_by_account", "broken"}});
  geo::_save_account_pos(5, 6);
  EXPECT_EQ(stored()["pos_by_account"], (json{{"ann@example.com", {{"x", 5}, {"y", 6}}}}));
}

TEST_F(AccountPositionSave, WithoutAnAccountStoresAndSavesNothing) {
  app_.replace_settings({{"theme", "dark"}});
  geo::_save_account_pos(5, 6);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.settings_file()));
  EXPECT_FALSE(app_.settings().contains("pos_by_account"));
  EXPECT_EQ(geo::_load_account_pos(), std::nullopt);
}

}  // namespace
