// Times Zazudav Idivav's masking and restoring of one 300-word text holding 20 personal items
// (names after greetings, e-mail addresses, links, phone numbers, IP addresses, card numbers):
// protect_text, then restore_text on the masked text as a model would answer it. Prints the
// median and the slowest of the runs; the first run (the patterns compiled) is reported apart.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "addons/privacy_shield/privacy_shield.h"

namespace {

namespace ps = addons::privacy_shield;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 201;
constexpr int kWords = 300;

// Twenty items, each a few words long, spread over the text.
const char* const ITEMS[] = {"Hi John",
                             "ana.silva@example.com",
                             "https://files.example.com/q3/report.pdf",
                             "555-123-4567",
                             "Dear Mr. Smith",
                             "10.0.0.12",
                             "4111 1111 1111 1111",
                             "Thanks Maria",
                             "rui@firm.pt",
                             "+1 555 987 6543",
                             "http://intranet.example.org/wiki",
                             "192.168.1.20",
                             "Hello Paulo Costa",
                             "billing@shop.example",
                             "(555) 222-3333",
                             "Kind regards Ines",
                             "5500-0000-0000-0004",
                             "https://example.net/a?b=1",
                             "support@help.example.io",
                             "172.16.0.1"};

const char* const FILLER[] = {"the",    "team",    "moved",   "every",  "meeting", "to",
                              "friday", "because", "several", "people", "were",    "away"};

std::string benchmark_text() {
  std::string text;
  int words = 0, item = 0;
  while (words < kWords) {
    if (words % 15 == 0 && item < 20) {
      text += (text.empty() ? "" : " ") + std::string(ITEMS[item++]) + ",";
      words += 2;
      continue;
    }
    text += (text.empty() ? "" : " ") + std::string(FILLER[words % 12]);
    ++words;
  }
  return text + ".";
}

struct Timing {
  double first_ms = 0, median_ms = 0, max_ms = 0;
};

Timing time_runs(const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  Timing t;
  t.first_ms = ms.front();
  ms.erase(ms.begin());
  std::sort(ms.begin(), ms.end());
  t.median_ms = ms[ms.size() / 2];
  t.max_ms = ms.back();
  return t;
}

}  // namespace

int main() {
  const std::string text = benchmark_text();
  std::size_t items = 0;
  bool round_trip = true;
  const Timing both = time_runs([&] {
    auto [masked, map] = ps::protect_text(text);
    items = map.size();
    round_trip = ps::restore_text(masked, map) == text && round_trip;
  });
  std::printf("Zazudav Idivav, %d words with %zu personal items masked, %d runs:\n", kWords, items,
              kRuns);
  std::printf(
      "  protect_text + restore_text: first %.3f ms; then median %.3f ms, max %.3f ms "
      "(target: under 3 ms)\n",
      both.first_ms, both.median_ms, both.max_ms);
  std::printf("  round trip gives the text back: %s\n", round_trip ? "yes" : "NO");
  return round_trip ? 0 : 1;
}
