#pragma once
// The `smart_word_guard` add-on (Zizav Azaz Uzire): asks the user to confirm an enhancement of
// a long selection, with an estimate of its credit cost, and carries the user's term rules
// (blocked terms, must-keep terms, consistency rules) into every request. Start-up puts it in
// place of its catalogue entry.

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "addons/addon.h"

namespace addons::smart_word_guard {

inline constexpr const char* ADDON_KEY = "smart_word_guard";
inline constexpr int DEFAULT_THRESHOLD = 300;
inline constexpr int MIN_THRESHOLD = 50;
inline constexpr int MAX_THRESHOLD = 5000;
inline constexpr int DEFAULT_PSI_MULTIPLIER = 3;
inline constexpr int PSI_MIN_RECORDS = 20;
inline constexpr int DIALOG_WAIT_SECS = 45;
inline constexpr const char* CANCELED_WARNING = "Zizav Azaz Uzire canceled the enhancement.";
inline constexpr const char* TIMED_OUT_WARNING =
    "Large Selection confirmation timed out. Enhancement continued.";

std::shared_ptr<Addon> load_addon();

struct CreditTier {
  long long max_chars;
  long long credits;
  bool operator==(const CreditTier&) const = default;
};
const std::vector<CreditTier>& DEFAULT_LOCAL_LLM_CREDIT_TIERS();

int _get_manual_threshold(const json& options);
int _get_effective_threshold(const json& options, const json& settings);
// Mean words of the stored enhancements (char_count / 5), or 0 below PSI_MIN_RECORDS rows.
double _get_psi_mean_words();

struct LocalLlmState {
  bool enabled = false;
  bool ready = false;
  bool allow_cloud_fallback = true;
};
LocalLlmState _local_llm_state(const json& settings);
std::vector<CreditTier> _resolve_local_credit_tiers(const json& settings);

struct Estimate {
  long long credits = 1;
  std::string label;
  std::string note;
};
Estimate _estimate_precheck_credits(const std::string& mode, const json& settings,
                                    const std::string& text, long long words);

// The dialog's message, word count with thousands separators.
std::string dialog_message(long long words, const Estimate& estimate);
// Thousands separators: 12345 -> "12,345".
std::string with_separators(long long n);

// "light", "balanced" or "strict"; anything else "balanced".
std::string _get_strictness(const json& options);
// Adds `smart_word_guard_terms` when a list is non-empty; never fails.
void apply_terms_payload(json& request, const json& options);

// ---- seams for tests ----
// How long a precheck off the user-interface thread waits for the answer.
void set_dialog_wait_ms(int ms);
// Shows the dialog: modal (waits, returns the answer) on the user-interface thread; the
// asynchronous form calls `done` with the answer when it closes.
using ModalDialog = std::function<bool(QWidget* root, const std::string& message)>;
using AsyncDialog =
    std::function<void(QWidget* root, const std::string& message, std::function<void(bool)> done)>;
void set_dialogs(ModalDialog modal, AsyncDialog async);

}  // namespace addons::smart_word_guard
