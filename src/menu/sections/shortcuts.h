#pragma once
// The Shortcuts section of the menu (section key `shortcuts`, the menu's default section): the
// Shortcut Map switch, the five global shortcuts (Enhance, Fast, Smart, Manual, Open menu) with
// key capture, and, from menu/sections/typing_shortcuts.h, the typing trigger's combinations,
// the "Apps tested" box and a box that invites a shortcut request.
//
// A global row edits one keys setting (a list of lower-case key tokens) and one on/off setting.
// Its field captures keys: every key press, Tab, Escape and chords included, adds its token (Esc
// empties the list, Backspace and Delete take the last one away) and nothing else reaches the
// field or the menu; Ctrl+V replaces the list with the clipboard's text read as tokens. "Done"
// saves. Every change is saved at once, the listener of that shortcut is armed again on the
// spot, the change is reported to the service, a toast confirms it, and the shortcut map, while
// it is shown, is rebuilt once per burst of changes (90 ms after the last). When a row that is
// on with keys could not be armed, the warning the program shows at start-up for that failure
// takes the place of the confirming toast; the keys stay stored.
//
// The section is built at every build of the menu; each build has its own rows, its own list of
// entry fields and its own pending map refresh, and the last build's Shortcut Map row is the one
// toolbar::REFRESH_SHORTCUT_MAP_ROW_FUNC() redraws. A left press that reaches the menu window
// (kit widgets such as pills end theirs, entry fields take theirs) while the section is shown
// clears the fields' selections and takes the keyboard focus to the window, leaving a pending
// edit pending.
//
// User-interface thread only; the usage events are sent on their own threads.

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scheduler.h"
#include "menu/kit.h"
#include "menu/menu_window.h"
#include "menu/sections/shortcut_keys.h"
#include "toolbar/menu_icons.h"
#include "velloq/theme.h"

namespace menu {
struct MenuBuildContext;
}

namespace menu::sections {

using json = nlohmann::ordered_json;

inline constexpr const char* SHORTCUTS_KEY = "shortcuts";
inline constexpr int MAP_REFRESH_DELAY_MS = 90;

// ---- the five global shortcuts ----
enum class Rebind { global, mode, other };
struct GlobalShortcut {
  const char* label;
  const char* setting_key;
  const char* enabled_key;
  bool enabled_default;  // when the on/off setting is missing, and after Reset
  Rebind rebind;
  const char* icon_key;
};
// Enhance, Fast, Smart, Manual, Open menu.
const std::vector<GlobalShortcut>& GLOBAL_SHORTCUTS();
const GlobalShortcut* global_shortcut(std::string_view setting_key);
// The keys a Reset gives a keys setting: ctrl, c, c for `shortcut`, none for the others.
Keys _SHORTCUT_INSTALL_DEFAULTS(std::string_view setting_key);

// ---- the re-arm calls ----
// The pipeline's binding operations and whether a keys setting's listener is armed now; a test
// puts a recorder in their place.
struct Rebinder {
  std::function<void()> rebind_global_shortcut;
  std::function<void()> rebind_mode_shortcuts;
  std::function<void()> rebind_other_shortcuts;
  std::function<bool(const std::string& setting_key)> listener_armed;
};

// ---- the capture field of a global row ----
// Takes every key press itself (the shortcut override of each is accepted, so no window
// shortcut sees Escape or a chord) and hands it to `on_key`; Ctrl+V goes to `on_paste`; a left
// press runs `on_press` before the field places its cursor. Its text changes only through its
// owner: no input method, context menu, drop or middle-button paste.
class ShortcutField final : public QLineEdit {
 public:
  explicit ShortcutField(QWidget* parent);
  std::function<void(QKeyEvent*)> on_key;
  std::function<void()> on_paste;
  std::function<void()> on_press;

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// ---- the field of a typing row: an ordinary text field that reports presses, focus and keys
class TypingField final : public QLineEdit {
 public:
  explicit TypingField(QWidget* parent);
  // A left press into the field, the field getting the focus, and a key press (before the
  // field handles it).
  std::function<void()> on_focus;
  std::function<void()> on_key;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool select_after_press_ = false;
};

class ShortcutsSection;

// One global row of a build.
struct GlobalRow : std::enable_shared_from_this<GlobalRow> {
  std::weak_ptr<ShortcutsSection> section;
  const GlobalShortcut* definition = nullptr;  // the shortcut this row edits
  QString label_text;
  Keys captured;
  bool edit_pending = false;
  bool enabled = false;
  QPointer<QFrame> frame;
  QPointer<ShortcutField> field;
  QPointer<QFrame> actions_holder;
  QPointer<QFrame> toggle_holder;

  // ---- operations ----
  void _focus_shortcut_field();
  void _mark_edit_pending();
  void _on_entry_keypress(QKeyEvent* event);
  void _on_entry_paste();
  void _save_shortcut();
  void _clear_shortcut();
  void _reset_shortcut();
  void _set_enabled(bool value);
  void _open_shortcut_actions_menu();
  void _render_set_button();
  void _render_toggle();
  void show_captured();
};

// One typing row of a build (menu/sections/typing_shortcuts.h).
struct TypingRow : std::enable_shared_from_this<TypingRow> {
  std::weak_ptr<ShortcutsSection> section;
  std::string mode;
  QString label_text;
  std::string sequence;  // the saved sequence
  std::string trigger;   // "enter" or "shift+enter"
  bool enabled = false;
  bool pending = false;
  QPointer<QFrame> frame;
  QPointer<QLabel> mode_label;
  QPointer<TypingField> field;
  QPointer<QFrame> trigger_holder;
  QPointer<QFrame> actions_holder;
  QPointer<QFrame> toggle_holder;
  // What each holder draws now, so the poll redraws only what changed.
  std::string drawn_trigger, drawn_actions, drawn_toggle;

  // ---- operations ----
  void _focus_seq_entry();
  void _mark_sequence_pending();
  void _save_sequence();
  void _clear_sequence();
  void _reset_sequence();
  void _set_trigger();
  void _it_set_enabled(bool value);
  void _open_typing_actions_menu();
  // Writes the row's combo; each given value replaces the record's. False when the combo could
  // not be written (nothing after the write ran then).
  bool _persist_inline_combo(std::optional<std::string> new_seq,
                             std::optional<std::string> new_trigger,
                             std::optional<bool> new_enabled);
  void _it_render_trigger(bool force = true);
  void _render_set_action(bool force = true);
  void _it_render_toggle(bool force = true);
  void _sync_seq_entry_editability();
};

// The state of one build of the section.
class ShortcutsSection : public std::enable_shared_from_this<ShortcutsSection> {
 public:
  ~ShortcutsSection();

  // ---- from the build ----
  QPointer<MenuWindow> win;
  velloq::theme::ColorMap colors;
  std::shared_ptr<const toolbar::MenuIcons> icons;
  KitContext kit;
  QFont _menu_label_font;
  QFont _menu_note_font;
  QFont _menu_value_bold_font;
  QFont _shortcuts_head_font;
  std::string card_bg;
  std::function<void()> section_sync;

  // ---- widgets ----
  QPointer<QFrame> frame;
  QPointer<QFrame> map_pair_holder;
  QPointer<QLabel> tip_label;
  QPointer<QLabel> request_link;
  QPointer<QLabel> compat_link;
  QPointer<QWidget> apps_full_list;
  QPointer<QLabel> full_settings_link;
  QPointer<QWidget> typing_reset_all;
  QPointer<QWidget> global_reset_all;
  int label_column_width = 0;

  // ---- state of the build ----
  // Every shortcut entry field of the section (global and typing rows).
  std::vector<QPointer<QLineEdit>> _shortcut_entry_widgets;
  core::TaskId map_refresh_timer = 0;
  // The global rows by keys setting, and in the order shown.
  std::map<std::string, std::shared_ptr<GlobalRow>> rows;
  std::vector<std::shared_ptr<GlobalRow>> row_order;
  // The typing rows by mode, and in the order shown.
  std::map<std::string, std::shared_ptr<TypingRow>> _it_rows_by_mode;
  std::vector<std::shared_ptr<TypingRow>> it_row_order;
  bool it_active_at_build = false;
  core::TaskId poll_timer = 0;
  // Per build: (app id, theme) -> the app icon, theme -> the check mark (null: none).
  std::map<std::pair<std::string, std::string>, QPixmap> app_icon_cache;
  std::map<std::string, QPixmap> check_icon_cache;
  bool debug_pending = false;

  // ---- operations ----
  // A widget's icon of the menu's icon table (a null image when there is none).
  QPixmap icon(const std::string& key, bool hover = false) const;
  // Debounced rebuild of the shortcut map: nothing while the map is off; otherwise the pending
  // refresh of this build gives way to one after max(0, delay_ms).
  void _queue_shortcuts_map_refresh(int delay_ms = MAP_REFRESH_DELAY_MS);
  // Stores one on/off setting and re-arms its listener; the failure to arm it (a row on with
  // keys that has no listener afterwards), or nothing.
  std::optional<std::string> _apply_enabled_change(const std::string& enabled_key, bool value);
  void _reset_all_enhancement_shortcuts();
  void _reset_all_typing_shortcuts();
  // Redraws the Shortcut Map row's On/Off pair from `shortcuts_map_enabled`.
  void render_map_pair();
  void set_map_enabled(bool on);
  // The section frame is the one shown in the section host.
  bool shown() const;
  // With diagnostics on, where the section's controls sit in the menu window.
  void debug_items() const;
};

// The look of a shortcut field on its box's colour.
QString field_style(const velloq::theme::ColorMap& colors, const std::string& box_bg);

// The state of the Shortcuts section built into the window, or nullptr.
std::shared_ptr<ShortcutsSection> shortcuts_section(const MenuWindow* win);

// The window-wide press handler (bound once per window).
void _blur_shortcut_entries_on_outside_click(MenuWindow* win, QMouseEvent* event);

// Builds the section into the build's context (the shell's `shortcuts` builder).
void _build_section_shortcuts(MenuBuildContext& ctx);
// Registers that builder in the menu's section registry.
void register_shortcuts_section();

// ---- the live settings (the application object's; every change is saved) ----
json shortcuts_settings();
void update_settings(const std::function<void(json&)>& change);

namespace testing {
// Puts a recorder in place of the pipeline's binding operations (an empty member keeps the
// real one; {} restores all).
void set_rebinder(Rebinder rebinder);
}  // namespace testing

}  // namespace menu::sections
