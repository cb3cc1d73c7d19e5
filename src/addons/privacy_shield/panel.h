#pragma once
// Zazudav Idivav's settings panel: the three route switches saved together, three presets,
// notes on what is covered and how masking works, and a self-test that masks and restores a
// sample sentence on the spot (on the user-interface thread: masking is quick and local).
//
// Its colours come from the `ui` record's theme table with fixed defaults; the themes have no
// `text` or `muted`, so those two always take the defaults. Fonts ask for "Segoe UI".
//
// User-interface thread only.

#include <QString>
#include <string>

#include "addons/addon.h"

class QWidget;

namespace addons::privacy_shield {

// ---- colours (each key of the theme table with its default) ----
inline constexpr const char* DEFAULT_TEXT = "#e2e8f0";
inline constexpr const char* DEFAULT_MUTED = "#94a3b8";
inline constexpr const char* DEFAULT_SUCCESS = "#22c55e";
inline constexpr const char* DEFAULT_ACCENT = "#6366f1";
inline constexpr const char* DEFAULT_BACKGROUND = "#1e293b";
inline constexpr const char* DEFAULT_INDICATOR_BG = "#0f172a";
inline constexpr const char* DEFAULT_PRESET_ACCENT = "#4f46e5";
inline constexpr const char* DEFAULT_PRESET_BG = "#334155";

inline constexpr int WRAP_PX = 380;
inline constexpr int LIST_WRAP_PX = 360;

// The self-test's sample sentence: a name after a greeting and an address are masked; the
// seven-digit phone number is not one.
inline constexpr const char* SAMPLE_SENTENCE =
    "Hi John, email me at john.doe@example.com or call +1 555-0123.";

// The three lines of the self-test for a text: "Detected fields: " and the count, "Masked: " and
// the masked text, "Restored: " and the restored text; on a failure "Masked: (test failed)" and
// two empty lines.
struct MaskingTestLines {
  std::string count;
  std::string masked;
  std::string restored;
};
MaskingTestLines run_masking_test(const std::string& text);

// The panel, laid out in `parent` (which has no layout yet).
void render_privacy_panel(QWidget* parent, const PanelUi& ui);

}  // namespace addons::privacy_shield
