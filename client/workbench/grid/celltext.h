// How a cell's text is drawn whole inside the grid's fixed row heights and
// column widths, whatever the desktop font: the font is made small enough
// that a line of mixed Latin and Chinese text fits the row, and smaller
// still, down to a floor, for a text that would not fit its column. Only a
// text too wide even then is cut, with an ellipsis (the full text is the
// cell's tooltip).
#pragma once

#include <QFont>
#include <QString>

class QPainter;

namespace drovi {

/// One cell text as it will be drawn.
struct CellText {
    QFont font;
    QString text;      // the text, elided when it cannot fit at the smallest size
    int width = 0;     // of the drawn text, in pixels
    int height = 0;    // of its line box; the line holds every glyph
    qreal ascent = 0;  // from the line box's top to the baseline
};

/// \brief The largest pixel size, at most `base`'s, whose line of Latin and
/// Chinese text is no higher than `lineHeight`.
QFont FontForRow(const QFont& base, int lineHeight);

/// \brief Fits `text` to a cell whose line may be `lineHeight` high and whose
/// text may be `maxWidth` wide, starting from `base`.
CellText FitCellText(const QFont& base, const QString& text, int maxWidth, int lineHeight);

/// \brief Draws a fitted text with its line box's top-left corner at (x, y).
void DrawCellText(QPainter& painter, const CellText& text, int x, int y);

}  // namespace drovi
