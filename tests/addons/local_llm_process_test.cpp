// The local AI engine with real processes: the stand-in inference server packed into the
// engine archive as `llama-server`, downloaded, unpacked and launched through the Linux process
// layer, adopted by a later setup, and stopped without touching another program's process of
// the same name.

#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "local_llm_env.h"

extern char** environ;

namespace llmtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ArchiveEntry;

class RealProcesses : public LocalLlmEnv {
 protected:
  void SetUp() override {
    LocalLlmEnv::SetUp();
    platform::set_system(nullptr);  // the Linux layer
    fake_ = nullptr;
    llm::testing::set_server_port(testsupport::unused_loopback_port());
    // Short real pauses, so the stand-in's load time passes within the readiness cycles.
    llm::testing::set_sleep([this](std::chrono::milliseconds) {
      sleeps_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    record_env_ =
        std::make_unique<testsupport::ScopedEnv>("STANDIN_LLAMA_RECORD", record().string());
    script_env_ = std::make_unique<testsupport::ScopedEnv>(
        "STANDIN_LLAMA_SCRIPT", (files_dir_.path() / "script.json").string());
    script(json{{"load_ms", 300}});
    const fs::path zip = files_dir_.path() / "engine.zip";
    testsupport::write_zip(zip, {{.name = "build/bin/llama-server",
                                  .from_file = testsupport::standin_llama_server_program(),
                                  .mode = 0755},
                                 {.name = "build/bin/libggml-base.so", .content = "library"},
                                 {.name = "LICENSE", .content = "licence"}});
    publish_engine(zip);
    publish_model(SMALL_MODEL_MIN);
  }
  void TearDown() override {
    llm::_stop_server();
    for (pid_t pid : strangers_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    record_env_.reset();
    script_env_.reset();
    LocalLlmEnv::TearDown();
  }

  fs::path record() const { return files_dir_.path() / "record.jsonl"; }
  void script(const json& s) {
    testsupport::write_file(files_dir_.path() / "script.json", s.dump());
  }
  // The stand-in's start records, in order.
  std::vector<json> starts() {
    std::vector<json> out;
    std::ifstream in(record());
    std::string line;
    while (std::getline(in, line)) {
      const json event = json::parse(line);
      if (event["event"] == "start") out.push_back(event);
    }
    return out;
  }
  // Another program's process named llama-server (a copy of sleep).
  pid_t start_stranger() {
    const fs::path copy = files_dir_.path() / "other" / "llama-server";
    fs::create_directories(copy.parent_path());
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {copy.string(), "60"};
    std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    strangers_.push_back(pid);
    return pid;
  }

  std::unique_ptr<testsupport::ScopedEnv> record_env_, script_env_;
  std::vector<pid_t> strangers_;
};

TEST_F(RealProcesses, TheUnpackedServerRunsAsLaunchedIsAdoptedLaterAndStopsAlone) {
  const pid_t stranger = start_stranger();

  run_setup();

  ASSERT_EQ(llm::_get_state().status, "ready") << llm::_get_state().message;
  EXPECT_THAT(files_under(llm::_engine_dir()), ElementsAre("libggml-base.so", "llama-server"));
  auto launched = starts();
  ASSERT_EQ(launched.size(), 1u);
  const json& start = launched[0];
  EXPECT_EQ(start["argv"].get<std::vector<std::string>>(), llm::_build_launch_args());
  EXPECT_EQ(start["cwd"], llm::_engine_dir().string());
  EXPECT_EQ(start["ld_library_path"].get<std::string>().rfind(llm::_engine_dir().string(), 0), 0u);
  EXPECT_EQ(start["sid"], start["pid"]);
  const std::string log = llm::_server_log_path().string();
  EXPECT_EQ(start["fds"], (json{{"0", "/dev/null"}, {"1", log}, {"2", log}}));
  const std::string log_text = testsupport::read_file(llm::_server_log_path());
  EXPECT_EQ(log_text.rfind("Launching llama-server with args:\n", 0), 0u);
  EXPECT_THAT(log_text,
              HasSubstr("standin llama-server: loading model " + llm::_model_path().string()));
  EXPECT_EQ(llm::_count_server_processes(), 1);

  // A later setup finds the healthy server with the same arguments and launches nothing.
  llm::testing::reset();
  llm::testing::reset_server();
  run_setup();
  EXPECT_EQ(llm::_get_state().status, "ready");
  EXPECT_EQ(starts().size(), 1u);

  // The stop ends our server only.
  const long server = start["pid"].get<long>();
  llm::_stop_server();
  EXPECT_TRUE(platform::system().process_exited(server));
  EXPECT_EQ(llm::_count_server_processes(), 0);
  EXPECT_EQ(::kill(stranger, 0), 0) << "another program's llama-server was stopped";
}

TEST_F(RealProcesses, AServerThatEndsAtOnceWithFlashAttentionRunsWithoutIt) {
  script(json{{"load_ms", 100}, {"exit_with_flash_attn", true}});

  run_setup();

  ASSERT_EQ(llm::_get_state().status, "ready") << llm::_get_state().message;
  const auto launched = starts();
  ASSERT_EQ(launched.size(), 2u);
  std::vector<std::string> full = launched[0]["argv"].get<std::vector<std::string>>();
  const auto retry = launched[1]["argv"].get<std::vector<std::string>>();
  EXPECT_EQ(testsupport::read_file(llm::_server_args_hash_path()),
            llm::_compute_server_args_hash(full));
  full.erase(std::find(full.begin(), full.end(), "--flash-attn"),
             std::find(full.begin(), full.end(), "--flash-attn") + 2);
  EXPECT_EQ(retry, full);
  // Both attempts wrote into the one log, after its header.
  EXPECT_THAT(testsupport::read_file(llm::_server_log_path()),
              HasSubstr("error: failed to load the model\nstandin llama-server: loading model"));
}

TEST_F(RealProcesses, AServerThatAlwaysEndsAtOnceLeavesItsLogTailInTheMessage) {
  script(json{{"exit_at_once", true}, {"exit_message", "error: unknown model architecture"}});

  run_setup();

  EXPECT_EQ(llm::_get_state().status, "error");
  EXPECT_THAT(llm::_get_state().message,
              HasSubstr("llama-server.exe exited immediately.\nThis is usually caused"));
  EXPECT_THAT(llm::_get_state().message, HasSubstr("\n\nLast server log: "));
  const std::string message = llm::_get_state().message;
  EXPECT_EQ(
      message.substr(message.size() - std::string("error: unknown model architecture").size()),
      "error: unknown model architecture");
  EXPECT_THAT(toasts(), testing::Contains(
                            "error: Local AI did not start. Turn it off and back on to retry."));
}

}  // namespace
}  // namespace llmtest
