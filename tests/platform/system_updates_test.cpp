// The Linux side of the update hand-offs: the detached installer waits for the process it was
// given to end and then runs the program with its arguments exactly as given; desktop hand-offs
// of anything but a web address are refused.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/system.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

bool appears_within(const fs::path& p, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(p);
}

TEST(LinuxUpdateHandOff, InstallerStartsOnlyAfterTheWaitedProcessEndsWithItsArgumentsAsGiven) {
  testsupport::TempDir dir;
  // A name that a shell or a command line would split or unquote.
  const fs::path marker = dir.path() / "ran 'a' \"b\" $(touch x);";
  const pid_t waited = ::fork();
  ASSERT_GE(waited, 0);
  if (waited == 0) {
    ::pause();
    ::_exit(0);
  }
  auto sys = platform::make_linux_system();
  ASSERT_TRUE(sys->start_detached_installer("touch", {marker.string()}, waited));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(fs::exists(marker)) << "ran while the waited process was alive";

  ::kill(waited, SIGKILL);
  ::waitpid(waited, nullptr, 0);
  EXPECT_TRUE(appears_within(marker, std::chrono::milliseconds(3000)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  EXPECT_FALSE(sys->start_detached_installer("no-such-installer-program", {}, ::getpid()));
}

TEST(LinuxUpdateHandOff, OnlyWebAddressesReachTheDesktopAndNothingVerifiesHere) {
  auto sys = platform::make_linux_system();
  for (const char* uri : {"ms-appinstaller:?source=https%3A%2F%2Fdl.example%2Ff",
                          "file:///etc/passwd", "javascript:alert(1)", "https:no-slashes", ""}) {
    EXPECT_FALSE(sys->open_uri(uri)) << uri;
    EXPECT_FALSE(sys->open_url(uri)) << uri;
  }
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "setup.msi";
  testsupport::write_file(file, "MSI");
  EXPECT_FALSE(sys->signature_check_output(file).has_value());
  EXPECT_FALSE(sys->runs_on_windows());
  EXPECT_FALSE(sys->app_package_version("Quorlan.Sideload", std::chrono::milliseconds(2000)));
}

}  // namespace
