/*
 * Draws the grid's column captions and sort marks and passes mouse events on to a handler. The
 * style paints just the empty section; caption and mark are placed by the layout functions and
 * painted here from grid row 0 and the column's info. The mouse methods share OnResizeHandle,
 * which keeps presses and double-clicks meant for resizing away from the handler. Painting and
 * mouse methods catch exceptions so that none passes through Qt.
 */
#include "client/workbench/grid/gridheader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QtDebug>
#include <exception>

#include "client/workbench/grid/celllayout.h"
#include "client/workbench/grid/celltext.h"
#include "client/workbench/grid/griddelegate.h"

namespace drovi {

GridHeader::GridHeader(const TStringGridEx& grid, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), grid_(grid) {
    // Qt's own section clicks are switched off; clicks reach the grid through handler_ instead.
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
}

void GridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    try {
        PaintHeaderCell(painter, rect, logicalIndex);
    } catch (const std::exception& e) {
        qCritical() << "grid header painting failed:" << e.what();
    } catch (...) {
        qCritical() << "grid header painting failed";
    }
}

void GridHeader::PaintHeaderCell(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid())
        return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    // With no text and no indicator, the style draws only the section's background and frame, and
    // nothing appears twice.
    opt.text.clear();
    opt.sortIndicator = QStyleOptionHeader::None;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);

    // The cell without the grid line, as the grid's own cells are measured.
    const layout::Rect cell{rect.left(), rect.top(), rect.left() + rect.width() - 1,
                            rect.top() + rect.height() - 1};
    const TColInfo& info = grid_.ColInfo(logicalIndex);
    // The caption is drawn whole, beside the sort mark when there is one.
    const int markRoom = info.ShowMark != 0 ? 18 : 0;
    // In a cell 99 wide with a mark, the caption may take 73 pixels. HeaderText then starts it at
    // 8, so it ends at 81, exactly where the strip begins. Changing one of these numbers means
    // checking the others, or the strip will cover the caption's end.
    const CellText caption =
        FitCellText(font(), QString::fromStdU16String(grid_.Cell(logicalIndex, 0)),
                    cell.Width() - 8 - markRoom, cell.Height() - 2);
    const layout::Point at =
        layout::HeaderText(cell, caption.width, caption.height, info.ShowMark != 0);

    painter->save();
    painter->setClipRect(QRect(cell.Left, cell.Top, cell.Width(), cell.Height()));
    painter->setPen(palette().color(QPalette::ButtonText));
    DrawCellText(*painter, caption, at.X, at.Y);
    if (info.ShowMark) {
        const layout::SortMark mark = layout::SortMarkFor(cell, info.SortDir);
        painter->fillRect(
            QRect(mark.Strip.Left, mark.Strip.Top, mark.Strip.Width(), mark.Strip.Height()),
            palette().color(QPalette::Button));
        painter->setBrush(Qt::NoBrush);
        // The order of the strokes matters where their ends meet, as later ones paint over earlier
        // ones.
        for (const layout::Stroke& s : mark.Strokes) {
            painter->setPen(QPen(ToQColor(s.Color), 1));
            if (s.Shape == layout::Stroke::kEllipse) {
                painter->drawEllipse(
                    QRect(s.From.X, s.From.Y, s.To.X - s.From.X, s.To.Y - s.From.Y));
            } else {
                painter->drawLine(s.From.X, s.From.Y, s.To.X, s.To.Y);
            }
        }
    }
    painter->restore();
}

// Looks up the sections on both sides of the position; different ones mean that an edge lies
// between. With a margin of 4 and a wide section starting at x = 100, positions 96 to 103 count.
// The last section's right edge counts too, since the lookup beyond it gives -1, but a position
// before the first section doesn't.
bool GridHeader::OnResizeHandle(const QPoint& pos) const {
    const int margin = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int left = logicalIndexAt(pos.x() - margin);
    const int right = logicalIndexAt(pos.x() + margin);
    return left != right && left >= 0;
}

void GridHeader::mousePressEvent(QMouseEvent* event) {
    try {
        // The base class goes first, since it starts the column resize when the press is on a
        // handle.
        QHeaderView::mousePressEvent(event);
        if (handler_ && !OnResizeHandle(event->position().toPoint()))
            handler_(MouseKind::kPress, event);
    } catch (const std::exception& e) {
        qCritical() << "grid header press:" << e.what();
    } catch (...) {
        qCritical() << "grid header press failed";
    }
}

void GridHeader::mouseReleaseEvent(QMouseEvent* event) {
    try {
        QHeaderView::mouseReleaseEvent(event);
        // Releases aren't filtered: the one that ends a column resize arrives here as well,
        // without a press before it, so the handler must cope with that.
        if (handler_)
            handler_(MouseKind::kRelease, event);
    } catch (const std::exception& e) {
        qCritical() << "grid header release:" << e.what();
    } catch (...) {
        qCritical() << "grid header release failed";
    }
}

void GridHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    try {
        // A double-click on a resize handle only fits the column to its texts.
        if (OnResizeHandle(event->position().toPoint())) {
            QHeaderView::mouseDoubleClickEvent(event);
            return;
        }
        // Away from a handle the base class isn't called, and the double-click belongs to the
        // handler alone.
        if (handler_)
            handler_(MouseKind::kDoubleClick, event);
    } catch (const std::exception& e) {
        qCritical() << "grid header double-click:" << e.what();
    } catch (...) {
        qCritical() << "grid header double-click failed";
    }
}

}  // namespace drovi
