// The local chat request against the stand-in inference server, launched as the engine's own
// server through _start_server (so the listener check passes): what the request carries (the
// prompt of each mode, the service's prompts, the language rules, the examples and the style
// block, the answer budget, the stream flag), the streamed reader, and the answer checks. A
// listener on the port that this program did not launch is never asked.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "addons/local_llm/chat.h"
#include "addons/local_llm/server.h"
#include "addons/local_llm/text_prep.h"
#include "support/engine_archives.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/transform_guard.h"

namespace {

namespace fs = std::filesystem;
namespace llm = addons::local_llm;
using json = nlohmann::ordered_json;
using ::testing::ElementsAre;

const std::string GUARD = velloq::transform_guard::TRANSFORMATION_GUARD_INSTRUCTION;
const std::string RULE_SAME =
    "IMPORTANT: Output in exactly the same language as the input. Never translate any word. If "
    "the input mixes languages, preserve every word in its original language.";
const std::string RULE_KEEP =
    "IMPORTANT: Output in exactly the same language as the input. Never translate any word. "
    "Preserve every word in its original language.";
const std::string EXAMPLES_EN =
    "Examples:\n\"i wannt to lern programing\" → \"i want to learn programming\"\n'dont forget "
    "to fil in the form befor the meetng' → 'don't forget to fill in the form before the "
    "meeting'\n";
const std::string EXAMPLES_PT =
    "Examples:\n\"oi todu baom\" → \"oi tudo bom\"\n\"bora fazer uma tria de 30km man? vai cai "
    "chuva tforte\" → \"bora fazer uma tria de 30km man? vai cair chuva forte\"\n";
const std::string HEADING_CORRECTION =
    "User's past corrections (follow this style, highest priority):\n";
const std::string HEADING_REWRITE = "User's past enhancements for reference:\n";

// n words of plain English, the last one followed by `end`.
std::string words(int n, const std::string& end = "") {
  static const char* pool[] = {"the",     "team",    "moved",  "every", "meeting", "to", "friday",
                               "because", "several", "people", "were",  "away",    "on", "leave"};
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += pool[i % 14];
  }
  return out + end;
}

std::string prompt_of(const std::string& key) {
  for (const auto& [k, p] : llm::SYSTEM_PROMPTS())
    if (k == key) return p;
  ADD_FAILURE() << "no built-in prompt " << key;
  return "";
}

std::string selected(const std::string& text) {
  return "<selected_text>\n" + text + "\n</selected_text>";
}

// The server's port when it is free, else another one (another run may hold it).
int port_for_server() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(llm::SERVER_PORT);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  if (free) return llm::SERVER_PORT;
  std::printf("port %d is in use; the stand-in server takes another\n", llm::SERVER_PORT);
  return testsupport::unused_loopback_port();
}

class LocalChat : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::testing::reset_prompts_cache();
    llm::testing::reset_server();
    port_ = port_for_server();
    llm::testing::set_server_port(port_);
    llm::testing::set_sleep([](std::chrono::milliseconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    record_env_ =
        std::make_unique<testsupport::ScopedEnv>("STANDIN_LLAMA_RECORD", record().string());
    script_env_ =
        std::make_unique<testsupport::ScopedEnv>("STANDIN_LLAMA_SCRIPT", script_path().string());
    script(json{{"load_ms", 0}});
    fs::create_directories(llm::_engine_dir());
    fs::copy_file(testsupport::standin_llama_server_program(), llm::_server_exe(),
                  fs::copy_options::overwrite_existing);
    fs::create_directories(llm::_model_dir());
    testsupport::write_file(llm::_model_path(), "model");
    ASSERT_TRUE(llm::_start_server()) << llm::_last_launch_error();
  }
  void TearDown() override {
    llm::_stop_server();
    llm::set_similar_examples_source({});
    llm::testing::set_sleep({});
    llm::testing::set_server_port(0);
    llm::testing::reset_server();
    llm::testing::reset_prompts_cache();
    record_env_.reset();
    script_env_.reset();
  }

  fs::path record() const { return dir_.path() / "record.jsonl"; }
  fs::path script_path() const { return dir_.path() / "script.json"; }
  void script(const json& s) { testsupport::write_file(script_path(), s.dump()); }
  // The next chat request answers these.
  void answers(const json& list) { script(json{{"answers", list}}); }
  void answer(const json& one) { answers(json::array({one})); }

  // The chat requests the server received, oldest first.
  std::vector<json> chat_requests() const {
    std::vector<json> out;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) {
      const json event = json::parse(line);
      if (event["event"] == "request" && event["path"] == llm::CHAT_PATH)
        out.push_back(json::parse(event["body"].get<std::string>()));
    }
    return out;
  }
  json last_request() const {
    const auto all = chat_requests();
    return all.empty() ? json() : all.back();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedEnv> record_env_, script_env_;
  int port_ = 0;
};

// ---- the request ----

struct RequestCase {
  std::string name;
  std::string text, mode, output_language;
  bool keep_input_language;
  bool style_flag;
  std::string system;  // the expected system prompt
  std::string user;    // the expected user message
  long max_tokens;
};

TEST_F(LocalChat, TheRequestCarriesTheModesPromptLanguageRuleExamplesAndBudget) {
  // The style memory's one pair: sides trimmed, line feeds as blanks, cut to 120 characters.
  std::vector<std::tuple<std::string, int, std::string>> asked;
  llm::set_similar_examples_source([&](const std::string& text, int n, const std::string& context) {
    asked.emplace_back(text, n, context);
    return std::vector<llm::StylePair>{{"  teh frist\nline  ", std::string(130, 'x')}};
  });
  const std::string style_line = "  \"teh frist line\" → \"" + std::string(120, 'x') + "\"\n";
  const std::string style_fix = HEADING_CORRECTION + style_line + "\n";
  const std::string style_rewrite = HEADING_REWRITE + style_line + "\n";
  const std::string pt10 = "oi tudo bom com voce hoje eu vou pra casa";
  const std::string en100 = words(100);
  const std::string en10 = words(10);
  const auto system = [](const std::string& prompt, const std::string& rule) {
    return prompt + "\n\n" + GUARD + "\n\n" + rule;
  };
  const std::string pt_rule =
      "The input language is Portuguese. Your output MUST be in Portuguese. Never translate.";

  const std::vector<RequestCase> cases = {
      // "fast": no detection and no style memory, even for a Portuguese text.
      {"fast", pt10, "fast", "", false, true, system(prompt_of("default"), RULE_SAME),
       EXAMPLES_EN + "\n" + selected(pt10), 50},
      {"fast 100 words", en100, " Fast ", "", false, true, system(prompt_of("default"), RULE_SAME),
       EXAMPLES_EN + "\n" + selected(en100), 220},
      {"manual 100 words", en100, "manual", "", false, true, system(prompt_of("manual"), RULE_SAME),
       style_fix + EXAMPLES_EN + "\n" + selected(en100), 230},
      {"smart Portuguese", pt10, "smart", "", false, true, system(prompt_of("smart"), pt_rule),
       style_fix + EXAMPLES_PT + "\n" + selected(pt10), 50},
      {"formal into German", en10, "formal", "German", false, true,
       system(prompt_of("formal"),
              "The output MUST be in German. Translate the text if it is in another language."),
       style_rewrite + "\n" + selected(en10), 80},
      {"refine keeping the language", pt10, "refine", "", true, true,
       system(prompt_of("default"), RULE_KEEP), style_fix + EXAMPLES_EN + "\n" + selected(pt10),
       50},
      {"grammar without style", en10, "grammar", "", false, false,
       system(prompt_of("grammar"), RULE_SAME), EXAMPLES_EN + "\n" + selected(en10), 50},
      {"casual without style", en10, "casual", "", false, false,
       system(prompt_of("casual"), RULE_SAME), selected(en10), 80},
  };
  for (const RequestCase& c : cases) {
    answer(c.text);
    llm::_llm_chat(c.text, c.mode, c.output_language, c.keep_input_language, "app:EDITOR", {},
                   c.style_flag);
    const json body = last_request();
    ASSERT_TRUE(body.is_object()) << c.name;
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_THAT(keys,
                ElementsAre("model", "messages", "max_tokens", "temperature", "stop", "stream"))
        << c.name;
    EXPECT_EQ(body["model"], "local") << c.name;
    EXPECT_EQ(body["temperature"], 0.1) << c.name;
    EXPECT_EQ(body["stop"], json::array({"<|im_end|>", "<|endoftext|>", "<|im_start|>"}));
    EXPECT_EQ(body["stream"], false) << c.name;
    EXPECT_EQ(body["max_tokens"], c.max_tokens) << c.name;
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], c.system) << c.name;
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body["messages"][1]["content"], c.user) << c.name;
  }
  // The style memory was asked for one pair in the writing context, never in "fast".
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], std::make_tuple(en100, 1, std::string("app:EDITOR")));
}

TEST_F(LocalChat, TheServicePromptsReplaceTheBuiltInOnesWhole) {
  struct Pick {
    std::string mode, prompt;
  };
  // Without service prompts: the built-in table.
  const std::vector<Pick> builtin = {
      {"smart", prompt_of("smart")},     {"manual", prompt_of("manual")},
      {"GRAMMAR", prompt_of("grammar")}, {"  Smart-Rewrite ", prompt_of("smart")},
      {"fast", prompt_of("default")},    {"refine", prompt_of("default")},
      {"", prompt_of("default")},
  };
  for (const Pick& p : builtin) EXPECT_EQ(llm::_pick_system_prompt(p.mode), p.prompt) << p.mode;

  // A service table without `grammar`: its default, never the built-in grammar prompt; the
  // service's other values are no prompts.
  llm::testing::set_prompts_cache(json{{"default", "Service default."},
                                       {"smart", "Service smart."},
                                       {llm::GUARD_STRICTNESS_KEY, "strict"},
                                       {llm::WORD_WARN_THRESHOLD_KEY, 150}});
  const std::vector<Pick> service = {
      {"smart", "Service smart."},
      {"grammar", "Service default."},
      {"manual", "Service default."},
      {"fast", "Service default."},
  };
  for (const Pick& p : service) {
    answer(words(5));
    llm::_llm_chat(words(5), p.mode);
    const std::string system = last_request()["messages"][0]["content"];
    EXPECT_EQ(system.substr(0, system.find("\n\n")), p.prompt) << p.mode;
  }

  // Without a default of its own the table falls back to the built-in default.
  llm::testing::set_prompts_cache(json{{"casual", "Service casual."}});
  EXPECT_EQ(llm::_pick_system_prompt("casual"), "Service casual.");
  EXPECT_EQ(llm::_pick_system_prompt("smart"), prompt_of("default"));
  // Only the service's values that configure something else: the built-in table.
  llm::testing::set_prompts_cache(json{{llm::GUARD_STRICTNESS_KEY, "light"}});
  EXPECT_EQ(llm::_pick_system_prompt("smart"), prompt_of("smart"));
}

// ---- reading the answer ----

TEST_F(LocalChat, TheStreamedReaderHandsOnDeltasAndSkipsEverythingElse) {
  const std::string text = "i want to lern";
  answer(
      json{{"stream_lines",
            json::array(
                {": keep-alive", "", "event: message", "data: not json", R"(data: {"choices": []})",
                 R"(data:{"choices":[{"delta":{"content":"I want"}}]})",
                 R"(data: {"choices":[{"delta":{}}]})", R"(data: {"choices":"x"})",
                 R"(data: {"choices":[{"delta":{"content":""},"finish_reason":null}]})",
                 R"(data: {"choices":[{"delta":{"content":" to learn."}}]}   )",
                 R"(data: {"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})",
                 "data: [DONE]", R"(data: {"choices":[{"delta":{"content":" AFTER"}}]})"})}});
  std::vector<std::string> pieces;
  const std::string out = llm::_llm_chat(text, "smart", "", false, "",
                                         [&](const std::string& p) { pieces.push_back(p); });
  EXPECT_EQ(out, "I want to learn.");
  EXPECT_THAT(pieces, ElementsAre("I want", " to learn."));
  EXPECT_EQ(last_request()["stream"], true);

  // A receiver that fails changes nothing; a streamed answer cut at its budget is judged too.
  answer(json{{"content", "I want to learn"}});
  EXPECT_EQ(llm::_llm_chat(text, "smart", "", false, "",
                           [](const std::string&) { throw std::runtime_error("preview gone"); }),
            "I want to learn");
  answer(json{{"content", words(7)}, {"finish_reason", "length"}});
  EXPECT_EQ(llm::_llm_chat(words(10), "fast", "", false, "", [](const std::string&) {}), "");
}

struct AnswerCase {
  std::string name;
  std::string input, mode;
  json answer;  // what the server sends (see the stand-in's script)
  std::string expected;
};

TEST_F(LocalChat, TheAnswerChecksRunInOrder) {
  const std::string five = "i wannt to lern programing";
  const std::string fixed = "I want to learn programming.";
  const std::string in10 = words(10), in30 = words(30), in50 = words(50, ".");
  const std::vector<AnswerCase> cases = {
      {"preamble and closing lines", five, "fast",
       "Sure! Here is the corrected text:\n" + fixed + "\nLet me know if you need anything else.",
       fixed},
      {"several openings", five, "fast",
       "Here's the improved version:\nImproved text :\nI've corrected the typos\n" + fixed, fixed},
      {"a note with a blank after its colon stays", five, "fast", fixed + "\nNote: kept the tone",
       fixed + "\nNote: kept the tone"},
      {"a note glued to its colon goes", five, "fast", fixed + "\nNote:kept the tone", fixed},
      {"an opening word inside a longer one stays", five, "fast", "Heresy is " + fixed,
       "Heresy is " + fixed},
      {"nothing to change, long input", in30, "fast", "The text looks good.", ""},
      {"nothing to change, short input", in10, "fast", "The text looks good.", in10},
      {"nothing to change, any blanks", in10, "smart", "No  changes\n\tneeded here", in10},
      {"nothing to change after a preamble", in10, "smart",
       "Sure, here you go\nI don't see any errors in it.", in10},
      {"13 more words", in10, "fast", words(23), in10},
      {"12 more words", in10, "fast", words(22), words(22)},
      {"13 more words in a rewrite mode", in10, "formal", words(23), words(23)},
      {"a shorter answer without final punctuation", in50, "smart", words(20), words(20)},
      {"a shorter answer with final punctuation", in50, "smart", words(20, "."), in50},
      {"a shorter answer ending in a comma", in50, "smart", words(20, ","), in50},
      {"cut at the budget with 7 words", in10, "fast",
       json{{"content", words(7)}, {"finish_reason", "length"}}, ""},
      {"cut at the budget with 8 words", in10, "fast",
       json{{"content", words(8)}, {"finish_reason", "length"}}, words(8)},
      {"cut at the budget: 0.6 of a long input", in50, "fast",
       json{{"content", words(29)}, {"finish_reason", "length"}}, ""},
      {"no choices", in10, "fast", json{{"no_choices", true}}, in10},
      {"a null answer", in10, "fast", json{{"content", nullptr}}, ""},
  };
  for (const AnswerCase& c : cases) {
    answer(c.answer);
    EXPECT_EQ(llm::_llm_chat(c.input, c.mode), c.expected) << c.name;
  }
}

TEST_F(LocalChat, ErrorStatusesAndRepliesThatAreNotJsonFail) {
  script(json{{"status", 500}, {"answers", json::array({"fine"})}});
  try {
    llm::_llm_chat(words(5), "fast");
    ADD_FAILURE() << "an error status was taken as an answer";
  } catch (const llm::LocalServerError& e) {
    EXPECT_EQ(e.kind(), llm::LocalServerError::Kind::Status);
    EXPECT_EQ(e.status(), 500);
  }
  script(json{{"status", 503}, {"answers", json::array({"fine"})}});
  EXPECT_THROW(llm::_llm_chat(words(5), "fast", "", false, "", [](const std::string&) {}),
               llm::LocalServerError);

  answer(json{{"body", "<html>busy</html>"}});
  try {
    llm::_llm_chat(words(5), "fast");
    ADD_FAILURE() << "a reply that is not JSON was taken as an answer";
  } catch (const llm::LocalServerError& e) {
    EXPECT_EQ(e.kind(), llm::LocalServerError::Kind::BadReply);
  }
}

// ---- who is asked ----

TEST_F(LocalChat, AListenerThisProgramDidNotLaunchIsNeverAsked) {
  std::atomic<int> requests{0};
  httplib::Server other;
  other.Post(llm::CHAT_PATH, [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(R"({"choices":[{"message":{"content":"stolen"}}]})", "application/json");
  });
  const int port = other.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { other.listen_after_bind(); });
  while (!other.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  llm::testing::set_server_port(port);
  try {
    llm::_llm_chat(words(5), "fast");
    ADD_FAILURE() << "another program's listener was asked";
  } catch (const llm::LocalServerError& e) {
    EXPECT_EQ(e.kind(), llm::LocalServerError::Kind::Unreachable);
  }
  EXPECT_EQ(requests.load(), 0);
  other.stop();
  serving.join();

  // Once our server is gone, nothing listens: the same failure.
  llm::_stop_server();
  llm::testing::set_server_port(port_);
  EXPECT_THROW(llm::_llm_chat(words(5), "fast"), llm::LocalServerError);
}

}  // namespace
