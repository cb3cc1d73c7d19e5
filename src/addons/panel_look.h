#pragma once
// The look the add-ons' settings panels share: the panel's background (the record's card
// colour, else the parent's, else black), label and muted text colours from the theme with
// their fallbacks, and small builders for the labels and read-only drop-downs they are made
// of. User-interface thread only.

#include <QColor>
#include <QString>
#include <QStringList>
#include <string>

#include "addons/addon.h"

class QComboBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace addons::panel_look {

// The record's `card_bg` when it is a non-empty text, else the parent's background, else
// "#000000".
QString panel_background(QWidget* parent, const PanelUi& ui);
// A colour of the ui record's theme table, or `fallback` when it is missing or not a text.
QString theme_colour(const PanelUi& ui, const char* key, const char* fallback);
QString label_colour(const PanelUi& ui);  // `fg`, else #FFFFFF
QString muted_colour(const PanelUi& ui);  // `secondary_fg`, else #99A1AF

// Paints the panel's background on the parent and gives it a fresh vertical layout.
QVBoxLayout* start_panel(QWidget* parent, const PanelUi& ui);
// A word-wrapped label in the given colour and font on the panel background.
QLabel* text_label(QWidget* parent, const QString& text, const QString& colour, const QFont& font,
                   const QString& background);
// A read-only drop-down of `items` in the shared drop-down style, `chars` characters wide.
QComboBox* read_only_dropdown(QWidget* parent, const QStringList& items, int chars);

}  // namespace addons::panel_look
