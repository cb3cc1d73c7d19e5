#pragma once
// The smart-mode result window: BEFORE and AFTER side by side under the metrics strip, with
// versions and arrows, Use as Baseline, editing of the AFTER text, and the actions Copy,
// Refine, Paste and Discard; and the reopen pill that a close leaves above the toolbar for
// 12 seconds. User-interface thread only, except Refine's request, which runs on a worker.

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/scheduler.h"
#include "pipeline/metrics_bar.h"
#include "velloq/ai_core.h"
#include "velloq/geometry.h"

class QPlainTextEdit;
class QFrame;

namespace pipeline::result_window {

// Receives the final AFTER text instead of the window's own paste.
using PasteCallback = std::function<void(const std::string&)>;
using SmartResult = std::pair<std::string, std::string>;  // (selected text, improved text)

// The pair of the latest result window; cleared by Discard and by a pill's dismissal.
std::optional<SmartResult> LAST_SMART_RESULT();
void set_last_smart_result(std::optional<SmartResult> pair);

// Where the window goes for a toolbar at x with this width on `monitor` (the monitor nearest the
// toolbar's top centre): centred on the toolbar across, on the monitor down, kept inside it.
velloq::geometry::Rect place_window(int toolbar_x, int toolbar_width,
                                    const velloq::geometry::Rect& monitor);
// Where the pill of `pill_w` x `pill_h` goes; (100, 100) without a toolbar position.
std::pair<int, int> place_pill(std::optional<velloq::geometry::Rect> toolbar, int pill_w,
                               int pill_h);

// "12 words  •  64 characters"
std::string count_text(const std::string& text);

class ResultWindow : public QWidget {
 public:
  ResultWindow(const std::string& original_text, const std::string& improved_text,
               PasteCallback on_paste_callback, QWidget* parent);
  ~ResultWindow() override;

  void do_copy();
  void do_paste();
  void do_refine();
  void do_discard();
  // Steps through the versions; nothing at either end.
  void step_back();
  void step_forward();
  void use_as_baseline();
  // Makes the AFTER text editable (a click on it or on the hint).
  void begin_edit();
  // Closes with the reopen pill 400 ms later (close button, Escape) or without it.
  void close_window(bool with_pill);

  // Sizes the window for the toolbar's monitor and centres it on the toolbar.
  void size_and_place();

  // The AFTER text the actions take: the whole content of the AFTER area.
  std::string after_text() const;

  // ---- what tests look at ----
  const std::vector<std::string>& alt_texts() const { return alt_texts_; }
  int current_idx() const { return current_idx_; }
  const std::string& baseline_text() const { return baseline_text_; }
  QString version_label() const;
  QString before_count() const;
  QString after_count() const;
  QPlainTextEdit* before_area() const { return before_; }
  QPlainTextEdit* after_area() const { return after_; }
  QLabel* edit_hint() const { return hint_; }
  metrics_bar::MetricsBar* bar() const { return bar_; }
  QWidget* action_button(const std::string& name) const;
  QWidget* header() const { return header_; }
  QWidget* close_button() const { return close_btn_; }
  bool has_paste_callback() const { return static_cast<bool>(on_paste_); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QWidget* build_header();
  QWidget* build_panel(const QString& title, bool after);
  QWidget* build_actions();
  QFrame* build_action(const std::string& name, const char* icon, const char* mark,
                       std::function<void()> action);
  void show_version(int idx);
  void fill_for(const std::string& shown);
  void refresh_after_edit();
  void end_edit();
  void schedule_edit_refresh();
  void place_hint();
  bool handle_key(QEvent* event);
  void run_action(const std::function<void()>& action);

  std::string initial_text_;
  std::vector<std::string> alt_texts_;
  int current_idx_ = 0;
  std::string baseline_text_;
  core::TaskId _edit_update_job = 0;
  PasteCallback on_paste_;
  bool closing_ = false;

  velloq::theme::ColorMap colors_;
  std::string bg_, secondary_bg_, fg_, secondary_fg_, border_, actions_bg_;
  metrics_bar::MetricsBar* bar_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* close_btn_ = nullptr;
  QPlainTextEdit* before_ = nullptr;
  QPlainTextEdit* after_ = nullptr;
  QLabel* before_count_ = nullptr;
  QLabel* after_count_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* back_ = nullptr;
  QLabel* forward_ = nullptr;
  QLabel* baseline_btn_ = nullptr;
  std::map<std::string, QFrame*> actions_;
  std::optional<QPoint> drag_offset_;
};

// The enhancement Refine runs on its worker: enhance_text_with_ai unless another was put in
// (tests and the demo program script their answers here). Set it before any Refine starts.
using RefineEnhanceFn = std::function<velloq::ai_core::EnhanceOutcome(
    const std::string& text, bool show_loading_indicator,
    const std::optional<std::string>& override_mode,
    const std::optional<std::string>& invocation_source)>;
void set_refine_enhance(RefineEnhanceFn fn);

// Opens a new result window and returns at once (the window, for callers that keep it).
// A failure while building reaches the caller.
ResultWindow* show_popup(const std::string& original_text, const std::string& improved_text,
                         PasteCallback on_paste_callback = {});

// Shows the reopen pill now (when a pair is stored); the pill, or nullptr.
QWidget* _show_reopen_pill();
// The pill shown last while it exists.
QWidget* REOPEN_PILL();

}  // namespace pipeline::result_window
