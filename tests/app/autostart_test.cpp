#include "app/autostart.h"

#include <gtest/gtest.h>

#include "platform/fake_system.h"
#include "platform/system.h"
#include "support/test_env.h"

namespace {

// Reads an Exec= value back the way a session manager does: string escapes first, then the
// quoted arguments with their backslash escapes, then "%%" as "%".
std::vector<std::string> parse_exec(const std::string& value) {
  std::string exec;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      exec += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      exec += value[i];
    }
  }
  std::vector<std::string> args;
  std::string cur;
  bool in_quotes = false, have = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '%' && i + 1 < exec.size() &&
        exec[i + 1] == '%') {  // field codes, in or out of quotes
      cur += '%';
      ++i;
      have = true;
    } else if (in_quotes) {
      if (c == '\\' && i + 1 < exec.size())
        cur += exec[++i];
      else if (c == '"')
        in_quotes = false;
      else
        cur += c;
    } else if (c == '"') {
      in_quotes = have = true;
    } else if (c == ' ') {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) args.push_back(cur);
  return args;
}

TEST(DesktopExec, EveryArgumentQuotedAndEscaped) {
  const struct {
    std::vector<std::string> command;
    std::string value;
  } cases[] = {
      {{"/usr/bin/quorlan"}, "\"/usr/bin/quorlan\""},
      {{"/opt/My Apps/quorlan"}, "\"/opt/My Apps/quorlan\""},
      {{"/opt/a$b`c\"d/quorlan"}, "\"/opt/a\\\\$b\\\\`c\\\\\"d/quorlan\""},
      {{"/opt/back\\slash/quorlan"}, "\"/opt/back\\\\\\\\slash/quorlan\""},
      {{"/opt/100%/quorlan"}, "\"/opt/100%%/quorlan\""},
      {{"/usr/bin/launcher", "/home/u/main script"},
       "\"/usr/bin/launcher\" \"/home/u/main script\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::desktop_exec_value(c.command), c.value);
    EXPECT_EQ(parse_exec(c.value), c.command) << c.value;
  }
}

TEST(Autostart, WritesQueriesAndRemovesTheUserEntry) {
  testsupport::TempDir config_home;
  testsupport::ScopedEnv env("XDG_CONFIG_HOME", config_home.path().string());
  const auto entry = config_home.path() / "autostart" / "quorlan.desktop";
  EXPECT_EQ(platform::autostart_entry_path(), entry);
  EXPECT_FALSE(app::is_in_startup());

  ::testing::internal::CaptureStdout();
  app::add_to_startup();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Added to Windows Startup.\n");
  EXPECT_TRUE(app::is_in_startup());
  const std::string text = testsupport::read_file(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  const auto exec_at = text.find("\nExec=");
  ASSERT_NE(exec_at, std::string::npos);
  const auto line_end = text.find('\n', exec_at + 1);
  EXPECT_EQ(parse_exec(text.substr(exec_at + 6, line_end - exec_at - 6)), app::_startup_command());

  // Removing twice in a row succeeds both times.
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStdout();
    app::remove_from_startup();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Removed from Windows Startup.\n");
    EXPECT_FALSE(app::is_in_startup());
  }
}

TEST(Autostart, FailuresOnlyPrintTheirLines) {
  auto fake = std::make_unique<platform::FakeSystem>();
  fake->autostart_fails = true;
  platform::set_system(std::move(fake));
  ::testing::internal::CaptureStdout();
  app::add_to_startup();
  app::remove_from_startup();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to add to startup: autostart folder not writable\n"
            "Failed to remove from startup: autostart folder not writable\n");
  EXPECT_FALSE(app::is_in_startup());
  platform::set_system(nullptr);
}

}  // namespace
