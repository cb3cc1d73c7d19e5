// The local route's own cost on a 200-word text: the stand-in inference server, launched as the
// engine's own server, answers at once; the route's timings give the whole take-over (total_ms)
// and the parts that are not its own (openai_ms, the server's time; db_ms, billing, here
// without a service address so it returns at once). Prints the route's own cost, total_ms less
// both, for the first call (the dictionaries are loaded then) and the median and worst of the
// following ones.
//
// Usage: local_route_bench [rounds]   (default 50)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "addons/local_llm/route.h"
#include "addons/local_llm/server.h"
#include "addons/local_llm/setup.h"
#include "addons/local_llm/text_prep.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "support/engine_archives.h"
#include "support/standin.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace llm = addons::local_llm;
using json = nlohmann::ordered_json;

// 200 words of plain English with a few misspellings for the spell-check to find.
std::string text_of_200_words() {
  static const char* pool[] = {
      "the",     "team",   "moved",  "every",   "meeting", "to",         "friday", "because",
      "several", "people", "were",   "away",    "on",      "leave",      "and",    "the",
      "project", "plan",   "needed", "another", "review",  "definately", "before", "launch",
  };
  constexpr int pool_size = sizeof pool / sizeof *pool;
  std::string out;
  for (int i = 0; i < 200; ++i) {
    if (i) out += ' ';
    out += pool[i % pool_size];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  testsupport::neutralize_environment();
  testsupport::TempDir dir;
  testsupport::ScopedEnv local("LOCALAPPDATA", (dir.path() / "local").string());
  testsupport::ScopedEnv record("STANDIN_LLAMA_RECORD", std::nullopt);
  testsupport::ScopedEnv script_env("STANDIN_LLAMA_SCRIPT", (dir.path() / "script.json").string());
  core::App app(std::make_unique<core::FakeScheduler>());
  core::set_current(&app);

  const std::string text = text_of_200_words();
  // The server answers the text as the route will send it: corrected by the spell-check.
  const std::string answer = llm::_rule_based_spellcheck(text, "");
  testsupport::write_file(dir.path() / "script.json",
                          json{{"load_ms", 0}, {"answers", json::array({answer})}}.dump());
  llm::testing::set_server_port(testsupport::unused_loopback_port());
  llm::testing::set_sleep([](std::chrono::milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  fs::create_directories(llm::_engine_dir());
  fs::copy_file(testsupport::standin_llama_server_program(), llm::_server_exe(),
                fs::copy_options::overwrite_existing);
  testsupport::write_file(llm::_model_path(), "model");
  if (!llm::_start_server()) {
    std::fprintf(stderr, "the stand-in server did not start: %s\n",
                 llm::_last_launch_error().c_str());
    return 1;
  }
  llm::_set_state({.status = std::string(llm::STATUS_READY), .pull_progress = 1.0});

  const json settings{{"addons", {{"local_llm", true}}}};
  std::vector<double> own;
  for (int i = 0; i <= rounds; ++i) {
    json payload{{"text", text}, {"mode", "fast"}, {"source", "shortcut"}};
    addons::OverrideRuntime rt;
    rt.payload = &payload;
    rt.text = text;
    rt.mode = "fast";
    rt.context_key = "app:BENCH";
    const addons::OverrideAnswer result = llm::local_enhance(rt, payload, settings, json::object());
    const json* record_ptr = std::get_if<json>(&result);
    if (!record_ptr || !record_ptr->contains("timings")) {
      std::fprintf(stderr, "the route did not serve the text: %s\n", payload.dump().c_str());
      llm::_stop_server();
      return 1;
    }
    const json& t = (*record_ptr)["timings"];
    own.push_back(t["total_ms"].get<double>() - t["openai_ms"].get<double>() -
                  t["db_ms"].get<double>());
  }
  llm::_stop_server();

  const double first = own.front();
  std::vector<double> warm(own.begin() + 1, own.end());
  std::sort(warm.begin(), warm.end());
  std::printf("local route, 200 words, own cost (total less server and billing):\n");
  std::printf("  first call (dictionaries loaded): %.2f ms\n", first);
  std::printf("  next %d calls: median %.2f ms, worst %.2f ms\n", rounds, warm[warm.size() / 2],
              warm.back());
  std::printf("  target: under 30 ms -> %s\n", warm.back() < 30.0 ? "met" : "NOT met");
  core::set_current(nullptr);
  return 0;
}
