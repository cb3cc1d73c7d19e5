#pragma once
// The Appearance section of the menu: the colour theme, the opacity of the toolbar and of the
// shortcut map, which buttons the full and the mini toolbar show (the brand icon included), and
// the screen corner where toasts appear. Every change is saved the moment it is made and takes
// effect at once.
//
// The section is built lazily: a full build of the menu leaves it out, and the shell builds it
// the first time it is shown (or at the end of a build that opens on it, or alone in the
// appearance-only rebuild that follows a theme switch made here). Nothing in it follows the
// account data, so it registers nothing in ACTIVE_MENU_INDICES.
//
// While the section exists it keeps the slider's value, the selected corner and the pending
// preview in its own state; everything else is read again from the settings at each use.
//
// User-interface thread only; the telemetry posts run on their own threads.

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "menu/shell.h"

class QImage;

namespace menu::sections {

using json = nlohmann::ordered_json;

// ---- the opacity slider ----
inline constexpr int OPC_MIN = 10;
inline constexpr int OPC_MAX = 100;
inline constexpr int OPC_DEFAULT = 95;
inline constexpr int OPC_PAD = 10;       // side padding of the track
inline constexpr int OPC_TRACK_H = 6;    // track height
inline constexpr int OPC_THUMB_R = 9;    // thumb radius
inline constexpr int OPC_CANVAS_H = 30;  // canvas height (and the host's)
inline constexpr int OPC_HOST_W = 150;   // the host's width, which it keeps
inline constexpr int OPC_FIRST_DRAW_MS = 50;
inline constexpr int OPC_RETRY_MS = 30;  // while the canvas has no width yet
inline constexpr int OPC_THUMB_OUTLINE = 2;

// The value for a press or drag at x on a canvas `width` px wide: 10 plus 90 times the share
// of the track left of x (kept within 0..1, the track taken as at least 1 px long), rounded to
// the nearest whole number with an exact half going to the even neighbour.
int _opc_x_to_val(double x, int width);
// The thumb centre's x for a value: 10 plus the whole part of (value - 10) / 90 x (width - 20).
int _opc_val_to_x(int value, int width);
// The slider's start value: the stored `toolbar_opacity` as a whole number; 0, a missing value
// or one that is no whole number start at 95.
int opacity_start_value(const json& settings);

// What one redraw put on the canvas (nothing before the first redraw with a width).
struct SliderDrawing {
  bool drawn = false;
  QRect track;  // from x 10 to width - 10, 6 px high around the centre line
  QRect fill;   // the same band from x 10 to the thumb's centre
  QPoint thumb;
  QColor track_colour;
  QColor accent;
  std::optional<QColor> thumb_outline;  // 2 px; none in the light theme
};

// The slider: one painted canvas, 30 px high, with a hand cursor. A left-button press and
// every drag motion with it held set the value from the pointer's x, redraw, and report the
// value. The canvas is drawn by _opc_redraw(): at every resize, 50 ms after the section is
// built, and again 30 ms later while it has no width yet.
class OpacitySlider final : public QWidget {
 public:
  struct Colours {
    QColor background;
    QColor track;
    QColor accent;
    std::optional<QColor> thumb_outline;
  };
  OpacitySlider(QWidget* parent, int value, Colours colours, std::function<void(int)> on_change);
  int value() const { return value_; }
  const SliderDrawing& drawing() const { return drawing_; }
  void _opc_redraw();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void pick(double x);

  int value_;
  Colours colours_;
  std::function<void(int)> on_change_;
  SliderDrawing drawing_;
};

// ---- toolbar button visibility ----
// The button keys in the order of the mocks; `brand` (kept in its own settings) last.
const std::vector<std::string>& MOCK_KEYS();
// The defaults of the full layout (every button on) and of the mini layout (`drag`, `addons`,
// `pin` and `tray` off), in mock order, without the brand.
const json& _DEFAULT_FULL();
const json& _DEFAULT_MINI();
// The effective map of a layout: its defaults, overlaid by every entry of the stored map (its
// value read as a truth value), then `menu` on. A stored value that is no map gives the
// defaults.
json _get_icon_prefs(const json& settings, bool minimal);
// Stores the whole map (keys that are no button keys included) with `menu` on under the
// layout's key, and saves.
void _save_icon_prefs(bool minimal, const json& prefs);
// The brand icon of a layout: the full layout reads `toolbar_brand_icon`; the mini layout reads
// `toolbar_brand_icon_minimal` when it is stored, else `toolbar_brand_icon`; on by default.
bool _brand_icon_on(const json& settings, bool minimal);

// A mock button's name and description (its tooltip's two lines).
struct MockTip {
  const char* key;
  const char* name;
  const char* description;
};
const std::vector<MockTip>& MOCK_TIPS();

// The file a mock shows for a key in a theme: the toolbar's own file, and in the light theme
// its "_bw" variant when that file exists (the exit button has none); the brand image by theme,
// without a fallback. Nothing when the file is missing.
std::optional<std::filesystem::path> mock_image_file(const std::string& key,
                                                     const std::string& theme);
// The image with every alpha value multiplied by `factor` and cut toward zero (not rounded: the
// imaging module's alpha adjustment rounds).
QImage faded_copy(const QImage& image, double factor);
inline constexpr int MOCK_ICON = 24;
inline constexpr double MOCK_OFF_ALPHA = 0.22;
// A mock's on image (or its off image, `faded`) of a key in a theme, 24 x 24 through the
// imaging module's Lanczos filter, prepared once per (mock, file, size, faded) in the menu's
// image cache under the kind "tb_mock_<mock>". Nothing for a missing or unreadable file.
std::optional<QPixmap> _tb_icon_img(const std::string& mock, const std::string& key, bool faded,
                                    const std::string& theme);

// ---- notification position ----
struct CornerOption {
  const char* key;
  const char* arrow;
  const char* caption;
};
// In the order shown.
const std::vector<CornerOption>& CORNER_OPTIONS();
// The button's text: the arrow, two blanks, the caption.
QString corner_button_text(const CornerOption& option);
// The selected corner: the stored `notification_corner` ("auto" when missing), or "" when the
// stored value equals no option key.
std::string selected_corner(const json& settings);
inline constexpr int PREVIEW_DELAY_MS = 200;
inline constexpr int PREVIEW_TOAST_MS = 1800;
inline constexpr const char* PREVIEW_TEXT = "Notifications will appear here.";
// The preview: every toast closed, then the info toast PREVIEW_TEXT for 1800 ms, which the
// toast corner getter places.
void _nc_preview();

// ---- the section ----
// Makes the section's frame in the build's section host, enters it into the build's section
// map as `appearance` and fills it. Each block is built under its own guard.
void _build_section_appearance(MenuBuildContext& ctx);
// Registers the builder as the shell's `appearance` section.
void register_appearance_section();

}  // namespace menu::sections
