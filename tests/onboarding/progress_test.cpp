// The guide's status and marks, the wheel rule and the media names.
#include "onboarding/progress.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app.h"
#include "onboarding/media.h"
#include "onboarding/state.h"
#include "onboarding/wheel.h"
#include "support/test_env.h"

namespace {

using json = nlohmann::ordered_json;
constexpr const char* V = "2026.08.v2";

class OnboardingProgress : public ::testing::Test {
 protected:
  void SetUp() override { core::set_current(&app_); }
  void TearDown() override { core::set_current(nullptr); }
  testsupport::ConfigSandbox sandbox_;
  core::App app_{std::make_unique<core::FakeScheduler>()};
};

TEST_F(OnboardingProgress, StatusFollowsTheAccountsValues) {
  const struct {
    const char* name;
    json settings;
    bool started, completed, in_progress, seen;
    int last_step;
    const char* caption;
  } cases[] = {
      {"nothing stored", json::object(), false, false, false, false, 1, "Start Guide & Setup"},
      {"started at step 4 (flat, no account)",
       {{"onboarding_started_version", V}, {"onboarding_last_step", 4}},
       true,
       false,
       true,
       false,
       4,
       "Continue Guide & Setup"},
      {"a null account entry hides the flat values",
       {{"onboarding_account_key", "a@x"},
        {"onboarding_started_version", V},
        {"onboarding_last_step", 4},
        {"onboarding_started_version_by_account", {{"a@x", nullptr}}},
        {"onboarding_last_step_by_account", {{"a@x", nullptr}}}},
       false,
       false,
       false,
       false,
       1,
       "Start Guide & Setup"},
      {"last step 9 is 6",
       {{"onboarding_started_version", V}, {"onboarding_last_step", 9}},
       true,
       false,
       true,
       false,
       6,
       "Continue Guide & Setup"},
      {"last step 0 is 1",
       {{"onboarding_started_version", V}, {"onboarding_last_step", 0}},
       true,
       false,
       false,
       false,
       1,
       "Start Guide & Setup"},
      {"last step \"\" is 1",
       {{"onboarding_started_version", V}, {"onboarding_last_step", ""}},
       true,
       false,
       false,
       false,
       1,
       "Start Guide & Setup"},
      {"last step \"x\" is 1",
       {{"onboarding_started_version", V}, {"onboarding_last_step", "x"}},
       true,
       false,
       false,
       false,
       1,
       "Start Guide & Setup"},
      {"started at step 1 is not in progress",
       {{"onboarding_started_version", V}, {"onboarding_last_step", 1}},
       true,
       false,
       false,
       false,
       1,
       "Start Guide & Setup"},
      {"completed is not in progress",
       {{"onboarding_started_version", V},
        {"onboarding_completed_version", std::string(" ") + V + " "},
        {"onboarding_seen_version", V},
        {"onboarding_last_step", 6}},
       true,
       true,
       false,
       true,
       6,
       "Start Guide & Setup"},
      {"an older edition counts as not started",
       {{"onboarding_started_version", "2025.01.v1"}, {"onboarding_last_step", 3}},
       false,
       false,
       false,
       false,
       3,
       "Start Guide & Setup"},
  };
  for (const auto& c : cases) {
    app_.replace_settings(c.settings);
    const onboarding::OnboardingStatus s = onboarding::_onboarding_status();
    EXPECT_EQ(s.started, c.started) << c.name;
    EXPECT_EQ(s.completed, c.completed) << c.name;
    EXPECT_EQ(s.in_progress, c.in_progress) << c.name;
    EXPECT_EQ(s.seen, c.seen) << c.name;
    EXPECT_EQ(s.last_step, c.last_step) << c.name;
    EXPECT_EQ(onboarding::_onboarding_help_button_text(), c.caption) << c.name;
  }
}

TEST_F(OnboardingProgress, MarksWriteThisEditionPerAccountAndSave) {
  app_.replace_settings({{"last_login_email", "A@x"}});
  onboarding::_onboarding_mark_seen_started(9);
  EXPECT_EQ(app_.setting("onboarding_seen_version_by_account"), json({{"a@x", V}}));
  EXPECT_EQ(app_.setting("onboarding_last_step_by_account"), json({{"a@x", 6}}));
  onboarding::_onboarding_mark_step(3);
  EXPECT_EQ(onboarding::_onboarding_status().last_step, 3);
  EXPECT_TRUE(onboarding::_onboarding_status().in_progress);
  onboarding::_onboarding_mark_completed();
  const onboarding::OnboardingStatus s = onboarding::_onboarding_status();
  EXPECT_TRUE(s.completed && s.seen && s.started);
  EXPECT_EQ(s.last_step, 6);
  EXPECT_EQ(onboarding::_onboarding_state_get("onboarding_completed_once"), json(true));
  // Every mark saved: the file holds the account's completion.
  const json file = json::parse(testsupport::read_file(sandbox_.settings_file()));
  EXPECT_EQ(file["onboarding_completed_version_by_account"]["a@x"], V);
}

TEST(OnboardingWheel, WholeNotchesCountAsButtonPressesOtherDeltasByTheDeltaRule) {
  const struct {
    int delta, notch, units;
  } cases[] = {
      {120, 2, -2}, {-120, 2, 2}, {240, 2, -4}, {-360, 3, 9}, {120, 3, -3}, {60, 2, -1},
      {-60, 3, 1},  {130, 2, -1}, {250, 2, -2}, {-250, 3, 2}, {1, 2, -1},   {0, 2, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(onboarding::wheel_scroll_units(c.delta, c.notch), c.units)
        << c.delta << " notch " << c.notch;
}

TEST(OnboardingMedia, NamesDropAnInnerExtensionTheOuterOneBeginsWith) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Clip.MP4.mp4", "clip.mp4"},     {"photo.jp.jpg", "photo.jpg"},
      {"clip.mp4.mov", "clip.mp4.mov"}, {"  A.JPG ", "a.jpg"},
      {"a.mp4.mp4.mp4", "a.mp4"},       {"noext", "noext"},
      {".hidden.jpg", ".hidden.jpg"},   {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(onboarding::_normalize_onboarding_media_name(c.in), c.out) << c.in;
}

TEST(OnboardingMedia, LookupFindsByNormalisedNameInFolderOrderAndCachesMisses) {
  testsupport::TempDir dir;
  const auto first = dir.path() / "onboarding";
  const auto second = dir.path() / "icons";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  testsupport::write_file(first / "Clip.MP4.mp4", "x");
  testsupport::write_file(second / "clip.mp4", "y");
  testsupport::write_file(second / "only_icon.png", "z");
  onboarding::MediaCache cache;
  cache.folders = {first, second};
  EXPECT_EQ(onboarding::_resolve_onboarding_media_file(cache, "clip.mp4"), first / "Clip.MP4.mp4");
  EXPECT_EQ(onboarding::_resolve_onboarding_media_file(cache, "only_icon.png"),
            second / "only_icon.png");
  EXPECT_EQ(onboarding::_resolve_onboarding_media_file(cache, "later.jpg"), std::nullopt);
  EXPECT_EQ(onboarding::_resolve_onboarding_media_file(cache, ""), std::nullopt);
  // A miss is not searched again while the cache lives.
  testsupport::write_file(first / "later.jpg", "w");
  EXPECT_EQ(onboarding::_resolve_onboarding_media_file(cache, "LATER.jpg"), std::nullopt);
  onboarding::MediaCache fresh;
  fresh.folders = cache.folders;
  EXPECT_EQ(onboarding::_resolve_onboarding_media_file(fresh, "later.jpg"), first / "later.jpg");
}

}  // namespace
