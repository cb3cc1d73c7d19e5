// The local inference server's rules: the URL rule and its wrappers, the command line with its
// clamps and GPU layers, the argument hash, the log tail, and which processes count as ours when
// counting, adopting and stopping servers (with the platform's process layer faked).

#include <gmock/gmock.h>

#include "local_llm_env.h"

namespace llmtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// ---- the URL rule ----

struct UrlCase {
  std::string url;
  bool allow_loopback;
  std::optional<std::vector<std::string>> hosts;
  std::string result;  // the rebuilt address, or the failure's message
};

TEST_F(LocalLlmEnv, TheUrlRuleChecksInOrderAndRebuildsTheAddress) {
  const std::optional<std::vector<std::string>> any;
  const std::vector<std::string> github = {"github.com"};
  const std::vector<UrlCase> cases = {
      {"  https://Example.com:8443/a;p?b=1#frag ", true, any, "https://Example.com:8443/a;p?b=1"},
      {"HTTPS://h", true, any, "https://h/"},
      {"http://h/?", true, any, "http://h/"},
      {"", true, any, "Invalid URL"},
      {"   ", true, any, "Invalid URL"},
      {"https://h/a\tb", true, any, "Invalid URL"},
      {"https://h/a\r\nb", true, any, "Invalid URL"},
      {"ftp://h/", true, any, "Unsupported URL scheme"},
      {"h/path", true, any, "Unsupported URL scheme"},
      {"https:///path", true, any, "Missing URL host"},
      {"https://:80/", true, any, "Missing URL host"},
      {"https:h", true, any, "Missing URL host"},
      {"https://user:pw@h/", true, any, "URL credentials are not allowed"},
      {"https://user@h/", true, any, "URL credentials are not allowed"},
      {"https://:pw@h/", true, any, "URL credentials are not allowed"},
      {"https://@h/", true, any, "https://@h/"},
      {"https://LOCALHOST/", false, any, "Loopback host is not allowed"},
      {"https://[::1]:9/", false, any, "Loopback host is not allowed"},
      {"https://127.0.0.1/", false, any, "Loopback host is not allowed"},
      {"https://localhost/", true, any, "https://localhost/"},
      {"https://GitHub.com/x", false, github, "https://GitHub.com/x"},
      {"https://evil.com/x", false, github, "URL host is not in allowed list"},
      // The first failing check decides.
      {"ftp://user:pw@localhost/", false, github, "Unsupported URL scheme"},
      {"https://user:pw@localhost/", false, github, "URL credentials are not allowed"},
      {"https://localhost/", false, github, "Loopback host is not allowed"},
  };
  for (const UrlCase& c : cases) {
    std::string got;
    try {
      got = llm::_sanitize_http_url(c.url, {"http", "https"}, c.allow_loopback, c.hosts);
    } catch (const llm::UrlValidationError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << "'" << c.url << "'";
  }
}

TEST_F(LocalLlmEnv, TheWrappersAllowTheirOwnHostsOnly) {
  const std::string port = std::to_string(standin_->port());
  const auto check = [](const std::function<std::string()>& fn) {
    try {
      return fn();
    } catch (const llm::UrlValidationError& e) {
      return std::string(e.what());
    }
  };
  llm::testing::set_server_port(0);
  EXPECT_EQ(llm::SERVER_BASE(), "http://127.0.0.1:18765");
  EXPECT_EQ(check([] { return llm::_safe_local_server_url("/health"); }),
            "http://127.0.0.1:18765/health");
  EXPECT_EQ(check([] { return llm::_safe_local_server_url("v1/chat/completions"); }),
            "http://127.0.0.1:18765/v1/chat/completions");
  EXPECT_EQ(
      check([] { return llm::_safe_backend_api_url("https://api.quorlan.app/", "/enhance"); }),
      "https://api.quorlan.app/enhance");
  EXPECT_EQ(check([] { return llm::_safe_backend_api_url("http://localhost:5000", "x"); }),
            "http://localhost:5000/x");
  EXPECT_EQ(check([] { return llm::_safe_backend_api_url("ftp://h", "x"); }),
            "Unsupported URL scheme");

  // The download rule: https, no loopback, the release host or the model host.
  const std::vector<std::pair<std::string, std::string>> downloads = {
      {"https://release.quorlan.test:" + port + "/a",
       "https://release.quorlan.test:" + port + "/a"},
      {"https://models.quorlan.test:" + port + "/b", "https://models.quorlan.test:" + port + "/b"},
      {"https://api.quorlan.test:" + port + "/c", "URL host is not in allowed list"},
      {"http://release.quorlan.test/a", "Unsupported URL scheme"},
      {"https://localhost/x", "Loopback host is not allowed"},
      {"https://release.quorlan.test/a\tb", "Invalid URL"},
      {"https://u:p@release.quorlan.test/", "URL credentials are not allowed"},
  };
  for (const auto& [url, want] : downloads)
    EXPECT_EQ(check([&] { return llm::_safe_remote_download_url(url); }), want) << url;
  EXPECT_EQ(
      check([&] { return llm::_safe_release_api_url("https://api.quorlan.test:" + port + "/r"); }),
      "https://api.quorlan.test:" + port + "/r");
  EXPECT_EQ(check([&] { return llm::_safe_release_api_url("https://release.quorlan.test/r"); }),
            "URL host is not in allowed list");

  // A refused address is never requested.
  EXPECT_THROW(llm::_download_file("https://elsewhere.quorlan.test:" + port + "/x",
                                   files_dir_.path() / "x", 0.0, 1.0),
               std::runtime_error);
  EXPECT_THAT(standin_->requests(), IsEmpty());

  // Without the settings, the publishers' own hosts.
  app_->with_settings([](json& s) { s = json::object(); });
  EXPECT_EQ(check([] { return llm::_safe_remote_download_url("https://github.com/ggml-org/x"); }),
            "https://github.com/ggml-org/x");
  EXPECT_EQ(check([] { return llm::_safe_remote_download_url("https://huggingface.co/Qwen/y"); }),
            "https://huggingface.co/Qwen/y");
  EXPECT_EQ(check([] { return llm::_safe_remote_download_url("https://example.org/z"); }),
            "URL host is not in allowed list");
  EXPECT_EQ(check([] { return llm::_safe_release_api_url("https://api.github.com/repos"); }),
            "https://api.github.com/repos");
}

// ---- the command line ----

TEST_F(LocalLlmEnv, TheCommandLineClampsThreadsAndBatchToTheProcessorCount) {
  llm::testing::set_server_port(0);
  struct Case {
    unsigned processors;
    const char* threads;
    const char* batch;
  };
  for (const Case c :
       {Case{2, "4", "128"}, Case{8, "6", "256"}, Case{24, "16", "512"}, Case{0, "6", "128"}}) {
    fake_->processors = c.processors;
    EXPECT_EQ(llm::_build_launch_args(),
              (std::vector<std::string>{
                  llm::_server_exe().string(), "--model", llm::_model_path().string(), "--host",
                  "127.0.0.1", "--port", "18765", "--ctx-size", "768", "--threads", c.threads,
                  "--batch-size", c.batch, "--flash-attn", "auto"}))
        << c.processors << " processors";
  }
  EXPECT_EQ(llm::_server_exe(), local_dir_.path() / "Quorlan" / "llm" / "engine" / "llama-server");
  EXPECT_EQ(llm::_model_path(),
            local_dir_.path() / "Quorlan" / "llm" / "models" / "qwen2.5-7b-instruct-q3_k_m.gguf");
}

TEST_F(LocalLlmEnv, GpuLayersOnlyForACudaEngineOnAnNvidiaGpu) {
  struct Case {
    bool cuda_engine;
    std::vector<unsigned> pci;
    std::optional<int> smi;  // nvidia-smi -L's exit status, none: not installed
    bool layers;
  };
  const std::vector<Case> cases = {
      {false, {}, std::nullopt, false},
      {true, {}, std::nullopt, false},
      {false, {llm::NVIDIA_PCI_VENDOR}, std::nullopt, false},
      {true, {0x1002, llm::NVIDIA_PCI_VENDOR}, std::nullopt, true},
      {true, {0x8086}, 0, true},
      {true, {0x8086}, 9, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(llm::_engine_dir());
    fs::create_directories(llm::_engine_dir());
    if (c.cuda_engine) testsupport::write_file(llm::_engine_dir() / "libggml-cuda.so", "");
    fake_->pci_vendors = c.pci;
    fake_->program_status.clear();
    if (c.smi) fake_->program_status["nvidia-smi -L"] = *c.smi;
    const auto args = llm::_build_launch_args();
    const bool has_pair = std::find(args.begin(), args.end(), "--n-gpu-layers") != args.end();
    EXPECT_EQ(has_pair, c.layers) << c.cuda_engine << " " << c.pci.size();
    if (c.layers) {
      EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
                (std::vector<std::string>{"--n-gpu-layers", "99"}));
      EXPECT_EQ(llm::_gpu_layers(), 99);
    }
  }
}

// ---- the argument hash ----

TEST_F(LocalLlmEnv, TheHashFileDecidesWhetherTheArgumentsChanged) {
  const std::vector<std::string> args = {"a", "b"};
  EXPECT_EQ(llm::_compute_server_args_hash(args), "0cc9cd4dd26c5137");  // MD5 of "a b"
  EXPECT_TRUE(llm::_server_args_changed(args));                         // no hash file

  llm::_save_server_args_hash(args);
  EXPECT_EQ(testsupport::read_file(llm::_server_args_hash_path()), "0cc9cd4dd26c5137");
  EXPECT_FALSE(llm::_server_args_changed(args));
  EXPECT_TRUE(llm::_server_args_changed({"a", "c"}));

  testsupport::write_file(llm::_server_args_hash_path(), "  0cc9cd4dd26c5137\n");
  EXPECT_FALSE(llm::_server_args_changed(args));

  // A hash file that cannot be read counts as unchanged.
  fs::remove(llm::_server_args_hash_path());
  fs::create_directories(llm::_server_args_hash_path());
  EXPECT_FALSE(llm::_server_args_changed({"x"}));
}

// ---- the log tail ----

TEST_F(LocalLlmEnv, TheLogTailIsTheLogsEndOnOneLine) {
  EXPECT_EQ(llm::_read_server_log_tail(), "");  // no log
  struct Case {
    std::string log;
    std::size_t max;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"  hello \n\n world\t \n", 500, "hello world"},
      {"abcdef", 3, "def"},
      {"a    b", 3, "b"},  // cut first, then the blanks collapse
      {"\xc3\xa3\xc3\xa3\xc3\xa3\xc3\xa3", 2, "\xc3\xa3\xc3\xa3"},  // characters, not bytes
      {"ok\xff\xfe done", 500, "ok done"},
      {" \n\t ", 500, ""},
  };
  fs::create_directories(llm::_llm_base_dir());
  for (const Case& c : cases) {
    testsupport::write_file(llm::_server_log_path(), c.log);
    EXPECT_EQ(llm::_read_server_log_tail(c.max), c.tail) << c.log;
  }
}

// ---- our servers only ----

class OurServers : public LocalLlmEnv {
 protected:
  // A process in the fake table, noted in server.pids as launched by this program.
  long noted(const fs::path& exe, std::optional<std::uint64_t> start_time = std::nullopt) {
    const long pid = fake_->add_process(exe, health_->port());
    const std::uint64_t started = start_time.value_or(*fake_->process_start_time(pid));
    fs::create_directories(llm::_llm_base_dir());
    std::ofstream(llm::_server_pids_path(), std::ios::app) << pid << ' ' << started << '\n';
    return pid;
  }
};

TEST_F(OurServers, CountingAndReapingActOnlyOnServersThisProgramLaunched) {
  const long one = noted(llm::_server_exe());
  const long elsewhere = noted("/opt/other/llama-server");       // noted, another file
  const long reused = noted(llm::_server_exe(), 1);              // the id now names another
  const long stranger = fake_->add_process(llm::_server_exe());  // never noted
  EXPECT_EQ(llm::_count_server_processes(), 1);
  llm::_reap_duplicate_server_processes();  // a single server is left alone
  EXPECT_TRUE(fake_->process_running(one));

  const long two = noted(llm::_server_exe());
  EXPECT_EQ(llm::_count_server_processes(), 2);
  llm::_reap_duplicate_server_processes();
  EXPECT_FALSE(fake_->process_running(one));
  EXPECT_FALSE(fake_->process_running(two));
  for (long pid : {elsewhere, reused, stranger}) EXPECT_TRUE(fake_->process_running(pid)) << pid;
  EXPECT_THAT(fake_->process_actions(),
              ElementsAre("kill " + std::to_string(one), "kill " + std::to_string(two)));
  EXPECT_EQ(testsupport::read_file(llm::_server_pids_path()), "");
}

TEST_F(OurServers, StoppingTerminatesTheHandleThenKillsEveryServerOfOurs) {
  install_engine_and_model();
  fake_->set_launch_script(
      [](const platform::System::ProcessLaunch&) { return platform::FakeSystem::LaunchScript{}; });
  ASSERT_TRUE(llm::_start_server());
  const long launched = fake_->running_pids().back();
  const long left_over = noted(llm::_server_exe());  // from an earlier run of the program
  const long stranger = fake_->add_process("/usr/local/bin/llama-server", 9);

  llm::_stop_server();
  EXPECT_THAT(fake_->process_actions(), ElementsAre("terminate " + std::to_string(launched),
                                                    "kill " + std::to_string(left_over)));
  EXPECT_TRUE(fake_->process_running(stranger));

  // A process that ignores the request to end is killed; with no handle the kill still runs.
  ASSERT_TRUE(llm::_start_server());
  const long stubborn = fake_->running_pids().back();  // the newest process
  fake_->set_ignores_terminate(stubborn);
  llm::_stop_server();
  EXPECT_FALSE(fake_->process_running(stubborn));
  EXPECT_THAT(fake_->process_actions(), Contains("kill " + std::to_string(stubborn)));
  const long another = noted(llm::_server_exe());
  llm::_stop_server();
  EXPECT_FALSE(fake_->process_running(another));
  EXPECT_TRUE(fake_->process_running(stranger));
}

TEST_F(OurServers, AHealthyServerOfOursWithTheSameArgumentsIsAdoptedWithoutALaunch) {
  install_engine_and_model();
  // A refused start leaves its text; an adoption empties it.
  fake_->set_launch_script([](const platform::System::ProcessLaunch&) {
    return platform::FakeSystem::LaunchScript{.error = EACCES, .error_text = "Permission denied"};
  });
  EXPECT_FALSE(llm::_start_server());
  EXPECT_EQ(llm::_last_launch_error(), "Permission denied");
  ASSERT_EQ(fake_->launches().size(), 1u);

  noted(llm::_server_exe());
  llm::_save_server_args_hash(llm::_build_launch_args());
  EXPECT_TRUE(llm::_start_server());
  EXPECT_EQ(fake_->launches().size(), 1u);
  EXPECT_EQ(llm::_last_launch_error(), "");

  // The same answer from a process that is not ours is no answer: a launch follows.
  llm::_stop_server();
  fake_->add_process("/usr/bin/llama-server", health_->port());
  fake_->set_launch_script({});
  EXPECT_TRUE(llm::_start_server());
  ASSERT_EQ(fake_->launches().size(), 2u);
  const auto launch = fake_->launches().back();
  EXPECT_EQ(launch.working_dir, llm::_engine_dir());
  ASSERT_EQ(launch.env.size(), 1u);
  EXPECT_EQ(launch.env[0].first, "LD_LIBRARY_PATH");
  EXPECT_EQ(launch.env[0].second.substr(0, llm::_engine_dir().string().size()),
            llm::_engine_dir().string());
  // The log starts with the two header lines.
  const std::string log = testsupport::read_file(llm::_server_log_path());
  std::string joined;
  for (const auto& a : launch.argv) joined += (joined.empty() ? "" : " ") + a;
  EXPECT_EQ(log, "Launching llama-server with args:\n" + joined + "\n");
}

TEST_F(OurServers, NothingStartsWithoutTheProgramOrTheModel) {
  EXPECT_FALSE(llm::_start_server());
  install_engine_and_model();
  fs::remove(llm::_model_path());
  EXPECT_FALSE(llm::_start_server());
  EXPECT_THAT(fake_->launches(), IsEmpty());
}

}  // namespace
}  // namespace llmtest
