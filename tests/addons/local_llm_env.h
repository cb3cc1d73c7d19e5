#pragma once
// The fixture of the local AI engine's tests: a local data folder of the test's own, an
// application object on a virtual clock, the engine's waits cut short (and counted), a small
// model minimum, the state changes and toasts recorded, and, for the tests that download, one
// stand-in service per suite serving the release host, its API, the model hub and the file host
// over HTTPS under their test names (pinned to loopback, trusted through the test CA).
//
// Processes come from the platform fake unless a test installs the real layer: launches are
// recorded, and a /health responder of the test's own answers 200 while a fake server listens.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "addons/local_llm/server.h"
#include "addons/local_llm/setup.h"
#include "core/app.h"
#include "platform/fake_system.h"
#include "support/engine_archives.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/http_client.h"

namespace llmtest {

namespace fs = std::filesystem;
namespace llm = addons::local_llm;
using json = nlohmann::ordered_json;

inline const std::vector<std::string> TEST_HOSTS = {"release.quorlan.test", "api.quorlan.test",
                                                    "models.quorlan.test", "files.quorlan.test"};
inline constexpr std::uint64_t SMALL_MODEL_MIN = 200000;
inline constexpr const char* ENGINE_ASSET = "llama-b4651-bin-ubuntu-x64.zip";

// /health on a loopback port of its own: 200 while `healthy()` says so, else 503.
class HealthResponder {
 public:
  explicit HealthResponder(std::function<bool()> healthy) : healthy_(std::move(healthy)) {
    server_.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      ++probes_;
      const bool ok = healthy_();
      res.status = ok ? 200 : 503;
      res.set_content(ok ? R"({"status":"ok"})" : R"({"error":"loading"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop that came before the loop began would not end it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HealthResponder() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int probes() const { return probes_.load(); }

 private:
  std::function<bool()> healthy_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> probes_{0};
};

class LocalLlmEnv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::Standin::Options options;
    options.tls_cert = "test_hosts.pem";
    standin_ = new testsupport::Standin(options);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    standin_->reset();
    local_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", local_dir_.path().string());
    // Temporary archives go to a folder of this test's own, where leftovers can be seen.
    fs::create_directories(temp_dir());
    tmp_ = std::make_unique<testsupport::ScopedEnv>("TMPDIR", temp_dir().string());
    app_ = std::make_unique<core::App>(std::make_unique<core::FakeScheduler>());
    core::set_current(app_.get());
    const std::string port = std::to_string(standin_->port());
    app_->with_settings([&](json& s) {
      s[llm::RELEASE_HOST_KEY] = "release.quorlan.test:" + port;
      s[llm::RELEASE_API_HOST_KEY] = "api.quorlan.test:" + port;
      s[llm::MODEL_HOST_KEY] = "models.quorlan.test:" + port;
    });
    velloq::http_client::testing::set_ca_file(testsupport::test_ca_file());
    velloq::http_client::testing::set_loopback_hosts(TEST_HOSTS);

    auto fake = std::make_unique<platform::FakeSystem>();
    fake_ = fake.get();
    platform::set_system(std::move(fake));
    health_ = std::make_unique<HealthResponder>([this] { return fake_listening(); });

    llm::testing::reset();
    llm::testing::reset_server();
    llm::testing::set_server_port(health_->port());
    llm::testing::set_model_min_size(SMALL_MODEL_MIN);
    llm::testing::set_manifest(json::object());
    llm::testing::set_sleep([this](std::chrono::milliseconds d) {
      sleeps_.fetch_add(1);
      sleep_ms_.fetch_add(d.count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    llm::testing::set_state_observer([this](const llm::SetupState& s) {
      std::lock_guard lock(record_mutex_);
      states_.push_back(s);
      if (on_state_) on_state_(s);
    });
    llm::testing::set_toast_presenter([this](const std::string& kind, const std::string& text) {
      std::lock_guard lock(record_mutex_);
      toasts_.push_back(kind + ": " + text);
    });
    // The settings panel's scheduler, as it registers itself once drawn: runs the call at once.
    llm::set_root_after([](int, std::function<void()> fn) { fn(); });
  }

  void TearDown() override {
    llm::_cancel_requested() = true;
    EXPECT_TRUE(llm::testing::wait_for_worker(30000));
    app_->workers().stop_and_wait(std::chrono::seconds(5));
    llm::testing::set_state_observer({});
    llm::testing::set_toast_presenter({});
    llm::testing::set_sleep({});
    llm::testing::set_server_port(0);
    llm::testing::set_model_min_size(0);
    llm::testing::set_manifest(std::nullopt);
    llm::testing::set_asset_table({});
    llm::testing::set_download_timeout(0);
    llm::testing::reset();
    llm::testing::reset_server();
    health_.reset();
    platform::set_system(nullptr);
    velloq::http_client::testing::set_loopback_hosts({});
    velloq::http_client::testing::set_ca_file("");
    core::set_current(nullptr);
    app_.reset();
    local_.reset();
    tmp_.reset();
  }

  fs::path temp_dir() const { return files_dir_.path() / "tmp"; }

  // ---- what the fake process layer says ----
  bool fake_listening() {
    for (long pid : fake_->running_pids())
      if (fake_->process_listens_on(pid, health_->port())) return true;
    return false;
  }

  // ---- the stand-in's hosts ----
  void publish_asset(const std::string& account, const std::string& tag, const std::string& asset,
                     const fs::path& file, const json& digest) {
    const std::string file_key = account + "-" + tag + "-" + asset;
    json asset_record{{"file", file_key}};
    if (!digest.is_null()) asset_record["digest"] = digest;
    standin_->patch_state({{"llm",
                            {{"assets", {{account + "/" + tag + "/" + asset, asset_record}}},
                             {"files", {{file_key, {{"path", file.string()}}}}}}}});
  }
  // The engine archive as the pinned release on the first account, with its digest stated.
  void publish_engine(const fs::path& zip, const std::string& account = "ggml-org") {
    publish_asset(account, llm::LLAMA_CPP_FALLBACK_TAG, ENGINE_ASSET, zip,
                  "sha256:" + testsupport::sha256_file(zip));
  }
  // A generated model file of `size` bytes with its digest stated by the hub.
  void publish_model(std::uint64_t size, json file_options = json::object(),
                     std::string sha256 = "") {
    if (sha256.empty()) sha256 = testsupport::sha256_generated(size);
    file_options["size"] = size;
    standin_->patch_state(
        {{"llm",
          {{"model", {{"path", llm::MODEL_PATH_ON_HOST}, {"file", "model"}, {"sha256", sha256}}},
           {"files", {{"model", file_options}}}}}});
  }
  // An engine archive of plain files: the program and one library.
  fs::path make_engine_zip(const std::string& name = "engine.zip",
                           std::vector<testsupport::ArchiveEntry> extra = {}) {
    std::vector<testsupport::ArchiveEntry> entries = {
        {.name = "build/bin/llama-server", .content = "#!engine", .mode = 0755},
        {.name = "build/bin/libllama.so", .content = "library"},
    };
    entries.insert(entries.end(), extra.begin(), extra.end());
    const fs::path zip = files_dir_.path() / name;
    testsupport::write_zip(zip, entries);
    return zip;
  }
  // The engine and a model of the minimum size, as a finished setup leaves them.
  void install_engine_and_model() {
    fs::create_directories(llm::_engine_dir());
    testsupport::write_file(llm::_server_exe(), "#!engine");
    fs::create_directories(llm::_model_dir());
    std::ofstream(llm::_model_path(), std::ios::binary).close();
    fs::resize_file(llm::_model_path(), SMALL_MODEL_MIN);
  }

  // ---- running the worker ----
  void run_setup() {
    llm::_start_background_check();
    ASSERT_TRUE(llm::testing::wait_for_worker(60000)) << "the setup did not end";
  }
  std::vector<llm::SetupState> states() {
    std::lock_guard lock(record_mutex_);
    return states_;
  }
  // The statuses in order, each once per run of equal ones.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& s : states())
      if (out.empty() || out.back() != s.status) out.push_back(s.status);
    return out;
  }
  std::vector<std::string> toasts() {
    std::lock_guard lock(record_mutex_);
    return toasts_;
  }
  // Runs `fn` on the worker's thread at every state change.
  void on_state(std::function<void(const llm::SetupState&)> fn) {
    std::lock_guard lock(record_mutex_);
    on_state_ = std::move(fn);
  }
  // The recorded requests to paths starting with `prefix`, as "METHOD path".
  std::vector<std::string> requests_to(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : standin_->requests())
      if (r["path"].get<std::string>().rfind(prefix, 0) == 0)
        out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  // Every file under `dir`, relative to it.
  static std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
      out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Temporary archives the setup left behind.
  std::vector<std::string> leftover_temp_archives() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp_dir(), ec))
      if (e.path().filename().string().rfind("quorlan-engine-", 0) == 0)
        out.push_back(e.path().string());
    return out;
  }

  static testsupport::Standin* standin_;
  testsupport::TempDir local_dir_;
  testsupport::TempDir files_dir_;
  std::unique_ptr<testsupport::ScopedEnv> local_;
  std::unique_ptr<testsupport::ScopedEnv> tmp_;
  std::unique_ptr<core::App> app_;
  platform::FakeSystem* fake_ = nullptr;
  std::unique_ptr<HealthResponder> health_;
  std::atomic<int> sleeps_{0};
  std::atomic<long long> sleep_ms_{0};
  std::mutex record_mutex_;
  std::vector<llm::SetupState> states_;
  std::vector<std::string> toasts_;
  std::function<void(const llm::SetupState&)> on_state_;
};

inline testsupport::Standin* LocalLlmEnv::standin_ = nullptr;

}  // namespace llmtest
