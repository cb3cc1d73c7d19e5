#include "onboarding/state.h"

#include <gtest/gtest.h>

#include "core/app.h"

namespace {

using json = nlohmann::ordered_json;

class OnboardingState : public ::testing::Test {
 protected:
  void SetUp() override { core::set_current(&app_); }
  void TearDown() override { core::set_current(nullptr); }
  void settings(json s) { app_.replace_settings(std::move(s)); }
  core::App app_{std::make_unique<core::FakeScheduler>()};
};

TEST_F(OnboardingState, AccountKeyPrefersTheOnboardingKeyAndNormalises) {
  const struct {
    json settings;
    std::string key;
  } cases[] = {
      {json::object(), ""},
      {{{"onboarding_account_key", "  Ann@Example.COM "}, {"last_login_email", "bob@x.io"}},
       "ann@example.com"},
      {{{"onboarding_account_key", ""}, {"last_login_email", "Bob@X.io"}}, "bob@x.io"},
      {{{"onboarding_account_key", "   "}, {"onboarding_force_auto_open_once_email", "CAT@x.io"}},
       "cat@x.io"},
      {{{"last_login_email", nullptr}, {"onboarding_force_auto_open_once_email", "dan@x.io"}},
       "dan@x.io"},
      {{{"onboarding_account_key", "ÉLODIE@X.FR"}}, "élodie@x.fr"},
  };
  for (const auto& c : cases) {
    settings(c.settings);
    EXPECT_EQ(onboarding::_onboarding_account_key(), c.key) << c.settings.dump();
  }
}

TEST_F(OnboardingState, ReadsTheAccountEntryElseTheFlatValueElseTheDefault) {
  const struct {
    const char* name;
    json settings;
    json expected;
  } cases[] = {
      {"no account: flat", {{"onboarding_last_step", 3}}, 3},
      {"no account, no flat: default", json::object(), "dflt"},
      {"account entry wins",
       {{"onboarding_account_key", "a@x"},
        {"onboarding_last_step", 3},
        {"onboarding_last_step_by_account", {{"a@x", 5}}}},
       5},
      {"null entry hides the flat value",
       {{"onboarding_account_key", "a@x"},
        {"onboarding_last_step", 3},
        {"onboarding_last_step_by_account", {{"a@x", nullptr}}}},
       nullptr},
      {"other account's entry: flat",
       {{"onboarding_account_key", "a@x"},
        {"onboarding_last_step", 3},
        {"onboarding_last_step_by_account", {{"b@x", 5}}}},
       3},
      {"map not a map: flat",
       {{"onboarding_account_key", "a@x"},
        {"onboarding_last_step", 3},
        {"onboarding_last_step_by_account", "junk"}},
       3},
  };
  for (const auto& c : cases) {
    settings(c.settings);
    EXPECT_EQ(onboarding::_onboarding_state_get("onboarding_last_step", "dflt"), c.expected)
        << c.name;
  }
}

TEST_F(OnboardingState, WritesFlatAndPerAccountWithoutSaving) {
  // Two accounts on one device: the flat key holds the latest writer's value, each entry its own.
  settings({{"last_login_email", "A@x"}, {"onboarding_tos_accepted_by_account", "malformed"}});
  onboarding::_onboarding_state_set("onboarding_tos_accepted", true);
  app_.with_settings([](json& s) { s["last_login_email"] = "b@x"; });
  onboarding::_onboarding_state_set("onboarding_tos_accepted", false);

  const json s = app_.settings();
  EXPECT_EQ(s["onboarding_tos_accepted"], false);
  EXPECT_EQ(s["onboarding_tos_accepted_by_account"], (json{{"a@x", true}, {"b@x", false}}));
  app_.with_settings([](json& m) { m["last_login_email"] = "a@x"; });
  EXPECT_EQ(onboarding::_onboarding_state_get("onboarding_tos_accepted"), true);

  // Without an account only the flat key is written.
  settings(json::object());
  onboarding::_onboarding_state_set("onboarding_last_step", 2);
  EXPECT_EQ(app_.settings(), (json{{"onboarding_last_step", 2}}));
}

TEST(OnboardingStateNoApp, NeverFailsOutward) {
  core::set_current(nullptr);
  EXPECT_EQ(onboarding::_onboarding_state_get("onboarding_last_step", 7), 7);
  EXPECT_EQ(onboarding::_onboarding_account_key(), "");
  onboarding::_onboarding_state_set("onboarding_last_step", 1);
}

}  // namespace
