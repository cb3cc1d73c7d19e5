// The preload filling the dictionary cache on its worker while the user-interface thread
// computes metrics: every reader sees either no dictionary or a whole one, and the scores
// settle on the filtered ones. Run under the thread sanitizer (label concurrency).

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/app.h"
#include "core/scheduler.h"
#include "pipeline/metrics.h"
#include "velloq/spellcheck.h"

namespace {

namespace m = pipeline::metrics;
namespace sc = velloq::spellcheck;

TEST(MetricsPreloadRace, MetricsDuringThePreloadSeeWholeEntriesOnly) {
  sc::set_dictionary_dir({});  // the real dictionaries of the build
  ASSERT_TRUE(sc::spellchecker_available());
  m::testing::reset_cache();
  const char* original = "Teh wether is realy nice todday and we shoud go outside";
  const char* improved = "The weather is really nice today, and we should go outside.";

  const auto unfiltered = m::_compute_smart_metrics(original, improved);
  m::_preload_spellcheckers();
  const auto filtered = m::_compute_smart_metrics(original, improved);
  ASSERT_NE(unfiltered.authenticity_before,
            filtered.authenticity_before);  // the filter matters here
  m::testing::reset_cache();
  sc::set_dictionary_dir({});  // forget the opened files: the preload below opens them again

  core::App application(std::make_unique<core::FakeScheduler>());
  core::set_current(&application);
  std::atomic<bool> done{false};
  m::start_spellchecker_preload();
  std::thread watcher([&] {
    application.workers().stop_and_wait(std::chrono::seconds(30));
    done = true;
  });
  std::set<int> seen;
  int rounds = 0;
  while (!done || rounds < 5) {
    const auto got = m::_compute_smart_metrics(original, improved);
    seen.insert(got.authenticity_before);
    ++rounds;
  }
  watcher.join();
  core::set_current(nullptr);

  // English is the first language loaded; after it the filtered score is the only answer.
  for (int v : seen)
    EXPECT_TRUE(v == unfiltered.authenticity_before || v == filtered.authenticity_before) << v;
  EXPECT_EQ(m::_compute_smart_metrics(original, improved), filtered);
  m::testing::reset_cache();
}

}  // namespace
