// The Linux process layer the local AI engine runs its server through: a launch in a session
// of its own, in its folder, with its environment, its output in a file and no descriptor of
// ours; the errors of a refused launch; ending processes; the facts the engine checks before it
// acts on a process (start time, executable, listening socket); and short programs run with a
// time limit.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/system.h"
#include "support/engine_archives.h"
#include "support/standin.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;

bool eventually(const std::function<bool()>& check, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return check();
}

class SystemProcesses : public ::testing::Test {
 protected:
  platform::System& sys = platform::system();
  testsupport::TempDir dir;
};

TEST_F(SystemProcesses, AServerStartsDetachedInItsFolderWithOnlyItsOwnDescriptors) {
  const fs::path program = testsupport::standin_llama_server_program();
  const fs::path record = dir.path() / "record.jsonl";
  const fs::path log = dir.path() / "server.log";
  testsupport::write_file(log, "header\n");
  testsupport::ScopedEnv record_env("STANDIN_LLAMA_RECORD", record.string());
  // A descriptor of ours that a careless launch would hand on.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const int port = testsupport::unused_loopback_port();

  platform::System::ProcessLaunch launch;
  launch.argv = {program.string(), "--host", "127.0.0.1", "--port", std::to_string(port)};
  launch.working_dir = dir.path();
  launch.env = {{"LD_LIBRARY_PATH", dir.path().string()}};
  launch.output_file = log;
  const auto outcome = sys.launch_process(launch);
  ::close(leaky);
  ASSERT_GT(outcome.pid, 0) << outcome.error_text;

  ASSERT_TRUE(eventually([&] { return sys.process_listens_on(outcome.pid, port); }));
  EXPECT_FALSE(sys.process_listens_on(outcome.pid, port + 1));
  EXPECT_FALSE(sys.process_listens_on(::getpid(), port));
  const json start = json::parse(
      testsupport::read_file(record).substr(0, testsupport::read_file(record).find('\n')));
  EXPECT_EQ(start["pid"], outcome.pid);
  EXPECT_EQ(start["sid"], outcome.pid);  // a session of its own
  EXPECT_EQ(start["cwd"], dir.path().string());
  EXPECT_EQ(start["ld_library_path"], dir.path().string());
  EXPECT_EQ(start["fds"], (json{{"0", "/dev/null"}, {"1", log.string()}, {"2", log.string()}}));
  // The output follows what the file held.
  EXPECT_TRUE(eventually([&] {
    return testsupport::read_file(log).rfind("header\nstandin llama-server: loading model", 0) == 0;
  }));

  EXPECT_NE(sys.process_start_time(outcome.pid), std::nullopt);
  EXPECT_EQ(sys.process_executable(outcome.pid), fs::canonical(program));
  EXPECT_FALSE(sys.process_exited(outcome.pid));
  EXPECT_TRUE(sys.terminate_process(outcome.pid, std::chrono::seconds(5)));
  EXPECT_TRUE(sys.process_exited(outcome.pid));
  EXPECT_EQ(sys.process_start_time(outcome.pid), std::nullopt);
}

TEST_F(SystemProcesses, ARefusedLaunchReportsTheSystemsError) {
  const fs::path not_executable = dir.path() / "llama-server";
  testsupport::write_file(not_executable, "#!/bin/sh\n");
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::vector<std::string> argv;
    fs::path working_dir;
    int error;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{not_executable.string()}, dir.path(), EACCES, "Permission denied"},
      {{(dir.path() / "missing").string()}, dir.path(), ENOENT, "No such file or directory"},
      {{"/bin/true"}, dir.path() / "no-such-folder", ENOENT, "No such file or directory"},
  };
  for (const Case& c : cases) {
    platform::System::ProcessLaunch launch;
    launch.argv = c.argv;
    launch.working_dir = c.working_dir;
    const auto outcome = sys.launch_process(launch);
    EXPECT_EQ(outcome.pid, 0) << c.argv[0];
    EXPECT_EQ(outcome.error, c.error) << c.argv[0];
    EXPECT_EQ(outcome.error_text, c.text) << c.argv[0];
  }
}

TEST_F(SystemProcesses, AProcessThatIgnoresTerminationIsKilled) {
  platform::System::ProcessLaunch launch;
  launch.argv = {"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"};
  launch.working_dir = dir.path();
  const auto outcome = sys.launch_process(launch);
  ASSERT_GT(outcome.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trap is set
  EXPECT_FALSE(sys.terminate_process(outcome.pid, std::chrono::milliseconds(300)));
  EXPECT_FALSE(sys.process_exited(outcome.pid));
  sys.kill_process(outcome.pid);
  EXPECT_TRUE(sys.process_exited(outcome.pid));
}

TEST_F(SystemProcesses, ShortProgramsGiveTheirStatusWithinTheirTime) {
  EXPECT_EQ(sys.run_program({"true"}, std::chrono::seconds(5)), 0);
  EXPECT_EQ(sys.run_program({"sh", "-c", "exit 3"}, std::chrono::seconds(5)), 3);
  EXPECT_EQ(sys.run_program({"no-such-program-quorlan"}, std::chrono::seconds(5)), std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sys.run_program({"sleep", "10"}, std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_GT(sys.processor_count(), 0u);
  for (unsigned vendor : sys.display_pci_vendors()) EXPECT_LE(vendor, 0xFFFFu);
}

}  // namespace
