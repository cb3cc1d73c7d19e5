#pragma once
// The controls of a Features card: its On/Off switch (32 x 16, redrawn in place), the settings
// button under it and the inline settings area that hosts the add-on's own panel; the
// download-consent question an add-on may ask while it is switched on; the hosts of the
// detail panel's Settings tab; the reset of the inline areas when the section is hidden; and
// the last steps of a catalogue render.
//
// A click on a switch runs its steps in a fixed order: the 0.18 s gate of that switch, the
// click-sound hook, the wanted state, the switch drawn at once, the card's inline area closed,
// the flag stored (with its toast and reports), the add-on's switch hook, the flag stored again
// unless the consent was refused, the side effects, and the catalogue rendered again. Every
// step is guarded on its own.
//
// The consent question waits for its answer with the event loop running (QDialog::exec, the
// program's one nested loop: the add-on's switch hook asks and goes on with the answer, so the
// answer has to come back into the same call). Meanwhile a render, a theme rebuild or sign-out
// may replace the card or destroy the menu: a click keeps only its add-on key and guarded
// pointers, and after the answer it skips the steps whose widgets are gone; the settings steps
// still run.
//
// User-interface thread only.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "menu/sections/features.h"

namespace menu::sections {

inline constexpr int SWITCH_WIDTH = 32;
inline constexpr int SWITCH_HEIGHT = 16;
inline constexpr double SWITCH_GATE_S = 0.18;
inline constexpr int SETTINGS_ICON_SIZE = 32;
inline constexpr int INLINE_AREA_HEIGHT = 190;
inline constexpr int AUTO_OPEN_AFTER_MS = 250;
inline constexpr int CONSENT_WRAP_PX = 320;
inline constexpr const char* SETTINGS_ICON_FILE = "menu_features_settings.png";
inline constexpr const char* SETTINGS_UNAVAILABLE = "Settings are unavailable for this addon.";
inline constexpr const char* SETTINGS_ERROR_PREFIX = "Settings error: ";
inline constexpr const char* CONSENT_YES = "Yes, download";
inline constexpr const char* CONSENT_NO = "Not now";

// The state a switch keeps on its holder, so a later render redraws it in place.
struct SwitchState {
  bool cur = false;
};

// The switch's canvas: draws the track and the knob for the holder's state with the colour
// table it was last drawn with.
class SwitchCanvas : public QWidget {
 public:
  explicit SwitchCanvas(QWidget* parent);
  std::shared_ptr<SwitchState> state;
  // Draws the switch with a colour table (the draw operation, kept for redraws).
  std::function<void(const velloq::theme::ColorMap&)> _theme_redraw;
  // menu::menu_now() seconds of the last accepted click; 0 before the first.
  double _last_toggle_at = 0;
  // The background around the track (the card's) and the table of the latest drawing.
  QColor background;
  velloq::theme::ColorMap drawn_with;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The holder of a card's switch.
class ToggleHolder : public QFrame {
 public:
  using QFrame::QFrame;
  QPointer<SwitchCanvas> _switch_canvas;
  std::shared_ptr<SwitchState> _switch_state;
};

// ---- the card renderers (each does nothing once its card was replaced) ----
void _render_toggle(const std::shared_ptr<FeaturesSection>& section,
                    const std::shared_ptr<AddonCard>& card);
void _render_settings_button(const std::shared_ptr<FeaturesSection>& section,
                             const std::shared_ptr<AddonCard>& card);
void _render_settings_area(const std::shared_ptr<FeaturesSection>& section,
                           const std::shared_ptr<AddonCard>& card);

// The switch click (the event then goes no further).
void _toggle_click(const std::weak_ptr<FeaturesSection>& section, const std::string& key,
                   const QString& title, const QPointer<ToggleHolder>& holder);

// The consent question: the program's own dialog centred on its owner (the menu window, or the
// guide when its Quick Setup switches an add-on on), else the standard question box; true for
// yes.
bool _styled_ask(QWidget* owner, const QString& title, const QString& message);

// The toolkit's standard yes/no question box owned by `owner`; true for yes.
bool question_box(QWidget* owner, const QString& title, const QString& message);

// A switch inside a card's inline panel: stores the flag (no add-on hook, no catalogue render),
// opens the detail panel once after the first switch-on, redraws the card's controls.
void _set_enabled_and_refresh(const std::shared_ptr<FeaturesSection>& section,
                              const std::shared_ptr<AddonCard>& card, bool wanted,
                              const std::string& key, const std::string& title = "");

// The detail panel's Settings tab: the add-on's panel rendered straight into `tab` (once per
// tab), "Settings error: " and the failure when it fails; then `resync`.
void _build_settings_tab(const std::shared_ptr<FeaturesSection>& section, QWidget* tab,
                         const std::string& key, const std::string& panel_bg,
                         const std::function<void()>& resync);
// A switch inside the Settings tab's panel: the flag, the add-on's hook with the reduced
// record, the card and the catalogue rendered again.
void _toggle_addon_enabled_from_settings(const std::shared_ptr<FeaturesSection>& section,
                                         const std::string& key, bool wanted);

// Installs the reset of the inline areas on the section frame's unmapping.
void install_addons_on_unmap(const std::shared_ptr<FeaturesSection>& section);

// The last steps of a catalogue render.
void _resume_propagation(const std::shared_ptr<FeaturesSection>& section);
void _finalize_render(const std::shared_ptr<FeaturesSection>& section);

namespace testing {
// Replaces the standard question box (an empty function restores it).
void set_question_box(
    std::function<bool(QWidget* owner, const QString& title, const QString& message)> box);
// Makes the program's own consent dialog fail to build, so the question box asks.
void set_consent_dialog_fails(bool fails);
}  // namespace testing

}  // namespace menu::sections
