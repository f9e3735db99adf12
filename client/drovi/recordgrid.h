// The record grid: the records of the order opened from the order list.
//
// One row per record of the order's table tbDownload, with the columns of
// Bin/Title.xml. Each row carries its record's ordinal (the store's record
// number + 1) in the ordinal column, and the commands find their record by
// that number, so they stay right after the grid was sorted by a column.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;

namespace core {
class TModifier;
}

namespace drovi {

class TfmIndex;
class TColumnConfig;
class TStringGridEx;

// ---- rules of the grid (no window needed) ------------------------------------

/// \brief The value of a column's "fields" that makes it the ordinal column.
inline constexpr std::u16string_view kOrderField = u"%Order%";

/// One record-grid column as Bin/Title.xml gives it.
struct GridColumn {
    std::u16string Title;
    std::u16string Fields;  // the subfield path its cells read, "200$a"
    int Width = 0;
    bool Mergeable = false;
    int Type = 0;   // 1 numeric ("integer" or "price"), 0 text
    int Align = 1;  // 2 centre, 3 right, 1 left
    bool operator==(const GridColumn&) const = default;
};

/// The grid's columns and the one that holds each record's ordinal: the last
/// "%Order%" column, else the first column.
struct GridLayout {
    std::vector<GridColumn> Columns;
    int OrderColumn = 0;
};

/// \brief The layout of the column entries, in their order.
GridLayout GridLayoutFrom(const TColumnConfig& config);

/// \brief Empties the grid and gives it the layout's columns.
void SetupGridColumns(TStringGridEx& grid, const GridLayout& layout);

/// \brief The row of one record as AddRow takes it: each column's subfield
/// value, and the ordinal (recNo + 1) in the ordinal column.
std::u16string GridRowText(const GridLayout& layout, std::u16string_view record, int recNo);

/// \brief Opens the order database `file` on the store, as the grid reads it:
/// SetLogin, Close, SetFileName, LoadTableNames, SetTableName "tbDownload",
/// LoadColumns, Open, First.
void OpenOrderStore(core::TModifier& store, std::u16string_view file);

/// \brief Empties the grid and adds one row per record from the store's
/// current position to its end.
void FillGridFromStore(TStringGridEx& grid, core::TModifier& store, const GridLayout& layout);

/// \brief The store's index of the record shown in `row`, read from the row's
/// ordinal cell (ordinal - 1); -1 when the cell holds no ordinal.
int RecordIndexOfRow(const TStringGridEx& grid, int row, int orderColumn);

/// \brief The order's name shown after "批号：": the file name less its last
/// four characters (".mdb") when it is longer than four characters.
std::u16string OrderNameOf(std::u16string_view fileName);

/// What "修改订数" and "删除" may do with the ticks: nothing unless the
/// current row is ticked and holds a record; refuse when two or more rows
/// are ticked.
enum class TickGuard { kNothing, kSeveral, kCurrentOnly };
TickGuard GuardTicks(const TStringGridEx& grid);

/// \brief What is wrong with an entered quantity, as the box says it: not a
/// whole number (ASCII digits only), negative, or more than the quantity
/// column holds (nine digits); empty when the column can take it.
std::u16string QuantityProblem(std::u16string_view text);

// ---- the record grid of the main window ------------------------------------

class RecordGrid : public QObject {
    Q_OBJECT
public:
    explicit RecordGrid(TfmIndex& window);

    /// \brief Sets up sgData's columns from the window's column layout.
    void SetupColumns();
    /// \brief Opens an order database in the grid. An order file that is not
    /// there is named in a box and the views show the disk again
    /// (OrderFolders::RefuseIfGone); false then.
    bool OpenOrder(const QString& path);
    /// \brief An order the grid may show has changed (checked) or moved
    /// from `was` to `now`: when the grid shows it, it is opened again from
    /// `now`, so the grid shows what the order holds and its commands address
    /// the file where it lies. When no order lies at `now` (it was deleted;
    /// `now` may be empty) the grid lets go of it: no rows, no order name,
    /// and its commands address nothing.
    void OrderChanged(const QString& was, const QString& now);
    /// \brief Lets go of the order shown when its file is no longer on disk.
    void LetGoIfGone();
    /// \brief Empties the grid.
    void Clear();

    /// \brief A double click on the order list (and "详细信息"): opens the
    /// order of the list's current row.
    void sgListDblClick();
    void AddGridRow(std::u16string_view record);
    void ReloadRecordGrid();
    void nuiInputClick();
    void nuiDeleteRecordClick();
    void nuiGridSelectAllClick();

    const GridLayout& Layout() const { return layout_; }

    // Items of mnuGrid, in order (a separator after "修改订数").
    QAction* nuiInput = nullptr;
    QAction* nuiDeleteRecord = nullptr;
    QAction* nuiGridSelectAll = nullptr;

private:
    /// The record index of the current row when exactly that row is ticked;
    /// shows the refusal for several ticked rows.
    std::optional<int> SingleTickedRecord(const QString& refusal) const;
    /// The order file the grid shows; empty when none.
    QString ShownOrderPath() const;
    /// True, after telling the user, when the order shown is being uploaded:
    /// the order filed must be the order sent.
    bool RefuseWhileUploading() const;

    /// Empties the rows, the order name and the store, keeping the columns.
    void ForgetOrder();

    TfmIndex& window_;
    GridLayout layout_;
};

}  // namespace drovi
