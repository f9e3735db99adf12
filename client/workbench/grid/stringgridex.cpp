/*
 * Holds the grid's texts, row and column records, sizes and current cell, and applies the rules
 * for input, ticks and deletion. Row 0 carries the captions and data rows start at 1; at least one
 * data row exists after construction, if need be as a blank placeholder. The vectors for cells,
 * rows, columns and sizes must keep matching lengths, which SetRowCount and SetColCount see to.
 * Sorting and deleting both fill RowOrder and let ApplyRowOrder move the rows. Changes are
 * reported through Notify, and pointer input is resolved with CellAt from the scroll position set
 * beforehand.
 */
#include "client/workbench/grid/stringgridex.h"

#include <algorithm>
#include <utility>

#include "client/workbench/grid/shellsort.h"

namespace drovi {

namespace {

// Fallbacks for getters that return references; they must outlive the call, so they cannot be
// locals.
const std::u16string kEmpty;
const TRowInfo kNoRow{};
const TColInfo kNoCol{};

// A rough caption width until the view installs its font's measure.
int EstimateWidth(std::u16string_view text) {
    int width = 0;
    // Two Latin letters and one Chinese character give 7 + 7 + 12 = 26.
    for (char16_t c : text)
        width += c < 0x100 ? 7 : 12;
    return width;
}

}  // namespace

// Starts from one column and one row so that the setters below find consistent vectors to grow.
// Columns come first, because SetRowCount gives new rows as many cells as there are columns.
TStringGridEx::TStringGridEx(int colCount, int rowCount) : measure_(EstimateWidth) {
    OnDblClick = [this] { OwnDblClick(); };
    cells_.resize(1, std::vector<std::u16string>(1));
    rows_.resize(1);
    ResetRowInfo(rows_[0]);
    cols_.resize(1);
    colWidths_.assign(1, 40);
    rowHeights_.assign(1, defaultRowHeight_);
    SetColCount(colCount);
    SetRowCount(rowCount);
}

void TStringGridEx::Notify(GridChange change) {
    if (OnChange)
        OnChange(change);
}

void TStringGridEx::ResetRowInfo(TRowInfo& info) const {
    info.Ticked = false;
    info.BackColor = defaultColor_;
    info.FontColor = fontColor_;
    info.ImageIndex = -1;
}

// The string grid's size-change notification: records follow the new counts,
// new rows and columns get their defaults, and no column counts as sorted any
// more, so the next header double-click sorts afresh.
void TStringGridEx::SetRowCount(int count) {
    // The caption row and one data row are the minimum, which is why other methods may use row 1
    // without a check.
    count = std::max(count, 2);
    const int old = RowCount();
    if (count == old)
        return;
    rows_.resize(static_cast<std::size_t>(count));
    cells_.resize(static_cast<std::size_t>(count), std::vector<std::u16string>(cols_.size()));
    rowHeights_.resize(static_cast<std::size_t>(count), defaultRowHeight_);
    for (int r = old; r < count; ++r)
        ResetRowInfo(rows_[static_cast<std::size_t>(r)]);
    for (auto& c : cols_)
        c.SortDir = c.Sorted = 0;
    // Keeps the current row, the top row and the Shift anchor on existing data rows: with the
    // current row at 9, a cut to 5 rows moves it to 4.
    row_ = std::clamp(row_, 1, count - 1);
    topRow_ = std::clamp(topRow_, 1, count - 1);
    anchor_ = std::clamp(anchor_, 1, count - 1);
    // Sent last, when all vectors and positions fit the new count.
    Notify(GridChange::kSize);
}

void TStringGridEx::SetColCount(int count) {
    count = std::max(count, 1);
    const int old = ColCount();
    if (count == old)
        return;
    cols_.resize(static_cast<std::size_t>(count));
    for (auto& row : cells_)
        row.resize(static_cast<std::size_t>(count));
    colWidths_.resize(static_cast<std::size_t>(count));
    for (int c = old; c < count; ++c) {
        cols_[static_cast<std::size_t>(c)] = TColInfo{};
        // A new column is as wide as its caption plus 32 pixels, or 40 without one, so titles_
        // must be filled before the count grows. Existing columns keep their widths.
        colWidths_[static_cast<std::size_t>(c)] =
            c < static_cast<int>(titles_.size())
                ? measure_(titles_[static_cast<std::size_t>(c)]) + 32
                : 40;
    }
    for (auto& c : cols_)
        c.SortDir = c.Sorted = 0;
    col_ = std::clamp(col_, 0, count - 1);
    leftCol_ = std::clamp(leftCol_, 0, count - 1);
    Notify(GridChange::kSize);
}

// Out-of-range positions read as empty text. The reference points into the grid, so copy the text
// before changing cells, rows or columns.
const std::u16string& TStringGridEx::Cell(int col, int row) const {
    if (!IsCol(col) || row < 0 || row >= RowCount())
        return kEmpty;
    return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

void TStringGridEx::SetCell(int col, int row, std::u16string_view text) {
    if (!IsCol(col) || row < 0 || row >= RowCount())
        return;
    cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = text;
    Notify(GridChange::kRepaint);
}

void TStringGridEx::SetRow(int row) {
    if (!IsDataRow(row))
        return;
    row_ = row;
    Notify(GridChange::kRepaint);
}

void TStringGridEx::SetCol(int col) {
    if (!IsCol(col))
        return;
    col_ = col;
    Notify(GridChange::kRepaint);
}

int TStringGridEx::ColWidth(int col) const {
    return IsCol(col) ? colWidths_[static_cast<std::size_t>(col)] : 0;
}

void TStringGridEx::SetColWidth(int col, int width) {
    if (!IsCol(col) || width < 0)
        return;
    // Setting the same width again sends no notification and so causes no needless refresh.
    if (colWidths_[static_cast<std::size_t>(col)] == width)
        return;
    colWidths_[static_cast<std::size_t>(col)] = width;
    Notify(GridChange::kGeometry);
}

int TStringGridEx::RowHeightOf(int row) const {
    return row >= 0 && row < RowCount() ? rowHeights_[static_cast<std::size_t>(row)] : 0;
}

// No notification here or in SetTopRow: the view reports its own scroll position through them
// before it passes on input.
void TStringGridEx::SetLeftCol(int col) {
    leftCol_ = std::clamp(col, 0, ColCount() - 1);
}

void TStringGridEx::SetTopRow(int row) {
    topRow_ = std::clamp(row, 1, RowCount() - 1);
}

void TStringGridEx::SetTextMeasure(std::function<int(std::u16string_view)> measure) {
    // An empty function brings back the estimate, so measure_ can be called without a check.
    measure_ = measure ? std::move(measure) : EstimateWidth;
}

void TStringGridEx::SetShowTick(bool on) {
    showTick_ = on;
    Notify(GridChange::kRepaint);
}

void TStringGridEx::SetTickCol(int col) {
    tickCol_ = col;
    Notify(GridChange::kRepaint);
}

void TStringGridEx::SetImageCol(int col) {
    imageCol_ = col;
    // Type 1 sends header sorts to the number path, where NumberKey reads the image number.
    // SetColType refuses to change this column for the same reason.
    if (IsCol(col))
        cols_[static_cast<std::size_t>(col)].ColType = 1;
    Notify(GridChange::kRepaint);
}

void TStringGridEx::PutTitles() {
    auto& header = cells_[0];
    // Columns without a title get an empty caption, such as the one column left when the title
    // list is empty.
    for (std::size_t c = 0; c < header.size(); ++c)
        header[c] = c < titles_.size() ? titles_[c] : std::u16string();
}

void TStringGridEx::SetTitles(std::vector<std::u16string> titles) {
    // Stored before the count changes, because SetColCount measures new columns by their titles;
    // the captions follow once the cells exist.
    titles_ = std::move(titles);
    SetColCount(static_cast<int>(titles_.size()));
    PutTitles();
    Notify(GridChange::kRepaint);
}

void TStringGridEx::AddTitle(std::u16string_view caption) {
    titles_.emplace_back(caption);
    SetColCount(static_cast<int>(titles_.size()));
    PutTitles();
    Notify(GridChange::kRepaint);
}

void TStringGridEx::SetRowHeight(int height) {
    if (height < 1)
        return;
    rowHeight_ = height;
    // The header row gets this height too.
    std::fill(rowHeights_.begin(), rowHeights_.end(), height);
    Notify(GridChange::kGeometry);
}

void TStringGridEx::SetImageCount(int count) {
    imageCount_ = std::max(count, 0);
    Notify(GridChange::kRepaint);
}

void TStringGridEx::SetVAlign(TColValign v) {
    valign_ = v;
    Notify(GridChange::kRepaint);
}

const TRowInfo& TStringGridEx::RowInfo(int row) const {
    return row >= 0 && row < RowCount() ? rows_[static_cast<std::size_t>(row)] : kNoRow;
}

void TStringGridEx::SetRowColors(int row, TColor font, TColor back) {
    if (row < 0 || row >= RowCount())
        return;
    rows_[static_cast<std::size_t>(row)].FontColor = font;
    rows_[static_cast<std::size_t>(row)].BackColor = back;
    Notify(GridChange::kRepaint);
}

void TStringGridEx::SetRowImage(int row, int imageIndex) {
    if (row < 0 || row >= RowCount())
        return;
    rows_[static_cast<std::size_t>(row)].ImageIndex = imageIndex;
    Notify(GridChange::kRepaint);
}

const TColInfo& TStringGridEx::ColInfo(int col) const {
    return IsCol(col) ? cols_[static_cast<std::size_t>(col)] : kNoCol;
}

// Lines separated by CR LF, CR or LF fill the cells from column 0 on; an empty
// line still shows as one blank, and lines beyond the last column are dropped.
void TStringGridEx::FillRow(int row, std::u16string_view text) {
    auto& cells = cells_[static_cast<std::size_t>(row)];
    for (auto& cell : cells)
        cell.clear();
    std::size_t col = 0;
    std::size_t pos = 0;
    // For a, CR LF, CR LF, b the cells become "a", a blank and "b". A break at the very end adds
    // no further cell, since the loop stops at the end of the text.
    while (pos < text.size() && col < cells.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        std::u16string_view line = text.substr(pos, end - pos);
        cells[col++] = line.empty() ? std::u16string(u" ") : std::u16string(line);
        // CR and a following LF are skipped together as one break; LF followed by CR counts as
        // two.
        if (end < text.size() && text[end] == u'\r')
            ++end;
        if (end < text.size() && text[end] == u'\n')
            ++end;
        pos = end;
    }
}

void TStringGridEx::ClearRow(int row) {
    for (auto& cell : cells_[static_cast<std::size_t>(row)])
        cell.clear();
}

void TStringGridEx::AddRow(std::u16string_view text) {
    // After the last data row was deleted a blank one remains in its place. The first row added
    // fills it, so no empty line is left above the new data.
    if (placeholder_) {
        placeholder_ = false;
    } else {
        SetRowCount(RowCount() + 1);
    }
    FillRow(RowCount() - 1, text);
    Notify(GridChange::kRepaint);
}

bool TStringGridEx::GetTicked(int row) const {
    // The caption row and rows out of range count as not ticked.
    return IsDataRow(row) && rows_[static_cast<std::size_t>(row)].Ticked;
}

void TStringGridEx::SetTicked(int row, bool ticked) {
    if (!IsDataRow(row))
        return;
    rows_[static_cast<std::size_t>(row)].Ticked = ticked;
    Notify(GridChange::kRepaint);
}

void TStringGridEx::TickAll() {
    for (int r = 1; r < RowCount(); ++r)
        rows_[static_cast<std::size_t>(r)].Ticked = true;
    Notify(GridChange::kRepaint);
}

void TStringGridEx::UntickAll() {
    for (int r = 1; r < RowCount(); ++r)
        rows_[static_cast<std::size_t>(r)].Ticked = false;
    Notify(GridChange::kRepaint);
}

int TStringGridEx::TickedCount() const {
    int count = 0;
    for (int r = 1; r < RowCount(); ++r)
        count += rows_[static_cast<std::size_t>(r)].Ticked ? 1 : 0;
    return count;
}

void TStringGridEx::SetColType(int col, int value) {
    if (!IsCol(col) || col == imageCol_)
        return;
    cols_[static_cast<std::size_t>(col)].ColType = static_cast<std::uint8_t>(value);
}

void TStringGridEx::SetColAlign(int col, int value) {
    if (!IsCol(col))
        return;
    cols_[static_cast<std::size_t>(col)].Align = static_cast<std::uint8_t>(value);
    Notify(GridChange::kRepaint);
}

void TStringGridEx::SetMergeable(int col, bool on) {
    if (!IsCol(col))
        return;
    cols_[static_cast<std::size_t>(col)].Mergeable = on ? 1 : 0;
}

// A deleted row's place is taken by a row from the end, texts and all; an
// empty cell arrives as one blank, as a row's line text would fill it.
void TStringGridEx::MoveRowInto(int from, int to) {
    // The whole record is copied, OrigIndex included, since RestoreOrder sorts by it afterwards.
    rows_[static_cast<std::size_t>(to)] = rows_[static_cast<std::size_t>(from)];
    // A row from the end can be its own replacement; moving its texts onto themselves could lose
    // them, so only the blanks are filled in.
    if (from == to) {
        for (auto& cell : cells_[static_cast<std::size_t>(to)]) {
            if (cell.empty())
                cell = u" ";
        }
        return;
    }
    auto& src = cells_[static_cast<std::size_t>(from)];
    auto& dst = cells_[static_cast<std::size_t>(to)];
    for (std::size_t c = 0; c < dst.size(); ++c)
        dst[c] = src[c].empty() ? std::u16string(u" ") : std::move(src[c]);
}

// Rows moved into the gaps of a deletion go back behind the rows they came
// after: one sort by the row numbers recorded before the deletion.
void TStringGridEx::RestoreOrder() {
    // Deleting row 2 of 5 puts row 5 in its place, so the recorded numbers read 1, 5, 3, 4.
    // Sorted, they give the row order 1, 3, 4, 2, and the old row 5 is last again.
    std::vector<TSortNumber> items;
    items.reserve(static_cast<std::size_t>(RowCount() - 1));
    for (int r = 1; r < RowCount(); ++r)
        items.push_back({r, static_cast<double>(rows_[static_cast<std::size_t>(r)].OrigIndex)});
    ShellSort(std::span<TSortNumber>(items));
    RowOrder.clear();
    for (const auto& item : items)
        RowOrder.push_back(item.Row);
    ApplyRowOrder();
    Notify(GridChange::kRepaint);
}

void TStringGridEx::DeleteRow(int row) {
    // Row 0 holds the captions and is never deleted.
    if (!IsDataRow(row))
        return;
    const int dataRows = RowCount() - 1;
    // The last row can simply be cut off; no other row has to move.
    if (dataRows >= 2 && row == RowCount() - 1) {
        SetRowCount(RowCount() - 1);
        Notify(GridChange::kRepaint);
    } else if (dataRows >= 2) {
        // The numbers must be recorded before any row moves, because they are the only trace of
        // the old order.
        for (int r = 1; r < RowCount(); ++r)
            rows_[static_cast<std::size_t>(r)].OrigIndex = r;
        MoveRowInto(RowCount() - 1, row);
        SetRowCount(RowCount() - 1);
        RestoreOrder();
    } else {
        // The only data row cannot be removed, so it is emptied and marked for AddRow to reuse.
        ClearRow(row);
        ResetRowInfo(rows_[static_cast<std::size_t>(row)]);
        placeholder_ = true;
        Notify(GridChange::kRepaint);
    }
}

void TStringGridEx::DeleteTickedRows() {
    for (int r = 1; r < RowCount(); ++r)
        rows_[static_cast<std::size_t>(r)].OrigIndex = r;
    int deleted = 0;
    // Going from the bottom up, the rows below r that are still in use are all kept ones, so the
    // last of them can fill the gap. With rows 2 and 4 of 5 ticked, row 5 goes into 4 and then 4
    // into 2; rows 1, 2, 3 hold the old 1, 5, 3, and RestoreOrder makes that 1, 3, 5.
    for (int r = RowCount() - 1; r >= 1; --r) {
        if (rows_[static_cast<std::size_t>(r)].Ticked) {
            MoveRowInto(RowCount() - 1 - deleted, r);
            ++deleted;
        }
    }
    // Every data row was ticked, so one is emptied and kept as the placeholder.
    if (RowCount() - deleted < 2) {
        ClearRow(1);
        ResetRowInfo(rows_[1]);
        placeholder_ = true;
        SetRowCount(2);
    } else {
        SetRowCount(RowCount() - deleted);
    }
    RestoreOrder();
}

// Moves the rows as RowOrder says, entry k naming the row that goes to row k + 1. The list must
// name each data row exactly once; otherwise the result is false and nothing has changed.
bool TStringGridEx::ApplyRowOrder() {
    const int n = RowCount() - 1;
    if (static_cast<int>(RowOrder.size()) != n)
        return false;
    std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
    for (int src : RowOrder) {
        // A row named twice would be moved from twice, leaving its second place without texts and
        // another row lost.
        if (src < 1 || src > n || seen[static_cast<std::size_t>(src)])
            return false;
        seen[static_cast<std::size_t>(src)] = 1;
    }

    // The current row follows its contents: with the order 3, 1, 2 a current row of 1 becomes 2.
    for (int k = 0; k < n; ++k) {
        if (RowOrder[static_cast<std::size_t>(k)] == row_) {
            row_ = k + 1;
            break;
        }
    }

    // Ticks, colours and images travel with their rows; OrigIndex and the
    // texts of the tick and image columns stay where they are.
    std::vector<TRowInfo> oldRows = rows_;
    // The texts are moved out whole, so a row not yet placed cannot be overwritten. The row
    // records are copied instead, because rows_ must keep its OrigIndex values.
    auto oldCells = std::move(cells_);
    cells_.resize(oldCells.size());
    // The captions take no part in the reordering.
    cells_[0] = std::move(oldCells[0]);
    std::vector<std::u16string> keepTick, keepImage;
    const bool hasTick = IsCol(tickCol_);
    const bool hasImage = IsCol(imageCol_) && imageCol_ != tickCol_;
    for (int r = 1; r <= n; ++r) {
        // Copied before the rows move, so that position k can get its own text back after
        // receiving another row's cells.
        if (hasTick)
            keepTick.push_back(
                oldCells[static_cast<std::size_t>(r)][static_cast<std::size_t>(tickCol_)]);
        if (hasImage)
            keepImage.push_back(
                oldCells[static_cast<std::size_t>(r)][static_cast<std::size_t>(imageCol_)]);
    }
    for (int k = 0; k < n; ++k) {
        const auto src = static_cast<std::size_t>(RowOrder[static_cast<std::size_t>(k)]);
        const auto dst = static_cast<std::size_t>(k + 1);
        TRowInfo& info = rows_[dst];
        info.ImageIndex = oldRows[src].ImageIndex;
        info.BackColor = oldRows[src].BackColor;
        info.FontColor = oldRows[src].FontColor;
        info.Ticked = oldRows[src].Ticked;
        cells_[dst] = std::move(oldCells[src]);
        if (hasTick)
            cells_[dst][static_cast<std::size_t>(tickCol_)] =
                std::move(keepTick[static_cast<std::size_t>(k)]);
        if (hasImage)
            cells_[dst][static_cast<std::size_t>(imageCol_)] =
                std::move(keepImage[static_cast<std::size_t>(k)]);
    }
    Notify(GridChange::kRepaint);
    return true;
}

// Adds up widths and heights from the first visible column and row until the sum reaches the
// point; callers test for a negative column or row as a miss. A point on a grid line belongs to
// the cell before it: with two columns of 40 and a line of 1 pixel, x = 41 is still the first and
// 42 the second.
CellPos TStringGridEx::CellAt(int x, int y) const {
    CellPos pos;
    int sum = 0;
    for (int c = leftCol_; c < ColCount(); ++c) {
        sum += colWidths_[static_cast<std::size_t>(c)] + kGridLineWidth;
        if (sum >= x) {
            pos.Col = c;
            break;
        }
    }
    // The header row stays in place while the data rows scroll below it.
    sum = rowHeights_[0] + kGridLineWidth;
    if (sum >= y) {
        pos.Row = 0;
    } else {
        for (int r = topRow_; r < RowCount(); ++r) {
            sum += rowHeights_[static_cast<std::size_t>(r)] + kGridLineWidth;
            if (sum >= y) {
                pos.Row = r;
                break;
            }
        }
    }
    return pos;
}

HeaderPos TStringGridEx::HeaderColumnAt(int x, int y) const {
    HeaderPos pos;
    // Only the caption height counts here: with 20 pixels, y = 19 is in the header and 20 is not,
    // although CellAt still gives row 0 for the line below.
    if (y >= rowHeights_[0])
        return pos;
    pos.InHeader = true;
    // The column can be a miss right of the last one; HeaderClick turns that away with IsCol.
    pos.Col = CellAt(x, 0).Col;
    return pos;
}

void TStringGridEx::TickOnlyCurrent() {
    for (int r = 1; r < RowCount(); ++r)
        rows_[static_cast<std::size_t>(r)].Ticked = false;
    rows_[static_cast<std::size_t>(row_)].Ticked = true;
}

void TStringGridEx::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    const CellPos cell = CellAt(x, y);
    // The string grid's own handling: a press on a data cell makes it current;
    // a right press does so too, so the popup menu works on the pressed row.
    if (button != TMouseButton::mbMiddle && cell.Col >= 0 && IsDataRow(cell.Row)) {
        row_ = cell.Row;
        col_ = cell.Col;
    }
    pressX_ = x;
    pressY_ = y;
    const HeaderPos header = HeaderColumnAt(x, y);
    headerHit_ = header.InHeader;
    if (button == TMouseButton::mbLeft) {
        // A header double-click sorts and ends here, so its Shift state does not touch the ticks.
        if (header.InHeader && (shift & ssDouble)) {
            HeaderClick(header.Col, shift);
            Notify(GridChange::kRepaint);
            return;
        }
        // A Shift press replaces all ticks with the range between the anchor and the pressed row:
        // anchor 5 and a press on row 3 tick rows 3 to 5. Outside the data rows it only clears
        // them.
        if (shift & ssShift) {
            for (int r = 1; r < RowCount(); ++r)
                rows_[static_cast<std::size_t>(r)].Ticked = false;
            if (IsDataRow(cell.Row)) {
                const int from = std::clamp(anchor_, 1, RowCount() - 1);
                // std::minmax returns references, so both arguments must be named variables that
                // outlive this line.
                const auto [lo, hi] = std::minmax(from, cell.Row);
                for (int r = lo; r <= hi; ++r)
                    rows_[static_cast<std::size_t>(r)].Ticked = true;
            }
        }
    }
    Notify(GridChange::kRepaint);
}

void TStringGridEx::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    // The press has already ticked a range; going on could reduce it to the current row.
    if (shift & ssShift)
        return;
    const CellPos cell = CellAt(x, y);
    if (cell.Row <= 0)
        return;
    if (button == TMouseButton::mbLeft) {
        // Works on the current row set by the press, even if the button is released over another
        // row.
        auto& current = rows_[static_cast<std::size_t>(row_)];
        // Without tick marks a plain click ticks the current row alone, so ticks act as the
        // selection. With them, a plain click changes a tick only in the tick column.
        if (showTick_ || (shift & ssCtrl)) {
            if (shift & ssCtrl)
                current.Ticked = !current.Ticked;
            if (showTick_ && cell.Col == tickCol_)
                current.Ticked = !current.Ticked;
        } else {
            TickOnlyCurrent();
        }
    }
    Notify(GridChange::kRepaint);
}

// Shift records the row before the key moves it. Shift pressed alone arrives as kOther and also
// sets the anchor, which is how a later Shift click knows where its range starts.
void TStringGridEx::KeyDown(GridKey key, TShiftState shift) {
    if (shift & ssShift)
        anchor_ = row_;
    const int last = RowCount() - 1;
    switch (key) {
        case GridKey::kUp:
            row_ = std::max(row_ - 1, 1);
            break;
        case GridKey::kDown:
            row_ = std::min(row_ + 1, last);
            break;
        case GridKey::kLeft:
            col_ = std::max(col_ - 1, 0);
            break;
        case GridKey::kRight:
            col_ = std::min(col_ + 1, ColCount() - 1);
            break;
        case GridKey::kPageUp:
            row_ = std::max(row_ - visibleRows_, 1);
            break;
        case GridKey::kPageDown:
            row_ = std::min(row_ + visibleRows_, last);
            break;
        case GridKey::kHome:
            // Home and End move along the row, and with Ctrl to the first or last data row.
            if (shift & ssCtrl)
                row_ = 1;
            else
                col_ = 0;
            break;
        case GridKey::kEnd:
            if (shift & ssCtrl)
                row_ = last;
            else
                col_ = ColCount() - 1;
            break;
        case GridKey::kOther:
            break;
    }
    // Only Up and Down carry the tick along; the paging keys, Home and End move the current row
    // without it.
    if (!showTick_ && (key == GridKey::kUp || key == GridKey::kDown))
        TickOnlyCurrent();
    Notify(GridChange::kRepaint);
}

// One step moves the current row, not the scroll position. On the last row nothing moves, but
// without tick marks the row is still made the only ticked one.
bool TStringGridEx::MouseWheelDown(TShiftState) {
    if (row_ < RowCount() - 1)
        ++row_;
    if (!showTick_)
        TickOnlyCurrent();
    Notify(GridChange::kRepaint);
    return true;
}

bool TStringGridEx::MouseWheelUp(TShiftState) {
    if (row_ > 1)
        --row_;
    if (!showTick_)
        TickOnlyCurrent();
    Notify(GridChange::kRepaint);
    return true;
}

void TStringGridEx::DblClick() {
    // The constructor installs OwnDblClick here; a caller that replaces the handler also replaces
    // the tick toggle and the OnCellDblClick call.
    if (OnDblClick)
        OnDblClick();
}

void TStringGridEx::OwnDblClick() {
    if (showTick_ && col_ == tickCol_) {
        auto& current = rows_[static_cast<std::size_t>(row_)];
        // In the tick column both releases of a double-click toggle as well, which makes three
        // toggles, so the tick ends up flipped once.
        current.Ticked = !current.Ticked;
        Notify(GridChange::kRepaint);
    }
    if (OnCellDblClick)
        OnCellDblClick(*this);
}

}  // namespace drovi
