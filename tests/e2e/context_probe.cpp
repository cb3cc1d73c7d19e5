// Reads the writing-context key of the foreground window through the real platform layer (X11
// windows, the process table, the accessibility bus) until it equals EXPECTED or the time is up,
// and prints each new answer with how long that reading took. Exit status 0 once it matched.
//
//   context_probe EXPECTED [SECONDS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "addons/style_index/context.h"
#include "platform/accessibility.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s EXPECTED [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string expected = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  using Clock = std::chrono::steady_clock;
  platform::accessibility().warm_up();
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  std::string last = "\x01";
  do {
    const auto t0 = Clock::now();
    const std::string key = addons::style_index::get_current_context_key();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (key != last) {
      std::printf("key=%s ms=%.1f\n", key.c_str(), ms);
      std::fflush(stdout);
      last = key;
    }
    if (key == expected) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < deadline);
  return 1;
}
