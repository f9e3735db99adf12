/*
 * Checks how sorting, run finding, merging and the pressed-cell actions rearrange whole rows, by
 * comparing cell texts, column state and ticks after each step. Some tests go through MouseDown,
 * MouseUp and DblClick at pixel positions, others call HeaderClick or the merge methods directly,
 * so both the input path and the rules behind it are covered. Data rows count from 1 because row 0
 * holds the captions, and expected ticks are row numbers after the move. State such as LastSortCol
 * and SortDir carries over between calls on one grid, so the order of the steps matters within a
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "client/workbench/grid/stringgridex.h"
#include "client/workbench/grid/tests/grid_fixture.h"
#include "client/workbench/grid/tests/reference_shellsort.h"

namespace drovi {
namespace {

using testing::Click;
using testing::Column;
using testing::DoubleClick;
using testing::Fill;
using testing::Ticked;
using V = std::vector<std::u16string>;
using Rows = std::vector<int>;

// The direction depends on what the previous double-click left: the first sorts ascending (1), the
// second descending (2), the third ascending again. The tick belongs to the row's content, not to
// its position.
TEST(GridSortTest, DoubleClicksSortThenReverse) {
    TStringGridEx grid;
    Fill(grid, {u"Name", u"Other"}, {{u"b", u"1"}, {u"a", u"2"}, {u"ab", u"3"}});
    grid.SetTicked(1, true);  // "b" keeps its tick wherever it goes
    const struct {
        V names;
        int dir;
    } steps[] = {
        {{u"a", u"ab", u"b"}, 1},
        {{u"b", u"ab", u"a"}, 2},
        {{u"a", u"ab", u"b"}, 1},
    };
    for (const auto& s : steps) {
        DoubleClick(grid, 0, 0);
        EXPECT_EQ(Column(grid, 0), s.names);
        EXPECT_EQ(grid.ColInfo(0).SortDir, s.dir);
        EXPECT_EQ(grid.ColInfo(0).Sorted, 1);
        EXPECT_EQ(grid.ColInfo(0).ShowMark, 1);
        EXPECT_EQ(grid.LastSortCol(), 0);
        EXPECT_TRUE(grid.HeaderHit());
        // Turns the position of "b" in the expected list into a grid row. In the first step it
        // stands at index 2, so the tick must be on row 3; in the second at index 0, so on row 1.
        const int bRow =
            static_cast<int>(std::find(s.names.begin(), s.names.end(), u"b") - s.names.begin()) + 1;
        EXPECT_EQ(Ticked(grid), (Rows{bRow}));
    }
    // Sorting another column clears the first one's mark.
    DoubleClick(grid, 1, 0);
    // Column 1 reads 2, 3, 1 after the third step, so this sort has to move rows. Sorted and the
    // mark both leave column 0, since its order no longer holds.
    EXPECT_EQ(grid.ColInfo(0).ShowMark, 0);
    EXPECT_EQ(grid.ColInfo(0).Sorted, 0);
    EXPECT_EQ(Column(grid, 1), (V{u"1", u"2", u"3"}));
}

TEST(GridSortTest, TextOrderIsGb18030ByteOrder) {
    TStringGridEx grid;
    // By code point U+4E2D (zhong) comes before U+554A (a); by GBK bytes
    // B0A1 (a) comes before D6D0 (zhong).
    Fill(grid, {u"Title"}, {{u"\u4E2D\u6587"}, {u"Zoo"}, {u"\u554A"}, {u"apple"}, {u"\u4E2D"}});
    // ASCII bytes lie below the lead bytes of the Chinese characters, so Zoo and apple come first,
    // and Z (5A) precedes a (61) because case is not folded. The single character is a prefix of
    // the two-character title and therefore goes before it.
    grid.HeaderClick(0, 0);
    EXPECT_EQ(Column(grid, 0), (V{u"Zoo", u"apple", u"\u554A", u"\u4E2D", u"\u4E2D\u6587"}));
}

// Shows that the column type picks the sort key: cell text, the number in the cell, or the row's
// image index for the image column.
TEST(GridSortTest, NumberColumnsAndTheImageColumn) {
    TStringGridEx grid;
    Fill(grid, {u"Price", u"Img", u"Id"},
         {{u"10", u"", u"r1"}, {u"9", u"", u"r2"}, {u"", u"", u"r3"}});
    grid.SetCell(0, 3, u"");  // empty, not the blank an empty line gives
    grid.SetColType(0, 1);
    grid.HeaderClick(0, 0);
    // As text "10" would come before "9"; type 1 compares the values instead. The empty cell sorts
    // ahead of both numbers.
    EXPECT_EQ(Column(grid, 0), (V{u"", u"9", u"10"}));

    // The rows now stand as r3, r2, r1, so these calls give r3 image 4, r2 image 0 and r1 image 2.
    // The Img cells hold no digits, so the order r2, r1, r3 can come from the image indices alone.
    grid.SetImageCol(1);
    grid.SetRowImage(1, 4);
    grid.SetRowImage(2, 0);
    grid.SetRowImage(3, 2);
    grid.HeaderClick(1, 0);
    EXPECT_EQ(Column(grid, 2), (V{u"r2", u"r1", u"r3"}));
    EXPECT_EQ(grid.RowInfo(1).ImageIndex, 0);
    EXPECT_EQ(grid.RowInfo(3).ImageIndex, 4);
}

// Rows with equal keys come out as the Shell sort's passes leave them.
TEST(GridSortTest, EqualKeysMatchTheReferenceSort) {
    // Must start in ascending order, or next_permutation would skip arrangements. The loop then
    // visits all 60 distinct orders of these six keys. With six rows the passes use gaps 4 and 1.
    // Keys 2, 2, 2, 3, 1, 1 with ids a to f end as e, f, c, a, b, d, while a stable sort would
    // give e, f, a, b, c, d.
    std::vector<int> keys = {1, 1, 2, 2, 2, 3};
    do {
        TStringGridEx grid;
        grid.SetTitles({u"Key", u"Id"});
        std::vector<testing::KeyedRow> ref;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Key and id are one character each: the digit of the key and a letter for the
            // starting position. The same position goes into the reference list as Row, so both
            // results can be compared by letter.
            grid.AddRow(std::u16string(1, static_cast<char16_t>(u'0' + keys[i])) + u"\r\n" +
                        std::u16string(1, static_cast<char16_t>(u'a' + i)));
            ref.push_back({static_cast<double>(keys[i]), static_cast<int>(i)});
        }
        grid.SetColType(0, 1);
        grid.HeaderClick(0, 0);
        V expected;
        for (int i : testing::ReferenceShellSort(ref))
            expected.push_back(std::u16string(1, static_cast<char16_t>(u'a' + i)));
        ASSERT_EQ(Column(grid, 1), expected);
    } while (std::next_permutation(keys.begin(), keys.end()));
}

// The grid must not treat a column as still sorted once its rows or values have changed.
TEST(GridSortTest, RowChangesMakeTheNextDoubleClickSortAfresh) {
    TStringGridEx grid;
    Fill(grid, {u"N"}, {{u"b"}, {u"c"}, {u"a"}});
    grid.HeaderClick(0, 0);
    grid.HeaderClick(0, 0);
    EXPECT_EQ(Column(grid, 0), (V{u"c", u"b", u"a"}));
    grid.AddRow(u"d");
    // The rows read c, b, a, d here. Reversing them would give d, a, b, c, so the expected order
    // needs a real sort, and the direction starts again at 1.
    grid.HeaderClick(0, 0);
    EXPECT_EQ(Column(grid, 0), (V{u"a", u"b", u"c", u"d"}));
    EXPECT_EQ(grid.ColInfo(0).SortDir, 1);

    // Writing one value into ticked rows can break the order of the column as well, so it also
    // clears Sorted.
    grid.TickAll();
    grid.SetTickedColumnValue(0, u"x");
    EXPECT_EQ(grid.ColInfo(0).Sorted, 0);
}

// The tick column, a column past the last one and the column -1 are each ignored. With click
// sorting off, a full double-click on an ordinary column changes nothing either. LastSortCol stays
// at -1, its value before any sort.
TEST(GridSortTest, HeaderClicksThatDoNothing) {
    TStringGridEx grid;
    Fill(grid, {u"", u"N"}, {{u"", u"b"}, {u"", u"a"}});
    grid.SetTickCol(0);
    grid.HeaderClick(0, 0);
    grid.HeaderClick(2, 0);
    grid.HeaderClick(-1, 0);
    EXPECT_EQ(Column(grid, 1), (V{u"b", u"a"}));
    grid.SetClickSort(false);
    DoubleClick(grid, 1, 0);
    EXPECT_EQ(Column(grid, 1), (V{u"b", u"a"}));
    EXPECT_EQ(grid.LastSortCol(), -1);
    EXPECT_EQ(grid.ColInfo(1).ShowMark, 0);
}

// A run is a pair of first and last row, both inclusive and counted from 1. Single rows are left
// out, and equal values that are not neighbours, as in a, b, a, form no run.
TEST(GridSortTest, FindRunsListsGroupsOfEqualNeighbours) {
    const struct {
        V values;
        int colType;
        std::vector<TRowRange> runs;
    } cases[] = {
        {{u"a", u"a", u"b", u"b", u"b", u"c"}, 0, {{1, 2}, {3, 5}}},
        {{u"a", u"b", u"c"}, 0, {}},
        {{u"a", u"a"}, 0, {{1, 2}}},
        {{u"x", u"y", u"y"}, 0, {{2, 3}}},
        {{u"a", u"b", u"a"}, 0, {}},
        {{u"1.0", u"1", u"\u00A51", u"2"}, 1, {{1, 3}}},
        {{u"1.0", u"1", u"2"}, 0, {}},
        {{u"a", u"a"}, 5, {}},  // an unknown type never compares equal
        {{u"a"}, 0, {}},
    };
    for (const auto& c : cases) {
        TStringGridEx grid;
        grid.SetTitles({u"V"});
        for (const auto& v : c.values)
            grid.AddRow(v);
        // The type decides what equal means. As numbers "1.0", "1" and the one with a yen sign
        // match and give the run 1 to 3; as text "1.0" and "1" differ and give none.
        grid.SetColType(0, c.colType);
        grid.FindRuns(0);
        EXPECT_EQ(grid.Runs(), c.runs) << c.values.size() << " values, type " << c.colType;
    }
}

// Ctrl adds a second sort level: the column sorted last supplies the runs, and rows are reordered
// by the new column inside those runs only.
TEST(GridSortTest, CtrlDoubleClickSortsInsideRunsOfThePreviousColumn) {
    const struct {
        std::vector<V> rows;  // A, B
        V expectedB;
    } cases[] = {
        // Groups 1 and 2 are sorted by B; the lone 3 and 0 stay in place.
        {{{u"0", u"q"},
          {u"1", u"z"},
          {u"1", u"x"},
          {u"2", u"y"},
          {u"2", u"w"},
          {u"2", u"v"},
          {u"3", u"a"}},
         {u"q", u"x", u"z", u"v", u"w", u"y", u"a"}},
        // A single group that reaches the last row is sorted too.
        {{{u"0", u"q"}, {u"1", u"z"}, {u"1", u"y"}}, {u"q", u"y", u"z"}},
    };
    for (const auto& c : cases) {
        TStringGridEx grid;
        Fill(grid, {u"A", u"B"}, c.rows);
        DoubleClick(grid, 0, 0);
        // In the first case column A has the runs 2 to 3 and 4 to 6. Sorting B inside them turns
        // z, x into x, z and y, w, v into v, w, y, while q and a are in no run and keep their
        // rows.
        DoubleClick(grid, 1, 0, ssCtrl);
        EXPECT_EQ(Column(grid, 1), c.expectedB);
        EXPECT_EQ(grid.LastSortCol(), 1);
        EXPECT_EQ(grid.ColInfo(1).SortDir, 1);
        EXPECT_EQ(grid.ColInfo(1).ShowMark, 1);
        // B as a whole reads q, x, z, v and so on, which is not ascending, so the column has a
        // mark and a direction but does not count as sorted.
        EXPECT_EQ(grid.ColInfo(1).Sorted, 0);
        EXPECT_EQ(grid.ColInfo(0).ShowMark, 1);  // the first column keeps its mark
    }
}

TEST(GridSortTest, CtrlDoubleClickBeforeAnySortOnlyMarks) {
    TStringGridEx grid;
    Fill(grid, {u"A", u"B"}, {{u"1", u"b"}, {u"1", u"a"}});
    // There is no previous sort column to take runs from, so no row moves. The click is still
    // recorded, which makes column 1 the grouping column for the next Ctrl click.
    grid.HeaderClick(1, ssCtrl);
    EXPECT_EQ(Column(grid, 1), (V{u"b", u"a"}));
    EXPECT_EQ(grid.LastSortCol(), 1);
    EXPECT_EQ(grid.ColInfo(1).ShowMark, 1);
    EXPECT_EQ(grid.ColInfo(1).SortDir, 1);
    // Now column 1 is the grouping column: its runs ("b" and "a") are single.
    grid.HeaderClick(0, ssCtrl);
    EXPECT_EQ(Column(grid, 1), (V{u"b", u"a"}));
}

// With row 3 at the top, a press at y 5 must still count as the caption row and not be mapped to a
// scrolled data row, which would change the ticks.
TEST(GridSortTest, HeaderPressWhileScrolledStaysInTheHeader) {
    TStringGridEx grid;
    Fill(grid, {u"N"}, {{u"c"}, {u"a"}, {u"b"}, {u"d"}});
    grid.SetRow(2);
    grid.SetTicked(1, true);
    grid.SetTicked(4, true);
    grid.SetTopRow(3);
    grid.MouseDown(TMouseButton::mbLeft, 0, 5, 5);
    grid.MouseUp(TMouseButton::mbLeft, 0, 5, 5);
    EXPECT_TRUE(grid.HeaderHit());
    EXPECT_EQ(Ticked(grid), (Rows{1, 4}));
    // The press that carries ssDouble does the sorting itself; no release or DblClick call is
    // needed.
    grid.MouseDown(TMouseButton::mbLeft, ssDouble, 5, 5);
    EXPECT_EQ(Column(grid, 0), (V{u"a", u"b", u"c", u"d"}));
}

// Reads column 1, which holds Count, Sum or Qty depending on the test.
V Prices(const TStringGridEx& grid) {
    return Column(grid, 1);
}

// Merging keeps the target row and removes the other ticked rows. A column is summed when it is
// both numeric and mergeable; in other columns the target's own cell stays.
TEST(GridMergeTest, MergeSumsMergeableNumberColumns) {
    TStringGridEx grid;
    Fill(grid, {u"Id", u"Count", u"Price", u"Note"},
         {{u"r1", u"7", u"1", u"n1"},
          {u"r2", u"1", u"1", u"n2"},
          {u"r3", u"8", u"1", u"n3"},
          {u"r4", u"2.5", u"2", u"n4"},
          {u"r5", u"3", u"4", u"n5"}});
    grid.SetColType(1, 1);
    grid.SetMergeable(1, true);
    grid.SetColType(2, 2);       // numeric but not mergeable
    grid.SetMergeable(3, true);  // mergeable but text
    grid.SetRowColors(4, 0x11, 0x22);
    for (int r : {2, 4, 5})
        grid.SetTicked(r, true);
    // Count becomes 1 + 2.5 + 3 = 6.5. Removing r2 above the target moves r4 from row 4 to row 3,
    // and its tick and colours go with it.
    grid.MergeTickedRows(4);
    EXPECT_EQ(Column(grid, 0), (V{u"r1", u"r3", u"r4"}));
    EXPECT_EQ(Prices(grid), (V{u"7", u"8", u"6.5"}));
    EXPECT_EQ(Column(grid, 2), (V{u"1", u"1", u"2"}));
    EXPECT_EQ(Column(grid, 3), (V{u"n1", u"n3", u"n4"}));
    EXPECT_EQ(Ticked(grid), (Rows{3}));
    EXPECT_EQ(grid.RowInfo(3).BackColor, 0x22u);
}

// The double sum of 0.1 and 0.2 is 0.30000000000000004, so writing it at full precision would fail
// here.
TEST(GridMergeTest, SumsAreWrittenShortAndOnlyTickedRowsMerge) {
    TStringGridEx grid;
    Fill(grid, {u"Id", u"Sum"}, {{u"r1", u"0.1"}, {u"r2", u"0.2"}, {u"r3", u"5"}});
    grid.SetColType(1, 1);
    grid.SetMergeable(1, true);
    grid.SetTicked(1, true);
    grid.SetTicked(2, true);
    grid.MergeTickedRows(3);  // not ticked: nothing happens
    // Row 0 is the caption row and row 9 does not exist. Both must be refused, so the count stays
    // at four: the captions and three data rows.
    grid.MergeTickedRows(0);
    grid.MergeTickedRows(9);
    EXPECT_EQ(grid.RowCount(), 4);
    grid.MergeTickedRows(1);
    EXPECT_EQ(Column(grid, 0), (V{u"r1", u"r3"}));
    EXPECT_EQ(Prices(grid), (V{u"0.3", u"5"}));
    EXPECT_EQ(Ticked(grid), (Rows{1}));
}

// The steps build on one another: each right click sets the pressed cell, and the actions after it
// take their column and row from there.
TEST(GridMenuTest, ActionsWorkOnThePressedCell) {
    TStringGridEx grid;
    Fill(grid, {u"Id", u"Qty"}, {{u"r1", u"1"}, {u"r2", u"2"}, {u"r3", u"3"}, {u"r4", u"4"}});
    grid.SetColType(1, 1);
    grid.SetMergeable(1, true);
    grid.SetTicked(1, true);
    grid.SetTicked(3, true);
    grid.SetDefaultMenu(true);

    // The pressed cell's value on an unticked row changes nothing.
    Click(grid, 1, 2, 0, TMouseButton::mbRight);
    grid.TakePressedCellValue();
    EXPECT_EQ(Prices(grid), (V{u"1", u"2", u"3", u"4"}));
    EXPECT_EQ(Ticked(grid), (Rows{1, 3}));  // a right click keeps the ticks

    // Row 3 is ticked, so its value 3 is copied to the ticked rows 1 and 3.
    Click(grid, 1, 3, 0, TMouseButton::mbRight);
    grid.TakePressedCellValue();
    EXPECT_EQ(Prices(grid), (V{u"3", u"2", u"3", u"4"}));

    ASSERT_TRUE(grid.CanAskPressedValue());
    // An empty value is ignored, so the action cannot blank out the ticked cells.
    grid.SetPressedColumnValue(u"");
    EXPECT_EQ(Prices(grid), (V{u"3", u"2", u"3", u"4"}));
    grid.SetPressedColumnValue(u"9");
    EXPECT_EQ(Prices(grid), (V{u"9", u"2", u"9", u"4"}));

    // Rows 1 and 3 both hold 9, which gives 18 in the pressed row. With r1 gone, r3 moves up to
    // row 2.
    grid.MergeIntoPressedRow();
    EXPECT_EQ(Column(grid, 0), (V{u"r2", u"r3", u"r4"}));
    EXPECT_EQ(Prices(grid), (V{u"2", u"18", u"4"}));
    EXPECT_EQ(Ticked(grid), (Rows{2}));

    // Below the last row there is no cell: nothing happens.
    grid.MouseDown(TMouseButton::mbRight, 0, 10, 500);
    EXPECT_FALSE(grid.CanAskPressedValue());
    grid.SetPressedColumnValue(u"x");
    grid.MergeIntoPressedRow();
    EXPECT_EQ(Prices(grid), (V{u"2", u"18", u"4"}));
}

}  // namespace
}  // namespace drovi
