// The grid's header row: captions placed as the grid places them and the
// sort marks at the right edge; mouse input goes on to the grid.
#pragma once

#include <QHeaderView>
#include <functional>

#include "client/workbench/grid/stringgridex.h"

namespace drovi {

class GridHeader : public QHeaderView {
    Q_OBJECT

public:
    enum class MouseKind { kPress, kRelease, kDoubleClick };
    using MouseHandler = std::function<void(MouseKind, QMouseEvent*)>;

    GridHeader(const TStringGridEx& grid, QWidget* parent);

    /// \brief Receives presses, releases and double-clicks that are not on a
    /// section's resize handle.
    void SetMouseHandler(MouseHandler handler) { handler_ = std::move(handler); }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void PaintHeaderCell(QPainter* painter, const QRect& rect, int logicalIndex) const;
    bool OnResizeHandle(const QPoint& pos) const;

    const TStringGridEx& grid_;
    MouseHandler handler_;
};

}  // namespace drovi
