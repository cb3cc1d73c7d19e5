// A stand-in for llama.cpp's llama-server, packed by the tests into engine archives under the
// name `llama-server`. It speaks the few routes the program uses: /health (503 while "loading",
// then 200) and /v1/chat/completions (one JSON answer, or `data:` lines up to `[DONE]` when the
// request asks for a stream). It writes log lines on its standard output and error, as the real
// server does, and records its start and every request.
//
// Environment (inherited from the program that launches it):
//   STANDIN_LLAMA_RECORD  a file that gets one JSON line per event: the start (pid, argv, working
//                         folder, LD_LIBRARY_PATH, session and process group, open descriptors)
//                         and each request (method, path, body)
//   STANDIN_LLAMA_SCRIPT  a JSON file with what this run does:
//     load_ms               how long /health answers 503 (default 300)
//     never_healthy         /health never answers 200
//     health_status         the status once loaded (default 200)
//     exit_at_once          print `exit_message` and end with status 1 at once
//     exit_with_flash_attn  the same, only when the command line holds --flash-attn
//     exit_message          (default "error: failed to load the model")
//     status                the status of /v1/chat/completions (default 200)
//     answers               the answers, one per request, the last one repeated: each a text,
//                           or a record with
//                             content        the text, or null (sent as a null content)
//                             finish_reason  this answer's (else the script's)
//                             no_choices     true: a reply without `choices`
//                             body           a reply sent as it is (text/plain), not JSON
//                             stream_lines   for a streamed request: these lines as they are,
//                                            each ended by a line feed, in place of the
//                                            answer's `data:` lines
//     finish_reason         (default "stop")
//     stall_ms              the wait before each chat answer
// The chat route reads the script again at each request, so a test may change it between
// requests; the other keys are read once at the start.

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::mutex g_record_mutex;

void record(const json& event) {
  const char* path = std::getenv("STANDIN_LLAMA_RECORD");
  if (!path || !*path) return;
  std::lock_guard lock(g_record_mutex);
  std::ofstream out(path, std::ios::app);
  out << event.dump() << "\n";
}

json read_script() {
  const char* path = std::getenv("STANDIN_LLAMA_SCRIPT");
  if (!path || !*path) return json::object();
  std::ifstream in(path);
  if (!in) return json::object();
  try {
    json script = json::parse(in);
    return script.is_object() ? script : json::object();
  } catch (...) {
    return json::object();
  }
}

// The open descriptors and what each refers to, leaving out the one that lists them.
json open_descriptors() {
  json fds = json::object();
  std::error_code ec;
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target == self) continue;
    fds[entry.path().filename().string()] = target;
  }
  return fds;
}

std::string arg_after(const std::vector<std::string>& args, const std::string& flag,
                      const std::string& fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return fallback;
}

json chunk(const std::string& content, const json& finish_reason) {
  return json{
      {"object", "chat.completion.chunk"},
      {"choices",
       json::array(
           {{{"index", 0}, {"delta", {{"content", content}}}, {"finish_reason", finish_reason}}})}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const json script = read_script();
  char cwd[4096] = {0};
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  const char* library_path = std::getenv("LD_LIBRARY_PATH");
  // The descriptors are listed before this program opens any of its own.
  const json fds = open_descriptors();
  record({{"event", "start"},
          {"pid", ::getpid()},
          {"argv", args},
          {"cwd", cwd},
          {"ld_library_path", library_path ? library_path : ""},
          {"sid", ::getsid(0)},
          {"pgid", ::getpgid(0)},
          {"fds", fds}});

  std::printf("standin llama-server: loading model %s\n", arg_after(args, "--model", "").c_str());
  std::fflush(stdout);
  bool flash_attn = false;
  for (const auto& a : args) flash_attn = flash_attn || a == "--flash-attn";
  if (script.value("exit_at_once", false) ||
      (flash_attn && script.value("exit_with_flash_attn", false))) {
    std::fprintf(stderr, "%s\n",
                 script.value("exit_message", "error: failed to load the model").c_str());
    return 1;
  }

  const std::string host = arg_after(args, "--host", "127.0.0.1");
  const int port = std::atoi(arg_after(args, "--port", "8080").c_str());
  const auto started = Clock::now();
  const int load_ms = script.value("load_ms", 300);
  const bool never_healthy = script.value("never_healthy", false);
  const int health_status = script.value("health_status", 200);
  std::atomic<int> chat_count{0};

  httplib::Server server;
  server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
    record({{"event", "request"}, {"method", req.method}, {"path", req.path}, {"body", ""}});
    const bool loaded =
        !never_healthy && Clock::now() - started >= std::chrono::milliseconds(load_ms);
    if (!loaded) {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Loading model"}})", "application/json");
      return;
    }
    res.status = health_status;
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    record({{"event", "request"}, {"method", req.method}, {"path", req.path}, {"body", req.body}});
    const json chat_script = read_script();
    if (const int stall = chat_script.value("stall_ms", 0); stall > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    const int n = chat_count++;
    json answer = "OK";
    if (chat_script.contains("answers") && chat_script["answers"].is_array() &&
        !chat_script["answers"].empty()) {
      const auto& answers = chat_script["answers"];
      answer = answers[std::min<std::size_t>(n, answers.size() - 1)];
    }
    if (!answer.is_object()) answer = json{{"content", answer}};
    const json content = answer.value("content", json(""));
    const std::string finish =
        answer.value("finish_reason", chat_script.value("finish_reason", std::string("stop")));
    res.status = chat_script.value("status", 200);
    if (answer.contains("body")) {
      res.set_content(answer["body"].get<std::string>(), "text/plain");
      return;
    }
    json request = json::object();
    try {
      request = json::parse(req.body);
    } catch (...) {
    }
    if (request.is_object() && request.value("stream", false)) {
      std::string body;
      if (answer.contains("stream_lines")) {
        for (const auto& line : answer["stream_lines"]) body += line.get<std::string>() + "\n";
      } else {
        std::istringstream words(content.is_string() ? content.get<std::string>() : "");
        std::string word;
        bool first = true;
        while (words >> word) {
          body += "data: " + chunk((first ? "" : " ") + word, nullptr).dump() + "\n\n";
          first = false;
        }
        body += "data: " + chunk("", finish).dump() + "\n\n";
        body += "data: [DONE]\n\n";
      }
      res.set_content(body, "text/event-stream");
      return;
    }
    json reply{{"object", "chat.completion"}};
    if (!answer.value("no_choices", false))
      reply["choices"] = json::array({{{"index", 0},
                                       {"message", {{"role", "assistant"}, {"content", content}}},
                                       {"finish_reason", finish}}});
    reply["usage"] = {{"prompt_tokens", 10}, {"completion_tokens", 5}};
    res.set_content(reply.dump(), "application/json");
  });

  if (!server.bind_to_port(host, port)) {
    std::fprintf(stderr, "error: couldn't bind HTTP server socket, hostname: %s, port: %d\n",
                 host.c_str(), port);
    return 1;
  }
  std::printf("standin llama-server: listening on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
