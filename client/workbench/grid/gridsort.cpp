// Sorting by a header double-click, runs of equal values, and the popup
// menu's column edits and merging.
#include <algorithm>
#include <numeric>

#include "client/workbench/grid/cellnumber.h"
#include "client/workbench/grid/shellsort.h"
#include "client/workbench/grid/stringgridex.h"
#include "platform/codepage.h"

namespace drovi {

namespace {

// Texts compare as their GB18030 bytes, so Chinese titles come out in the
// GBK order users know.
constexpr int kGb18030 = 54936;

std::string SortBytes(std::u16string_view text) {
    return platform::codepage::Encode(text, kGb18030);
}

}  // namespace

// The first plain double-click sorts ascending, and while Sorted stays set further ones only
// reverse the rows, so SortDir runs 1, 2, 1. With Ctrl the last sorted column keeps its order and
// this one orders the rows inside its runs of equal values. The tick column, an unknown column or
// clickSort_ off ends the call before anything changes.
void TStringGridEx::HeaderClick(int col, TShiftState shift) {
    if (col == tickCol_ || !IsCol(col) || !clickSort_)
        return;
    col_ = col;
    TColInfo& info = cols_[static_cast<std::size_t>(col)];
    if (shift & ssCtrl) {
        SortWithinRuns(col);
        info.SortDir = 1;
        info.ShowMark = 1;
        // The next Ctrl double-click looks for its runs in this column.
        lastSortCol_ = col;
        Notify(GridChange::kRepaint);
        return;
    }
    // These three are read before the loop below, because info refers into cols_ and its flags are
    // cleared there along with the others. A sorted column with SortDir 1 gets 2, and one with 2
    // goes back to 1.
    const bool wasSorted = info.Sorted != 0;
    const std::uint8_t dir = wasSorted ? (info.SortDir == 1 ? 2 : 1) : 1;
    const std::uint8_t type = info.ColType;
    for (auto& c : cols_)
        c.ShowMark = c.SortDir = c.Sorted = 0;
    if (wasSorted) {
        // Reversing is not a descending sort: rows with equal keys swap their order as well.
        ReverseRows();
    } else if (type == 1 || type == 2) {
        SortNumberColumn(col);
    } else {
        SortTextColumn(col);
    }
    lastSortCol_ = col;
    info.SortDir = dir;
    info.Sorted = 1;
    info.ShowMark = 1;
    Notify(GridChange::kRepaint);
}

// The image column sorts by the row's image number; its cell text plays no part.
double TStringGridEx::NumberKey(int col, int row) const {
    if (col == imageCol_)
        return rows_[static_cast<std::size_t>(row)].ImageIndex;
    return ParseNumber(cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]);
}

// Returns the given row numbers ordered by key and leaves the grid untouched. Since the sort is
// not stable, the order in which the rows are passed in can decide how equal keys come out.
std::vector<int> TStringGridEx::SortedRows(int col, std::span<const int> rows, bool numeric) const {
    std::vector<int> out;
    out.reserve(rows.size());
    if (numeric) {
        std::vector<TSortNumber> items;
        items.reserve(rows.size());
        for (int r : rows)
            items.push_back({r, NumberKey(col, r)});
        ShellSort(std::span<TSortNumber>(items));
        for (const auto& item : items)
            out.push_back(item.Row);
    } else {
        std::vector<TSortString> items;
        items.reserve(rows.size());
        for (int r : rows)
            items.push_back(
                {r, SortBytes(cells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)])});
        ShellSort(std::span<TSortString>(items));
        for (const auto& item : items)
            out.push_back(item.Row);
    }
    return out;
}

void TStringGridEx::SortTextColumn(int col) {
    if (!IsCol(col))
        return;
    // Row 0 holds the captions, so the list starts at 1 and has RowCount() - 1 entries, the length
    // ApplyRowOrder insists on.
    std::vector<int> rows(static_cast<std::size_t>(RowCount() - 1));
    std::iota(rows.begin(), rows.end(), 1);
    // Entry k names the row that moves to row k + 1: texts c, a, b in rows 1 to 3 give {2, 3, 1}.
    RowOrder = SortedRows(col, rows, false);
    ApplyRowOrder();
}

void TStringGridEx::SortNumberColumn(int col) {
    if (!IsCol(col))
        return;
    std::vector<int> rows(static_cast<std::size_t>(RowCount() - 1));
    std::iota(rows.begin(), rows.end(), 1);
    RowOrder = SortedRows(col, rows, true);
    ApplyRowOrder();
}

void TStringGridEx::ReverseRows() {
    RowOrder.resize(static_cast<std::size_t>(RowCount() - 1));
    // With RowCount() 5 the entries become 4, 3, 2, 1.
    for (std::size_t k = 0; k < RowOrder.size(); ++k)
        RowOrder[k] = RowCount() - 1 - static_cast<int>(k);
    ApplyRowOrder();
}

// Compares by the same keys the sort uses. A column type other than 0, 1 or 2 never compares
// equal, so FindRuns finds no runs in it.
bool TStringGridEx::TextEqual(int col, int a, int b) const {
    const std::uint8_t type = cols_[static_cast<std::size_t>(col)].ColType;
    if (type == 0) {
        return SortBytes(cells_[static_cast<std::size_t>(a)][static_cast<std::size_t>(col)]) ==
               SortBytes(cells_[static_cast<std::size_t>(b)][static_cast<std::size_t>(col)]);
    }
    if (type == 1 || type == 2)
        return NumberKey(col, a) == NumberKey(col, b);
    return false;
}

// Collects stretches of at least two neighbouring equal rows; a row without an equal neighbour
// gets no entry. Values 5, 5, 7, 8, 8 in rows 1 to 5 give {1, 2} and {4, 5}.
void TStringGridEx::FindRuns(int col) {
    runs_.clear();
    if (!IsCol(col))
        return;
    const int last = RowCount() - 1;
    int r = 1;
    while (r < last) {
        if (!TextEqual(col, r, r + 1)) {
            ++r;
            continue;
        }
        const int first = r;
        while (r < last && TextEqual(col, r, r + 1))
            ++r;
        runs_.push_back({first, r});
        ++r;
    }
}

bool TStringGridEx::IsNumericForSort(int col) const {
    return cols_[static_cast<std::size_t>(col)].ColType != 0 || col == imageCol_;
}

// RowOrder starts as the identity, so rows outside the runs stay in place. If rows 2 to 4 form a
// run that sorts to 4, 2, 3, the first four entries become 1, 4, 2, 3.
void TStringGridEx::SortWithinRuns(int col) {
    if (!IsCol(lastSortCol_) || !IsCol(col))
        return;
    FindRuns(lastSortCol_);
    RowOrder.resize(static_cast<std::size_t>(RowCount() - 1));
    std::iota(RowOrder.begin(), RowOrder.end(), 1);
    const bool numeric = IsNumericForSort(col);
    for (const TRowRange& run : runs_) {
        std::vector<int> rows;
        for (int r = run.First; r <= run.Last; ++r)
            rows.push_back(RowOrder[static_cast<std::size_t>(r - 1)]);
        const std::vector<int> sorted = SortedRows(col, rows, numeric);
        std::copy(sorted.begin(), sorted.end(), RowOrder.begin() + (run.First - 1));
    }
    cols_[static_cast<std::size_t>(col)].SortDir = 1;
    ApplyRowOrder();
}

void TStringGridEx::SetTickedColumnValue(int col, std::u16string_view text) {
    if (!IsCol(col))
        return;
    const std::u16string value(text);  // the text may be one of our own cells
    for (int r = 1; r < RowCount(); ++r) {
        if (rows_[static_cast<std::size_t>(r)].Ticked)
            cells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)] = value;
    }
    // The new values may break the column's order, so the next double-click must sort afresh
    // instead of reversing.
    cols_[static_cast<std::size_t>(col)].Sorted = 0;
    Notify(GridChange::kRepaint);
}

// Adds up the ticked rows in each mergeable number column, writes the sums into the given row and
// deletes the other ticked rows. The given row must itself be ticked, so its own number is part of
// the sum.
void TStringGridEx::MergeTickedRows(int row) {
    if (!GetTicked(row))
        return;
    for (int c = 0; c < ColCount(); ++c) {
        const TColInfo& info = cols_[static_cast<std::size_t>(c)];
        if (info.ColType == 0 || !info.Mergeable)
            continue;
        double sum = 0;
        for (int r = 1; r < RowCount(); ++r) {
            if (rows_[static_cast<std::size_t>(r)].Ticked)
                sum +=
                    ParseNumber(cells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
        }
        cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)] = FormatNumber(sum);
    }
    // Works out where the row will stand after the deletion, counting the unticked rows above it.
    // With rows 2, 4 and 5 ticked and a merge into 5, rows 1 and 3 remain above, so the target is
    // 3.
    int target = 1;
    for (int r = 1; r < row; ++r)
        target += rows_[static_cast<std::size_t>(r)].Ticked ? 0 : 1;
    // Without its tick the row survives DeleteTickedRows; it is ticked again at its new place.
    rows_[static_cast<std::size_t>(row)].Ticked = false;
    DeleteTickedRows();
    SetTicked(target, true);
}

void TStringGridEx::TakePressedCellValue() {
    const CellPos cell = PressedCell();
    if (cell.Col < 0 || cell.Row < 0 || !GetTicked(cell.Row))
        return;
    SetTickedColumnValue(cell.Col, Cell(cell.Col, cell.Row));
}

bool TStringGridEx::CanAskPressedValue() const {
    const CellPos cell = PressedCell();
    return cell.Col >= 0 && cell.Row >= 0;
}

void TStringGridEx::SetPressedColumnValue(std::u16string_view answer) {
    if (answer.empty() || !CanAskPressedValue())
        return;
    SetTickedColumnValue(PressedCell().Col, answer);
}

void TStringGridEx::MergeIntoPressedRow() {
    const CellPos cell = PressedCell();
    if (cell.Col < 0 || cell.Row < 0)
        return;
    MergeTickedRows(cell.Row);
    Notify(GridChange::kRepaint);
}

}  // namespace drovi
