#pragma once
// The local engine's settings panel, drawn in the host the Features section gives it: the
// setup's progress while it runs (status line, progress bar, rotating tips, Cancel download),
// its end (ready, or the error with Retry), a note, and the removal of the downloaded files.
//
// Drawing it registers the application's scheduler as the setup's toast scheduler, so the
// setup's toasts show from then on. Its status poll and re-checks run on the application's
// scheduler while the panel exists; the removal runs on a worker and its result is dropped when
// the panel is gone. User-interface thread only.

#include <QString>
#include <array>
#include <functional>

#include "addons/addon.h"

class QWidget;

namespace addons::local_llm {

inline constexpr int POLL_MS = 500;
inline constexpr int FIRST_POLL_MS = 100;
inline constexpr int DISK_RECHECK_MS = 2000;
inline constexpr int CANCEL_FIRST_LOOK_MS = 500;
inline constexpr int CANCEL_LOOK_MS = 250;
inline constexpr int BAR_HEIGHT_PX = 6;
inline constexpr int TIP_EVERY_POLLS = 8;
inline constexpr int WRAP_MIN_PX = 220;
inline constexpr int WRAP_LESS_PX = 24;
inline constexpr int WRAP_UNKNOWN_WIDTH_PX = 460;

// `_DOWNLOAD_TIPS`, in the order they rotate.
const std::array<const char*, 10>& DOWNLOAD_TIPS();

void render_local_llm_panel(QWidget* parent, const PanelUi& ui);

namespace testing {
// The yes/no question before the removal: asked over `over`, it calls `answer` with the reply
// (a question that throws counts as yes). Empty restores the standard question box.
using DeleteQuestion = std::function<void(
    QWidget* over, const QString& title, const QString& message, std::function<void(bool)> answer)>;
void set_delete_question(DeleteQuestion question);
}  // namespace testing

}  // namespace addons::local_llm
