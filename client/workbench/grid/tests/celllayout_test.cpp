/*
 * Pins the pixel arithmetic of the grid's cell layout with literal rectangles: header captions,
 * data text, a centred box and the sort mark. Rectangles are left, top, right, bottom, and text
 * width and height are passed in as numbers, so no font or view is needed. Any change to a margin
 * or rounding shows up here as a changed coordinate.
 */
#include "client/workbench/grid/celllayout.h"

#include <gtest/gtest.h>

namespace drovi::layout {
namespace {

// Centring gives 100 + (100 - 40) / 2 = 130. Width 90 is the last that centres; from 91 on the
// text starts 4 px from the left and the mark no longer shifts it.
TEST(CellLayoutTest, HeaderCaptionPlacement) {
    const Rect cell{100, 0, 200, 20};  // 100 wide, 20 high
    const struct {
        int textWidth;
        bool mark;
        int x;
    } cases[] = {
        {40, false, 130},  // centred
        {40, true, 125},   // centred, 5 px to the left for the mark
        {90, false, 105},  // fits exactly: still centred
        {91, false, 104},  // wider than the column less 10: from the left
        {91, true, 104},  {150, false, 104},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HeaderText(cell, c.textWidth, 12, c.mark), (Point{c.x, 4}))
            << c.textWidth << c.mark;
    }
}

// The 12 px text height gives y = 44 when centred, 42 with a 2 px top margin and 60 - 12 - 2 = 46
// at the bottom. A width of 100 equals the column and so is not yet wider: right alignment still
// applies, 110 - 100 - 2 = 8.
TEST(CellLayoutTest, DataTextPlacement) {
    const Rect cell{10, 40, 110, 60};
    const struct {
        int align;
        TColValign valign;
        int textWidth;
        Point expected;
    } cases[] = {
        {0, TColValign::vaNone, 30, {14, 44}},
        {1, TColValign::vaCenter, 30, {14, 44}},
        {2, TColValign::vaTop, 30, {45, 42}},
        {3, TColValign::vaBottom, 30, {78, 46}},
        {7, TColValign::vaNone, 30, {12, 44}},
        // Wider than the column: 4 px from the left whatever the alignment.
        {2, TColValign::vaNone, 101, {14, 44}},
        {3, TColValign::vaNone, 101, {14, 44}},
        {3, TColValign::vaNone, 100, {8, 44}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataText(cell, c.align, c.valign, c.textWidth, 12), c.expected)
            << c.align << " " << c.textWidth;
    }
}

TEST(CellLayoutTest, BoxAndSortMark) {
    // A 14 px square centred both ways: (40 - 14) / 2 = 13 across and 20 + (20 - 14) / 2 = 23
    // down.
    EXPECT_EQ(Box({0, 20, 40, 40}), (Rect{13, 23, 27, 37}));

    const Rect header{0, 0, 80, 20};
    const SortMark none = SortMarkFor(header, 0);
    // The strip takes the rightmost 18 px of the header, 80 - 18 = 62.
    EXPECT_EQ(none.Strip, (Rect{62, 0, 80, 20}));
    ASSERT_EQ(none.Strokes.size(), 1u);
    EXPECT_EQ(none.Strokes[0], (Stroke{Stroke::kEllipse, kMarkGrey, {65, 7}, {72, 7 + 7}}));

    const SortMark up = SortMarkFor(header, 1);  // ascending: points down
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(up.Strokes.size(), 3u);
    EXPECT_EQ(up.Strokes[0], (Stroke{Stroke::kLine, kMarkGrey, {65, 7}, {68, 14}}));
    EXPECT_EQ(up.Strokes[2], (Stroke{Stroke::kLine, kWhite, {72, 7}, {69, 14}}));

    const SortMark down = SortMarkFor(header, 2);  // descending: points up
    ASSERT_EQ(down.Strokes.size(), 3u);
    EXPECT_EQ(down.Strokes[0], (Stroke{Stroke::kLine, kMarkGrey, {68, 7}, {65, 15}}));
    EXPECT_EQ(down.Strokes[1].Color, kWhite);
}

}  // namespace
}  // namespace drovi::layout
