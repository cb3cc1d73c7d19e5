#pragma once
// Small widget helpers the guide's window, steps and video cards share: layouts without spacing,
// labels that wrap at a given width and the bordered cards the steps are made of.
//
// User-interface thread only.

#include <string>

#include "velloq/ui/layouts.h"

class QFrame;
class QString;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace onboarding {

// A stored or built text as Qt holds it.
QString q(const std::string& s);

// A column or a row laid out in `w` with the given margins and no spacing.
using velloq::ui::column_layout;
using velloq::ui::row_layout;

// A label in the guide's font of `points`, in `fg` on a transparent background, left-aligned.
// With `wrap` above 0 its text wraps at that width (or at the width it is given, when that is
// less), and its height follows the lines the text takes there.
QLabel* step_label(QWidget* parent, const std::string& text, int points, bool bold,
                   const std::string& fg, int wrap = 0);

// A card named `name` with the background `bg` and a 1-pixel `border`; its content goes into
// `*column`, a column without spacing.
QFrame* step_card(QWidget* parent, const char* name, const std::string& bg,
                  const std::string& border, QVBoxLayout** column);

}  // namespace onboarding
