// Paints the grid's data cells: alignment, row colours, the tick highlight,
// check boxes in the tick column and row images in the image column.
#pragma once

#include <QIcon>
#include <QList>
#include <QStyledItemDelegate>

#include "client/workbench/grid/stringgridex.h"

namespace drovi {

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    GridDelegate(const TStringGridEx& grid, const QList<QIcon>& images, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    void PaintCell(QPainter* painter, const QStyleOptionViewItem& option,
                   const QModelIndex& index) const;

    const TStringGridEx& grid_;
    const QList<QIcon>& images_;
};

/// \brief 0xRRGGBB as a QColor.
QColor ToQColor(TColor color);

}  // namespace drovi
