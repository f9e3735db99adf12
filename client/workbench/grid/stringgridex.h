// TStringGridEx: the workbench's grid control as a plain model.
//
// Rows are numbered as the user sees them on screen: row 0 holds the header
// captions and data rows are 1 to RowCount() - 1. A tick per row is the
// selection; rows keep their ticks, colours and images when they are sorted or
// deleted. Pointer and key input arrives as abstract events in grid client
// pixels (the header row starts at y = 0), so the same rules drive the Qt view
// and the tests. Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drovi {

/// \brief 0xRRGGBB.
using TColor = std::uint32_t;
inline constexpr TColor kWhite = 0xFFFFFF;
inline constexpr TColor kBlack = 0x000000;

enum class TColValign { vaNone, vaTop, vaCenter, vaBottom };

/// \brief Modifier and click state of an input event.
using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1u << 0;
inline constexpr TShiftState ssAlt = 1u << 1;
inline constexpr TShiftState ssCtrl = 1u << 2;
inline constexpr TShiftState ssDouble = 1u << 3;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

/// \brief Keys the grid's own key handling knows; anything else is kOther.
enum class GridKey { kUp, kDown, kLeft, kRight, kPageUp, kPageDown, kHome, kEnd, kOther };

struct TRowInfo {
    int OrigIndex = 0;  // scratch row number used to restore the order after a deletion
    bool Ticked = false;
    TColor FontColor = kBlack;
    TColor BackColor = kWhite;
    int ImageIndex = -1;
};

struct TColInfo {
    std::uint8_t ShowMark = 0;
    std::uint8_t Mergeable = 0;
    std::uint8_t SortDir = 0;  // 0 none, 1 ascending, 2 descending
    std::uint8_t Sorted = 0;
    std::uint8_t ColType = 0;  // 0 text; 1 or 2 numeric
    std::uint8_t Align = 0;    // 0 or 1 left, 2 centre, 3 right, other: 2 px from the left
};

struct TRowRange {
    int First = 0;
    int Last = 0;
    bool operator==(const TRowRange&) const = default;
};

struct CellPos {
    int Col = -1;
    int Row = -1;
    bool operator==(const CellPos&) const = default;
};

struct HeaderPos {
    bool InHeader = false;
    int Col = -1;
    bool operator==(const HeaderPos&) const = default;
};

/// \brief What changed, for the view that shows the grid.
enum class GridChange {
    kRepaint,  // texts, ticks, colours, marks or the current cell
    kSize,     // row or column count (and with it possibly everything else)
    kGeometry  // column widths or row heights
};

class TStringGridEx {
public:
    static constexpr int kDefaultRowHeight = 20;
    static constexpr int kGridLineWidth = 1;

    /// \brief A grid with one header row and `rowCount` - 1 data rows.
    explicit TStringGridEx(int colCount = 1, int rowCount = 2);

    TStringGridEx(const TStringGridEx&) = delete;
    TStringGridEx& operator=(const TStringGridEx&) = delete;

    // ---- string grid basics -------------------------------------------------
    int RowCount() const { return static_cast<int>(rows_.size()); }
    int ColCount() const { return static_cast<int>(cols_.size()); }
    /// \brief At least 2 rows (the header and one data row) are kept.
    void SetRowCount(int count);
    /// \brief At least 1 column is kept.
    void SetColCount(int count);

    /// \brief The cell's text; empty outside the grid.
    const std::u16string& Cell(int col, int row) const;
    /// \brief Ignored outside the grid.
    void SetCell(int col, int row, std::u16string_view text);

    /// \brief The current cell.
    int Row() const { return row_; }
    int Col() const { return col_; }
    /// \brief Moves the current cell; a data row and a column of the grid.
    void SetRow(int row);
    void SetCol(int col);

    int ColWidth(int col) const;
    void SetColWidth(int col, int width);
    int RowHeightOf(int row) const;
    int DefaultRowHeight() const { return defaultRowHeight_; }

    /// \brief First visible column and first visible data row (scrolling).
    int LeftCol() const { return leftCol_; }
    int TopRow() const { return topRow_; }
    void SetLeftCol(int col);
    void SetTopRow(int row);
    /// \brief Data rows that fit into the view, for page up and down.
    void SetVisibleRowCount(int rows) { visibleRows_ = rows < 1 ? 1 : rows; }

    /// \brief Measures a caption in pixels (new columns are sized from it).
    void SetTextMeasure(std::function<int(std::u16string_view)> measure);

    /// \brief Told about every change the view has to show.
    std::function<void(GridChange)> OnChange;

    // ---- published properties -----------------------------------------------
    bool ShowTick() const { return showTick_; }
    void SetShowTick(bool on);
    int TickCol() const { return tickCol_; }
    void SetTickCol(int col);
    int ImageCol() const { return imageCol_; }
    /// \brief A column of the grid also becomes numeric (ColType 1).
    void SetImageCol(int col);
    const std::vector<std::u16string>& Titles() const { return titles_; }
    void SetTitles(std::vector<std::u16string> titles);
    int RowHeight() const { return rowHeight_; }
    void SetRowHeight(int height);
    TColor DefaultColor() const { return defaultColor_; }
    void SetDefaultColor(TColor color) { defaultColor_ = color; }
    /// \brief The colour of the grid's font, given to new rows.
    TColor FontColor() const { return fontColor_; }
    void SetFontColor(TColor color) { fontColor_ = color; }
    /// \brief Number of images in the grid's image list (the view owns them).
    int ImageCount() const { return imageCount_; }
    void SetImageCount(int count);
    bool ClickSort() const { return clickSort_; }
    void SetClickSort(bool on) { clickSort_ = on; }
    TColValign VAlign() const { return valign_; }
    void SetVAlign(TColValign v);
    bool DefaultMenu() const { return defaultMenu_; }
    void SetDefaultMenu(bool on) { defaultMenu_ = on; }

    /// \brief The double-click handler; the grid's own one at first. A form
    /// that assigns its own replaces it.
    std::function<void()> OnDblClick;
    /// \brief Raised by the grid's own double-click handler.
    std::function<void(TStringGridEx&)> OnCellDblClick;

    // ---- rows, columns and ticks --------------------------------------------
    const TRowInfo& RowInfo(int row) const;
    /// \brief Text and background colours of a row; ignored outside the grid.
    void SetRowColors(int row, TColor font, TColor back);
    void SetRowImage(int row, int imageIndex);
    const TColInfo& ColInfo(int col) const;

    bool Placeholder() const { return placeholder_; }
    int Anchor() const { return anchor_; }
    int PressX() const { return pressX_; }
    int PressY() const { return pressY_; }
    bool HeaderHit() const { return headerHit_; }
    int LastSortCol() const { return lastSortCol_; }
    const std::vector<TRowRange>& Runs() const { return runs_; }

    void AddRow(std::u16string_view text);
    bool GetTicked(int row) const;
    void SetTicked(int row, bool ticked);
    void TickAll();
    void UntickAll();
    /// \brief Ticked data rows.
    int TickedCount() const;
    void AddTitle(std::u16string_view caption);
    void SetColType(int col, int value);
    void SetColAlign(int col, int value);
    void SetMergeable(int col, bool on);

    /// \brief Deletes one data row, keeping the order of the others.
    void DeleteRow(int row);
    /// \brief Deletes every ticked data row, keeping the order of the others.
    void DeleteTickedRows();

    /// \brief For each data position k, the row whose content goes to row k + 1.
    std::vector<int> RowOrder;
    /// \brief Moves rows as RowOrder says. False (and nothing moved) unless it
    /// is a permutation of the data rows.
    bool ApplyRowOrder();

    // ---- hit tests (grid client pixels; row 0 starts at y = 0) --------------
    CellPos CellAt(int x, int y) const;
    HeaderPos HeaderColumnAt(int x, int y) const;

    // ---- input events ------------------------------------------------------
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    void KeyDown(GridKey key, TShiftState shift);
    /// \brief One wheel step; the result says the grid used it.
    bool MouseWheelDown(TShiftState shift);
    bool MouseWheelUp(TShiftState shift);
    /// \brief Runs OnDblClick (the view calls this before the second press).
    void DblClick();

    // ---- sorting and merging -----------------------------------------------
    void HeaderClick(int col, TShiftState shift);
    void SortTextColumn(int col);
    void SortNumberColumn(int col);
    void ReverseRows();
    void FindRuns(int col);
    void SortWithinRuns(int col);
    void SetTickedColumnValue(int col, std::u16string_view text);
    void MergeTickedRows(int row);

    // ---- the built-in popup menu's actions, on the cell under the last press --
    CellPos PressedCell() const { return CellAt(pressX_, pressY_); }
    /// \brief "Use the pressed cell's value".
    void TakePressedCellValue();
    /// \brief True when "enter a new value" may ask (a cell lies under the press).
    bool CanAskPressedValue() const;
    /// \brief Applies an answer of "enter a new value"; empty changes nothing.
    void SetPressedColumnValue(std::u16string_view answer);
    /// \brief "Merge into the pressed row".
    void MergeIntoPressedRow();

private:
    bool IsDataRow(int row) const { return row >= 1 && row < RowCount(); }
    bool IsCol(int col) const { return col >= 0 && col < ColCount(); }
    void Notify(GridChange change);
    void ResetRowInfo(TRowInfo& info) const;
    void FillRow(int row, std::u16string_view text);
    void ClearRow(int row);
    void MoveRowInto(int from, int to);
    void RestoreOrder();
    void TickOnlyCurrent();
    void OwnDblClick();
    void PutTitles();
    bool TextEqual(int col, int a, int b) const;
    bool IsNumericForSort(int col) const;
    std::vector<int> SortedRows(int col, std::span<const int> rows, bool numeric) const;
    double NumberKey(int col, int row) const;

    std::vector<std::vector<std::u16string>> cells_;  // [row][col]
    std::vector<TRowInfo> rows_;
    std::vector<TColInfo> cols_;
    std::vector<int> colWidths_;
    std::vector<int> rowHeights_;
    std::vector<std::u16string> titles_;
    std::vector<TRowRange> runs_;
    std::function<int(std::u16string_view)> measure_;

    int row_ = 1;
    int col_ = 0;
    int leftCol_ = 0;
    int topRow_ = 1;
    int visibleRows_ = 10;
    int defaultRowHeight_ = kDefaultRowHeight;
    int rowHeight_ = kDefaultRowHeight;

    bool showTick_ = false;
    int tickCol_ = -1;
    int imageCol_ = -1;
    TColor defaultColor_ = kWhite;
    TColor fontColor_ = kBlack;
    int imageCount_ = 0;
    bool clickSort_ = true;
    TColValign valign_ = TColValign::vaNone;
    bool defaultMenu_ = false;

    bool placeholder_ = true;
    int anchor_ = 1;
    int pressX_ = -1;
    int pressY_ = -1;
    bool headerHit_ = false;
    int lastSortCol_ = -1;
};

}  // namespace drovi
