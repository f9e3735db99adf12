/*
 * Answers the table view's questions straight from the grid and stores no cell text of its own.
 * The announced counts change only inside a model reset in Refresh, so the view has to call that
 * after the grid changes size.
 */
#include "client/workbench/grid/gridtablemodel.h"

namespace drovi {

GridTableModel::GridTableModel(const TStringGridEx& grid, QObject* parent)
    : QAbstractTableModel(parent),
      grid_(grid),
      rows_(grid.RowCount() - 1),
      cols_(grid.ColCount()) {}

void GridTableModel::Refresh() {
    // The counts must change between begin and end, so that views drop their old indexes with
    // them.
    beginResetModel();
    rows_ = grid_.RowCount() - 1;
    cols_ = grid_.ColCount();
    endResetModel();
}

int GridTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : rows_;
}

int GridTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const int row = index.row() + 1;
    // The grid may have shrunk since the last Refresh, so an index within the announced counts can
    // still be out of range.
    if (row >= grid_.RowCount() || index.column() >= grid_.ColCount())
        return {};
    return QString::fromStdU16String(grid_.Cell(index.column(), row));
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section < 0 || section >= grid_.ColCount())
        return {};
    return QString::fromStdU16String(grid_.Cell(section, 0));
}

Qt::ItemFlags GridTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace drovi
