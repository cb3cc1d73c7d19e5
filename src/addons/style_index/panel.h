#pragma once
// The settings panel of the style memory (Vidurera Ridir Aroziz), built into the host frame the
// Features section gives it: the style profile and the learning progress per application, how
// the add-on works, backups to a file and to Google Drive through one inline passphrase form,
// the automatic Drive sync with its status lines, and clearing the history after a typed
// confirmation.
//
// Service calls, key derivations and file work run on workers; every result comes back to the
// user-interface thread and is dropped when its panel was destroyed or rebuilt meanwhile. The
// panel's 5-second timer runs on the application's scheduler and goes with the panel.
//
// User-interface thread only.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>

#include "addons/addon.h"

class QWidget;

namespace addons::style_index {

inline constexpr int SYNC_TICK_MS = 5000;
inline constexpr int POLL_PAUSE_MS = 2000;
inline constexpr int POLL_LIMIT = 60;
inline constexpr int UPLOAD_RETRY_PAUSE_MS = 4000;
inline constexpr int PROGRESS_ROWS_FOLDED = 8;

// What a file dialog asks for: a file to save to or one to open.
struct FileDialogRequest {
  bool save = false;
  QString title;
  QString default_suffix;  // without the dot; save dialogs only
  QStringList filters;     // "Quorlan backup (*.quorlan)", "All files (*.*)"
};
// Called once with the chosen path, or an empty one when the user cancelled.
using FileDialogAnswer = std::function<void(const QString& path)>;
// Shows the dialog without blocking the event loop and answers when it closes.
using FileDialogFn =
    std::function<void(QWidget* parent, const FileDialogRequest& request, FileDialogAnswer answer)>;

void render_panel(QWidget* parent, const PanelUi& ui);

// The badge of a progress row: the label's initials ("?" without a word) and its colour.
std::string badge_initials(const std::string& label);
QString badge_colour(const std::string& label);
// The status of a progress row by its count.
struct ProgressStatus {
  const char* text;
  QString colour;
  double fraction;  // of the bar
};
ProgressStatus progress_status(std::int64_t count, const QString& success, const QString& accent);
// A time stamp as the panel shows it, in local time with English month names:
// "Mar 05, 2026 14:07".
std::string sync_date(std::int64_t unix_seconds);

namespace testing {
// Answers the panel's file dialogs instead of showing them (an empty function restores them).
void set_file_dialog(FileDialogFn dialog);
}  // namespace testing

}  // namespace addons::style_index
