/*
 * Exercises the grid's rules without a window: filling and deleting rows, reordering, hit testing,
 * and selection by mouse and keys. Row 0 holds the captions and at least one data row exists, so a
 * grid without data keeps a placeholder row that the next AddRow fills. The deletion tests work in
 * two halves: Numbered stamps each row's number into its text, colours and image, and
 * ExpectSurvivors checks that these still belong together after rows have moved.
 */
#include "client/workbench/grid/stringgridex.h"

#include <gtest/gtest.h>

#include "client/workbench/grid/tests/grid_fixture.h"

namespace drovi {
namespace {

using testing::Click;
using testing::Column;
using testing::Fill;
using testing::Ticked;
using V = std::vector<std::u16string>;
using Rows = std::vector<int>;

// The count of 2 is the captions plus the placeholder. The first AddRow fills that row and leaves
// the count alone; the second makes it 3. A text with fewer lines than columns leaves the
// remaining cells empty.
TEST(StringGridTest, PlaceholderRowIsFilledFirst) {
    TStringGridEx grid;
    grid.SetTitles({u"A", u"B"});
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_TRUE(grid.Placeholder());
    EXPECT_EQ(grid.Cell(0, 0), u"A");

    grid.AddRow(u"x\r\ny");
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_FALSE(grid.Placeholder());
    grid.AddRow(u"z");
    EXPECT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(Column(grid, 0), (V{u"x", u"z"}));
    EXPECT_EQ(Column(grid, 1), (V{u"y", u""}));
}

// CR LF, a lone CR and a lone LF each end one line. An empty line between others becomes one
// blank, but a break at the very end starts no further line, so "a" with a trailing break leaves
// the second cell empty.
TEST(StringGridTest, AddRowSplitsLinesIntoCells) {
    const struct {
        std::u16string text;
        V cells;
    } cases[] = {
        {u"a\r\n\r\nc", {u"a", u" ", u"c"}},  // an empty line is one blank
        {u"a\rb\nc", {u"a", u"b", u"c"}},
        {u"a\n\nc\r\nd\r\ne", {u"a", u" ", u"c"}},  // lines past the last column dropped
        {u"a\r\n", {u"a", u"", u""}},
        {u"", {u"", u"", u""}},
    };
    for (const auto& c : cases) {
        TStringGridEx grid;
        grid.SetTitles({u"1", u"2", u"3"});
        grid.AddRow(c.text);
        EXPECT_EQ((V{grid.Cell(0, 1), grid.Cell(1, 1), grid.Cell(2, 1)}), c.cells);
    }
}

TEST(StringGridTest, TitlesSetColumnsAndWidths) {
    TStringGridEx grid;
    // Set before the captions, because a new column's width is worked out when it is added. At 10
    // pixels per character ISBN gives 40 + 32 = 72 and Price 50 + 32 = 82.
    grid.SetTextMeasure([](std::u16string_view t) { return static_cast<int>(t.size()) * 10; });
    grid.SetTitles({u"Title", u"ISBN"});
    EXPECT_EQ(grid.ColCount(), 2);
    // Column 0 existed before the captions came; column 1 is new.
    EXPECT_EQ(grid.ColWidth(1), 40 + 32);
    grid.AddTitle(u"Price");
    EXPECT_EQ(grid.ColCount(), 3);
    EXPECT_EQ(grid.ColWidth(2), 50 + 32);
    EXPECT_EQ((V{grid.Cell(0, 0), grid.Cell(1, 0), grid.Cell(2, 0)}),
              (V{u"Title", u"ISBN", u"Price"}));
    // A column added by count has no caption to measure and gets the width 40.
    grid.SetColCount(4);
    EXPECT_EQ(grid.ColWidth(3), 40);
    grid.SetTitles({u"Only"});
    EXPECT_EQ(grid.ColCount(), 1);
    EXPECT_EQ(grid.Cell(0, 0), u"Only");
}

// The height covers the caption row as well, so the loop starts at 0.
TEST(StringGridTest, RowHeightAppliesToEveryRow) {
    TStringGridEx grid;
    Fill(grid, {u"A"}, {{u"1"}, {u"2"}});
    EXPECT_EQ(grid.RowHeightOf(0), 20);
    grid.SetRowHeight(24);
    for (int r = 0; r < grid.RowCount(); ++r)
        EXPECT_EQ(grid.RowHeightOf(r), 24);
}

TEST(StringGridTest, TicksAndBounds) {
    TStringGridEx grid;
    Fill(grid, {u"A", u"B"}, {{u"1"}, {u"2"}, {u"3"}});
    grid.TickAll();
    EXPECT_EQ(grid.TickedCount(), 3);
    // Row 9 is past the last row, and both calls are ignored, so the count stays at 3.
    grid.SetTicked(0, true);  // the header is no data row
    grid.SetTicked(9, true);
    EXPECT_EQ(grid.TickedCount(), 3);
    EXPECT_FALSE(grid.GetTicked(0));
    EXPECT_FALSE(grid.GetTicked(-1));
    EXPECT_FALSE(grid.GetTicked(4));
    grid.UntickAll();
    EXPECT_EQ(grid.TickedCount(), 0);

    // Column setters ignore columns outside the grid; reads outside are empty.
    grid.SetColType(5, 1);
    // The grid has columns 0 and 1, so these calls miss it on both sides, and index 2 is the first
    // one past the end.
    grid.SetColAlign(-1, 3);
    grid.SetMergeable(2, true);
    grid.SetCell(7, 1, u"x");
    EXPECT_EQ(grid.Cell(7, 1), u"");
    // Reading a column or row that does not exist yields the defaults: type 0 and image -1.
    EXPECT_EQ(grid.ColInfo(5).ColType, 0);
    EXPECT_EQ(grid.RowInfo(99).ImageIndex, -1);
}

// Becoming the image column forces type 1, and later SetColType calls on that column have no
// effect. The number 7 is stored although no such column exists.
TEST(StringGridTest, ImageColumnIsNumericAndKeepsItsType) {
    TStringGridEx grid;
    grid.SetTitles({u"A", u"B", u"Img"});
    grid.SetImageCol(2);
    EXPECT_EQ(grid.ColInfo(2).ColType, 1);
    grid.SetColType(2, 0);
    EXPECT_EQ(grid.ColInfo(2).ColType, 1);
    grid.SetImageCol(7);  // no such column: nothing else changes
    EXPECT_EQ(grid.ImageCol(), 7);
}

// Rows 1..n whose texts, colours and images all carry their number.
TStringGridEx& Numbered(TStringGridEx& grid, int n) {
    grid.SetTitles({u"No", u"Name"});
    for (int i = 1; i <= n; ++i) {
        // The number is written as a single digit, so n must not exceed 9.
        grid.AddRow(std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"\r\nrow");
        grid.SetRowColors(i, static_cast<TColor>(0x100 + i), static_cast<TColor>(0x200 + i));
        // Images repeat after five rows: row 5 gets 0 and row 6 gets 1.
        grid.SetRowImage(i, i % 5);
    }
    return grid;
}

// Entry k of former is the old number of the row that must now stand at k + 1. With {1, 3, 5}, row
// 2 must show "3", font colour 0x103, back colour 0x203 and image 3.
void ExpectSurvivors(const TStringGridEx& grid, const Rows& former) {
    ASSERT_EQ(grid.RowCount() - 1, static_cast<int>(former.size()));
    for (std::size_t k = 0; k < former.size(); ++k) {
        const int r = static_cast<int>(k) + 1;
        const int was = former[k];
        EXPECT_EQ(grid.Cell(0, r), std::u16string(1, static_cast<char16_t>(u'0' + was)))
            << "row " << r;
        EXPECT_EQ(grid.Cell(1, r), u"row");
        EXPECT_EQ(grid.RowInfo(r).FontColor, static_cast<TColor>(0x100 + was));
        EXPECT_EQ(grid.RowInfo(r).BackColor, static_cast<TColor>(0x200 + was));
        EXPECT_EQ(grid.RowInfo(r).ImageIndex, was % 5);
    }
}

// Tries all 64 ways to tick six rows, including none and all. Bit i - 1 stands for row i, so mask
// 5 deletes rows 1 and 3 and must keep 2, 4, 5 and 6 in that order.
TEST(StringGridDeleteTest, EveryTickedSubsetKeepsTheOthersInOrder) {
    const int n = 6;
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        SCOPED_TRACE(mask);
        TStringGridEx grid;
        Numbered(grid, n);
        Rows kept;
        for (int i = 1; i <= n; ++i) {
            if (mask & (1u << (i - 1))) {
                grid.SetTicked(i, true);
            } else {
                kept.push_back(i);
            }
        }
        grid.DeleteTickedRows();
        // With each row ticked, one data row remains and must be back at its defaults, without the
        // colours or image of a deleted row.
        if (kept.empty()) {
            EXPECT_EQ(grid.RowCount(), 2);
            EXPECT_TRUE(grid.Placeholder());
            EXPECT_EQ(grid.Cell(0, 1), u"");
            EXPECT_EQ(grid.RowInfo(1).ImageIndex, -1);
            EXPECT_EQ(grid.RowInfo(1).BackColor, kWhite);
        } else {
            ExpectSurvivors(grid, kept);
            EXPECT_EQ(grid.TickedCount(), 0);
        }
    }
}

// Each deletion renumbers the rows below it, so the second call names row 3 to remove the former
// row 4. The ticks on 3 and 5 end on rows 2 and 3.
TEST(StringGridDeleteTest, DeleteRowKeepsOrderTicksColoursAndImages) {
    TStringGridEx grid;
    Numbered(grid, 5);
    grid.SetTicked(3, true);
    grid.SetTicked(5, true);
    grid.DeleteRow(2);
    grid.DeleteRow(3);  // the former row 4
    ExpectSurvivors(grid, {1, 3, 5});
    EXPECT_EQ(Ticked(grid), (Rows{2, 3}));
    grid.DeleteRow(3);  // the last row
    ExpectSurvivors(grid, {1, 3});

    // The header and rows outside the grid are left alone.
    grid.DeleteRow(0);
    // Two data rows are left, so 3 is the first row past the end.
    grid.DeleteRow(3);
    grid.DeleteRow(-2);
    ExpectSurvivors(grid, {1, 3});
    EXPECT_EQ(grid.Cell(0, 0), u"No");
}

// Removing the row would leave the captions alone. Its text, tick and image are cleared instead,
// and the next AddRow reuses it.
TEST(StringGridDeleteTest, LastDataRowIsEmptiedNotRemoved) {
    TStringGridEx grid;
    Numbered(grid, 1);
    grid.SetTicked(1, true);
    grid.DeleteRow(1);
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_TRUE(grid.Placeholder());
    EXPECT_EQ(grid.Cell(0, 1), u"");
    EXPECT_FALSE(grid.GetTicked(1));
    EXPECT_EQ(grid.RowInfo(1).ImageIndex, -1);
    grid.AddRow(u"new");
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 1), u"new");
}

TEST(StringGridDeleteTest, EmptyingWithTickAllLeavesOnePlaceholder) {
    TStringGridEx grid;
    Numbered(grid, 4);
    grid.TickAll();
    grid.DeleteTickedRows();
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_TRUE(grid.Placeholder());
    EXPECT_EQ(grid.TickedCount(), 0);
    // The first of these fills the placeholder and the second adds a row, so no empty row stays
    // above them.
    grid.AddRow(u"a");
    grid.AddRow(u"b");
    EXPECT_EQ(Column(grid, 0), (V{u"a", u"b"}));
}

// The texts in the tick and image columns stay where they are, while the ticks and image indices
// themselves travel with their rows.
TEST(StringGridTest, ApplyRowOrderMovesRowsButNotTickAndImageTexts) {
    TStringGridEx grid;
    Fill(grid, {u"T", u"Name", u"I"},
         {{u"t1", u"a", u"i1"}, {u"t2", u"b", u"i2"}, {u"t3", u"c", u"i3"}});
    grid.SetTickCol(0);
    grid.SetImageCol(2);
    grid.SetTicked(1, true);
    grid.SetRowImage(1, 4);
    grid.SetRow(1);
    // Each entry names the present row that goes to that place: {3, 1, 2} puts row 3 first and
    // turns a, b, c into c, a, b. Row 1 with its tick, image and current position lands on row 2.
    grid.RowOrder = {3, 1, 2};
    ASSERT_TRUE(grid.ApplyRowOrder());
    EXPECT_EQ(Column(grid, 1), (V{u"c", u"a", u"b"}));
    EXPECT_EQ(Column(grid, 0), (V{u"t1", u"t2", u"t3"}));
    EXPECT_EQ(Column(grid, 2), (V{u"i1", u"i2", u"i3"}));
    EXPECT_EQ(Ticked(grid), (Rows{2}));
    EXPECT_EQ(grid.RowInfo(2).ImageIndex, 4);
    EXPECT_EQ(grid.Row(), 2);  // the current row went with its content

    // An order must name each data row exactly once. These are too short, repeat a row, include
    // the caption row, name a missing row, and are too long. A refused order moves nothing.
    for (const auto& bad :
         {std::vector<int>{1, 2}, {1, 1, 2}, {0, 1, 2}, {1, 2, 4}, {1, 2, 3, 4}}) {
        grid.RowOrder = bad;
        EXPECT_FALSE(grid.ApplyRowOrder());
    }
    EXPECT_EQ(Column(grid, 1), (V{u"c", u"a", u"b"}));
}

TEST(StringGridHitTest, CellAtAndHeaderColumnAt) {
    TStringGridEx grid;
    Fill(grid, {u"A", u"B", u"C"}, {{u"1"}, {u"2"}, {u"3"}, {u"4"}});
    grid.SetColWidth(0, 50);
    grid.SetColWidth(1, 30);
    grid.SetColWidth(2, 40);
    // Columns end at 51, 82, 123; rows (20 high + 1) at 21, 42, 63, 84, 105.
    const struct {
        int x, y, leftCol, topRow;
        CellPos cell;
    } cases[] = {
        {0, 0, 0, 1, {0, 0}},     {51, 21, 0, 1, {0, 0}},     {52, 22, 0, 1, {1, 1}},
        {123, 105, 0, 1, {2, 4}}, {124, 106, 0, 1, {-1, -1}}, {10, 10, 1, 3, {1, 0}},
        {10, 30, 1, 3, {1, 3}},   {40, 50, 1, 3, {2, 4}},     {80, 70, 1, 3, {-1, -1}},
    };
    // A grid line belongs to the cell before it, so x 51 is still column 0 and 52 is column 1.
    // When scrolled, the caption row stays on top and counting starts at leftCol and topRow: with
    // 1 and 3, the point (40, 50) lies past column 1, which ends at 31, and in the second data row
    // shown, so it hits column 2, row 4.
    for (const auto& c : cases) {
        grid.SetLeftCol(c.leftCol);
        grid.SetTopRow(c.topRow);
        EXPECT_EQ(grid.CellAt(c.x, c.y), c.cell)
            << c.x << "," << c.y << " left " << c.leftCol << " top " << c.topRow;
    }
    grid.SetLeftCol(0);
    grid.SetTopRow(1);
    // Being in the header and hitting a column are separate answers: x 200 is in the header but
    // past the last column. Here y 20, the line below the captions, is outside the header,
    // although CellAt counts that line to row 0.
    EXPECT_EQ(grid.HeaderColumnAt(60, 5), (HeaderPos{true, 1}));
    EXPECT_EQ(grid.HeaderColumnAt(200, 5), (HeaderPos{true, -1}));
    EXPECT_EQ(grid.HeaderColumnAt(60, 20), (HeaderPos{false, -1}));
}

// Without ShowTick the ticks are the selection.
TEST(StringGridInputTest, ClickCtrlAndShiftSelectRows) {
    TStringGridEx grid;
    Fill(grid, {u"A", u"B"}, {{u"1"}, {u"2"}, {u"3"}, {u"4"}, {u"5"}, {u"6"}});
    struct Step {
        enum { kClick, kShiftKey } What;
        int Row;
        TShiftState Shift;
        Rows Expected;
    };
    // The steps share one grid, so each result depends on those before. Pressing Shift makes the
    // current row 5 the anchor, and both Shift clicks select from there: 2 to 5, then 5 to 6. Ctrl
    // toggles a single row, which takes 6 out again and finally leaves nothing ticked.
    const Step steps[] = {
        {Step::kClick, 3, 0, {3}},
        {Step::kClick, 5, ssCtrl, {3, 5}},
        {Step::kShiftKey, 0, ssShift, {3, 5}},  // Shift pressed with row 5 current
        {Step::kClick, 2, ssShift, {2, 3, 4, 5}},
        {Step::kClick, 6, ssShift, {5, 6}},
        {Step::kClick, 6, ssCtrl, {5}},
        {Step::kClick, 1, 0, {1}},
        {Step::kClick, 1, ssCtrl, {}},
    };
    for (const auto& s : steps) {
        if (s.What == Step::kClick) {
            Click(grid, 0, s.Row, s.Shift);
        } else {
            grid.KeyDown(GridKey::kOther, s.Shift);
        }
        EXPECT_EQ(Ticked(grid), s.Expected) << "row " << s.Row << " shift " << s.Shift;
    }
}

// Moving to another row replaces the whole selection, so the extra tick on row 3 is gone after
// Down. Column moves leave the ticks alone.
TEST(StringGridInputTest, KeysAndWheelMoveAOneRowSelection) {
    TStringGridEx grid;
    Fill(grid, {u"A", u"B"}, {{u"1"}, {u"2"}, {u"3"}});
    Click(grid, 1, 1);
    grid.SetTicked(3, true);
    grid.KeyDown(GridKey::kDown, 0);
    EXPECT_EQ(Ticked(grid), (Rows{2}));
    grid.KeyDown(GridKey::kRight, 0);  // moves the column, leaves the ticks
    grid.SetTicked(1, true);
    EXPECT_EQ(Ticked(grid), (Rows{1, 2}));
    EXPECT_EQ(grid.Col(), 1);
    EXPECT_TRUE(grid.MouseWheelDown(0));
    EXPECT_EQ(Ticked(grid), (Rows{3}));
    // The wheel call returns true at the last row as well, although the row cannot move further.
    // The three Up presses below likewise stop at row 1.
    EXPECT_TRUE(grid.MouseWheelDown(0));  // already at the last row
    EXPECT_EQ(grid.Row(), 3);
    grid.KeyDown(GridKey::kUp, 0);
    grid.KeyDown(GridKey::kUp, 0);
    grid.KeyDown(GridKey::kUp, 0);
    EXPECT_EQ(Ticked(grid), (Rows{1}));
    EXPECT_TRUE(grid.MouseWheelUp(0));
    EXPECT_EQ(grid.Row(), 1);
}

// With ShowTick on, ticks are marks independent of the current row. A click in the tick column
// toggles one row and keeps the others.
TEST(StringGridInputTest, ShowTickTogglesInTheTickColumnOnly) {
    TStringGridEx grid;
    Fill(grid, {u"", u"Name"}, {{u"", u"a"}, {u"", u"b"}, {u"", u"c"}});
    grid.SetShowTick(true);
    grid.SetTickCol(0);
    Click(grid, 0, 2);
    EXPECT_EQ(Ticked(grid), (Rows{2}));
    Click(grid, 1, 3);  // elsewhere: the current row moves, ticks stay
    EXPECT_EQ(Ticked(grid), (Rows{2}));
    EXPECT_EQ(grid.Row(), 3);
    Click(grid, 0, 1);
    EXPECT_EQ(Ticked(grid), (Rows{1, 2}));
    Click(grid, 0, 2);
    EXPECT_EQ(Ticked(grid), (Rows{1}));
    grid.KeyDown(GridKey::kDown, 0);  // arrows do not select with ShowTick
    EXPECT_EQ(Ticked(grid), (Rows{1}));
    // A right press moves the current row and ticks nothing.
    Click(grid, 1, 3, 0, TMouseButton::mbRight);
    EXPECT_EQ(grid.Row(), 3);
    EXPECT_EQ(Ticked(grid), (Rows{1}));
}

// DblClick works on the current cell, so the test sets row and column first. In the tick column it
// toggles the tick and raises the event; in column 1 it raises the event only.
TEST(StringGridInputTest, DoubleClickHandlerAndCellEvent) {
    TStringGridEx grid;
    Fill(grid, {u"", u"Name"}, {{u"", u"a"}, {u"", u"b"}});
    grid.SetShowTick(true);
    grid.SetTickCol(0);
    int raised = 0;
    grid.OnCellDblClick = [&](TStringGridEx& sender) {
        EXPECT_EQ(&sender, &grid);
        ++raised;
    };
    grid.SetRow(2);
    grid.SetCol(0);
    grid.DblClick();
    EXPECT_EQ(Ticked(grid), (Rows{2}));
    EXPECT_EQ(raised, 1);
    grid.SetCol(1);
    grid.DblClick();
    EXPECT_EQ(Ticked(grid), (Rows{2}));
    EXPECT_EQ(raised, 2);

    int own = 0;
    grid.OnDblClick = [&] { ++own; };  // a form's handler replaces the grid's
    // With OnDblClick set, neither the tick handling nor OnCellDblClick runs, so raised stays at
    // 2.
    grid.DblClick();
    EXPECT_EQ(own, 1);
    EXPECT_EQ(raised, 2);
}

// Rows 3 to 5 are deleted, including the anchor on row 5, which must come back to the last
// remaining row, 2.
TEST(StringGridInputTest, AnchorStaysOnADataRow) {
    TStringGridEx grid;
    Fill(grid, {u"A"}, {{u"1"}, {u"2"}, {u"3"}, {u"4"}, {u"5"}});
    grid.SetRow(5);
    grid.KeyDown(GridKey::kOther, ssShift);
    EXPECT_EQ(grid.Anchor(), 5);
    grid.TickAll();
    grid.SetTicked(1, false);
    grid.SetTicked(2, false);
    grid.DeleteTickedRows();
    EXPECT_EQ(grid.Anchor(), 2);
    grid.AddRow(u"6");
    // The range then runs from that anchor to the new row 3.
    Click(grid, 0, 3, ssShift);
    EXPECT_EQ(Ticked(grid), (Rows{2, 3}));
}

// A new row may break the order, so Sorted and SortDir are reset. The mark stays and tells which
// column was sorted last, not that its order still holds.
TEST(StringGridTest, SizeChangeForgetsSortStateButKeepsMarks) {
    TStringGridEx grid;
    Fill(grid, {u"A", u"B"}, {{u"2"}, {u"1"}});
    grid.HeaderClick(0, 0);
    ASSERT_EQ(grid.ColInfo(0).Sorted, 1);
    grid.AddRow(u"0");
    EXPECT_EQ(grid.ColInfo(0).Sorted, 0);
    EXPECT_EQ(grid.ColInfo(0).SortDir, 0);
    EXPECT_EQ(grid.ColInfo(0).ShowMark, 1);
}

}  // namespace
}  // namespace drovi
