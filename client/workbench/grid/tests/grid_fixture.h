// Small builders for grid tests.
#pragma once

#include <string>
#include <vector>

#include "client/workbench/grid/stringgridex.h"

namespace drovi::testing {

/// \brief A grid with the given captions and one row per entry, cells joined
/// by line breaks as AddRow takes them.
inline void Fill(TStringGridEx& grid, const std::vector<std::u16string>& titles,
                 const std::vector<std::vector<std::u16string>>& rows) {
    grid.SetTitles(titles);
    for (const auto& row : rows) {
        std::u16string text;
        for (std::size_t i = 0; i < row.size(); ++i)
            text += (i ? u"\r\n" : u"") + row[i];
        grid.AddRow(text);
    }
}

/// \brief The texts of a column's data rows, top to bottom.
inline std::vector<std::u16string> Column(const TStringGridEx& grid, int col) {
    std::vector<std::u16string> out;
    for (int r = 1; r < grid.RowCount(); ++r)
        out.push_back(grid.Cell(col, r));
    return out;
}

/// \brief The data rows that are ticked.
inline std::vector<int> Ticked(const TStringGridEx& grid) {
    std::vector<int> out;
    for (int r = 1; r < grid.RowCount(); ++r) {
        if (grid.GetTicked(r))
            out.push_back(r);
    }
    return out;
}

/// \brief Pixel centre of a cell in a grid that is not scrolled.
inline void CentreOf(const TStringGridEx& grid, int col, int row, int& x, int& y) {
    x = 0;
    for (int c = 0; c < col; ++c)
        x += grid.ColWidth(c) + TStringGridEx::kGridLineWidth;
    x += grid.ColWidth(col) / 2;
    y = 0;
    for (int r = 0; r < row; ++r)
        y += grid.RowHeightOf(r) + TStringGridEx::kGridLineWidth;
    y += grid.RowHeightOf(row) / 2;
}

/// \brief A press and a release on a cell.
inline void Click(TStringGridEx& grid, int col, int row, TShiftState shift = 0,
                  TMouseButton button = TMouseButton::mbLeft) {
    int x, y;
    CentreOf(grid, col, row, x, y);
    grid.MouseDown(button, shift, x, y);
    grid.MouseUp(button, shift, x, y);
}

/// \brief The second press of a double-click and its release, with the
/// double-click handler in between as the window system delivers it.
inline void DoubleClick(TStringGridEx& grid, int col, int row, TShiftState shift = 0) {
    int x, y;
    CentreOf(grid, col, row, x, y);
    grid.MouseDown(TMouseButton::mbLeft, shift, x, y);
    grid.MouseUp(TMouseButton::mbLeft, shift, x, y);
    grid.DblClick();
    grid.MouseDown(TMouseButton::mbLeft, shift | ssDouble, x, y);
    grid.MouseUp(TMouseButton::mbLeft, shift, x, y);
}

}  // namespace drovi::testing
