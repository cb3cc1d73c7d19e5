// The built-program switch: the build's default unless the environment says otherwise, and the
// start-at-login command that follows it.

#include "core/build_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "support/test_env.h"

namespace {

using testsupport::ScopedEnv;

TEST(BuildMode, EnvironmentOverridesTheBuildDefault) {
  bool build_default;
  {
    ScopedEnv unset("QUORLAN_BUILT_PROGRAM", std::nullopt);
    build_default = core::running_as_built_executable();
  }
  struct Case {
    std::optional<std::string> value;
    bool built;
  };
  const Case cases[] = {
      {"1", true},           {"yes", true},
      {" \"true\" ", true},  {"0", false},
      {"no", false},         {"off", false},
      {"2", false},          {"", build_default},
      {"  ", build_default}, {std::nullopt, build_default},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "[" + *c.value + "]" : "unset");
    ScopedEnv env("QUORLAN_BUILT_PROGRAM", c.value);
    EXPECT_EQ(core::running_as_built_executable(), c.built);
  }
}

TEST(BuildMode, StartAtLoginCommandFollowsTheMode) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  {
    ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
    EXPECT_EQ(app::_startup_command(), std::vector<std::string>{exe});
  }
  ScopedEnv dev("QUORLAN_BUILT_PROGRAM", "0");
  EXPECT_EQ(app::_startup_command(),
            (std::vector<std::string>{"/usr/bin/env", "QUORLAN_BUILT_PROGRAM=0", exe}));
}

}  // namespace
