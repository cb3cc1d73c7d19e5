// The local AI engine's setup worker against the stand-in's release host, release API, model
// hub and file host over HTTPS, with the platform's process layer faked: the state and progress
// it goes through, cancellation in each download, the release resolution and its pinned tag,
// the CUDA build on an NVIDIA machine, the digests, the model's size rule, unpacking, the
// launch-failure messages, and the toasts.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <random>

#include "addons/local_llm/local_llm.h"
#include "addons/registry.h"
#include "local_llm_env.h"

namespace llmtest {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Le;
using ::testing::Not;
using testsupport::ArchiveEntry;

constexpr const char* ASSET_PATH =
    "/ggml-org/llama.cpp/releases/download/b4651/llama-b4651-bin-ubuntu-x64.zip";

// Bytes that do not compress, so an archive holding them is as large as they are.
std::string noise(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// ---- the whole road ----

TEST_F(LocalLlmEnv, FreshSetupDownloadsUnpacksLaunchesAndReportsEachStep) {
  publish_engine(make_engine_zip("engine.zip", {{.name = "docs/README.md", .content = "read me"},
                                                {.name = "data.bin", .content = noise(200000)}}));
  publish_model(SMALL_MODEL_MIN + 100000);

  run_setup();

  EXPECT_THAT(statuses(), ElementsAre("checking", "downloading_engine", "installing_engine",
                                      "downloading_model", "starting", "ready"));
  // Progress stays inside each step's band and only grows.
  double last = 0.0;
  for (const auto& s : states()) {
    if (s.status == "downloading_engine") {
      EXPECT_THAT(s.pull_progress, AllOf(Ge(0.0), Le(0.36)));
    }
    if (s.status == "installing_engine") {
      EXPECT_DOUBLE_EQ(s.pull_progress, 0.37);
    }
    if (s.status == "downloading_model") {
      EXPECT_THAT(s.pull_progress, AllOf(Ge(0.42), Le(0.92)));
    }
    if (s.status == "starting") {
      EXPECT_DOUBLE_EQ(s.pull_progress, 0.93);
    }
    EXPECT_GE(s.pull_progress, last) << s.status << " " << s.message;
    last = s.pull_progress;
  }
  const auto all = states();
  const auto reached = [&](const std::string& status, double progress) {
    return std::any_of(all.begin(), all.end(), [&](const llm::SetupState& s) {
      return s.status == status && std::abs(s.pull_progress - progress) < 1e-9;
    });
  };
  EXPECT_TRUE(reached("downloading_engine", 0.0));
  EXPECT_TRUE(reached("downloading_engine", 0.36));
  EXPECT_TRUE(reached("downloading_model", 0.92));
  EXPECT_EQ(llm::_get_state(), (llm::SetupState{"ready", 1.0, "Local AI is ready", ""}));
  const auto message_of = [&](const std::string& status) {
    for (const auto& s : all)
      if (s.status == status) return s.message;
    return std::string();
  };
  EXPECT_EQ(message_of("checking"), "Checking setup...");
  EXPECT_EQ(message_of("downloading_engine"), "Downloading AI engine (one time, ~35 MB)...");
  EXPECT_EQ(message_of("installing_engine"), "Installing AI engine...");
  EXPECT_EQ(message_of("downloading_model"), "Downloading AI model (~3.5 GB, keep app open)...");
  EXPECT_EQ(message_of("starting"), "Starting local AI… (first load takes ~30 s)");
  EXPECT_THAT(toasts(),
              ElementsAre("info: Setting up local AI engine. Keep the app open.",
                          "success: Local AI is ready. Enhancements now run privately on your "
                          "device."));

  // Only the program and the library were unpacked, flat; the archive is gone.
  EXPECT_THAT(files_under(llm::_engine_dir()), ElementsAre("libllama.so", "llama-server"));
  EXPECT_NE(fs::status(llm::_server_exe()).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::file_size(llm::_model_path()), SMALL_MODEL_MIN + 100000);
  EXPECT_THAT(files_under(llm::_model_dir()), ElementsAre(llm::MODEL_FILENAME));
  EXPECT_THAT(leftover_temp_archives(), IsEmpty());

  // The asset was tested with HEAD and fetched with GET; every request named the program.
  EXPECT_THAT(requests_to(ASSET_PATH),
              ElementsAre(std::string("HEAD ") + ASSET_PATH, std::string("GET ") + ASSET_PATH));
  for (const auto& r : standin_->requests())
    EXPECT_EQ(r["headers"].value("User-Agent", ""), "Quorlan/1.0") << r["path"];

  // One launch with the full command line, whose hash is kept.
  const auto launches = fake_->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].argv, llm::_build_launch_args());
  EXPECT_EQ(launches[0].working_dir, llm::_engine_dir());
  EXPECT_EQ(launches[0].output_file, llm::_server_log_path());
  EXPECT_EQ(testsupport::read_file(llm::_server_args_hash_path()),
            llm::_compute_server_args_hash(launches[0].argv));
}

// ---- cancellation ----

struct CancelCase {
  const char* name;
  const char* status;  // the step during whose download the user cancels
  double band_start;   // the progress the download starts from
  bool cuda_table;     // an NVIDIA machine with a CUDA row
};

// Cases print as their names.
void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class CancelTest : public LocalLlmEnv, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, CancellingADownloadLeavesNothingPartialAndIdle) {
  const CancelCase c = GetParam();
  if (c.cuda_table) {
    fake_->pci_vendors = {llm::NVIDIA_PCI_VENDOR};
    llm::testing::set_asset_table(
        {{"nvidia", "{tag}-bin-ubuntu-cuda-x64.zip", "cudart-llama-bin-ubuntu-cuda-x64.zip"},
         {"other", "{tag}-bin-ubuntu-x64.zip", ""}});
  }
  const fs::path engine =
      make_engine_zip("engine.zip", {{.name = "pad.bin", .content = noise(400000)}});
  const std::string asset = c.cuda_table ? "llama-b4651-bin-ubuntu-cuda-x64.zip" : ENGINE_ASSET;
  publish_asset("ggml-org", "b4651", asset, engine, "sha256:" + testsupport::sha256_file(engine));
  if (c.cuda_table) {
    const fs::path runtime = files_dir_.path() / "cudart.zip";
    testsupport::write_zip(runtime, {{.name = "libcudart.so.12", .content = noise(400000, 3)}});
    publish_asset("ggml-org", "b4651", "cudart-llama-bin-ubuntu-cuda-x64.zip", runtime,
                  "sha256:" + testsupport::sha256_file(runtime));
  }
  publish_model(SMALL_MODEL_MIN + 400000);
  // Every file trickles in, so the cancellation falls in the middle of one.
  for (const std::string& f : {"ggml-org-b4651-" + asset, std::string("model"),
                               std::string("ggml-org-b4651-cudart-llama-bin-ubuntu-cuda-x64.zip")})
    standin_->patch_state({{"llm", {{"files", {{f, {{"chunk_delay_ms", 30}}}}}}}});

  std::atomic<bool> fired{false};
  on_state([&](const llm::SetupState& s) {
    if (s.status == c.status && s.pull_progress > c.band_start && !fired.exchange(true))
      llm::_cancel_requested() = true;
  });
  run_setup();

  ASSERT_TRUE(fired) << "the download never moved";
  EXPECT_EQ(llm::_get_state().status, "idle");
  EXPECT_EQ(llm::_get_state().pull_progress, 0.0);
  EXPECT_EQ(llm::_get_state().message, "");
  EXPECT_THAT(leftover_temp_archives(), IsEmpty());
  EXPECT_FALSE(fs::exists(llm::_model_path()));
  EXPECT_FALSE(fs::exists(llm::_model_dir() / (std::string(llm::MODEL_FILENAME) + ".partial")));
  EXPECT_THAT(fake_->launches(), IsEmpty());
  // Cancelling in the engine step installs nothing; in the CUDA runtime step the setup goes on
  // without the runtime and stops at the model's first block.
  const std::string name = c.name;
  EXPECT_EQ(fs::exists(llm::_server_exe()), name != "engine");
  EXPECT_FALSE(fs::exists(llm::_engine_dir() / "libcudart.so.12"));
  if (name == "cuda") {
    EXPECT_THAT(statuses(), Contains("downloading_model"));
  }
  EXPECT_THAT(toasts(), Not(Contains(HasSubstr("error"))));
}

INSTANTIATE_TEST_SUITE_P(Steps, CancelTest,
                         ::testing::Values(CancelCase{"engine", "downloading_engine", 0.0, false},
                                           CancelCase{"cuda", "downloading_engine", 0.38, true},
                                           CancelCase{"model", "downloading_model", 0.42, false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---- the release resolution ----

TEST_F(LocalLlmEnv, WithoutAMatchingLatestAssetThePinnedTagIsTriedOnBothAccounts) {
  standin_->patch_state({{"llm", {{"latest", {{"ggml-org", "b9000"}, {"ggerganov", "b9001"}}}}}});
  // Digests for the latest of the first account and the pinned tag, but no such assets.
  llm::testing::set_manifest(
      json{{"releases",
            {{"b9000", {{"llama-b9000-bin-ubuntu-x64.zip", std::string(64, 'a')}}},
             {"b4651", {{ENGINE_ASSET, std::string(64, 'b')}}}}}});

  run_setup();

  EXPECT_EQ(llm::_get_state().status, "error");
  EXPECT_EQ(llm::_get_state().message, "Could not find AI engine download.");
  EXPECT_THAT(toasts(), Contains("error: Local AI engine not found. Try again later."));
  std::vector<std::string> road;
  for (const auto& r : standin_->requests())
    road.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  EXPECT_THAT(
      road,
      ElementsAre(
          "GET /ggml-org/llama.cpp/releases/latest", "GET /ggml-org/llama.cpp/releases/tag/b9000",
          "HEAD /ggml-org/llama.cpp/releases/download/b9000/"
          "llama-b9000-bin-ubuntu-x64.zip",
          "GET /ggerganov/llama.cpp/releases/latest", "GET /ggerganov/llama.cpp/releases/tag/b9001",
          "GET /repos/ggerganov/llama.cpp/releases/tags/b9001",
          "HEAD /ggml-org/llama.cpp/releases/download/b4651/" + std::string(ENGINE_ASSET),
          "HEAD /ggerganov/llama.cpp/releases/download/b4651/" + std::string(ENGINE_ASSET)));
}

TEST_F(LocalLlmEnv, TheCpuEngineMakesWayForTheCudaBuildOnlyWhenTheTableHasOne) {
  fake_->pci_vendors = {0x8086, llm::NVIDIA_PCI_VENDOR};
  install_engine_and_model();
  testsupport::write_file(llm::_engine_dir() / "libold.so", "cpu build");
  const fs::path cuda_build = files_dir_.path() / "cuda.zip";
  testsupport::write_zip(cuda_build, {{.name = "bin/llama-server", .content = "cuda engine"},
                                      {.name = "bin/libggml-cuda.so", .content = "cuda"}});
  const fs::path runtime = files_dir_.path() / "cudart.zip";
  testsupport::write_zip(runtime, {{.name = "libcudart.so.12", .content = "runtime"}});
  publish_asset("ggml-org", "b4651", "llama-b4651-bin-ubuntu-cuda-x64.zip", cuda_build,
                "sha256:" + testsupport::sha256_file(cuda_build));
  publish_asset("ggml-org", "b4651", "cudart-llama-bin-ubuntu-cuda-x64.zip", runtime,
                "sha256:" + testsupport::sha256_file(runtime));

  // The system's own table has no CUDA row: the CPU engine stays and nothing is fetched.
  run_setup();
  EXPECT_EQ(llm::_get_state().status, "ready");
  EXPECT_THAT(files_under(llm::_engine_dir()), ElementsAre("libold.so", "llama-server"));
  EXPECT_THAT(requests_to("/ggml-org"), IsEmpty());

  // A table with a CUDA row: the engine folder goes and the CUDA build and runtime come.
  llm::_cancel_requested() = true;
  llm::_stop_server();
  llm::testing::reset();
  llm::set_root_after([](int, std::function<void()> fn) { fn(); });
  llm::testing::set_asset_table(
      {{"nvidia", "{tag}-bin-ubuntu-cuda-x64.zip", "cudart-llama-bin-ubuntu-cuda-x64.zip"},
       {"nvidia", "{tag}-bin-ubuntu-x64.zip", ""},
       {"other", "{tag}-bin-ubuntu-x64.zip", ""}});
  run_setup();
  EXPECT_EQ(llm::_get_state().status, "ready");
  EXPECT_THAT(files_under(llm::_engine_dir()),
              ElementsAre("libcudart.so.12", "libggml-cuda.so", "llama-server"));
  EXPECT_THAT(requests_to("/ggml-org/llama.cpp/releases/download"),
              Contains("GET /ggml-org/llama.cpp/releases/download/b4651/"
                       "cudart-llama-bin-ubuntu-cuda-x64.zip"));
  const auto argv = fake_->launches().back().argv;
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()),
            (std::vector<std::string>{"--n-gpu-layers", "99"}));
}

// ---- digests ----

struct DigestCase {
  const char* name;
  json manifest_digest;  // what the manifest says of the engine asset (null: nothing)
  json stated_digest;    // what the release API says of it (null: no digest)
  const char* status;
  const char* message;
  const char* error_msg;
};

// Cases print as their names.
void PrintTo(const DigestCase& c, std::ostream* os) {
  *os << c.name;
}

class EngineDigestTest : public LocalLlmEnv, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(EngineDigestTest, TheEngineArchiveIsUnpackedOnlyWithItsDigest) {
  const DigestCase c = GetParam();
  const fs::path zip = make_engine_zip();
  const std::string right = testsupport::sha256_file(zip);
  const auto resolve = [&](const json& d) -> json {
    if (d.is_null()) return nullptr;
    return d == "right" ? json("sha256:" + right) : d;
  };
  publish_asset("ggml-org", "b4651", ENGINE_ASSET, zip, resolve(c.stated_digest));
  if (!c.manifest_digest.is_null())
    llm::testing::set_manifest(
        json{{"releases", {{"b4651", {{ENGINE_ASSET, resolve(c.manifest_digest)}}}}}});
  publish_model(SMALL_MODEL_MIN);

  run_setup();

  const auto state = llm::_get_state();
  EXPECT_EQ(state.status, c.status);
  EXPECT_EQ(state.message, c.message);
  EXPECT_EQ(state.error_msg, c.error_msg);
  EXPECT_THAT(leftover_temp_archives(), IsEmpty());
  if (std::string(c.status) != "ready") {
    EXPECT_FALSE(fs::exists(llm::_server_exe()));
    EXPECT_THAT(fake_->launches(), IsEmpty());
  }
  // An asset without a digest is never fetched.
  if (std::string(c.name) == "none") {
    EXPECT_THAT(requests_to(ASSET_PATH), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, EngineDigestTest,
    ::testing::Values(
        // The manifest names the file: it wins over what the API states.
        DigestCase{"manifest", "right", "sha256:" + std::string(64, '0'), "ready",
                   "Local AI is ready", ""},
        DigestCase{"stated", nullptr, "right", "ready", "Local AI is ready", ""},
        DigestCase{"none", nullptr, nullptr, "error", "Could not find AI engine download.", ""},
        DigestCase{"wrong", nullptr, "sha256:" + std::string(64, 'f'), "error",
                   "Engine download failed.", "digest mismatch"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(LocalLlmEnv, TheModelIsKeptOnlyWithItsDigest) {
  install_engine_and_model();
  fs::remove(llm::_model_path());
  const fs::path partial = llm::_model_dir() / (std::string(llm::MODEL_FILENAME) + ".partial");

  // No digest anywhere: the step fails before any byte.
  publish_model(SMALL_MODEL_MIN);
  standin_->patch_state({{"llm", {{"model", {{"sha256", ""}}}}}});
  run_setup();
  EXPECT_EQ(llm::_get_state().status, "error");
  EXPECT_EQ(llm::_get_state().message, "Model download failed.");
  EXPECT_THAT(toasts(), Contains("error: AI model download failed. Check your connection."));
  EXPECT_THAT(requests_to("/llm-files/model"), IsEmpty());

  // A wrong digest: nothing is kept.
  standin_->patch_state({{"llm", {{"model", {{"sha256", std::string(64, 'c')}}}}}});
  run_setup();
  EXPECT_EQ(llm::_get_state().status, "error");
  EXPECT_EQ(llm::_get_state().error_msg, "digest mismatch");
  EXPECT_THAT(requests_to("/llm-files/model"), ElementsAre("GET /llm-files/model"));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(llm::_model_path()));

  // The manifest's digest is used when it names the model.
  llm::testing::set_manifest(
      json{{"model", {{llm::MODEL_FILENAME, testsupport::sha256_generated(SMALL_MODEL_MIN)}}}});
  run_setup();
  EXPECT_EQ(llm::_get_state().status, "ready");
  EXPECT_EQ(fs::file_size(llm::_model_path()), SMALL_MODEL_MIN);
}

TEST_F(LocalLlmEnv, TheTestManifestIsHonouredOnlyInADevelopmentRun) {
  const fs::path zip = make_engine_zip();
  publish_asset("ggml-org", "b4651", ENGINE_ASSET, zip, nullptr);  // the API states no digest
  publish_model(SMALL_MODEL_MIN);
  const fs::path manifest = files_dir_.path() / "manifest.json";
  testsupport::write_file(
      manifest,
      json{{"releases", {{"b4651", {{ENGINE_ASSET, testsupport::sha256_file(zip)}}}}}}.dump());
  llm::testing::set_manifest(std::nullopt);  // the files, as the program reads them
  testsupport::ScopedEnv test_manifest("QUORLAN_TEST_LOCAL_LLM_MANIFEST", manifest.string());

  {
    testsupport::ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
    run_setup();
    EXPECT_EQ(llm::_get_state().message, "Could not find AI engine download.");
  }
  testsupport::ScopedEnv development("QUORLAN_BUILT_PROGRAM", "0");
  run_setup();
  EXPECT_EQ(llm::_get_state().status, "ready");
}

// ---- the model's size ----

TEST_F(LocalLlmEnv, AModelOneByteShortOfTheMinimumIsDeletedAndFetchedAgain) {
  llm::testing::set_model_min_size(0);  // the real minimum, 2,500,000,000 bytes
  install_engine_and_model();
  struct Case {
    std::uint64_t size;
    bool present;
  };
  for (const Case c : {Case{2'499'999'999ULL, false}, Case{2'500'000'000ULL, true}}) {
    SCOPED_TRACE(c.size);
    llm::_stop_server();
    llm::testing::reset();
    standin_->reset();
    fs::resize_file(llm::_model_path(), c.size);  // sparse: no disk space is taken
    run_setup();
    if (c.present) {
      EXPECT_EQ(llm::_get_state().status, "ready");
      EXPECT_THAT(requests_to("/Qwen"), IsEmpty());
      EXPECT_EQ(fs::file_size(llm::_model_path()), c.size);
    } else {
      // The hub has no such model here: the download fails, and the short file is gone.
      EXPECT_EQ(llm::_get_state().message, "Model download failed.");
      EXPECT_THAT(requests_to("/Qwen"), Not(IsEmpty()));
      EXPECT_FALSE(fs::exists(llm::_model_path()));
      std::ofstream(llm::_model_path()).close();
    }
  }
}

TEST_F(LocalLlmEnv, WithoutContentLengthTheProgressStaysAtTheStepStart) {
  install_engine_and_model();
  fs::remove(llm::_model_path());
  publish_model(SMALL_MODEL_MIN + 300000, {{"content_length", false}});

  run_setup();

  EXPECT_EQ(llm::_get_state().status, "ready");
  for (const auto& s : states())
    if (s.status == "downloading_model") {
      EXPECT_DOUBLE_EQ(s.pull_progress, 0.42);
    }
  EXPECT_EQ(fs::file_size(llm::_model_path()), SMALL_MODEL_MIN + 300000);
}

struct ShortModelCase {
  const char* name;
  json file;  // how the hub serves it
  const char* error_msg;
};

// Cases print as their names.
void PrintTo(const ShortModelCase& c, std::ostream* os) {
  *os << c.name;
}

class ShortModelTest : public LocalLlmEnv, public ::testing::WithParamInterface<ShortModelCase> {};

TEST_P(ShortModelTest, AModelCutShortOrStalledFailsAndLeavesNothing) {
  const ShortModelCase c = GetParam();
  install_engine_and_model();
  fs::remove(llm::_model_path());
  llm::testing::set_model_min_size(3 * 1048576);
  llm::testing::set_download_timeout(1.0);
  publish_model(1572864, c.file);

  run_setup();

  EXPECT_EQ(llm::_get_state().status, "error");
  EXPECT_EQ(llm::_get_state().message, "Model download failed.");
  EXPECT_THAT(llm::_get_state().error_msg, HasSubstr(c.error_msg));
  EXPECT_THAT(toasts(), Contains("error: AI model download failed. Check your connection."));
  EXPECT_THAT(files_under(llm::_model_dir()), IsEmpty());
  EXPECT_THAT(fake_->launches(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Hub, ShortModelTest,
    ::testing::Values(
        // Three mebibytes needed; one and a half sent without a length, then a clean end.
        ShortModelCase{"short",
                       {{"content_length", false}},
                       "Download incomplete: received 1 MB, need at least 3 MB."},
        ShortModelCase{"closed", {{"close_after", 100000}}, "connection closed"},
        ShortModelCase{
            "stalled", {{"stall_after", 100000}, {"stall_ms", 5000}}, "no data received for 1 s"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// ---- unpacking ----

class ArchiveTest : public LocalLlmEnv, public ::testing::WithParamInterface<bool> {};

TEST_P(ArchiveTest, OnlyTheProgramAndLibrariesLandFlatInTheEngineFolder) {
  const bool zip = GetParam();
  // A link planted in the engine folder under a library's name must not be written through.
  fs::create_directories(llm::_engine_dir());
  const fs::path outside = files_dir_.path() / "outside.txt";
  testsupport::write_file(outside, "untouched");
  fs::create_symlink(outside, llm::_engine_dir() / "libllama.so");

  const std::vector<ArchiveEntry> entries = {
      {.name = "build/", .kind = ArchiveEntry::Kind::folder, .mode = 0755},
      {.name = "build/bin/llama-server", .content = "engine", .mode = 0755},
      {.name = "build/bin/libllama.so", .content = "llama"},
      {.name = "build/bin/libggml.so.1", .content = "ggml"},
      {.name = "README.md", .content = "read me"},
      {.name = "build/bin/LLAMA-SERVER", .content = "upper"},
      {.name = "build/bin/libupper.SO", .content = "upper"},
      {.name = "../../escape.so", .content = "dots"},
      {.name = "/tmp/quorlan-absolute/libabsolute.so", .content = "absolute"},
      {.name = "windows\\libwin.so", .content = "backslash"},
      {.name = "build/bin/liblink.so",
       .kind = ArchiveEntry::Kind::symlink,
       .link_target = outside.string()},
  };
  const fs::path archive = files_dir_.path() / (zip ? "a.zip" : "a.tar.gz");
  zip ? testsupport::write_zip(archive, entries) : testsupport::write_tar_gz(archive, entries);

  llm::_extract_engine_zip(archive);

  EXPECT_THAT(files_under(llm::_engine_dir()),
              ElementsAre("escape.so", "libabsolute.so", "libggml.so.1", "libllama.so", "libwin.so",
                          "llama-server"));
  EXPECT_EQ(testsupport::read_file(llm::_engine_dir() / "libllama.so"), "llama");
  EXPECT_FALSE(fs::is_symlink(llm::_engine_dir() / "libllama.so"));
  EXPECT_EQ(testsupport::read_file(outside), "untouched");
  EXPECT_THAT(files_under(llm::_llm_base_dir()), Contains("engine"));
  EXPECT_FALSE(fs::exists(llm::_llm_base_dir() / "escape.so"));
  EXPECT_FALSE(fs::exists("/tmp/quorlan-absolute"));
  EXPECT_EQ(fs::status(llm::_server_exe()).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveTest, ::testing::Values(true, false),
                         [](const auto& tp) { return tp.param ? "zip" : "tar_gz"; });

TEST_F(LocalLlmEnv, AnArchiveThatIsNoArchiveFailsTheEngineStep) {
  const fs::path bogus = files_dir_.path() / "bogus.zip";
  testsupport::write_file(bogus, "this is not an archive");
  publish_engine(bogus);
  publish_model(SMALL_MODEL_MIN);

  run_setup();

  EXPECT_EQ(llm::_get_state().status, "error");
  EXPECT_EQ(llm::_get_state().message, "Engine download failed.");
  EXPECT_THAT(llm::_get_state().error_msg, HasSubstr("engine archive"));
  EXPECT_THAT(toasts(), Contains("error: Local AI engine download failed. Check your connection."));
  EXPECT_THAT(leftover_temp_archives(), IsEmpty());
}

// ---- starting the server ----

struct LaunchCase {
  const char* name;
  platform::FakeSystem::LaunchScript script;
  std::string log_line;  // what the server writes to its log
  std::string message;
  const char* toast;
};

const std::string TAIL_LINE = std::string(400, 'x');

// Cases print as their names.
void PrintTo(const LaunchCase& c, std::ostream* os) {
  *os << c.name;
}

class LaunchFailureTest : public LocalLlmEnv, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchFailureTest, TheMessageTellsWhyTheServerDidNotStart) {
  const LaunchCase c = GetParam();
  install_engine_and_model();
  fake_->set_launch_script([c](const platform::System::ProcessLaunch& launch) {
    if (!c.log_line.empty()) {
      std::ofstream log(launch.output_file, std::ios::app);
      log << c.log_line << "\n";
    }
    return c.script;
  });

  run_setup();

  EXPECT_EQ(llm::_get_state().status, "error");
  EXPECT_EQ(llm::_get_state().message, c.message);
  EXPECT_THAT(toasts(), Contains(std::string("error: ") + c.toast));
  // A refused start is tried once; an early exit once more without flash attention.
  const std::size_t expected_launches = c.script.error ? 1 : c.script.exits_at_once ? 2 : 1;
  EXPECT_EQ(fake_->launches().size(), expected_launches);
  if (std::string(c.name) == "no_answer") {
    EXPECT_EQ(sleeps_.load(), 1 + 60);
  }
}

const char* BLOCKED_TOAST = "Local AI blocked by Windows Smart App Control. See details.";
const char* NOT_STARTED_TOAST = "Local AI did not start. Turn it off and back on to retry.";

INSTANTIATE_TEST_SUITE_P(
    Table, LaunchFailureTest,
    ::testing::Values(
        LaunchCase{"only_4551",
                   {.error = EPERM, .error_text = "4551"},
                   "",
                   "Windows blocked the local AI engine from running (Smart App Control / "
                   "Application Control policy).\n\nTo fix this:\n1. Open Windows Security → App "
                   "& browser control → Smart App Control.\n2. Turn Smart App Control Off (or set "
                   "it to allow this app).\n3. Turn Local AI off and back on to retry.\n\nIf Smart "
                   "App Control isn't available, your organization's security policy (WDAC) is "
                   "blocking unsigned apps — contact your IT admin.",
                   BLOCKED_TOAST},
        LaunchCase{"refused",
                   {.error = EACCES, .error_text = "Permission denied"},
                   "",
                   "Local AI engine failed to launch: Permission denied\nTurn Local AI off and "
                   "back on to retry.",
                   NOT_STARTED_TOAST},
        LaunchCase{"early_exit",
                   {.exits_at_once = true},
                   TAIL_LINE,
                   "llama-server.exe exited immediately.\nThis is usually caused by antivirus "
                   "blocking the executable or a missing Visual C++ runtime. Try adding an "
                   "exclusion for the Quorlan data folder, then turn Local AI off and back on."
                   "\n\nLast server log: " +
                       std::string(360, 'x'),
                   NOT_STARTED_TOAST},
        LaunchCase{"no_answer",
                   {.listens = false},
                   "",
                   "Local AI did not respond in time.\nThe first load can take up to 2 minutes on "
                   "slow hardware. Turn Local AI off and back on to retry.",
                   NOT_STARTED_TOAST}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(LocalLlmEnv, AServerEndingAtOnceRunsWithoutFlashAttentionAndIsReusedNextTime) {
  install_engine_and_model();
  fake_->set_launch_script([](const platform::System::ProcessLaunch& launch) {
    platform::FakeSystem::LaunchScript s;
    s.exits_at_once =
        std::find(launch.argv.begin(), launch.argv.end(), "--flash-attn") != launch.argv.end();
    return s;
  });

  run_setup();

  ASSERT_EQ(llm::_get_state().status, "ready");
  const auto launches = fake_->launches();
  ASSERT_EQ(launches.size(), 2u);
  std::vector<std::string> without = launches[0].argv;
  const auto flag = std::find(without.begin(), without.end(), "--flash-attn");
  ASSERT_NE(flag, without.end());
  EXPECT_EQ(*(flag + 1), "auto");
  without.erase(flag, flag + 2);
  EXPECT_EQ(launches[1].argv, without);
  // The hash kept is the full list's, so the next setup finds the server unchanged.
  EXPECT_EQ(testsupport::read_file(llm::_server_args_hash_path()),
            llm::_compute_server_args_hash(launches[0].argv));
  llm::testing::reset();
  run_setup();
  EXPECT_EQ(llm::_get_state().status, "ready");
  EXPECT_EQ(fake_->launches().size(), 2u);
  EXPECT_THAT(statuses(), Contains("checking"));
}

TEST_F(LocalLlmEnv, AHealthyServerWithoutAHashFileIsStoppedAndLaunchedAgain) {
  install_engine_and_model();
  run_setup();  // a server of ours runs, healthy, and its hash is kept
  ASSERT_EQ(llm::_get_state().status, "ready");
  ASSERT_EQ(fake_->running_pids().size(), 1u);
  const long first = fake_->running_pids().front();
  // Someone else's process listening on the same port changes nothing.
  const long stranger = fake_->add_process("/usr/bin/llama-server", health_->port());
  fs::remove(llm::_server_args_hash_path());
  llm::testing::reset();

  run_setup();

  EXPECT_EQ(llm::_get_state().status, "ready");
  EXPECT_EQ(fake_->launches().size(), 2u);
  EXPECT_FALSE(fake_->process_running(first));
  EXPECT_TRUE(fake_->process_running(stranger));
  EXPECT_THAT(fake_->process_actions(), Not(Contains("kill " + std::to_string(stranger))));
  EXPECT_TRUE(fs::exists(llm::_server_args_hash_path()));
}

// ---- toasts ----

TEST_F(LocalLlmEnv, NoToastIsShownBeforeThePanelRegisteredItsScheduler) {
  llm::set_root_after({});
  publish_engine(make_engine_zip());
  publish_model(SMALL_MODEL_MIN);

  run_setup();

  EXPECT_EQ(llm::_get_state().status, "ready");
  EXPECT_THAT(toasts(), IsEmpty());
}

// ---- start-up and quit ----

TEST_F(LocalLlmEnv, StartUpStartsTheCheckOnlyWhenOnAndQuitStopsTheServer) {
  install_engine_and_model();
  addons::Registry registry({{"local_llm", [] { return addons::local_llm::load_addon(); }}});
  auto settings = std::make_shared<json>(json{{"addons", {{"local_llm", false}}}});
  const auto ref = addons::SettingsRef::of_map(settings);

  registry.on_app_start(ref);
  EXPECT_TRUE(llm::testing::wait_for_worker(5000));
  EXPECT_EQ(llm::_get_state().status, "idle");

  (*settings)["addons"]["local_llm"] = true;
  registry.on_app_start(ref);
  ASSERT_TRUE(llm::testing::wait_for_worker(30000));
  EXPECT_EQ(llm::_get_state().status, "ready");
  const long server = fake_->running_pids().front();

  registry.on_app_quit();
  EXPECT_TRUE(llm::_cancel_requested().load());
  EXPECT_FALSE(fake_->process_running(server));
  EXPECT_THAT(fake_->process_actions(), Contains("terminate " + std::to_string(server)));
}

TEST_F(LocalLlmEnv, OnlyOneWorkerRunsHoweverManyAskAtOnce) {
  install_engine_and_model();
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([] { llm::_start_background_check(); });
  for (auto& t : callers) t.join();
  ASSERT_TRUE(llm::testing::wait_for_worker(30000));
  const auto seen = statuses();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "checking"), 1);
  EXPECT_EQ(fake_->launches().size(), 1u);
}

}  // namespace
}  // namespace llmtest
