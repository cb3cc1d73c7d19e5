#pragma once
// Doubles of the ports through which lower modules reach the menu window, the toolbar, the
// guide, the tray and the shortcut listeners. Each records what it was asked, in order, into
// one shared log ("name" or "name:argument"), and answers what the test set. Install them on
// the test's application object; the real modules are not involved.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/ports.h"

namespace testsupport {

class CallLog {
 public:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingMenu final : public core::MenuPort {
 public:
  explicit RecordingMenu(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void toggle(const std::string& section) override { log_->record("toggle_menu:" + section); }
  void show(const std::string& section, bool force_refresh, bool prewarm) override {
    log_->record("_show_menu:" + section + (force_refresh ? ",force_refresh" : "") +
                 (prewarm ? ",prewarm" : ""));
  }
  void destroy() override { log_->record("_close_menu_window"); }
  void refresh_from_cache() override { log_->record("_update_active_menu_from_cache"); }
  QWidget* window() override { return window_.data(); }
  std::string active_section() override { return section_; }
  bool navigate_to_section(const std::string& section) override {
    log_->record("_navigate_to_section:" + section);
    return window_ != nullptr;
  }
  void mark_for_full_rebuild() override { log_->record("_menu_needs_full_rebuild"); }

  QPointer<QWidget> window_;
  std::string section_;

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingToolbar final : public core::ToolbarPort {
 public:
  explicit RecordingToolbar(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void build() override { log_->record("start_mode_selector"); }
  bool is_built() override { return built_; }
  void cancel_reveal_jobs(QWidget*) override { log_->record("_cancel_toolbar_reveal_jobs"); }
  void load_menu_icons() override { log_->record("_get_menu_icons"); }
  bool menu_prewarm_done() override { return prewarm_done_; }
  void set_menu_prewarm_done() override { prewarm_done_ = true; }
  void sync_shortcut_map_when_ready(int wait_ms) override {
    log_->record("_sync_shortcuts_map_overlay_when_toolbar_ready:" + std::to_string(wait_ms));
  }
  void destroy_shortcut_map() override { log_->record("_destroy_shortcuts_map_overlay"); }

  bool built_ = false;
  bool prewarm_done_ = false;

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingGuide final : public core::GuidePort {
 public:
  explicit RecordingGuide(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  QWidget* window() override { return window_.data(); }
  bool auto_open_pending() override { return auto_open_pending_; }
  void destroy_window() override { log_->record("_destroy_onboarding_window"); }
  void schedule_auto_open() override { log_->record("_schedule_onboarding_auto_open"); }
  bool open_onboarding(bool from_help, bool resume) override {
    log_->record(std::string("_open_onboarding:") + (from_help ? "from_help" : "-") +
                 (resume ? ",resume" : ",-"));
    return open_result_;
  }
  std::string help_button_text() override { return help_button_text_; }

  QPointer<QWidget> window_;
  bool auto_open_pending_ = false;
  bool open_result_ = true;
  std::string help_button_text_ = "Start Guide & Setup";

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingTray final : public core::TrayPort {
 public:
  explicit RecordingTray(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void remove_icon() override { log_->record("_remove_tray_icon"); }
  void minimize_to_tray() override { log_->record("minimize_to_tray"); }
  void show_window() override { log_->record("show_window"); }
  void quit() override { log_->record("quit_app"); }

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingShortcuts final : public core::ShortcutsPort {
 public:
  explicit RecordingShortcuts(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void rebind_mode_shortcuts() override { log_->record("rebind_mode_shortcuts"); }
  void rebind_other_shortcuts() override { log_->record("rebind_other_shortcuts"); }

 private:
  std::shared_ptr<CallLog> log_;
};

// The five doubles, installed on one application object and sharing one log.
struct RecordingPorts {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<RecordingMenu> menu = std::make_shared<RecordingMenu>(log);
  std::shared_ptr<RecordingToolbar> toolbar = std::make_shared<RecordingToolbar>(log);
  std::shared_ptr<RecordingGuide> guide = std::make_shared<RecordingGuide>(log);
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>(log);
  std::shared_ptr<RecordingShortcuts> shortcuts = std::make_shared<RecordingShortcuts>(log);

  void install(core::App& app) const {
    app.set_menu(menu);
    app.set_toolbar(toolbar);
    app.set_guide(guide);
    app.set_tray(tray);
    app.set_shortcuts(shortcuts);
  }
  std::vector<std::string> calls() const { return log->calls(); }
  std::vector<std::string> starting(const std::string& prefix) const {
    return log->starting(prefix);
  }
  void clear() const { log->clear(); }
};

}  // namespace testsupport
