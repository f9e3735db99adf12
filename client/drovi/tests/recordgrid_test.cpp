// The record grid over a real order database imported by the order module:
// opening an order from the order list, and the quantity and delete
// commands, which find their record by the ordinal in its row.
#include "client/drovi/recordgrid.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "client/core/dataaccess.h"
#include "client/core/modifier.h"
#include "client/core/mrcfield.h"
#include "client/workbench/settings/columnconfig.h"
#include "folderswindow.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/tests/small_disk.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
using testing::Book;
using testing::FolderWindow;
using testing::WindowFiles;

// ---- rules without a window ------------------------------------------------

TEST(RecordGridRules, ColumnsFromTheColumnLayout) {
    // The four columns differ in what they leave out or misspell: the first is complete, the
    // second mixes upper and lower case, the third has a width that is no number, and the fourth
    // has no width and words for alignment and datatype that the others do not use.
    TColumnConfig config;
    config.Parse(
        u"<Columns><c alias=\"题名\" fields=\"200$a\" width=\"260\" alignment=\"LEFT\" "
        u"datatype=\"string\" gather=\"false\"/>"
        u"<c alias=\"序号\" fields=\"%Order%\" width=\"50\" alignment=\"Center\" "
        u"datatype=\"Integer\"/>"
        u"<c alias=\"定价\" fields=\"010$d\" width=\"x\" alignment=\"right\" datatype=\"price\" "
        u"gather=\"TRUE\"/>"
        u"<c alias=\"备注\" fields=\"%Order%\" alignment=\"middle\" "
        u"datatype=\"float\"/></Columns>");
    // A width of "x" and a missing width both become 50. "TRUE" counts as true and a missing
    // gather as false. The column with "middle" and "float" ends in the same 0, 1 as the one with
    // "LEFT" and "string", so unknown words are read like those.
    const GridLayout layout = GridLayoutFrom(config);
    const std::vector<GridColumn> expected = {
        {u"题名", u"200$a", 260, false, 0, 1},
        {u"序号", u"%Order%", 50, false, 1, 2},
        {u"定价", u"010$d", 50, true, 1, 3},
        {u"备注", u"%Order%", 50, false, 0, 1},
    };
    EXPECT_EQ(layout.Columns, expected);
    EXPECT_EQ(layout.OrderColumn, 3);  // the last "%Order%" column

    // Parsing again replaces the earlier columns; were they kept, the ordinal column would still
    // be 3. With no "%Order%" column the ordinal goes to column 0.
    config.Parse(u"<Columns><c alias=\"题名\" fields=\"200$a\"/></Columns>");
    EXPECT_EQ(GridLayoutFrom(config).OrderColumn, 0);
}

TEST(RecordGridRules, OrdinalNameAndQuantityTexts) {
    // The texts land in rows 1 to 5 below the titles: the first one fills the blank row that a
    // grid of two rows already has.
    TStringGridEx grid(2, 2);
    for (const char16_t* cell : {u"12", u" ", u"abc", u"0", u"-3"})
        grid.AddRow(std::u16string(u"x\r\n") + cell);
    // Ordinals count from 1 and records from 0, so "12" is record 11. A blank, a word, 0 and -3
    // name no record and give -1.
    EXPECT_EQ(RecordIndexOfRow(grid, 1, 1), 11);
    for (int row = 2; row <= 5; ++row)
        EXPECT_EQ(RecordIndexOfRow(grid, row, 1), -1) << row;

    // The suffix is cut only when a name stands before it, so an order never ends up with an empty
    // name.
    EXPECT_EQ(OrderNameOf(u"批次01.mdb"), u"批次01");
    EXPECT_EQ(OrderNameOf(u".mdb"), u".mdb");
    EXPECT_EQ(OrderNameOf(u"ab"), u"ab");

    const std::u16string notWhole = u"订数必须是整数，记录未修改。";
    const std::u16string negative = u"订数不能是负数，记录未修改。";
    const std::u16string tooLarge = u"订数太大（最多 999999999），记录未修改。";
    struct Case {
        std::u16string text;
        std::u16string problem;
    };
    // An empty problem means the quantity is accepted. The sign is judged before the size, so
    // -99999999999 is negative and not too large, and digits beyond the range of an int are too
    // large and not "not whole". Full-width digits do not count as digits.
    const Case cases[] = {
        {u"0", u""},
        {u"7", u""},
        {u"999999999", u""},
        {u"0000000007", u""},  // zeros in front make it no larger
        {u"", notWhole},
        {u"1.5", notWhole},
        {u"abc", notWhole},
        {u"１２", notWhole},
        {u"7 本", notWhole},
        {u"-", notWhole},
        {u"5-", notWhole},
        {u"-5", negative},
        {u"-99999999999", negative},
        {u"1000000000", tooLarge},
        {u"99999999999", tooLarge},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuantityProblem(c.text), c.problem) << platform::codepage::ToUtf8(c.text);
}

// Record texts handed out by a store as they stand.
class RecordList : public core::TModifier {
public:
    explicit RecordList(std::vector<std::u16string> records) : records_(std::move(records)) {
        // The count is taken from the member, since the parameter has been moved from by now.
        recCount_ = static_cast<int>(records_.size());
    }
    std::u16string GetRecord(int index) override {
        // An index outside the list gives an empty text, the same as a record that could not be
        // read.
        return index >= 0 && index < recCount_ ? records_[static_cast<size_t>(index)] : u"";
    }

private:
    std::vector<std::u16string> records_;
};

// Compares each cell with what GetMarcValue finds in the same record. The layout asks for one
// field twice, for a field no record has, and for "2001", which has no subfield mark; the third
// record breaks off inside its last field.
TEST(RecordGridRules, EachCellIsTheFieldValueOfItsRecordAndTheOrdinalColumnItsNumber) {
    TColumnConfig config;
    config.Parse(
        u"<Columns><c fields=\"200$a\"/><c fields=\"001\"/><c fields=\"%Order%\"/>"
        u"<c fields=\"010$d\"/><c fields=\"200$a\"/><c fields=\"999$a\"/><c fields=\"2001\"/>"
        u"</Columns>");
    const GridLayout layout = GridLayoutFrom(config);
    // The literals are split after the escapes because a hexadecimal escape would take the digit
    // or the B behind it as part of its number.
    RecordList store({
        u"<marc><field name=\"001\">ID\x11"
        u"1</field><field name=\"010\"><sf name=\"d\">CNY\x11"
        u"9</sf></field><field name=\"200\"><sf name=\"a\">A\x12"
        u"B \U00020000</sf></field></marc>\r\n",
        u"",  // a record that could not be read
        u"<marc><field name=\"200\"><sf name=\"a\">first</sf></field><field "
        u"name=\"200\"><sf name=\"a\">second</sf></field><field name=\"010\"><sf "
        u"name=\"d\">cut",
    });
    TStringGridEx grid(static_cast<int>(layout.Columns.size()), 2);
    store.First();
    FillGridFromStore(grid, store, layout);
    // Titles and three records. The unreadable record keeps a row of its own; were it skipped, the
    // ordinals after it would point at the wrong records.
    ASSERT_EQ(grid.RowCount(), 4);
    // Record r stands in row r + 1, below the titles.
    for (int r = 0; r < 3; ++r) {
        const std::u16string record = store.GetRecord(r);
        for (int c = 0; c < grid.ColCount(); ++c) {
            std::u16string expected =
                c == layout.OrderColumn
                    ? std::u16string(1, static_cast<char16_t>(u'1' + r))
                    : core::GetMarcValue(record, layout.Columns[static_cast<size_t>(c)].Fields);
            if (expected.empty())
                expected = u" ";  // an empty cell reads as a blank
            EXPECT_EQ(grid.Cell(c, r + 1), expected) << "row " << r << ", column " << c;
        }
    }
    // Two values are also given in full, so the test does not rest on GetMarcValue alone: the \x12
    // in the record reads as "&", and of two 200 fields the first is shown.
    EXPECT_EQ(grid.Cell(0, 1), u"A&B \U00020000");
    EXPECT_EQ(grid.Cell(0, 3), u"first");
}

// ---- the grid in the window ----------------------------------------------------

const std::vector<Book> kBooks = {
    {"乙书", "9787000000011", "1"},
    {"甲书", "9787000000022", "2"},
    // Characters the system code page lacks stay whole in the grid.
    {"Ωmega 한글 \xF0\x9F\x98\x80", "9787000000033", "3"},
};

class RecordGridTest : public ::testing::Test {
protected:
    // Sets up a window with one supplier under three folders, imports three books as 批次01 and
    // shows the supplier's order list. The columns text is empty unless a derived fixture passes
    // its own layout.
    explicit RecordGridTest(const std::string& columns = {})
        : w(WindowFiles{"新华=libXinhua.so\r\n",
                        "教材\r\n",
                        {"已下载/新华", "已报订/新华", "教材/新华"},
                        columns}) {
        db = w.Main() / "已下载" / "新华" / "批次01.mdb";
        EXPECT_EQ(testing::ImportBooks(testing::BuiltOrderModule(), kBooks, db), "");
        // The node is clicked after the import, so that the list is read with the order already in
        // the folder.
        w.ClickNode(w.Node({"已下载", "新华"}));
    }

    StringGridView& List() { return *w.window->sgList; }
    StringGridView& Grid() { return *w.window->sgData; }

    void OpenFirstOrder() {
        // Mouse events of a scrolling view go to its viewport, not to the view itself.
        FolderWindow::DoubleClick(List().viewport(), FolderWindow::CellCentre(List(), 1, 1));
    }

    // Sorts the grid by a column as the user does, with a double click on its header.
    void SortBy(int col) {
        // The middle of the section is clicked because near its edges a header takes the mouse for
        // resizing.
        QHeaderView* header = Grid().horizontalHeader();
        const QPoint at(header->sectionViewportPosition(col) + header->sectionSize(col) / 2,
                        header->height() / 2);
        FolderWindow::DoubleClick(header->viewport(), at);
    }

    // The first row whose ordinal is not its position.
    int MovedRow() {
        // A row in store order holds record r - 1; after sorting, row 1 may hold ordinal 2, which
        // is record 1 and not 0. A test that used an unmoved row could not tell a lookup by
        // ordinal from one by position. The result is -1 when nothing moved.
        for (int r = 1; r < w.Records().RowCount(); ++r) {
            if (RecordIndexOfRow(w.Records(), r, w.window->OrderColumn) != r - 1)
                return r;
        }
        return -1;
    }

    bool GridMenu(const QStringList& path) { return w.GridMenu(Grid(), w.window->mnuGrid, path); }

    std::vector<std::u16string> Column(int col) {
        // Starts at row 1, as row 0 holds the titles.
        std::vector<std::u16string> out;
        for (int r = 1; r < w.Records().RowCount(); ++r)
            out.push_back(w.Records().Cell(col, r));
        return out;
    }

    FolderWindow w;
    fs::path db;
};

TEST_F(RecordGridTest, OpensOnlyFromARowHoldingAnOrder) {
    ASSERT_EQ(w.List().Cell(1, 1), u"批次01.mdb");
    // The header row of the list opens nothing, but brings the record area to the front.
    w.window->btnToWebClick();
    QHeaderView* header = List().horizontalHeader();
    FolderWindow::DoubleClick(
        header->viewport(), QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    // The area came forward although no order was opened, which the label shows by having no name
    // after its colon.
    EXPECT_TRUE(w.window->RecordAreaInFront());
    EXPECT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号："));

    OpenFirstOrder();
    EXPECT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号：批次01"));
    EXPECT_EQ(w.window->OrderColumn, 0);
    EXPECT_EQ(w.Records().Titles()[1], u"题名");
    // Column 0 holds the ordinals, 1 the titles, 5 the quantities and 6 the state of the duplicate
    // check, which a fresh import leaves at "未查重".
    EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"1", u"2", u"3"}));
    EXPECT_EQ(Column(1), (std::vector<std::u16string>{u"乙书", u"甲书", u"Ωmega 한글 \U0001F600"}));
    EXPECT_EQ(Column(5), (std::vector<std::u16string>{u"1", u"2", u"3"}));
    EXPECT_EQ(Column(6), (std::vector<std::u16string>{u"未查重", u"未查重", u"未查重"}));
    // The view is brought up to date with the cells before its model is read. The model counts
    // rows without the titles, so its row 2 is the third record, row 3 of the grid.
    Grid().Sync();
    EXPECT_EQ(Grid().model()->data(Grid().model()->index(2, 1)).toString(),
              QStringLiteral("Ωmega 한글 \U0001F600"));

    // "详细信息" opens the same; an empty order list only brings the area forward.
    ASSERT_TRUE(w.GridMenu(List(), w.window->mnuLists, {"详细信息"}));
    EXPECT_EQ(w.Records().RowCount(), 4);
    // Choosing another node changes the list but not the grid, so the order opened before must
    // still be there after the double click on the empty list.
    w.ClickNode(w.Node({"已报订", "新华"}));
    w.window->btnToWebClick();
    FolderWindow::DoubleClick(List().viewport(), QPoint(100, 30));
    EXPECT_TRUE(w.window->RecordAreaInFront());
    EXPECT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号：批次01"));
    EXPECT_EQ(w.Records().RowCount(), 4);
}

TEST_F(RecordGridTest, QuantityAndDeleteFindTheRecordByItsOrdinalAfterSorting) {
    OpenFirstOrder();
    SortBy(1);
    const int row = MovedRow();
    ASSERT_GT(row, 0) << "sorting left every row in place";
    // The record is noted before the command runs, since the edit reads the grid again and the
    // sorted order is lost.
    const int index = RecordIndexOfRow(w.Records(), row, 0);
    FolderWindow::ClickCell(Grid(), row, 1);
    // The answer is queued first because the box opens and closes within the menu call. The blanks
    // around the 7 are dropped before it is judged.
    w.prompts.Queue(QMessageBox::Ok, QStringLiteral(" 7 "));
    ASSERT_TRUE(GridMenu({"修改订数"}));
    EXPECT_EQ(w.prompts.Seen().back().caption, QStringLiteral("请输入新的订数"));
    std::vector<std::string> counts = {"1", "2", "3"};
    // Only the record behind the clicked row may change. The counts are read from the order file,
    // so they do not depend on what the grid shows.
    counts[static_cast<size_t>(index)] = "7";
    EXPECT_EQ(testing::ColumnOf(db, "iBookCount"), counts);
    // The grid is read again in the store's order.
    EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"1", u"2", u"3"}));
    // With the grid back in store order, the record's index is also its place in the column.
    EXPECT_EQ(Column(5)[static_cast<size_t>(index)], u"7");

    // The edit undid the sorting, so it is done again to get a row away from its place.
    SortBy(1);
    const int gone = MovedRow();
    ASSERT_GT(gone, 0);
    const size_t goneIndex = static_cast<size_t>(RecordIndexOfRow(w.Records(), gone, 0));
    FolderWindow::ClickCell(Grid(), gone, 1);
    // Forgets the quantity box, so that what is shown afterwards is the delete question alone.
    w.prompts.Clear();
    w.prompts.Queue(QMessageBox::Yes);
    ASSERT_TRUE(GridMenu({"删除"}));
    EXPECT_EQ(w.Shown(), (std::vector<QString>{"确定要删除选中的记录吗？"}));
    std::vector<std::string> isbns = {"9787000000011", "9787000000022", "9787000000033"};
    isbns.erase(isbns.begin() + static_cast<std::ptrdiff_t>(goneIndex));
    EXPECT_EQ(testing::ColumnOf(db, "ISBN"), isbns);
    // The titles and the two records left.
    EXPECT_EQ(w.Records().RowCount(), 3);
}

TEST_F(RecordGridTest, FollowsAnOrderMovedFromTheOrderListAndLetsGoOfADeletedOne) {
    OpenFirstOrder();
    ASSERT_EQ(w.Records().RowCount(), 4);
    // The order is clicked in the list first, so that the list's command has a row to work on.
    FolderWindow::ClickCell(List(), 1, 1);
    ASSERT_TRUE(w.GridMenu(List(), w.window->mnuLists, {"转移到...", "教材"}));
    const fs::path moved = w.Main() / "教材" / "新华" / "批次01.mdb";
    ASSERT_TRUE(fs::exists(moved));
    // The order stays open through the move, with its name and its three records.
    EXPECT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号：批次01"));
    EXPECT_EQ(w.Records().RowCount(), 4);

    // Its commands work on the order where it now lies.
    FolderWindow::ClickCell(Grid(), 1, 1);
    w.prompts.Queue(QMessageBox::Ok, QStringLiteral("9"));
    ASSERT_TRUE(GridMenu({"修改订数"}));
    // Row 1 is record 0, so the first count becomes 9 in the file at its new place.
    EXPECT_EQ(testing::ColumnOf(moved, "iBookCount"), (std::vector<std::string>{"9", "2", "3"}));
    EXPECT_EQ(Column(5), (std::vector<std::u16string>{u"9", u"2", u"3"}));
    w.prompts.Clear();
    FolderWindow::ClickCell(Grid(), 2, 1);
    w.prompts.Queue(QMessageBox::Yes);
    ASSERT_TRUE(GridMenu({"删除"}));
    EXPECT_EQ(w.Shown(), (std::vector<QString>{"确定要删除选中的记录吗？"}));
    // Row 2 held the second book; the first and the third remain.
    EXPECT_EQ(testing::ColumnOf(moved, "ISBN"),
              (std::vector<std::string>{"9787000000011", "9787000000033"}));
    EXPECT_EQ(w.Records().RowCount(), 3);

    // Deleted from the order list: the grid shows no order any more.
    w.ClickNode(w.Node({"教材", "新华"}));
    FolderWindow::ClickCell(List(), 1, 1);
    w.prompts.Clear();
    w.prompts.Queue(QMessageBox::Yes);
    ASSERT_TRUE(w.GridMenu(List(), w.window->mnuLists, {"删除"}));
    ASSERT_FALSE(fs::exists(moved));
    EXPECT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号："));
    // An emptied grid keeps one blank row, so its column reads as a single empty text and not as
    // an empty list.
    EXPECT_TRUE(w.Records().Placeholder());
    EXPECT_EQ(Column(1), (std::vector<std::u16string>{u""}));
    // The store has let go of the file name too, so no later command can address the deleted
    // order.
    EXPECT_TRUE(w.window->GridStore->FileName().empty());
    EXPECT_EQ(w.Shown(), (std::vector<QString>{"确定要删除选定的订单吗？"}));
    // Looked at once more after the grid and the store were read, as neither may bring the file
    // back.
    EXPECT_FALSE(fs::exists(moved));
}

TEST_F(RecordGridTest, ClosesAnOrderWhoseFolderIsDeleted) {
    const fs::path other = w.Main() / "教材" / "新华" / "批次02.mdb";
    // The second order is imported without the window's knowledge, so the tree is built again and
    // the node clicked before it can be opened.
    ASSERT_EQ(testing::ImportBooks(testing::BuiltOrderModule(), kBooks, other), "");
    w.window->folders->BuildTree();
    w.ClickNode(w.Node({"教材", "新华"}));
    OpenFirstOrder();
    ASSERT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号：批次02"));
    ASSERT_EQ(w.Records().RowCount(), 4);

    w.prompts.Queue(QMessageBox::Yes);
    // The supplier's folder goes with the order inside it, although the command came from the tree
    // and not from the order list.
    ASSERT_TRUE(w.TreeMenu(w.Node({"教材", "新华"}), {"删除供应商"}));
    ASSERT_FALSE(fs::exists(other.parent_path()));
    EXPECT_TRUE(w.List().Placeholder());
    EXPECT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号："));
    EXPECT_TRUE(w.Records().Placeholder());
    EXPECT_TRUE(w.window->GridStore->FileName().empty());

    // The grid's commands address nothing, and nothing is made anew.
    FolderWindow::ClickCell(Grid(), 1, 1);
    // An answer is waiting in case the quantity box opens; the box would then appear among those
    // shown.
    w.prompts.Queue(QMessageBox::Ok, QStringLiteral("9"));
    GridMenu({"修改订数"});
    // Only the question about the supplier is there, so the quantity was never asked for.
    EXPECT_EQ(w.Shown(), (std::vector<QString>{"确定删除选定的供应商吗？"}));
    EXPECT_FALSE(fs::exists(other.parent_path()));
}

TEST_F(RecordGridTest, AnOrderFileGoneSinceTheListWasShownIsNamedNotOpenedEmpty) {
    OpenFirstOrder();
    const fs::path kept = w.Main() / "教材" / "新华" / "批次01.mdb";
    fs::rename(db, kept);  // moved by another hand: the list still shows it
    // The list was not read again after the rename, so the double click below goes to a row whose
    // file is gone.
    ASSERT_EQ(w.List().Cell(1, 1), u"批次01.mdb");
    w.window->btnToWebClick();
    OpenFirstOrder();
    EXPECT_FALSE(fs::exists(db)) << "an empty order was made in its place";
    // One message with the full path of the missing file, and no other box.
    ASSERT_EQ(w.Shown(), (std::vector<QString>{QStringLiteral("订单文件不存在：") +
                                               QString::fromStdString(db.string())}));
    EXPECT_EQ(w.prompts.Seen()[0].caption, QStringLiteral("提示"));
    EXPECT_TRUE(w.window->RecordAreaInFront());
    // The list shows the folder as it is now, and the grid no order that is gone.
    EXPECT_TRUE(w.List().Placeholder());
    EXPECT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号："));
    EXPECT_TRUE(w.Records().Placeholder());
    // The moved file still has its three books; the refusal to open touched only the window.
    EXPECT_EQ(testing::ColumnOf(kept, "ISBN").size(), 3u);
}

// The order deleted by another hand while the quantity is asked for, or the
// delete is confirmed: the command names the missing file, as every command
// does, and the list and the grid show the disk again; it does not say that
// the edit failed, over a list that still shows the order.
TEST_F(RecordGridTest, AnOrderDeletedWhileACommandAsksIsNamedAndLetGo) {
    const QString missing =
        QStringLiteral("订单文件不存在：") + QString::fromStdString(db.string());
    struct Case {
        const char* menu;
        PromptKind asks;
        QMessageBox::StandardButton answer;
        QString text;
    };
    // Each command is paired with the kind of box during which the file is to vanish: the input
    // box for the quantity, the question for the delete.
    const Case cases[] = {
        {"修改订数", PromptKind::Input, QMessageBox::Ok, QStringLiteral("5")},
        {"删除", PromptKind::Question, QMessageBox::Yes, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        // The case before has removed the file, so the order is imported again and the node
        // clicked to bring it back into the list.
        if (!fs::exists(db)) {
            ASSERT_EQ(testing::ImportBooks(testing::BuiltOrderModule(), kBooks, db), "");
            w.ClickNode(w.Node({"已下载", "新华"}));
        }
        OpenFirstOrder();
        ASSERT_EQ(w.Records().RowCount(), 4);
        FolderWindow::ClickCell(Grid(), 2, 1);
        w.prompts.Clear();
        // Called while a box is open. The kind is compared so that the file goes during the
        // command's own box and not during the message that follows.
        w.prompts.whileOpen = [&](const Prompt& p) {
            if (p.kind == c.asks)
                fs::remove(db);
        };
        w.prompts.Queue(c.answer, c.text);
        ASSERT_TRUE(GridMenu({c.menu}));
        // The hook holds a reference to this case, so it is taken off before the next one.
        w.prompts.whileOpen = nullptr;
        // The command's own box first, then the message naming the file.
        ASSERT_EQ(w.Shown().size(), 2u);
        EXPECT_EQ(w.Shown()[1], missing);
        EXPECT_TRUE(w.List().Placeholder());
        EXPECT_TRUE(w.Records().Placeholder());
        EXPECT_EQ(w.window->lbSerialNum->text(), QStringLiteral("批号："));
        EXPECT_FALSE(fs::exists(db)) << "an order was made in its place";
    }
}

// Both commands need exactly one ticked row, and that row must be the current one; otherwise they
// do nothing or say that only a single record can be changed.
TEST_F(RecordGridTest, TickGuardsAndRefusedInput) {
    OpenFirstOrder();
    StringGridView& g = Grid();
    const std::vector<std::string> unchanged = {"1", "2", "3"};
    const QString many = QStringLiteral("不支持批量修改，请选择单条记录！");
    const QString manyDelete = QStringLiteral("不支持批量删除，请选择单条记录！");
    struct Case {
        const char* name;
        std::function<void()> ticks;
        std::vector<QString> shown;  // for "修改订数" then "删除"
    };
    const Case cases[] = {
        {"none ticked",
         [&] {
             // The second click, with Ctrl, takes the tick off again; row 1 stays current with
             // nothing ticked.
             FolderWindow::ClickCell(g, 1, 1);
             FolderWindow::ClickCell(g, 1, 1, Qt::ControlModifier);
         },
         {}},
        {"only another row ticked",
         [&] {
             // Row 2 is ticked and unticked, which leaves the tick on row 1 while row 2 is the
             // current row. Neither command opens a box then.
             FolderWindow::ClickCell(g, 1, 1);
             FolderWindow::ClickCell(g, 2, 1, Qt::ControlModifier);
             FolderWindow::ClickCell(g, 2, 1, Qt::ControlModifier);
         },
         {}},
        {"two ticked",
         [&] {
             // Two ticks bring one refusal from each command, in the order in which they are
             // called.
             FolderWindow::ClickCell(g, 1, 1);
             FolderWindow::ClickCell(g, 3, 1, Qt::ControlModifier);
         },
         {many, manyDelete}},
    };
    // Nothing is queued: an input box or question that should not come would
    // show among the boxes.
    for (const Case& c : cases) {
        c.ticks();
        w.prompts.Clear();
        GridMenu({"修改订数"});
        GridMenu({"删除"});
        EXPECT_EQ(w.Shown(), c.shown) << c.name;
        for (const auto& p : w.prompts.Seen())
            EXPECT_EQ(p.caption, QStringLiteral("提示")) << c.name;
        // The file and the grid are looked at after every case, since a command without a box
        // could still have changed something.
        EXPECT_EQ(testing::ColumnOf(db, "iBookCount"), unchanged) << c.name;
        EXPECT_EQ(w.Records().RowCount(), 4) << c.name;
    }

    // Cancelled, empty, non-numeric, negative and too large quantities
    // change nothing; the box says which is wrong.
    FolderWindow::ClickCell(g, 2, 1);
    w.prompts.Clear();
    GridMenu({"修改订数"});  // cancelled
    // An empty answer ends the command like a cancelled one, without a message.
    w.prompts.Queue(QMessageBox::Ok, QString());
    GridMenu({"修改订数"});
    const std::pair<const char*, const char*> refused[] = {
        {"两本", "订数必须是整数，记录未修改。"},
        {" -5 ", "订数不能是负数，记录未修改。"},
        {"99999999999", "订数太大（最多 999999999），记录未修改。"},
    };
    for (const auto& [typed, said] : refused) {
        // The blanks around -5 are dropped first, so it is refused as negative and not as no whole
        // number.
        w.prompts.Queue(QMessageBox::Ok, QString::fromUtf8(typed));
        GridMenu({"修改订数"});
        EXPECT_EQ(w.Shown().back().toStdString(), said) << typed;
        EXPECT_EQ(w.prompts.Seen().back().caption, QStringLiteral("提示"));
    }
    EXPECT_EQ(testing::ColumnOf(db, "iBookCount"), unchanged);
    // One box for the cancelled entry, one for the empty one, and an input box with its message
    // for each of the three refused: 1 + 1 + 6.
    EXPECT_EQ(w.Shown().size(), 8u);
}

class RecordGridWithoutOrdinalColumn : public RecordGridTest {
protected:
    // The layout has a title and a quantity but no "%Order%" column, so the commands have to find
    // their record without one.
    RecordGridWithoutOrdinalColumn()
        : RecordGridTest(
              "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<Columns>\r\n"
              "  <Column alias=\"题名\" fields=\"200$a\" width=\"200\"/>\r\n"
              "  <Column alias=\"订购数\" fields=\"960$n\" width=\"60\" datatype=\"integer\"/>\r\n"
              "</Columns>\r\n") {}
};

TEST_F(RecordGridWithoutOrdinalColumn, TheFirstColumnShowsTheOrdinal) {
    OpenFirstOrder();
    // The ordinal takes the place of the title in column 0.
    EXPECT_EQ(w.window->OrderColumn, 0);
    EXPECT_EQ(Column(0), (std::vector<std::u16string>{u"1", u"2", u"3"}));
    // These are the quantities, which in the imported books happen to equal the ordinals.
    EXPECT_EQ(Column(1), (std::vector<std::u16string>{u"1", u"2", u"3"}));

    FolderWindow::ClickCell(Grid(), 3, 1);
    w.prompts.Queue(QMessageBox::Ok, QStringLiteral("5"));
    ASSERT_TRUE(GridMenu({"修改订数"}));
    // Row 3 changes the third record, so the ordinal in column 0 was enough to find it.
    EXPECT_EQ(testing::ColumnOf(db, "iBookCount"), (std::vector<std::string>{"1", "2", "5"}));
    FolderWindow::ClickCell(Grid(), 1, 1);
    w.prompts.Queue(QMessageBox::Yes);
    ASSERT_TRUE(GridMenu({"删除"}));
    // The titles are still in the order file although the grid does not show them.
    EXPECT_EQ(testing::ColumnOf(db, "Title"),
              (std::vector<std::string>{"甲书", "Ωmega 한글 \xF0\x9F\x98\x80"}));
    EXPECT_EQ(Column(1), (std::vector<std::u16string>{u"2", u"5"}));
}

// A record the disk will not let go of, or change: after the question the
// box says so, and why, and the record stays.
TEST(RecordGridOnADisk, AnEditTheDiskRefusesSaysWhy) {
    FolderWindow w({"新华=libXinhua.so\r\n", "", {"已下载/新华"}, {}});
    // Another user may pass through the test's folders to the disk.
    fs::permissions(w.folder.root(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    // The disk is mounted over the supplier's folder before the import, so the order file lies on
    // it.
    platform::testing::SmallDisk disk(w.Main() / "已下载" / "新华", 512 * 1024);
    // Where the disk cannot be mounted, the test is skipped with the reason and does not fail.
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const fs::path db = disk.Path() / "批次01.mdb";
    ASSERT_EQ(testing::ImportBooks(testing::BuiltOrderModule(), kBooks, db), "");
    // Another user may read it, but not write it, nor write in its folder.
    fs::permissions(db, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    // The list is read only now, with the order on the disk and its permissions set.
    w.ClickNode(w.Node({"已下载", "新华"}));
    StringGridView& list = *w.window->sgList;
    FolderWindow::DoubleClick(list.viewport(), FolderWindow::CellCentre(list, 1, 1));
    ASSERT_EQ(w.Records().RowCount(), 4);
    StringGridView& grid = *w.window->sgData;

    // Builds the expected cause from the error number with the program's own error texts.
    const auto cause = [](int e) {
        return QString::fromStdString(platform::errortext::UserText(e));
    };
    // Its address goes to RefusalsOf, so it is declared outside the loop and outlives every
    // refusal.
    std::optional<platform::testing::Unprivileged> nobody;
    const std::vector<std::string> isbns = {"9787000000011", "9787000000022", "9787000000033"};
    for (const platform::testing::Refusal& c : platform::testing::RefusalsOf(disk, &nobody)) {
        SCOPED_TRACE(c.name);
        FolderWindow::ClickCell(grid, 2, 1);
        w.prompts.Clear();
        // The disk begins to refuse only after the row is chosen, so the failure falls on the
        // commands themselves.
        c.refuse();
        w.prompts.Queue(QMessageBox::Yes);
        ASSERT_TRUE(w.GridMenu(grid, w.window->mnuGrid, {"删除"}));
        FolderWindow::ClickCell(grid, 2, 1);  // the grid read again lost the tick
        w.prompts.Queue(QMessageBox::Ok, QStringLiteral("9"));
        ASSERT_TRUE(w.GridMenu(grid, w.window->mnuGrid, {"修改订数"}));
        // The refusal is lifted before the file is read for the checks below.
        c.allow();
        // The delete question and its failure, then the quantity box and its failure; this is why
        // the second failure is at index 3.
        ASSERT_EQ(w.Shown().size(), 4u);
        EXPECT_EQ(w.Shown()[0], QStringLiteral("确定要删除选中的记录吗？"));
        EXPECT_EQ(w.Shown()[1],
                  QStringLiteral("删除记录失败：%1。记录未删除。").arg(cause(c.cause)));
        EXPECT_EQ(w.Shown()[3],
                  QStringLiteral("修改订数失败：%1。记录未修改。").arg(cause(c.cause)));
        // Neither failed edit left a trace: all three records and their counts are as imported.
        EXPECT_EQ(testing::ColumnOf(db, "ISBN"), isbns);
        EXPECT_EQ(testing::ColumnOf(db, "iBookCount"), (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_EQ(w.Records().RowCount(), 4);
    }
}

}  // namespace
}  // namespace drovi
