#pragma once
// Small widget helpers the Rewards views share: labels and frames in given colours, flat
// buttons with their pressed and hover fills, press and hover bindings on plain widgets, and
// emptying a frame. Internal to the rewards library.
//
// User-interface thread only.

#include <QBoxLayout>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "rewards/figures.h"

namespace rewards {

// Sets the label's text and background colours ("" leaves a colour to the palette).
void style_label(QLabel* l, const std::string& fg, const std::string& bg);
QLabel* label(QWidget* parent, const QString& text, const QFont& font, const std::string& fg,
              const std::string& bg);
// A frame without border on `bg` ("" for the parent's).
QFrame* frame(QWidget* parent, const std::string& bg);
void paint_bg(QWidget* w, const std::string& bg);
// A 1 px line across in `colour`.
QFrame* line(QWidget* parent, const std::string& colour);
// The widget's layout as a box layout (one is made when it has none).
QBoxLayout* column_of(QWidget* w);
// Deletes every child widget and layout item of the frame.
void clear_children(QWidget* w);
bool has_children(const QWidget* w);
// Shows at once the direct children of a shown frame that nobody hid on purpose, so that a
// redraw's widgets take their room in the layout now rather than at their queued showing.
void reveal_children(QWidget* w);

// A flat button: `fill` and `fg`, `pressed` while held, the property `rw_hover` (when set) under
// the pointer; margins in px; hand cursor. Its colours live in the properties rw_fill, rw_fg,
// rw_pressed and rw_hover, which restyle_button applies.
QPushButton* flat_button(QWidget* parent, const QString& text, const std::string& fill,
                         const std::string& fg, const std::string& pressed, const QFont& font,
                         int pad_x, int pad_y);
void restyle_button(QPushButton* b);
void set_button_colours(QPushButton* b, const std::string& fill, const std::string& pressed);

// A left press on the widget runs fn (the press goes no further).
void on_press(QWidget* w, std::function<void()> fn);
void on_hover(QWidget* w, std::function<void()> enter, std::function<void()> leave);
void watch_resize(QWidget* w, std::function<void()> fn);

// Colour a moved toward b by t, each channel cut to a whole number.
std::string blend_trunc(const std::string& a, const std::string& b, double t);

// A plain painted track with a filled share.
class ProgressTrack : public QWidget {
 public:
  ProgressTrack(QWidget* parent, double fraction, QColor track, QColor fill);
  double fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_;
  QColor track_;
  QColor fill_;
};

// The streak's day clock (the process's own) and the driver's local last-enhancement date.
DayClock day_clock();
std::string local_last_enhance_date();
// Wall-clock seconds since the epoch.
double wall_now();

}  // namespace rewards
