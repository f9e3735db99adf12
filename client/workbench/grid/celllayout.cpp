/*
 * Computes pixel positions for captions, cell texts, boxes and sort marks from a cell rectangle
 * and measured text sizes. The functions keep no state and paint nothing; the header and the
 * delegate pass in their cell and draw at the returned coordinates.
 */
#include "client/workbench/grid/celllayout.h"

namespace drovi::layout {

// In a cell 100 wide, a caption of 40 starts at 30, or at 25 with a mark, since the 10 pixels held
// back move it left. A caption of 95 fails the width test even without a mark and starts at 4.
Point HeaderText(const Rect& cell, int textWidth, int textHeight, bool showMark) {
    const int width = cell.Width();
    Point p;
    if (textWidth + 10 > width) {
        p.X = cell.Left + 4;
    } else if (showMark) {
        p.X = cell.Left + (width - textWidth - 10) / 2;
    } else {
        p.X = cell.Left + (width - textWidth) / 2;
    }
    p.Y = cell.Top + (cell.Height() - textHeight) / 2;
    return p;
}

Point DataText(const Rect& cell, int align, TColValign valign, int textWidth, int textHeight) {
    const int width = cell.Width();
    // A text wider than its cell starts at the left margin whatever the alignment, so that its
    // beginning stays visible.
    const bool tooWide = textWidth > width;
    Point p;
    switch (align) {
        case 0:
        case 1:
            p.X = cell.Left + 4;
            break;
        case 2:
            p.X = tooWide ? cell.Left + 4 : cell.Left + (width - textWidth) / 2;
            break;
        case 3:
            p.X = tooWide ? cell.Left + 4 : cell.Right - textWidth - 2;
            break;
        default:
            p.X = cell.Left + 2;
            break;
    }
    switch (valign) {
        case TColValign::vaTop:
            p.Y = cell.Top + 2;
            break;
        case TColValign::vaBottom:
            p.Y = cell.Bottom - textHeight - 2;
            break;
        case TColValign::vaNone:
        case TColValign::vaCenter:
            p.Y = cell.Top + (cell.Height() - textHeight) / 2;
            break;
    }
    return p;
}

Rect Box(const Rect& cell) {
    // A cell 21 wide puts the box 3 pixels in; one 10 wide gives -2, and the box sticks out
    // equally on both sides.
    const int left = cell.Left + (cell.Width() - 14) / 2;
    const int top = cell.Top + (cell.Height() - 14) / 2;
    return {left, top, left + 14, top + 14};
}

SortMark SortMarkFor(const Rect& cell, int sortDir) {
    SortMark mark;
    mark.Strip = {cell.Right - 18, cell.Top, cell.Right, cell.Bottom};
    // The mark is 7 pixels wide and starts 3 pixels inside the 18 pixel strip. Its top is a fixed
    // distance from the cell's top, so it isn't centred in taller headers.
    const int x0 = cell.Right - 15;
    const int y0 = cell.Top + 7;
    switch (sortDir) {
        case 1:
            mark.Strokes = {{Stroke::kLine, kMarkGrey, {x0, y0}, {x0 + 3, y0 + 7}},
                            {Stroke::kLine, kMarkGrey, {x0, y0}, {x0 + 7, y0}},
                            {Stroke::kLine, kWhite, {x0 + 7, y0}, {x0 + 4, y0 + 7}}};
            break;
        case 2:
            mark.Strokes = {{Stroke::kLine, kMarkGrey, {x0 + 3, y0}, {x0, y0 + 8}},
                            {Stroke::kLine, kWhite, {x0 + 1, y0 + 7}, {x0 + 7, y0 + 7}},
                            {Stroke::kLine, kWhite, {x0 + 7, y0 + 7}, {x0 + 4, y0}}};
            break;
        default:
            mark.Strokes = {{Stroke::kEllipse, kMarkGrey, {x0, y0}, {x0 + 7, y0 + 7}}};
            break;
    }
    return mark;
}

}  // namespace drovi::layout
