/*
 * Checks the two directions between cell text and numbers: ParseNumber, which picks a value out of
 * arbitrary text, and FormatNumber, which writes a value as plain decimal digits. The last test
 * joins them, since formatted text has to parse back to the same value.
 */
#include "client/workbench/grid/cellnumber.h"

#include <gtest/gtest.h>

#include <cmath>

namespace drovi {
namespace {

TEST(ParseNumberTest, ReadsTheDigitsOfACellText) {
    const struct {
        std::u16string text;
        double expected;
    } cases[] = {
        {u"12.50", 12.5},
        {u"\u00A512.50", 12.5},              // currency sign in front
        {u"\u4EF7\u683C: 36.00\u5143", 36},  // Chinese label and unit around it
        {u"-3", -3},
        {u"-.5", -0.5},
        {u"5.", 5},
        {u"1-2", 12},      // a minus between digits is dropped
        {u"1.2.3", 1.23},  // later points are dropped
        {u"--5", -5},
        {u"a-5", -5},
        {u"abc", 0},
        {u"", 0},
        {u"-", 0},
        {u".", 0},  // a lone point is no number
        {u"-.", 0},
        {u"..", 0},
        {u"007", 7},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ParseNumber(c.text), c.expected)
            << std::string(c.text.begin(), c.text.end());
    }
    // The table cannot catch a negative zero, because -0.0 compares equal to 0, so the sign bit is
    // checked separately.
    EXPECT_FALSE(std::signbit(ParseNumber(u"-")));
}

// 400 nines exceed the largest double, about 1.8e308, and become infinity; a 1 in the 401st
// decimal place is below the smallest and becomes 0.
TEST(ParseNumberTest, HugeDigitRunsDoNotFail) {
    EXPECT_TRUE(std::isinf(ParseNumber(std::u16string(400, u'9'))));
    EXPECT_EQ(ParseNumber(u"0." + std::u16string(400, u'0') + u"1"), 0);
}

// Rounding to 15 significant digits hides binary noise such as 0.30000000000000004. No exponent is
// written even for 1e20 or 1.5e-7, as ParseNumber drops a minus between digits.
TEST(FormatNumberTest, ShortestPlainTextWithFifteenDigits) {
    const struct {
        double value;
        std::u16string expected;
    } cases[] = {
        {6.5, u"6.5"},
        {0.1 + 0.2, u"0.3"},
        {1.0 / 3, u"0.333333333333333"},
        {-2.25, u"-2.25"},
        {0.0, u"0"},
        {-0.0, u"0"},
        {100, u"100"},
        {1e20, u"100000000000000000000"},
        {123456789012345678.0, u"123456789012346000"},
        {0.00001, u"0.00001"},
        {1.5e-7, u"0.00000015"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatNumber(c.value), c.expected) << c.value;
}

TEST(FormatNumberTest, ReadsBackThroughParseNumber) {
    // Each value has at most 15 significant digits, so formatting loses nothing; 1.0 / 3 would not
    // survive the trip.
    for (double v : {6.5, 1e20, 1.5e-7, -12345.678, 99999999999999.9}) {
        EXPECT_DOUBLE_EQ(ParseNumber(FormatNumber(v)), v) << v;
    }
}

}  // namespace
}  // namespace drovi
