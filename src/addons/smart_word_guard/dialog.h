#pragma once
// The "Large Selection" confirmation: a borderless, always-on-top window owned by the root
// window, with the selection's word count and the credit estimate, "Enhance" and "Cancel".
// Return confirms; Escape, "✕", "Cancel" and closing cancel.

#include <QDialog>
#include <functional>
#include <string>

class QWidget;

namespace addons::smart_word_guard {

inline constexpr int DIALOG_MIN_WIDTH = 520;
inline constexpr int DIALOG_MIN_HEIGHT = 250;
inline constexpr int DIALOG_EDGE_MARGIN = 20;
inline constexpr int TITLE_BAR_HEIGHT = 32;

// Builds the window (not shown).
QDialog* make_large_selection_dialog(QWidget* root, const std::string& message);

// Shows it and waits in its own modal loop; true to enhance. A dialog that cannot be built
// confirms.
bool _show_dialog_sync(QWidget* root, const std::string& message);
// Shows it without waiting; `done` gets the answer when it closes.
void show_dialog_async(QWidget* root, const std::string& message, std::function<void(bool)> done);

}  // namespace addons::smart_word_guard
