#pragma once
// The enhancement core: the one function every enhancement passes through, whatever started it
// (the driver, the typing trigger, the result window's Refine). It trims the text to the word
// cap, hands texts of an unknown mode to the rule spell-check, builds the enhance request, lets
// the enabled add-ons add fields and then take the request over, and otherwise posts it to the
// service's /enhance endpoint with one wake-up retry. A service result passes the local term
// rules and the output guard before it is accepted; the add-ons are told of every completed
// enhancement.
//
// Runs on a worker thread and never touches a window: toasts are posted to the user-interface
// thread, and only once the root window exists.
//
// Two enhancements may run at once (a Refine beside the driver's enhancement), so each call
// returns its own outcome and callers read only that. LAST_ENHANCE_ERROR and LAST_ENHANCE_META
// mirror the most recent call for code that only wants to know what happened last.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class QWidget;

namespace velloq::ai_core {

using json = nlohmann::ordered_json;
using ToastFn = std::function<void(const std::string& message)>;

// What one call of enhance_text_with_ai produced.
struct EnhanceOutcome {
  std::optional<std::string> text;   // the enhanced text; none on failure and for an empty text
  std::optional<std::string> error;  // the failure message; none unless the call failed
  // provider, gpt_model, source, mode, credits_used, timings: for a result from an engine
  // add-on or the service; none otherwise (rule route, failures).
  std::optional<json> meta;
  // The balance this call's reply (or engine result) carried, also stored into the setting
  // `credits`; none when it carried none.
  std::optional<json> credits;
};

// `override_mode` replaces the mode record's type for this call ("refine" for Refine);
// `invocation_source` is sent as `source`; `context_key` as `context_key` (empty when none).
// With `show_loading_indicator` true every failure message is also posted as an error toast.
// Blocks on the network; call it on a worker thread.
EnhanceOutcome enhance_text_with_ai(
    const std::string& text, bool show_loading_indicator = true,
    const std::optional<std::string>& override_mode = std::nullopt,
    const std::optional<std::string>& invocation_source = std::nullopt,
    const std::optional<std::string>& context_key = std::nullopt);

// ---- state the application object injects at start-up ----

// `mode` is called on the enhancement worker and must be safe to call from there; the toast
// functions only ever run on the user-interface thread.
struct CoreState {
  std::function<json()> mode;  // the shared `mode` record; empty reads as none
  ToastFn error_toast;
  ToastFn warn_toast;
  // After the service refused an enhancement because the current terms are not accepted: asks
  // for the terms prompt (the terms module's, connected by start-up). Empty does nothing.
  // Called on the enhancement worker.
  std::function<void()> prompt_for_terms_acceptance;
};
void set_core_state(CoreState state);
// The root window, once it exists; toasts are skipped while there is none.
void set_root(QWidget* root);

// ---- module state (thread-safe) ----

// The message of the most recent call's failure, or none.
std::optional<std::string> LAST_ENHANCE_ERROR();
// The most recent call's result record, or none.
std::optional<json> LAST_ENHANCE_META();
// The token sent with the request: set from the setting `user_token` at every call, and by the
// sign-in flows.
std::string USER_TOKEN();
void set_USER_TOKEN(const std::string& token);
// The service's base address as stored in the setting `backend_url` at the last call (kept
// when the key is missing); none before the first.
std::optional<std::string> BACKEND_URL();
// Service calls made since start-up.
std::int64_t _enhance_attempts();

// ---- word caps ----

// VELLOQ_MAX_WORDS trimmed as a whole number, clamped to 10 ... 1,000,000; none when unset,
// not a whole number, or 0 and below.
std::optional<std::int64_t> _max_input_words();
// The cap of the active mode: 300 when the setting `optimize_for_speed` (true when missing) is
// off; else 40 for "fast", 45 for "smart", 85 for every other mode. 85 on any failure.
std::int64_t _mode_word_cap(const std::string& active_mode);

// A text split at the word cap. Words are maximal runs of non-white-space characters.
struct WordCapSplit {
  std::string kept;       // the text to send: unchanged at or under the cap, else the first
                          // cap-many words joined by single blanks
  std::string separator;  // the original white space between the last kept word and the next
  std::string tail;       // the words past the cap, untouched, to its end (empty: not capped)
  bool capped = false;
};
WordCapSplit _apply_word_cap(const std::string& text, std::int64_t cap);

// ---- the texts of the service call's failures ----
// What the user is shown when the /enhance call fails; the masked cloud route shows the same
// texts for the same failures.
inline constexpr const char* INVALID_REPLY_MESSAGE = "Invalid response from server.";
inline constexpr const char* TIMEOUT_MESSAGE =
    "Request to server timed out. If you're using a Render free service, wait a few seconds and "
    "try again.";
// "Cannot connect to server at {base}."
std::string cannot_connect_message(const std::string& base);
// "An unexpected error occurred: {what}"
std::string unexpected_error_message(const std::string& what);
// "Server Error ({status}): {detail}", the detail bounded: a JSON reply's `error` (as text, or
// "Unknown HTTP error" when it has none or the body was too large), else the raw body.
std::string server_error_message(long status, const std::string& body, bool body_too_large);

// ---- diagnostics ----

// "[PHASE_TIMING] name=1.23s field=value ...", always written to standard output and the log;
// fields that are null are left out, truth values written True and False. Never fails.
void _phase_log(const std::string& name, double seconds, const json& fields = json::object());

namespace testing {
// Forgets the module state: attempts, mirrors, token, base address, injected state, root.
void reset();
}  // namespace testing

}  // namespace velloq::ai_core
