#pragma once
// The own-key add-on's settings panel: the route order, the short-text routing it shares with
// the local engine add-on, and the DeepSeek provider's options (key, model, base URL, time-out,
// cloud fallback) in an accordion, with its saves, the connection test and a test enhancement;
// the providers still to come are shown as closed headers.
//
// The stored options change only through the four saves (the short-text save, the provider
// save from its button, the silent provider save before every test and after every change of
// the order) and the tests' `connection_state`. The provider save protects the key first (it
// goes into the system keyring; the options keep only the reference) and writes the options
// only once the keyring has answered; a keyring that refuses writes nothing.
//
// The key is read from the keyring when the panel opens without the user-interface thread
// waiting for it: its entry is filled when it arrives unless the user has typed meanwhile, and a
// save before then leaves the stored key alone. The key never reaches a status line, a toast or
// the log; "Show" is not stored.
//
// The two tests each call the provider on a worker of their own and hand the outcome back to the
// user-interface thread; an outcome for a panel that is gone is dropped.
//
// User-interface thread only, except run_connection_test and run_enhance_test.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "addons/addon.h"

class QWidget;

namespace addons::custom_api_key {

using json = nlohmann::ordered_json;

// ---- the addresses behind the three links: settings, and their values when unset ----
inline constexpr const char* KEY_PAGE_SETTING = "deepseek_key_page_url";
inline constexpr const char* DOCS_PAGE_SETTING = "deepseek_docs_url";
inline constexpr const char* TOP_UP_PAGE_SETTING = "deepseek_top_up_url";
inline constexpr const char* DEFAULT_KEY_PAGE = "https://platform.deepseek.com/api_keys";
inline constexpr const char* DEFAULT_DOCS_PAGE = "https://api-docs.deepseek.com/";
inline constexpr const char* DEFAULT_TOP_UP_PAGE = "https://platform.deepseek.com/top_up";

// ---- colours ----
inline constexpr const char* CARD_BORDER = "#4a4a4a";
inline constexpr const char* PROVIDER_BODY_BG = "#242424";
inline constexpr const char* ORDER_MENU_BG = "#3a3a3a";
inline constexpr const char* STATUS_SUCCESS = "#86efac";
inline constexpr const char* STATUS_ERROR = "#ef4444";
inline constexpr const char* STATUS_NOTE = "#fbbf24";

// ---- sizes ----
inline constexpr int ORDER_MENU_CHARS = 24;
inline constexpr int LIMIT_ENTRY_CHARS = 8;
inline constexpr int KEY_ENTRY_CHARS = 30;
inline constexpr int MODEL_ENTRY_CHARS = 24;
inline constexpr int BASE_URL_ENTRY_CHARS = 26;
inline constexpr int TIMEOUT_ENTRY_CHARS = 6;
inline constexpr int TEST_TEXT_LINES = 4;
inline constexpr int WRAP_LESS_PX = 24;
inline constexpr int WRAP_MIN_PX = 240;
inline constexpr int NOTE_WRAP_LESS_PX = 12;
inline constexpr int PREVIEW_CHARS = 150;

// ---- limits of the short-text save ----
inline constexpr long long SHORT_TEXT_ENTRY_MAX = 50000;
inline constexpr int PANEL_TIMEOUT_FALLBACK_S = 18;

// ---- texts ----
inline constexpr const char* TEST_TEXT = "this is a test sentence with bad grammer and punctuation";
inline constexpr const char* SAVED_TEXT = "Saved. Routing and provider settings updated.";
inline constexpr const char* SAVE_FAILED_TEXT = "Could not save BYOK settings.";
inline constexpr const char* ORDER_SAVED_TEXT = "Routing order saved.";
inline constexpr const char* SHORT_TEXT_RANGE_TEXT = "Enter a number from 0 to 50000.";
inline constexpr const char* SHORT_TEXT_FAILED_TEXT = "Could not save short text routing.";
inline constexpr const char* TESTING_CONNECTION_TEXT = "Testing DeepSeek connection...";
inline constexpr const char* RUNNING_TEST_TEXT = "Running DeepSeek test...";
inline constexpr const char* EMPTY_TEST_TEXT = "Type test text first.";
inline constexpr const char* CONNECTION_OK_TEXT = "Connection OK.";
inline constexpr const char* CONNECTION_EMPTY_TEXT =
    "Connection failed: provider returned empty output. Check model and credits.";
inline constexpr const char* CONNECTION_402_TEXT =
    "Connection failed: no DeepSeek credits (HTTP 402). Add balance to run this test.";
inline constexpr const char* CONNECTION_FAILED_TEXT =
    "Connection failed. Check API key/model/base URL.";
inline constexpr const char* TEST_EMPTY_TEXT = "Test failed: provider returned empty output.";
inline constexpr const char* TEST_402_TEXT =
    "Test failed: no DeepSeek credits (HTTP 402). Add balance, then retry.";
inline constexpr const char* TEST_FAILED_TEXT = "Test failed. Check settings and try again.";

// ---- the pieces with rules of their own ----

// A whole number as the user typed it: optional blanks, an optional sign, digits (single
// underscores between them allowed), optional blanks. Nothing for anything else or an empty
// text.
std::optional<long long> parse_whole_number(const QString& text);
// 12000 -> "12,000".
std::string with_thousands(long long n);
// The short-text save's message for the check box and the number.
std::string short_text_saved_text(bool local_first, long long words);

// The order menus' labels, in their order: "Local LLM", "Custom API Key", "Quorlan Cloud".
const char* route_label(const std::string& route);
// A label's route; a label that is none of the three reads as the slot's default (slot 1 local,
// slot 2 byok, slot 3 cloud).
std::string route_of_label(const QString& label, int slot);

// "Test OK: " and the answer with its line breaks as blanks, trimmed, cut at 150 characters
// (right-trimmed and followed by "...") when longer.
std::string test_preview_text(const std::string& answer);

// What a test ended with: its message and whether it succeeded.
struct TestOutcome {
  bool ok = false;
  std::string message;
};
// The provider asked "ping" in mode "fast" with the options as collected (blocking).
TestOutcome run_connection_test(const json& options);
// The provider asked to improve `text` in mode "fast" (blocking).
TestOutcome run_enhance_test(const json& options, const std::string& text);

// The panel, laid out in `parent` (which has no layout yet).
void render_own_key_panel(QWidget* parent, const PanelUi& ui);

}  // namespace addons::custom_api_key
