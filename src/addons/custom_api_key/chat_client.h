#pragma once
// The own-key route's client of a provider's OpenAI-compatible chat-completions API: one
// instruction and the selected text in, the provider's text out, with the answer budget and the
// read limit of the mode, and one retry at temperature 0.0 for an answer cut off without text.
// Used by the route's take-over and by the settings panel's connection test, possibly on
// several threads at once: it keeps no state and goes through the shared pooled session.
//
// The request carries exactly two headers, Content-Type and the Bearer authorisation with the
// user's key. The HTTP layer refuses to send that header over plain HTTP to a host that is not
// loopback, or on to another host by a redirect; such a call is a configuration failure.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace addons::custom_api_key {

using json = nlohmann::ordered_json;

inline constexpr const char* CHAT_COMPLETIONS_PATH = "/chat/completions";
inline constexpr double CHAT_CONNECT_S = 3.05;
// The read limit of the correction modes, whatever `timeout_sec` says.
inline constexpr int CORRECTION_READ_CAP_S = 12;
inline constexpr double FIRST_TEMPERATURE = 0.1;
inline constexpr double RETRY_TEMPERATURE = 0.0;

// Why a chat call failed. Its text never holds the key.
class ChatFailure : public std::runtime_error {
 public:
  enum class Kind {
    config,     // no key, no usable base URL, a refused insecure call, a reply that is not JSON
    http,       // the provider answered with a status of 400 to 599
    transport,  // no connection, a time-out, a broken transfer
  };
  ChatFailure(Kind kind, long status, const std::string& what)
      : std::runtime_error(what), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  long status() const { return status_; }

 private:
  Kind kind_;
  long status_;
};

// ---- the mode table ----

// "refine", "formal", "casual", "concise" and "translate" (trimmed, lower case).
bool _is_rewrite_mode(const std::string& mode);
std::string _mode_instruction(const std::string& mode);
// The first request's budget for a text of w words: rewrite modes min(512, max(96, 3w + 50)),
// others min(256, max(48, 2w + 24)).
int _max_tokens_for_input(const std::string& text, const std::string& mode);
// The budget of the one retry: min(1024, max(2 x cap, cap + 120)).
int retry_max_tokens(int first_cap);
// The read limit: `timeout_sec` (6..90 s) for rewrite modes, at most 12 s for the others.
int _effective_timeout_sec(const json& options, const std::string& mode);

// The system instruction: the translation instruction when `translate_to` is given, else the
// mode's; then " Output language must be {force_language}." when given; then two line breaks
// and the output guard's instruction.
std::string chat_instruction(const std::string& mode, const std::string& force_language,
                             const std::string& translate_to);

// ---- one request ----

struct ChatReply {
  std::string text;           // empty when the reply holds none
  std::string finish_reason;  // the first choice's, trimmed and lower-cased; empty when absent
};

// One POST of base_url + CHAT_COMPLETIONS_PATH with the body fields model, messages (system:
// the instruction; user: the text inside <selected_text> markers), temperature, max_tokens and
// stream false. Throws ChatFailure.
ChatReply _request_once(const std::string& base_url, const std::string& key,
                        const std::string& model, const std::string& instruction,
                        const std::string& text, double temperature, int max_tokens,
                        int read_timeout_s);

// The text of a reply: the first choice with text (its message's content as a string, or
// joined from a content list, else its own `text`), then the same in `data.choices`, then
// `output_text`; empty otherwise (also for a reply that is not a JSON object).
std::string _extract_text_from_chat_payload(const json& payload);
std::string _pick_from_choice(const json& choice);

// ---- the call ----

// The provider's text for `text` in `mode`, empty when it gave none. The key, model, base URL
// and read limit come from the options. Throws ChatFailure (a missing key or base URL is a
// configuration failure); failures are never retried.
std::string _chat_complete(const json& options, const std::string& text, const std::string& mode,
                           const std::string& force_language = "",
                           const std::string& translate_to = "");

}  // namespace addons::custom_api_key
