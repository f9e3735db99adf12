// The Qt view's wiring: input reaches the grid's rules and the grid's state
// reaches the screen.
#include "client/workbench/grid/gridview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "client/workbench/grid/celltext.h"
#include "client/workbench/grid/tests/grid_fixture.h"
#include "platform/tests/temp_dir.h"

namespace drovi {
namespace {

using testing::Column;
using testing::Fill;
using testing::Ticked;
using V = std::vector<std::u16string>;
using Rows = std::vector<int>;

// Gives each test its own shown view with four rows, and maps grid positions to pixels for
// synthetic input.
class GridViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One process can hold one QApplication, so an existing instance is reused.
        if (!QApplication::instance()) {
            platform::testing::UseOwnRuntimeDir();
            // QApplication keeps using argc and argv after its constructor returns, so they must
            // outlive this function.
            static int argc = 1;
            static char name[] = "drovi_grid_tests";
            static char* argv[] = {name, nullptr};
            // Never destroyed: Qt's own globals are gone by the time statics are.
            new QApplication(argc, argv);
        }
    }

    // The window must be exposed before tests ask for pixel positions or send clicks. Changes made
    // directly on the grid reach the widget through Sync, which is why it comes last here and
    // follows later direct changes.
    void SetUp() override {
        view_ = std::make_unique<StringGridView>();
        Fill(view_->Grid(), {u"Id", u"Name", u"Qty"},
             {{u"r1", u"b", u"1"}, {u"r2", u"c", u"2"}, {u"r3", u"a", u"3"}, {u"r4", u"d", u"4"}});
        view_->Grid().SetColType(2, 1);
        view_->Grid().SetMergeable(2, true);
        view_->resize(400, 300);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        view_->Sync();
    }

    // Takes the row as the grid counts it, with data from 1, while the model has no caption row
    // and starts at 0. The point is in viewport coordinates and so allows for scrolling.
    QPoint CellCentre(int row, int col) {
        return view_->visualRect(view_->model()->index(row - 1, col)).center();
    }

    // The point belongs to the header's own viewport, so clicks using it must be sent there and
    // not to the table's viewport.
    QPoint HeaderCentre(int col) {
        QHeaderView* header = view_->horizontalHeader();
        return {header->sectionViewportPosition(col) + header->sectionSize(col) / 2,
                header->height() / 2};
    }

    // Looks an action up by its exact text and returns null when none matches.
    QAction* MenuAction(const QString& text) {
        for (QAction* action : view_->DefaultPopupMenu()->findChildren<QAction*>()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // Sends a context-menu request and returns the menu that opened, closing it.
    QWidget* MenuShownOnRightClick() {
        QWidget* shown = nullptr;
        // Queued before the event is sent, because a menu that runs its own event loop would block
        // sendEvent until something closes it. If the menu does not block, or none opens,
        // processEvents below runs the timer, so it fires before the captured local goes out of
        // scope.
        QTimer::singleShot(0, [&] {
            shown = QApplication::activePopupWidget();
            if (shown)
                shown->close();
        });
        const QPoint at = CellCentre(1, 1);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view_->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view_->viewport(), &event);
        QApplication::processEvents();
        return shown;
    }

    std::unique_ptr<StringGridView> view_;
};

// A plain click selects one row, Ctrl adds another, and the Down key goes from the current row 1
// to row 2 and replaces the selection. The view's current index follows, one lower than the grid's
// row.
TEST_F(GridViewTest, ClicksTickRows) {
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, CellCentre(3, 1));
    EXPECT_EQ(Ticked(view_->Grid()), (Rows{3}));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(1, 0));
    EXPECT_EQ(Ticked(view_->Grid()), (Rows{1, 3}));
    QTest::keyClick(view_.get(), Qt::Key_Down);
    EXPECT_EQ(Ticked(view_->Grid()), (Rows{2}));
    EXPECT_EQ(view_->currentIndex().row(), 1);

    // The highlight of a ticked row and the colour of another row reach the screen.
    view_->Grid().SetRowColors(4, kBlack, 0x00FF00);
    view_->Sync();
    const QImage shot = view_->viewport()->grab().toImage();
    // Samples 20 pixels right of the centre to read the background and not the digit in the cell.
    EXPECT_EQ(shot.pixelColor(CellCentre(2, 2) + QPoint(20, 0)),
              view_->palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(shot.pixelColor(CellCentre(4, 2) + QPoint(20, 0)), QColor(0, 255, 0));
}

// Uses the header's viewport, since the captions are not part of the table's cells. The second
// double-click reverses the order.
TEST_F(GridViewTest, HeaderDoubleClickSorts) {
    QWidget* header = view_->horizontalHeader()->viewport();
    QTest::mouseDClick(header, Qt::LeftButton, {}, HeaderCentre(1));
    EXPECT_EQ(Column(view_->Grid(), 1), (V{u"a", u"b", u"c", u"d"}));
    EXPECT_TRUE(view_->Grid().HeaderHit());
    EXPECT_EQ(view_->Grid().ColInfo(1).SortDir, 1);
    QTest::mouseDClick(header, Qt::LeftButton, {}, HeaderCentre(1));
    EXPECT_EQ(Column(view_->Grid(), 1), (V{u"d", u"c", u"b", u"a"}));
    // Model row 0 is the first data row; the captions come from headerData.
    EXPECT_EQ(view_->model()->data(view_->model()->index(0, 1)).toString(), QStringLiteral("d"));
    EXPECT_EQ(view_->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
}

TEST_F(GridViewTest, PopupMenuMergesAndSetsValues) {
    view_->Grid().SetDefaultMenu(true);
    ASSERT_NE(MenuAction(QStringLiteral("统一当前列值")), nullptr);
    ASSERT_NE(MenuAction(QStringLiteral("取当前单元格值")), nullptr);

    // Ticks rows 2 and 4, then right-clicks Qty in row 4. That press keeps both ticks and chooses
    // the column and target row for the actions below.
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, CellCentre(2, 0));
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(4, 0));
    QTest::mouseClick(view_->viewport(), Qt::RightButton, {}, CellCentre(4, 2));
    int asked = 0;
    // Supplies the answer in place of the user, and the counter proves that the action asks
    // exactly once.
    view_->AskNewValue = [&]() -> std::optional<QString> {
        ++asked;
        return QStringLiteral("5");
    };
    MenuAction(QStringLiteral("自定义新值"))->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Column(view_->Grid(), 2), (V{u"1", u"5", u"3", u"5"}));

    // Both ticked rows now hold 5, so row 4 gets 10. With r2 removed the merged row becomes row 3,
    // and after Sync the model reports three rows too.
    MenuAction(QStringLiteral("合并到当前行"))->trigger();
    view_->Sync();
    EXPECT_EQ(Column(view_->Grid(), 0), (V{u"r1", u"r3", u"r4"}));
    EXPECT_EQ(Column(view_->Grid(), 2), (V{u"1", u"3", u"10"}));
    EXPECT_EQ(Ticked(view_->Grid()), (Rows{3}));
    EXPECT_EQ(view_->model()->rowCount(), 3);

    // No value means no answer was given, and the cells must then stay as they are.
    view_->AskNewValue = [&]() -> std::optional<QString> { return std::nullopt; };
    MenuAction(QStringLiteral("自定义新值"))->trigger();
    EXPECT_EQ(Column(view_->Grid(), 2), (V{u"1", u"3", u"10"}));
}

// Clicks must be translated with the scroll offsets, or they would tick rows that are not under
// the pointer.
TEST_F(GridViewTest, ScrolledClicksHitTheRowsOnScreen) {
    for (int i = 5; i <= 40; ++i)
        view_->Grid().AddRow(u"r" + QString::number(i).toStdU16String());
    // Two columns of 300 pixels exceed the 400-pixel view, so the horizontal bar gets a range. The
    // bars count columns and rows, not pixels: a value of 10 hides ten data rows and leaves row 11
    // on top.
    view_->Grid().SetColWidth(0, 300);
    view_->Grid().SetColWidth(1, 300);
    view_->Sync();
    view_->verticalScrollBar()->setValue(10);
    view_->horizontalScrollBar()->setValue(1);
    // Without enough range Qt would clamp the values, and the clicks below would test an
    // unscrolled view.
    ASSERT_EQ(view_->horizontalScrollBar()->value(), 1);
    ASSERT_EQ(view_->verticalScrollBar()->value(), 10);
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, CellCentre(15, 2));
    EXPECT_EQ(Ticked(view_->Grid()), (Rows{15}));
    EXPECT_EQ(view_->Grid().Col(), 2);
    EXPECT_EQ(view_->Grid().TopRow(), 11);
    // A click on the header leaves the selection alone.
    QTest::mouseClick(view_->horizontalHeader()->viewport(), Qt::LeftButton, {}, HeaderCentre(2));
    EXPECT_EQ(Ticked(view_->Grid()), (Rows{15}));

    // Scrolled to the end the last row sits flush with the bottom edge.
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
    // Here the topmost row may be partly hidden, so counting whole rows down from the top would
    // miss. Rows near the bottom and farther up are tried.
    for (int row : {40, 39, 30}) {
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, CellCentre(row, 2));
        EXPECT_EQ(Ticked(view_->Grid()), (Rows{row}));
    }
}

// The steps follow one view through its menu states: none, the default one, an own one, and none
// again.
TEST_F(GridViewTest, RightClickOpensTheChosenMenu) {
    EXPECT_EQ(MenuShownOnRightClick(), nullptr);
    view_->SetDefaultMenu(true);
    EXPECT_EQ(MenuShownOnRightClick(), view_->DefaultPopupMenu());
    QMenu own;
    own.addAction(QStringLiteral("own"));
    // Choosing an own menu switches the default one off, so the two are not active together.
    view_->SetPopupMenu(&own);
    EXPECT_FALSE(view_->Grid().DefaultMenu());
    EXPECT_EQ(MenuShownOnRightClick(), &own);
    // Switching the default menu off also drops the own menu.
    view_->SetDefaultMenu(false);
    EXPECT_EQ(MenuShownOnRightClick(), nullptr);
}

// Where a cell's text left its ink: the rows and columns of the cell's
// rectangle (in the image) that differ from the cell's background.
struct Ink {
    // -1 means no ink was found; the first differing pixel sets all four edges.
    int top = -1, bottom = -1, left = -1, right = -1;
    bool Any() const { return top >= 0; }
};

// Uses the cell's rectangle directly as image coordinates, which needs one image pixel per widget
// pixel. The comparison is exact, so faint antialiased pixels count as ink too.
Ink InkIn(const QImage& image, const QRect& cell) {
    const QRgb back = image.pixel(cell.right(), cell.top());  // no text reaches the corner
    Ink ink;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            if (image.pixel(x, y) == back)
                continue;
            // Rows are scanned downwards, so the first hit is the top and the latest one the
            // bottom. The scan across restarts in each row, so left and right need a minimum and a
            // maximum.
            if (ink.top < 0)
                ink.top = y;
            ink.bottom = y;
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
        }
    }
    return ink;
}

// Texts that were drawn low and cut in 20-pixel rows, in the order list's
// columns: whole and centred within the row height and the column widths,
// with the desktop's font and with larger ones.
TEST_F(GridViewTest, CellTextsAreDrawnWholeAndCentredWhateverTheFont) {
    StringGridView view;
    TStringGridEx& grid = view.Grid();
    Fill(grid, {u"", u"订单编号", u"下载进度", u"开始时间"},
         {{u"", u"Qt编程.mdb", u"100%", u"0000-00-00 00:00:00"},
          {u"", u"疑似重复", u"100%", u"2026-12-17 09:30:00"}});
    const int widths[] = {32, 300, 80, 120};
    for (int c = 0; c < 4; ++c) {
        grid.SetColWidth(c, widths[c]);
        grid.SetColAlign(c, c == 1 ? 1 : 2);
    }
    view.resize(600, 120);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QFont desktop = QApplication::font();
    QFont large = desktop;
    large.setPointSizeF(desktop.pointSizeF() * 1.6);
    QFont huge = desktop;
    // At 26 pixels this font is taller than the 20-pixel row, so the text can fit only if it is
    // drawn smaller.
    huge.setPixelSize(26);
    for (const QFont& font : {desktop, large, huge}) {
        SCOPED_TRACE(font.toString().toStdString());
        // The font must be synced and pending events handled before the grab, so that the image
        // shows this font and not the previous one.
        view.setFont(font);
        view.Sync();
        QApplication::processEvents();
        const QImage image = view.viewport()->grab().toImage();
        for (int row = 1; row < grid.RowCount(); ++row) {
            // Starts at 1 because column 0 has no text and would leave no ink.
            for (int col = 1; col < 4; ++col) {
                const QString text = QString::fromStdU16String(grid.Cell(col, row));
                SCOPED_TRACE(text.toStdString());
                const QRect cell = view.visualRect(view.model()->index(row - 1, col));
                // The row height must not follow the font; the limit of 18 used below assumes 20.
                ASSERT_EQ(cell.height(), 20);
                const Ink ink = InkIn(image, cell);
                ASSERT_TRUE(ink.Any());
                // Nothing touches the cell's edges: no stroke was cut off.
                EXPECT_GT(ink.top, cell.top());
                EXPECT_LT(ink.bottom, cell.bottom());
                EXPECT_GT(ink.left, cell.left());
                EXPECT_LT(ink.right, cell.right());
                // Centred: about as much room above the text as below it.
                EXPECT_LE(std::abs((ink.top - cell.top()) - (cell.bottom() - ink.bottom)), 4)
                    << ink.top - cell.top() << " above, " << cell.bottom() - ink.bottom << " below";
                // Every character is drawn: the text fits without being shortened.
                const CellText fitted = FitCellText(font, text, cell.width() - 6, 18);
                EXPECT_EQ(fitted.text, text);
                EXPECT_LE(fitted.height, 18);
                EXPECT_LE(fitted.width, cell.width() - 6);
            }
        }
    }
}

}  // namespace
}  // namespace drovi
