#pragma once
// The Inline Trigger settings panel, which the Features section hosts: four combination rows
// (on/off, sequence, trigger key, mode) stored by "Set", and the options (minimum words,
// buffer size, toolbar indicator) stored by "Save options". Each store re-arms the hook at
// once. User-interface thread only.

#include <QString>
#include <string>

#include "addons/addon.h"

class QWidget;

namespace addons::inline_trigger {

inline constexpr const char* COMBOS_SAVED = "Combos saved.";
inline constexpr const char* OPTIONS_SAVED = "Options saved.";
inline constexpr int OPTIONS_SAVED_MS = 3000;
inline constexpr int PANEL_ROWS = 4;

// The four rows the panel shows for the stored options: the stored combinations (the defaults
// when none are stored), the first four, padded with rows of empty sequence, "enter", "active",
// off. Each row has `sequence`, `trigger` ("enter" or "shift+enter"), `mode` and `enabled`
// (a record without it is on in rows 1 to 3 and off in row 4).
json _panel_rows(const json& cfg);
// The next mode of the mode button: active, fast, smart, manual and back (others: active).
std::string next_mode(const std::string& mode);
// The label of the mode button ("Active", ...; an unknown mode shows as stored).
QString mode_label(const std::string& mode);
// "Save options": the entries as stored.
long long _read_min_words(const QString& entry);
long long _read_buffer_chars(const QString& entry);

void render_panel(QWidget* parent, const PanelUi& ui);

}  // namespace addons::inline_trigger
