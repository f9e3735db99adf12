/*
 * Shows the grid in a table view and passes Qt's input on to it. Changes come back through
 * OnGridChange: repaints happen at once, while size and geometry changes are gathered into one
 * queued Sync that brings the model and section sizes up to date. Each mouse, key and wheel
 * handler first runs a pending Sync, then SyncScroll, so that the grid judges the input by the
 * layout and scroll position on screen. Afterwards ShowCurrent makes the table's current index
 * follow the grid's cell.
 */
#include "client/workbench/grid/gridview.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QtDebug>
#include <exception>

#include "client/workbench/grid/griddelegate.h"
#include "client/workbench/grid/gridheader.h"
#include "client/workbench/grid/gridtablemodel.h"

namespace drovi {

namespace {

TShiftState ShiftOf(Qt::KeyboardModifiers mods) {
    TShiftState shift = 0;
    if (mods & Qt::ShiftModifier)
        shift |= ssShift;
    if (mods & Qt::ControlModifier)
        shift |= ssCtrl;
    if (mods & Qt::AltModifier)
        shift |= ssAlt;
    return shift;
}

// Buttons the grid does not know give no value, and Mouse drops their events.
std::optional<TMouseButton> ButtonOf(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return TMouseButton::mbLeft;
        case Qt::RightButton:
            return TMouseButton::mbRight;
        case Qt::MiddleButton:
            return TMouseButton::mbMiddle;
        default:
            return std::nullopt;
    }
}

GridKey KeyOf(int key) {
    switch (key) {
        case Qt::Key_Up:
            return GridKey::kUp;
        case Qt::Key_Down:
            return GridKey::kDown;
        case Qt::Key_Left:
            return GridKey::kLeft;
        case Qt::Key_Right:
            return GridKey::kRight;
        case Qt::Key_PageUp:
            return GridKey::kPageUp;
        case Qt::Key_PageDown:
            return GridKey::kPageDown;
        case Qt::Key_Home:
            return GridKey::kHome;
        case Qt::Key_End:
            return GridKey::kEnd;
        default:
            return GridKey::kOther;
    }
}

// Every Qt handler of the grid runs its work through here, so that nothing
// thrown inside reaches the event loop.
template <class F>
void Guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        qCritical() << "grid" << what << "failed:" << e.what();
    } catch (...) {
        qCritical() << "grid" << what << "failed";
    }
}

// Plain enumerators, because Mouse takes its kind as an int.
enum MouseKind { kPress, kRelease, kDouble };

}  // namespace

StringGridView::StringGridView(QWidget* parent)
    : QTableView(parent), grid_(std::make_unique<TStringGridEx>()) {
    grid_->SetTextMeasure([this](std::u16string_view text) {
        // Captions are measured as the header draws them.
        return QFontMetrics(header_ ? header_->font() : font())
            .horizontalAdvance(QString::fromStdU16String(std::u16string(text)));
    });
    // These handlers can run during later calls into the grid, so they capture the view and the
    // destructor takes them off again.
    grid_->OnChange = [this](GridChange change) { OnGridChange(change); };
    grid_->OnCellDblClick = [this](TStringGridEx&) { emit cellDoubleClicked(); };

    model_ = new GridTableModel(*grid_, this);
    header_ = new GridHeader(*grid_, this);
    delegate_ = new GridDelegate(*grid_, images_, this);
    setHorizontalHeader(header_);
    setModel(model_);
    setItemDelegate(delegate_);
    header_->SetMouseHandler([this](GridHeader::MouseKind kind, QMouseEvent* event) {
        const int k = kind == GridHeader::MouseKind::kPress     ? kPress
                      : kind == GridHeader::MouseKind::kRelease ? kRelease
                                                                : kDouble;
        Mouse(Source::kHeader, k, event);
    });

    header_->setMinimumSectionSize(1);  // a column of width 0 is hidden
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The grid counts its scroll position in whole columns and rows, so the table scrolls by items
    // too.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    // Otherwise the table would scroll by itself whenever its current index changes; ShowCurrent
    // decides that instead.
    setAutoScroll(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);  // Tab leaves the grid; only the grid moves its cell
    setMouseTracking(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);

    AskNewValue = [this]() -> std::optional<QString> {
        bool ok = false;
        const QString answer =
            QInputDialog::getText(this, QStringLiteral("新值"), QStringLiteral("请输入新值:"),
                                  QLineEdit::Normal, QString(), &ok);
        // Cancel gives no value and OK on an empty box gives an empty string; the menu ignores
        // both.
        if (!ok)
            return std::nullopt;
        return answer;
    };

    connect(header_, &QHeaderView::sectionResized, this, [this](int col, int, int size) {
        // Sync resizes sections itself, and those changes come from the grid and must not be
        // written back to it. Only a resize from elsewhere, such as a drag of the handle, passes,
        // less the grid line that the section size includes.
        if (!syncing_)
            Guarded("column resize",
                    [&] { grid_->SetColWidth(col, size - TStringGridEx::kGridLineWidth); });
    });

    LoadStatusIcons();
    BuildDefaultMenu();
    // Makes the first Sync include the model reset.
    resetPending_ = true;
    Sync();
}

StringGridView::~StringGridView() {
    grid_->OnChange = nullptr;
    grid_->OnCellDblClick = nullptr;
}

// Images 0 to 4 of the grid's own list: normal, confirmed, hand, paused,
// error, from the desktop theme with the style's standard icons behind it.
void StringGridView::LoadStatusIcons() {
    const struct {
        const char* themeName;
        QStyle::StandardPixmap fallback;
    } icons[] = {
        {"text-x-generic", QStyle::SP_FileIcon},
        {"emblem-default", QStyle::SP_DialogApplyButton},
        {"dialog-warning", QStyle::SP_MessageBoxWarning},
        {"media-playback-pause", QStyle::SP_MediaPause},
        {"dialog-error", QStyle::SP_MessageBoxCritical},
    };
    QList<QIcon> list;
    for (const auto& icon : icons) {
        const QIcon found = QIcon::fromTheme(QString::fromLatin1(icon.themeName),
                                             style()->standardIcon(icon.fallback));
        if (!found.isNull())
            list.push_back(found);
    }
    SetImageList(list);
}

void StringGridView::SetImageList(const QList<QIcon>& images) {
    images_ = images;
    // The grid learns only the number of images; the icons stay with the view.
    grid_->SetImageCount(static_cast<int>(images_.size()));
}

void StringGridView::BuildDefaultMenu() {
    menu_ = new QMenu(this);
    QMenu* setValue = menu_->addMenu(QStringLiteral("统一当前列值"));
    QAction* take = setValue->addAction(QStringLiteral("取当前单元格值"));
    QAction* custom = setValue->addAction(QStringLiteral("自定义新值"));
    QAction* merge = menu_->addAction(QStringLiteral("合并到当前行"));
    connect(take, &QAction::triggered, this,
            [this] { Guarded("menu", [&] { grid_->TakePressedCellValue(); }); });
    connect(custom, &QAction::triggered, this, [this] {
        Guarded("menu", [&] {
            // Checked before asking, so no input box opens when there is no pressed cell to take
            // the answer.
            if (!grid_->CanAskPressedValue() || !AskNewValue)
                return;
            const std::optional<QString> answer = AskNewValue();
            if (answer && !answer->isEmpty())
                grid_->SetPressedColumnValue(answer->toStdU16String());
        });
    });
    connect(merge, &QAction::triggered, this,
            [this] { Guarded("menu", [&] { grid_->MergeIntoPressedRow(); }); });
}

void StringGridView::SetDefaultMenu(bool on) {
    grid_->SetDefaultMenu(on);
    // With the window's own menu dropped, turning the default menu off leaves no popup menu at
    // all.
    popupMenu_ = nullptr;
}

void StringGridView::SetPopupMenu(QMenu* menu) {
    grid_->SetDefaultMenu(false);
    popupMenu_ = menu;
}

void StringGridView::OnGridChange(GridChange change) {
    switch (change) {
        case GridChange::kSize:
            resetPending_ = true;
            ScheduleSync();
            break;
        case GridChange::kGeometry:
            ScheduleSync();
            break;
        case GridChange::kRepaint:
            // While a reset is pending the model still has the old counts, and the grid's current
            // cell may have no index in it. Sync shows the current cell once the counts agree.
            if (!resetPending_)
                ShowCurrent(false);
            viewport()->update();
            header_->viewport()->update();
            break;
    }
}

// Many changes in one turn of the event loop cost one refresh: adding 100 rows in a loop queues a
// single Sync. Since this is the context object, Qt drops the queued call if the view is destroyed
// first.
void StringGridView::ScheduleSync() {
    if (syncPending_)
        return;
    syncPending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { Guarded("refresh", [&] { Sync(); }); }, Qt::QueuedConnection);
}

void StringGridView::Sync() {
    // Cleared first, so a change reported while the work below runs can queue another refresh.
    // After a direct call, a Sync queued earlier still runs and repeats the work.
    syncPending_ = false;
    syncing_ = true;
    // The reset must come before the sizes, because the headers only have sections for the counts
    // the model has announced.
    if (resetPending_) {
        resetPending_ = false;
        model_->Refresh();
    }
    // Qt's sections include the grid line; the grid's widths and heights do not.
    const int line = TStringGridEx::kGridLineWidth;
    for (int c = 0; c < grid_->ColCount() && c < header_->count(); ++c) {
        if (header_->sectionSize(c) != grid_->ColWidth(c) + line)
            header_->resizeSection(c, grid_->ColWidth(c) + line);
    }
    header_->setFixedHeight(grid_->RowHeightOf(0) + line);
    const int rows = grid_->RowCount();
    bool uniform = true;
    for (int r = 2; r < rows && uniform; ++r)
        uniform = grid_->RowHeightOf(r) == grid_->RowHeightOf(1);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(grid_->RowHeightOf(1) + line);
    // Heights can differ between rows, for instance when rows are added after SetRowHeight, since
    // new rows start with the default height. Then each row is set on its own.
    if (!uniform) {
        for (int r = 1; r < rows && r - 1 < model_->rowCount(); ++r)
            setRowHeight(r - 1, grid_->RowHeightOf(r) + line);
    }
    syncing_ = false;
    ShowCurrent(false);
    viewport()->update();
    header_->viewport()->update();
}

// The grid counts pixels from the left edge of its first visible column and
// the top of its first visible data row, while the table may show those only
// in part (scrolled to the end, the last column and row sit flush with the
// far edge); the shifts turn the table's pixels into the grid's.
void StringGridView::SyncScroll() {
    // columnAt and rowAt give -1 when nothing lies at the edge; that becomes the first column or
    // row.
    const int left = std::max(columnAt(0), 0);
    const int top = std::max(rowAt(0), 0);
    grid_->SetLeftCol(left);
    grid_->SetTopRow(top + 1);
    // If the first visible column starts 15 pixels left of the edge, its viewport position is -15
    // and the shift 15, so a click at x = 10 counts as 25 pixels into that column.
    xShift_ = left < model_->columnCount() ? -columnViewportPosition(left) : 0;
    yShift_ = top < model_->rowCount() ? -rowViewportPosition(top) : 0;
    const int rowHeight = grid_->RowHeightOf(1) + TStringGridEx::kGridLineWidth;
    // Whole rows only; this is the distance Page Up and Page Down move.
    grid_->SetVisibleRowCount(rowHeight > 0 ? viewport()->height() / rowHeight : 1);
}

void StringGridView::ShowCurrent(bool scroll) {
    const QModelIndex current = model_->index(grid_->Row() - 1, grid_->Col());
    if (!current.isValid())
        return;
    if (selectionModel() && selectionModel()->currentIndex() != current) {
        // NoUpdate moves the current index without touching the selection.
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    if (scroll)
        scrollTo(current);
}

void StringGridView::Mouse(Source source, int kind, QMouseEvent* event) {
    Guarded("mouse", [&] {
        // Pending changes are applied first, so that positions are measured on the layout the grid
        // already has.
        if (syncPending_)
            Sync();
        SyncScroll();
        const std::optional<TMouseButton> button = ButtonOf(event->button());
        if (!button)
            return;
        // Grid client pixels: the header row starts at y = 0 above the rows.
        const QPoint pos = event->position().toPoint();
        const int x = pos.x() + xShift_;
        // Viewport positions start below the header, so its height is added: with a header of 25
        // pixels and no shift, y = 10 becomes 35.
        const int y = source == Source::kHeader ? pos.y() : pos.y() + header_->height() + yShift_;
        const TShiftState shift = ShiftOf(event->modifiers());
        if (kind == kPress) {
            grid_->MouseDown(*button, shift, x, y);
        } else if (kind == kRelease) {
            grid_->MouseUp(*button, shift, x, y);
        } else {
            // The double-click handler runs before the press with ssDouble and relies on the
            // current cell, which the first press of the pair has already set.
            if (*button == TMouseButton::mbLeft)
                grid_->DblClick();
            grid_->MouseDown(*button, shift | ssDouble, x, y);
        }
        // A handler may have added or deleted rows; the model must match before ShowCurrent asks
        // it for an index.
        if (syncPending_)
            Sync();
        // No scrolling after a click, so the rows stay put under the pointer.
        ShowCurrent(false);
        event->accept();
    });
}

// The base class is not called here or in the other mouse handlers; its own handling of the
// current cell and drags would compete with the grid's.
void StringGridView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    Mouse(Source::kViewport, kPress, event);
}

void StringGridView::mouseReleaseEvent(QMouseEvent* event) {
    Mouse(Source::kViewport, kRelease, event);
}

void StringGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    Mouse(Source::kViewport, kDouble, event);
}

void StringGridView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void StringGridView::keyPressEvent(QKeyEvent* event) {
    Guarded("key", [&] {
        if (syncPending_)
            Sync();
        SyncScroll();
        const GridKey key = KeyOf(event->key());
        TShiftState shift = ShiftOf(event->modifiers());
        if (event->key() == Qt::Key_Shift)
            shift |= ssShift;  // some systems report it only after the press
        grid_->KeyDown(key, shift);
        if (syncPending_)
            Sync();
        // Only keys the grid acts on scroll the current cell into view.
        ShowCurrent(key != GridKey::kOther);
        if (key == GridKey::kOther) {
            event->ignore();  // shortcuts of the window around us
        } else {
            event->accept();
        }
    });
}

// The wheel moves the grid's current row, and the table scrolls only as far as needed to show it.
void StringGridView::wheelEvent(QWheelEvent* event) {
    Guarded("wheel", [&] {
        if (syncPending_)
            Sync();
        SyncScroll();
        // Qt reports 120 units for one wheel notch, and finer devices send less. The rest is
        // carried over: three events of 50 make 150, which is one step up with 30 left.
        wheelRest_ += event->angleDelta().y();
        const TShiftState shift = ShiftOf(event->modifiers());
        while (wheelRest_ >= 120) {
            wheelRest_ -= 120;
            grid_->MouseWheelUp(shift);
        }
        while (wheelRest_ <= -120) {
            wheelRest_ += 120;
            grid_->MouseWheelDown(shift);
        }
        ShowCurrent(true);
        event->accept();
    });
}

void StringGridView::contextMenuEvent(QContextMenuEvent* event) {
    Guarded("popup menu", [&] {
        // popupMenu_ becomes null by itself when its owner deletes the menu, so a menu that is
        // gone counts as none.
        QMenu* menu = grid_->DefaultMenu() ? menu_ : popupMenu_.data();
        if (!menu) {
            event->ignore();
            return;
        }
        menu->exec(event->globalPos());
        event->accept();
    });
}

}  // namespace drovi
