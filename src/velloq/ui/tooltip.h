#pragma once
// The hover tooltip of the program's own widgets: shown after a delay, faded in, placed above
// the widget (below it near the top of a monitor) and kept 8 pixels inside the widget's
// monitor; hidden at once on leave, on a button press, when the widget hides or goes away.
//
// A top-level window whose `_tooltip_suspended` property is true shows no tips (set while a
// window is dragged). Tip texts are shown as plain text: a text that came from the service
// cannot bring markup or links into the tip.
//
// Timers run on the application's scheduler; user-interface thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "core/scheduler.h"

class QWidget;

namespace velloq::ui::tooltip {

inline constexpr const char* SUSPENDED_PROPERTY = "_tooltip_suspended";

class ToolTip : public QObject {
 public:
  // The tooltip belongs to `widget` (a child object of it) and lives as long as it does.
  ToolTip(QWidget* widget, QString text, int delay = 350,
          std::optional<int> duration = std::nullopt, double fade_step = 0.08,
          int fade_interval = 18);
  ~ToolTip() override;

  QWidget* widget() const { return widget_; }
  // The tip window while it is shown, else nullptr.
  QWidget* tipwindow() const { return tipwindow_; }

  QString text;                 // the next showing uses the text in place then
  int delay;                    // ms from entering the widget to the tip
  std::optional<int> duration;  // when positive, the tip hides itself this long after showing
  double fade_step;
  int fade_interval;

  void _on_enter();
  void _on_leave();
  void _show_tip();
  void _fade_in(QWidget* tip, double target = 0.85);
  void _hide_tip();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool suspended() const;

  QPointer<QWidget> widget_;
  QPointer<QWidget> tipwindow_;
  core::TaskId pending_show_ = 0;
  core::TaskId pending_hide_ = 0;
};

// Hides every tip shown anywhere in the program (pending shows stay pending), then marks
// `root_widget`, when given, as suspended.
void hide_all_tooltips(QWidget* root_widget = nullptr);
// Clears the suspension of `root_widget`, when given.
void resume_tooltips(QWidget* root_widget = nullptr);

}  // namespace velloq::ui::tooltip
