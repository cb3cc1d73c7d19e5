#pragma once
// Box layouts with the given margins and no spacing between their items: the windows draw their
// own gaps, so Qt's default spacing never adds to them.

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace velloq::ui {

QVBoxLayout* column_layout(QWidget* w, int left = 0, int top = 0, int right = 0, int bottom = 0);
QHBoxLayout* row_layout(QWidget* w, int left = 0, int top = 0, int right = 0, int bottom = 0);

}  // namespace velloq::ui
