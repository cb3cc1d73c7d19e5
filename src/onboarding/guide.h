#pragma once
// The Guide & Setup window: one borderless, always-on-top window of 980 x 700 owned by the root
// window, centred on the monitor the user works on, with a title bar (dragging it moves the
// window; its close mark asks whether to skip), a row of six progress chips, the step's intro,
// a scrolling body each step fills, and a footer with Skip, Back and Next or Finish.
//
// At most one guide exists. It is published in ONBOARDING_WINDOW while it lives; its destroy
// handler clears that, gives up the shortcut map's refresh slot and has the map redrawn over
// everything once the guide is gone. The skip confirmation is a modal window driven by its
// buttons' callbacks: nothing waits for it.
//
// User-interface thread only; the legal documents load on workers (steps.h).

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/scheduler.h"
#include "onboarding/media.h"
#include "onboarding/video_media.h"
#include "velloq/theme.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;

namespace onboarding {

// ---- sizes, times and fixed colours ----
inline constexpr int GUIDE_WIDTH = 980;
inline constexpr int GUIDE_HEIGHT = 700;
inline constexpr int GUIDE_FALLBACK_X = 470;
inline constexpr int GUIDE_FALLBACK_Y = 190;
inline constexpr int RECENTRE_AFTER_MS = 80;
inline constexpr int RECENTRE_CORNER_PX = 5;
inline constexpr int ANCHOR_MIN_W = 100;
inline constexpr int ANCHOR_MIN_H = 40;
inline constexpr int SCREEN_FALLBACK_W = 1920;
inline constexpr int SCREEN_FALLBACK_H = 1080;
inline constexpr int TITLE_BAR_HEIGHT = 46;
inline constexpr int SIDE_MARGIN = 18;
inline constexpr int SCROLL_OVERFLOW_PX = 8;
inline constexpr int BODY_INSET_WITH_BAR = 16;
inline constexpr int BODY_INSET_WITHOUT_BAR = 2;
inline constexpr int BODY_MIN_WIDTH = 100;
inline constexpr int RERENDER_SETTLE_MS = 75;
inline constexpr int TOOLTIP_RESUME_MS = 100;
inline constexpr int MAP_REBUILD_AFTER_MS = 80;
inline constexpr int MAP_SYNC_AFTER_MS = 260;
inline constexpr int SKIP_WIDTH = 520;
inline constexpr int SKIP_HEIGHT = 190;
inline constexpr const char* ON_ACCENT_FG = "#101010";

inline constexpr const char* STEP_NAMES[] = {"Welcome",    "Terms & Privacy", "Guided Setup",
                                             "Playground", "App Areas",       "You Are Ready"};

// ---- texts ----
inline constexpr const char* GUIDE_TITLE = "Guide & Setup";
inline constexpr const char* SKIP_TITLE = "Skip Guide & Setup?";
inline constexpr const char* SKIP_TEXT =
    "If you skip now, you can restart any time from Help > Guide & Setup.";
inline constexpr const char* SKIP_QUESTION = "Do you want to skip onboarding for now?";
inline constexpr const char* WAIT_FOR_LEGAL =
    "Please wait for Terms and Privacy to finish loading.";
inline constexpr const char* RECONFIRM_WARNING =
    "Please review and accept the current Terms and Privacy documents.";
inline constexpr const char* ACCEPT_WARNING = "Please accept Terms and Privacy to continue setup.";
inline constexpr const char* ACCEPT_FAILED = "Could not save Terms acceptance. Please try again.";
inline constexpr const char* FINISH_NEEDS_TERMS =
    "Terms acceptance is required to finish onboarding.";
inline constexpr const char* FINISHED_TOAST = "Setup complete. You are ready to go.";

// One loaded legal document as the acceptance records it.
struct LoadedDocument {
  std::string source;
  std::string version;
};

// What step 2 keeps of one document it shows.
struct LegalContent {
  std::string text;
  std::string source;
  std::string label;
  std::string version;
};

// The legal state of step 2, started afresh at each drawing of the step.
struct LegalState {
  std::uint64_t generation = 0;
  std::map<std::string, LoadedDocument> loaded;
  bool reconfirmation_required = false;
  std::map<std::string, LegalContent> content;
  std::string selected = "terms";
};

class GuideWindow;

// ---- process state (one each) ----
struct GuideState {
  QPointer<GuideWindow> ONBOARDING_WINDOW;
  core::TaskId ONBOARDING_AUTO_JOB = 0;
  bool ONBOARDING_AUTO_OPEN_PENDING = false;
  int auto_open_attempts = 0;
};
GuideState& guide_state();

class GuideWindow : public QWidget {
 public:
  explicit GuideWindow(QWidget* owner);
  ~GuideWindow() override;

  // ---- state ----
  int step = 1;
  bool tos_accepted = false;  // the acceptance box's flag
  bool tos_accept_in_flight = false;
  LegalState legal;
  velloq::theme::ColorMap colors;
  MediaCache media;
  // The demonstration videos' manifests and downloads (shared with the preview workers), and
  // the cards' thumbnails by (path, width, height).
  std::shared_ptr<VideoCaches> video_caches = std::make_shared<VideoCaches>();
  std::map<std::tuple<std::string, int, int>, QImage> thumbnails;

  // ---- chrome ----
  QFrame* shell = nullptr;
  QFrame* title_bar = nullptr;
  QLabel* title_label = nullptr;
  QLabel* close_mark = nullptr;
  QWidget* progress_row = nullptr;
  QWidget* intro = nullptr;
  QWidget* body_host = nullptr;
  QScrollArea* canvas = nullptr;
  QWidget* body = nullptr;
  QWidget* footer = nullptr;
  // The step's content inside the body, and the widgets of step 2 while it is drawn.
  QPointer<QWidget> page;
  QPointer<QWidget> legal_notice_row;
  QPointer<QLabel> legal_notice;
  QPointer<QTextEdit> legal_reader;
  QPointer<QLabel> legal_status;
  QPointer<QCheckBox> legal_box;
  QPointer<QPushButton> legal_terms_button;
  QPointer<QPushButton> legal_privacy_button;
  // The Enhance shortcut's field of step 3 while it is drawn.
  QPointer<QLineEdit> core_shortcut_field;

  // ---- drawing and navigation ----
  void _render_step(std::optional<double> scroll_to = std::nullopt);
  void _rerender_preserve_scroll();
  void _set_step_intro(const std::string& title, const std::string& subtitle);
  void _next_step();
  void _prev_step();
  void _close_with_confirm();
  // Makes `n` the step and draws it from the top.
  void go_to_step(int n);

  // ---- the body's scrolling ----
  // Lays the body out at the canvas's width and shows the scrollbar only when it is needed.
  void sync_scroll();
  // The view's top as a fraction of the content's height.
  double view_top_fraction() const;
  void move_view_to(double fraction);
  // Scrolls the body by signed units (negative: up).
  void scroll_body_units(int units);
  // One unit of the body's scrolling, in pixels.
  int body_unit_px() const;
  bool scrollbar_shown() const;

  // ---- step 2 (steps.cpp) ----
  void _apply_legal_document(const std::string& document, const nlohmann::ordered_json& result);
  void _show_legal_document(const std::string& document);

  // The colours of the inactive chips and secondary buttons.
  std::string inactive_bg() const;
  std::string inactive_fg() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_chrome();
  void render_progress();
  void render_footer();
  void bind_wheel();
  void finish();

  QPointer<QWidget> skip_dialog_;
  QPointer<QObject> body_wheel_;
};

// ---- entry points ----

// Opens the guide, or shows and re-centres the open one; true when a guide shows afterwards.
// Failures while building reach the caller.
bool _open_onboarding(bool from_help = false, bool resume = true);
// Places `window` at width x height centred on the monitor the user works on; false on failure.
bool _place_onboarding_centered(QWidget* window, int width = GUIDE_WIDTH,
                                int height = GUIDE_HEIGHT);
// Where the centring puts a width x height window: the anchor's monitor, never left of or above
// it. `root` is the root window's geometry (or nothing), `pointer` the pointer's position (or
// nothing), `screen` the primary screen's size (or nothing).
QPoint centred_position(std::optional<QRect> root, std::optional<QPoint> pointer,
                        std::optional<QSize> screen, int width, int height);

// Teardown: the pending automatic opening stops and the guide goes.
void _destroy_onboarding_window();

// Refresh of an open menu window after the guide changed what it shows.
void _refresh_shortcuts_menu_live();
void _refresh_menu_section_live(const std::string& preferred = "addons");
void _refresh_addons_menu_live();

// The step's content (steps.cpp): draws step `n` into `page`.
void render_step_content(GuideWindow& guide, QWidget* page, QVBoxLayout* column, int n);

// A flat button in the guide's look: background, text, pressed colours, inner margins.
QPushButton* flat_button(QWidget* parent, const QString& text, const std::string& bg,
                         const std::string& fg, const std::string& pressed_bg,
                         const std::string& pressed_fg, int pad_x, int pad_y, const QFont& font);
// The colour of `key` in `colors`, else `fallback`.
std::string colour_of(const velloq::theme::ColorMap& colors, const char* key, const char* fallback);

namespace testing {
// Replaces how the skip confirmation is built (a function returning false: it cannot be built).
void set_skip_dialog_fails(bool fails);
}  // namespace testing

}  // namespace onboarding
