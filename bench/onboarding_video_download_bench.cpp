// The guide's video download: 64 MB of a demonstration video from the stand-in over loopback
// HTTP, streamed to disk in 256 KiB blocks through the program's own download function. Prints
// the time and how far the resident memory grew during the download (its peak, sampled, over
// the level before it, the connection pool already warmed by one small request). The figure the
// download is held to: a growth under 8 MB.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/app.h"
#include "core/scheduler.h"
#include "onboarding/video_media.h"
#include "platform/system.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/http_client.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBytes = 64ULL * 1024 * 1024;

}  // namespace

int main() {
  testsupport::TempDir dir;
  testsupport::Standin service;
  core::App app(std::make_unique<core::FakeScheduler>());
  core::set_current(&app);
  service.patch_state({{"media_files", {{"big.mp4", {{"size", kBytes}}}}}});
  const std::string url = service.base_url() + "/media/big.mp4";
  velloq::http_client::http_get(service.base_url() + "/health", velloq::http_client::Timeout(5, 5));

  onboarding::VideoCaches caches;
  caches.folder = dir.path();
  platform::System& sys = platform::system();
  const std::uint64_t before = sys.working_set_bytes().value_or(0);
  std::atomic<std::uint64_t> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      const std::uint64_t now = sys.working_set_bytes().value_or(0);
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto started = Clock::now();
  const auto file = onboarding::_materialize_onboarding_remote_video(caches, url, "big.mp4");
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  done = true;
  sampler.join();
  if (!file) {
    std::printf("download failed\n");
    return 1;
  }
  const double growth = static_cast<double>(peak.load() - before) / 1048576.0;
  std::printf("downloaded %llu bytes in %.2f s\n",
              static_cast<unsigned long long>(fs::file_size(*file)), seconds);
  std::printf("resident memory: %.1f MB before, peak growth %.2f MB (under 8)\n",
              static_cast<double>(before) / 1048576.0, growth);
  core::set_current(nullptr);
  return fs::file_size(*file) == kBytes && growth < 8.0 ? 0 : 1;
}
