/*
 * Paints one data cell at a time from the grid's own data, using the model index only for its
 * position. PaintCell fills the background, fits and draws the text, then lays the check box or
 * the row image over it. The colours come from the row's info unless the row is highlighted, and
 * the positions come from the layout functions.
 */
#include "client/workbench/grid/griddelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtDebug>
#include <exception>

#include "client/workbench/grid/celllayout.h"
#include "client/workbench/grid/celltext.h"

namespace drovi {
namespace {

// Room kept around a cell's text: 4 pixels before it and 2 after (the
// grid's own placements), and 1 above and below.
constexpr int kTextMarginsX = 6;
constexpr int kTextMarginsY = 2;

}  // namespace

// 0xFF8000 gives red 255, green 128 and blue 0; bits above the lowest 24 are ignored.
QColor ToQColor(TColor color) {
    return QColor::fromRgb((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

// Both the grid and the image list are held by reference: they must outlive the delegate, and
// changes to them show at the next paint.
GridDelegate::GridDelegate(const TStringGridEx& grid, const QList<QIcon>& images, QObject* parent)
    : QStyledItemDelegate(parent), grid_(grid), images_(images) {}

// Exceptions end here, because they must not travel through Qt's event handling; a failed cell is
// logged.
void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    try {
        PaintCell(painter, option, index);
    } catch (const std::exception& e) {
        qCritical() << "grid cell painting failed:" << e.what();
    } catch (...) {
        qCritical() << "grid cell painting failed";
    }
}

void GridDelegate::PaintCell(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // Grid row 0 holds the captions that the header paints, so model row 0 is grid row 1.
    const int row = index.row() + 1;
    const int col = index.column();
    if (row >= grid_.RowCount() || col >= grid_.ColCount())
        return;
    const TRowInfo& info = grid_.RowInfo(row);
    const QRect& r = option.rect;
    // The edges are computed from the width and height because QRect::right() and bottom() are
    // inclusive: with left 10 and width 50, right() is 59, while the layout expects 60.
    const layout::Rect cell{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};

    // Without check boxes the ticks are the selection and are highlighted;
    // with them the highlight follows the current row.
    const bool highlighted = grid_.ShowTick() ? row == grid_.Row() : info.Ticked;
    const QColor back = highlighted ? option.palette.color(QPalette::Active, QPalette::Highlight)
                                    : ToQColor(info.BackColor);
    const QColor fore = highlighted ? ToQColor(layout::kHighlightText) : ToQColor(info.FontColor);

    painter->save();
    painter->setClipRect(r);
    painter->fillRect(r, back);

    // The text is drawn whole: in a font that fits the row and the column.
    const CellText text = FitCellText(option.font, QString::fromStdU16String(grid_.Cell(col, row)),
                                      cell.Width() - kTextMarginsX, cell.Height() - kTextMarginsY);
    // Takes the size of the fitted text, which may be drawn in a smaller font or cut, not that of
    // the original.
    const layout::Point at =
        layout::DataText(cell, grid_.ColInfo(col).Align, grid_.VAlign(), text.width, text.height);
    painter->setPen(fore);
    DrawCellText(*painter, text, at.X, at.Y);

    const layout::Rect box = layout::Box(cell);
    const QWidget* widget = option.widget;
    // An option may come without a widget; the application's style then draws the check box.
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (grid_.ShowTick() && col == grid_.TickCol()) {
        QStyleOptionButton check;
        check.rect = QRect(box.Left, box.Top, box.Width(), box.Height());
        check.state = QStyle::State_Enabled | (info.Ticked ? QStyle::State_On : QStyle::State_Off);
        check.palette = option.palette;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, widget);
    }
    if (col == grid_.ImageCol() && !images_.isEmpty()) {
        // Filling again covers the text and a check box drawn before, so an image column shows
        // just its image. A row whose index is outside the list gets an empty cell, but with no
        // images at all the text stays.
        painter->fillRect(r, back);
        if (info.ImageIndex >= 0 && info.ImageIndex < images_.size()) {
            images_[info.ImageIndex].paint(painter, QRect(box.Left, box.Top, 16, 16));
        }
    }
    painter->restore();
}

}  // namespace drovi
