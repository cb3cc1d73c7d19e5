// Times enhance_text_with_ai without the network: a transport in the process answers /enhance
// at once with a plausible improvement of what was sent, so what is measured is the core's own
// work (word cap, request hooks, request building and encoding, reply parsing, term rules,
// output guard, completion hooks, phase lines). Prints medians for a 300-word selection in
// manual mode (85 words sent, the rest joined back), with and without the term rules on, and
// for an unknown mode, which takes the rule spell-check instead of the service.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/scheduler.h"
#include "velloq/ai_core.h"
#include "velloq/http_client.h"

namespace {

namespace ai = velloq::ai_core;
namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 201;
constexpr int kWords = 300;

const char* const WORDS[] = {"the",     "team",     "reviewed", "every",   "proposal", "before",
                             "meeting", "and",      "agreed",   "that",    "schedule", "should",
                             "change",  "because",  "several",  "clients", "asked",    "for",
                             "earlier", "delivery", "while",    "factory", "reported", "delays"};

std::string selection() {
  std::string text;
  for (int i = 0; i < kWords; ++i) {
    text += (i ? " " : "") + std::string(WORDS[i % std::size(WORDS)]);
    if (i % 17 == 16) text += ".";
  }
  return text;
}

// Answers like the service: the sent text with a capital and a final stop.
class InstantService final : public http::Transport {
 public:
  http::Response send(const http::Request& r, http::Connection) override {
    http::Response out;
    out.status = 200;
    out.connected = true;
    out.url = r.url;
    if (r.options.on_head) r.options.on_head(out);
    if (!r.options.json_body) {
      out.body = R"({"status":"ok"})";
      return out;
    }
    std::string text = (*r.options.json_body)["text"];
    if (!text.empty())
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    out.body = json{{"enhanced_text", text + "."},
                    {"credits", 480},
                    {"credits_used", 1},
                    {"gpt_model", "bench"},
                    {"timings",
                     {{"total_ms", 1.0}, {"openai_ms", 0.5}, {"db_ms", 0.1}, {"model", "bench"}}}}
                   .dump();
    return out;
  }
};

// Median milliseconds of one call, with the phase lines sent to /dev/null.
double median_ms(const std::string& text) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  FILE* sink = std::fopen("/dev/null", "w");
  ::dup2(::fileno(sink), 1);
  std::vector<double> times;
  bool ok = true;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    const auto out = ai::enhance_text_with_ai(text, false);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ok = ok && out.text.has_value();
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::fclose(sink);
  if (!ok) std::printf("  (some calls failed)\n");
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  core::App app(std::make_unique<core::FakeScheduler>());
  core::set_current(&app);
  InstantService service;
  http::testing::set_transport(&service);
  json mode{{"type", "manual"}};
  ai::set_core_state({[&] { return mode; }, nullptr, nullptr});
  app.replace_settings(json{{"user_token", "bench-token-0000"},
                            {"backend_url", "http://127.0.0.1:9"},
                            {"addons", json::object()},
                            {"addons_config", json::object()}});
  const std::string text = selection();

  std::printf(
      "enhance_text_with_ai, 300-word selection, manual mode, network excluded: median %.3f ms\n",
      median_ms(text));

  app.with_settings([](json& s) {
    s["addons"]["smart_word_guard"] = true;
    s["addons_config"]["smart_word_guard"] = {
        {"blocked_terms_text", "very\nreally\nbasically"},
        {"canonical_terms_text", "e-mail = email, E-Mail\ncolour => color\niphone = iPhone"}};
  });
  std::printf("  with the term rules on: median %.3f ms\n", median_ms(text));

  mode["type"] = "grammar";
  std::printf("  unknown mode (rule spell-check, no service): median %.3f ms\n", median_ms(text));

  http::testing::set_transport(nullptr);
  core::set_current(nullptr);
  return 0;
}
