// The spell-checker from several threads at once, as the enhancement worker, a Refine worker,
// the dictionary preload and the result window's metrics use it: dictionaries are opened once,
// shared, and every thread gets the same corrections it would get alone.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "velloq/spellcheck.h"

namespace {

namespace sc = velloq::spellcheck;

TEST(SpellcheckConcurrency, ThreadsShareDictionariesAndAgreeWithASingleThread) {
  sc::set_dictionary_dir({});
  ASSERT_TRUE(sc::spellchecker_available());
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"English", "I definately think untill tomorrow"},
      {"German", "Die Häuser im Kindergarden"},
      {"Spanish", "Ayer comieron en la ciudadd"},
      {"Portuguese", "Nós falámos felizmentte"},
  };
  std::vector<std::string> expected;
  for (auto& [lang, text] : inputs) expected.push_back(sc::rule_based_spellcheck(text, lang));
  sc::set_dictionary_dir({});  // forget them: the threads below race to open them again

  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < inputs.size(); ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        const auto& [lang, text] = inputs[(t + round) % inputs.size()];
        if (sc::rule_based_spellcheck(text, lang) != expected[(t + round) % inputs.size()])
          ++mismatches;
      }
    });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (const std::string& code : sc::LANGUAGE_CODES())
      if (!sc::load_dictionary(code)) ++mismatches;
  });
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
