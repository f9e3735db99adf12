// Where the grid draws things inside a cell, in pixels, apart from any
// painting library: the view measures texts and paints, these say where.
// Divisions truncate toward zero; rectangles are left/top inclusive and
// right/bottom exclusive, widths and heights those of the grid's columns and
// rows (without the grid line).
#pragma once

#include <cstdint>
#include <vector>

#include "client/workbench/grid/stringgridex.h"

namespace drovi::layout {

struct Rect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    int X = 0;
    int Y = 0;
    bool operator==(const Point&) const = default;
};

/// \brief Top-left corner of a header caption.
Point HeaderText(const Rect& cell, int textWidth, int textHeight, bool showMark);

/// \brief Top-left corner of a data cell's text for the column's Align and
/// the grid's VAlign.
Point DataText(const Rect& cell, int align, TColValign valign, int textWidth, int textHeight);

/// \brief The 14 x 14 box of a check box or a row image, centred in the cell.
Rect Box(const Rect& cell);

inline constexpr TColor kMarkGrey = 0x808080;
inline constexpr TColor kHighlightText = 0xFDFFFF;  // RGB(253, 255, 255)

/// \brief One stroke of a sort mark.
struct Stroke {
    enum Kind { kLine, kEllipse } Shape = kLine;
    TColor Color = kMarkGrey;
    Point From;  // a line's ends, or an ellipse's bounding rectangle
    Point To;
    bool operator==(const Stroke&) const = default;
};

struct SortMark {
    Rect Strip;  // filled with the header's colour first
    std::vector<Stroke> Strokes;
};

/// \brief The sort mark at the right edge of a header cell: a grey circle for
/// no direction, a triangle pointing down for ascending (1) and up for
/// descending (2).
SortMark SortMarkFor(const Rect& cell, int sortDir);

}  // namespace drovi::layout
