// The item model that shows a TStringGridEx in a QTableView: the grid's data
// rows 1..n are the table's rows 0..n-1 and its row 0 gives the header
// captions.
#pragma once

#include <QAbstractTableModel>

#include "client/workbench/grid/stringgridex.h"

namespace drovi {

class GridTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    GridTableModel(const TStringGridEx& grid, QObject* parent);

    /// \brief Takes over the grid's current row and column counts.
    void Refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const TStringGridEx& grid_;
    // Counts as last announced to the views; the grid may already differ until
    // the next Refresh.
    int rows_ = 0;
    int cols_ = 0;
};

}  // namespace drovi
