#pragma once
// One request to the local inference server's chat-completions endpoint, and the checks of its
// answer.
//
// The request carries a system prompt (the mode's prompt, the shared guard instruction and a
// language rule) and a user message (the user's past style, worked examples, the text between
// markers), with an answer budget sized from the text. The answer is read whole or as a stream,
// then checked: chatty opening and closing lines go, and answers that were cut off, claim that
// nothing needs changing, or grew or shrank too much are refused or replaced by the input.
//
// Only a server this program launched is ever asked: before sending, the socket listening on
// the server's port must belong to one of our servers, else the call fails as an unreachable
// server would. Runs on the enhancement worker.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace addons::local_llm {

// ---- the style memory, reached through a hook ----

// (original, enhanced) pairs most like a text, from the user's own past enhancements.
using StylePair = std::pair<std::string, std::string>;
// Asked with the text, the number of pairs wanted and the writing-context key; scores by words
// alone and makes no service call. Unset: no pairs.
using SimilarExamplesSource = std::function<std::vector<StylePair>(const std::string& text, int n,
                                                                   const std::string& context_key)>;
void set_similar_examples_source(SimilarExamplesSource source);

// ---- the prompts ----

// The built-in system prompts by key, in order: default, smart, manual, formal, casual,
// concise, grammar.
const std::vector<std::pair<std::string, std::string>>& SYSTEM_PROMPTS();
// The stop strings sent with every request.
const std::vector<std::string>& STOP_TOKENS();

inline constexpr const char* CHAT_PATH = "/v1/chat/completions";
inline constexpr double CHAT_TIMEOUT_S = 60.0;

// The prompt of a mode: the first key other than `default` that occurs in the trimmed,
// lower-cased mode, from the service's prompts when it configured any, else from the built-in
// ones (the two tables are never merged); otherwise that table's `default`, and the built-in
// default when that is missing.
std::string _pick_system_prompt(const std::string& mode);

// The answer without its opening remarks ("Sure! Here is ...") and closing offers ("Let me
// know ...").
std::string _strip_response_preamble(const std::string& text);

// ---- the call ----

// Why a call to the local server failed.
class LocalServerError : public std::runtime_error {
 public:
  enum class Kind {
    Unreachable,  // no server of ours listens, or the connection failed
    Timeout,      // no answer within the time-out
    Status,       // an error status
    BadReply,     // a reply that is not JSON
  };
  LocalServerError(Kind kind, long status, const std::string& what)
      : std::runtime_error(what), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  long status() const { return status_; }

 private:
  Kind kind_;
  long status_;
};

// Handed each streamed piece of the answer, on the calling worker.
using ChunkReceiver = std::function<void(const std::string& piece)>;

// The checked answer: empty when there is no usable answer, the input text itself when the
// text is to stay as it is. Throws LocalServerError when the server cannot be reached, answers
// with an error status, stays silent for CHAT_TIMEOUT_S or sends a plain reply that is not JSON.
std::string _llm_chat(const std::string& text, const std::string& mode,
                      const std::string& output_language = "", bool keep_input_language = false,
                      const std::string& writing_context = "", const ChunkReceiver& on_chunk = {},
                      bool use_style_examples = true);

}  // namespace addons::local_llm
