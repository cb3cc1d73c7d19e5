#pragma once
// What the modules need from modules above them in the layer table, as small interfaces the
// application object holds. The composition root (app/) installs the real module behind each
// port at start-up. Every port's base class is its null implementation: it does nothing,
// records nothing and answers "nothing there", which is what a module that is not built (or a
// test that does not care) gives. User-interface thread unless a member says otherwise.

#include <string>

class QWidget;

namespace core {

// The menu window.
class MenuPort {
 public:
  virtual ~MenuPort() = default;
  // Opens the menu at `start_section` when it is closed, closes it when it is open.
  virtual void toggle(const std::string& start_section);
  // Builds (or rebuilds) and shows the menu at `start_section`; `prewarm` builds it hidden.
  virtual void show(const std::string& start_section, bool force_refresh, bool prewarm);
  // Withdraws and destroys the menu window and forgets it (sign-out).
  virtual void destroy();
  // Pushes the cached account values into the open menu's live widgets.
  virtual void refresh_from_cache();
  // The menu window while it lives, or nullptr.
  virtual QWidget* window();
  // The section the open menu shows, or "".
  virtual std::string active_section();
  // Marks a hidden menu so that its next opening builds it whole again (a theme switch).
  virtual void mark_for_full_rebuild();
  // Whether the menu window counts as open (shown, not closed since).
  virtual bool is_open();
  // Shows a section in the menu window as it is, shown or hidden; false when it could not.
  virtual bool navigate_to_section(const std::string& section);
};

// The toolbar built into the root window.
class ToolbarPort {
 public:
  virtual ~ToolbarPort() = default;
  // Builds (or rebuilds) the toolbar into the root window and shows it.
  virtual void build();
  // Whether the toolbar has been built in this process.
  virtual bool is_built();
  // Cancels the pending jobs of the reveal sequence.
  virtual void cancel_reveal_jobs(QWidget* root);
  // Loads the menu icon table ahead of the menu's first build.
  virtual void load_menu_icons();
  // Whether the hidden menu has been built ahead in this process, and noting that it has.
  virtual bool menu_prewarm_done();
  virtual void set_menu_prewarm_done();
  // The on-screen shortcut map: shown again once the toolbar stands, and removed.
  virtual void sync_shortcut_map_when_ready(int wait_ms);
  virtual void destroy_shortcut_map();
};

// The onboarding guide.
class GuidePort {
 public:
  virtual ~GuidePort() = default;
  // The open guide window, or nullptr.
  virtual QWidget* window();
  // True from the moment the guide's automatic opening is scheduled until it has ended.
  virtual bool auto_open_pending();
  virtual void destroy_window();
  virtual void schedule_auto_open();
  // Opens the guide, or shows and re-centres the one already open; true when a guide window is
  // showing afterwards. `from_help`: the Help section asked; `resume`: continue at the saved step.
  virtual bool open_onboarding(bool from_help, bool resume);
  // The Help section's caption for the guide's button.
  virtual std::string help_button_text();
};

// The tray icon and the ways out of the program.
class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Takes the tray icon away (sign-out), leaving the toolbar as it is.
  virtual void remove_icon();
  // Hides the toolbar to the tray.
  virtual void minimize_to_tray();
  // Brings the toolbar back from the tray.
  virtual void show_window();
  // The ordered quit.
  virtual void quit();
};

// The global shortcut listeners.
class ShortcutsPort {
 public:
  virtual ~ShortcutsPort() = default;
  // Re-arms the per-mode and the open-menu shortcuts from the settings. A failure to arm one
  // reaches the caller.
  virtual void rebind_mode_shortcuts();
  virtual void rebind_other_shortcuts();
};

}  // namespace core
