// StringGridView: the grid control on screen. A QTableView over a
// TStringGridEx; the view only shows the grid and turns Qt's input into the
// grid's pointer, key and wheel events, so every rule lives in the model.
#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>

#include "client/workbench/grid/stringgridex.h"

class QMenu;
class QAction;

namespace drovi {

class GridDelegate;
class GridHeader;
class GridTableModel;

class StringGridView : public QTableView {
    Q_OBJECT

public:
    explicit StringGridView(QWidget* parent = nullptr);
    ~StringGridView() override;

    TStringGridEx& Grid() { return *grid_; }
    const TStringGridEx& Grid() const { return *grid_; }

    /// \brief Copies the images; the image column draws them by row.
    void SetImageList(const QList<QIcon>& images);
    const QList<QIcon>& ImageList() const { return images_; }

    /// \brief The built-in popup menu, shown on a right click while the grid's
    /// DefaultMenu is set.
    QMenu* DefaultPopupMenu() const { return menu_; }

    /// \brief Turns the built-in popup menu on, or off together with any
    /// other popup menu.
    void SetDefaultMenu(bool on);

    /// \brief A popup menu of the window's own (not owned) in place of the
    /// built-in one; nullptr for none.
    void SetPopupMenu(QMenu* menu);

    /// \brief Asks for the value of "enter a new value"; nothing when cancelled.
    /// An input box at first; tests put their own answer in.
    std::function<std::optional<QString>()> AskNewValue;

    /// \brief Brings the table up to date with the grid now instead of at the
    /// next turn of the event loop.
    void Sync();

signals:
    /// \brief The grid's double-click handler ran (its OnCellDblClick, unless a
    /// caller replaced that).
    void cellDoubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    enum class Source { kViewport, kHeader };
    void OnGridChange(GridChange change);
    void ScheduleSync();
    void SyncScroll();
    void ShowCurrent(bool scroll);
    void Mouse(Source source, int kind, QMouseEvent* event);
    void BuildDefaultMenu();
    void LoadStatusIcons();

    std::unique_ptr<TStringGridEx> grid_;
    QList<QIcon> images_;
    GridTableModel* model_ = nullptr;
    GridHeader* header_ = nullptr;
    GridDelegate* delegate_ = nullptr;
    QMenu* menu_ = nullptr;
    QPointer<QMenu> popupMenu_;
    bool syncPending_ = false;
    bool resetPending_ = false;
    bool syncing_ = false;
    int wheelRest_ = 0;
    int xShift_ = 0;
    int yShift_ = 0;
};

}  // namespace drovi
